/* The game connection client: session, handshake, transports and the
 * services the server calls on us. */
#ifndef PRXYCLNT_H
#define PRXYCLNT_H

#include "dhxdr.h"
#include "proxycom.h"

/* ==== services ==== */
/* The window procedures the services call, and a hook run by the server's
 * first call (ini may be null). Call once before connecting. */
void proxy_svc_set_ext_procs(void (*ini)(void), const struct window_ext_procs *procs);

/* The services table handed to the RPC engine for every incoming call;
 * ends with an entry whose id is 0. */
extern struct dhext_svc services[];

/* The sub-protocol agreed in the handshake (1 or 2), set by the session.
 * In 2, a missing optional window procedure is reported to the server. */
extern int proxy_svc_protocol;

/* The client's mask words of asynchronous services, sent in reply to the
 * server's first call of sub-protocol 2. */
extern const uint32_t async_procedures[2];
/* ==== end of services ==== */

#endif
