/* The game connection client: session, handshake, transports and the
 * services the server calls on us. */
#ifndef PRXYCLNT_H
#define PRXYCLNT_H

#include "dhxdr.h"
#include "proxycom.h"

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ==== session ==== */
/* Session flags: bit 0 never chooses sub-protocol 2. */
#define PROXY_CLNT_SYNCHRONOUS 0x01

/* Returns 0 to go on with the handshake, non-zero to refuse. Bit k of
 * methods is set when the server accepts method k. */
typedef int (*proxy_clnt_authhandler)(unsigned long methods);
/* Receives every message of the session and the transports. */
typedef void (*proxy_clnt_errhandler)(const char *text);

/* The server's announcement, kept from a successful handshake on. */
extern dhext_line *win_proxy_clnt_subprotocol0_lp;
/* The server's protocol standard, major.minor. */
extern unsigned long proxy_svc_ver_major, proxy_svc_ver_minor;
extern unsigned long proxy_clnt_flags;
/* The connection log (line-buffered) or null; services and callbacks
 * write their lines here. */
extern DhExtIO *proxy_clnt_log;

/* The handshake over a channel pair: 1 when the session is ready. */
int win_proxy_clnt_init(dhext_io_func rfn, void *rh, dhext_io_func wfn, void *wh);
/* After a successful handshake, before the service loop: waits for the
 * server's first bytes; 1 (shown, session dropped) when they are an
 * "Error" line refusing the acknowledgement, else 0. */
int win_proxy_clnt_refused(void);
/* The peer has hung up: looks through the packets it left unread (those
 * after the current one; the stream still gets every byte). 1 when the
 * game's end (exit_dhwindows) is among them, 0 when not, -1 when there is
 * too much to look through. */
int win_proxy_clnt_peer_finished(void);
/* Serves one incoming packet; negative ends the service loop. */
int win_proxy_clnt_iteration(void);
/* 1 when the last handshake ended with the server's "Error" line in place
 * of its announcement (shown already): no text fallback then. */
int win_proxy_clnt_hello_refused(void);
/* Streams and engine a failed handshake left open for the text fallback. */
void win_proxy_clnt_release(void);

// The value of a tag of the server's announcement, or null.
const char *win_proxy_clnt_gettag(const char *tag);
/* Only for the authentication handler, while it runs: adds (or replaces)
 * a pair of the acknowledgement. 0 on success, 1 when memory runs out. */
int win_proxy_clnt_settag(const char *tag, const char *value);
// Sets the session flags under mask to those of value.
void win_proxy_clnt_set_flags(unsigned long mask, unsigned long value);
/* Closes any open log; with a non-null fn opens a fresh one on it.
 * Returns 1 when a log is open afterwards. */
int win_proxy_clnt_log_open(dhext_io_func fn, void *handle);
// The raw bytes of the transfer a failed handshake line was sought in (*len), or null.
const void *win_proxy_clnt_get_failed_packet(int *len);
/* A copy of the version of the first extension called name with
 * min <= version < max, and its first procedure ID; null if none. */
char *win_proxy_clnt_get_extension(const char *name, const char *min_version, const char *max_version,
                                   unsigned short *id);
/* Negative, 0 or positive as version a is below, equal to or above b. */
int cmp_versions(const char *a, const char *b);

// Sets the error handler; the previous one.
proxy_clnt_errhandler proxy_clnt_set_errhandler(proxy_clnt_errhandler handler);
// Sets the authentication handler; the previous one.
proxy_clnt_authhandler proxy_clnt_set_authhandler(proxy_clnt_authhandler handler);
/* The initial handler: "proxy: %s\n" on standard error. */
void proxy_clnt_default_handler(const char *text);
/* Formats into 128 bytes (longer text is cut) and calls the handler. */
void proxy_clnt_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* ==== end of session ==== */

/* ==== transports ==== */
/* Scheme "file" starts a local game, "tcp" and "tls" reach host:port. 0 when a
 * session is ready for the service loop; non-zero when none came about
 * (already reported) or a text-mode session has ended. */
int proxy_connect(const char *scheme, const char *address, int *argc, char **argv);
// "file": starts the local game path over pipes and runs the handshake.
int proxy_connect_file(const char *path, int *argc, char **argv);
// "tcp": connects to host:port and runs the handshake.
int proxy_connect_tcp(const char *address);
/* "tls": TCP to host:port, then a TLS session checked against the system's
 * trust store, or a certificate the user pinned for that host:port. */
int proxy_connect_tls(const char *address);
/* host:port, or [IPv6 literal]:port, resolved and connected, each address
 * in turn: the socket, or -1 (already reported in scheme's words). The
 * host part goes into host, the port into *port (may be null). */
int proxy_open_socket(const char *scheme, const char *address, char *host, size_t host_size,
                      unsigned short *port);
/* Why a certificate does not verify (bits of the handler's problems). */
#define PROXY_CLNT_CERT_EXPIRED 0x01
#define PROXY_CLNT_CERT_NOT_YET_VALID 0x02
#define PROXY_CLNT_CERT_OTHER_HOST 0x04
#define PROXY_CLNT_CERT_UNKNOWN_ISSUER 0x08
#define PROXY_CLNT_CERT_OTHER_PROBLEM 0x10
/* Outside its validity: never trusted, whatever the handler answers. */
#define PROXY_CLNT_CERT_OUT_OF_TIME (PROXY_CLNT_CERT_EXPIRED | PROXY_CLNT_CERT_NOT_YET_VALID)
/* Asked when a certificate does not verify and none is pinned for
 * hostport, with the reasons: non-zero pins fingerprint (SHA-256, hex
 * pairs) and goes on. */
typedef int (*proxy_clnt_certhandler)(const char *hostport, const char *fingerprint, unsigned problems);
// Sets the certificate handler; the previous one.
proxy_clnt_certhandler proxy_clnt_set_certhandler(proxy_clnt_certhandler handler);
/* Hands text to the error handler whole (no 128-byte cut). */
void proxy_clnt_message(const char *text);
/* The key holding pinned certificates: value "host:port", data the fingerprint. */
#define PROXY_CLNT_KNOWN_HOSTS_KEY "known_hosts"
/* The handshake, or the text-mode relay when it fails: 0 on success, 1
 * after the fallback. */
int proxy_init_client_services(dhext_io_func rfn, void *rh, dhext_io_func wfn, void *wh);
/* Serves until an iteration fails or exit is asked; the last result. */
int proxy_start_client_services(void);
/* Closes the descriptors of a session that ended before its service loop. */
void proxy_disconnect(void);
/* Ends the service loop after the call being served. */
void proxy_exit_client_services(void);

/* Transfer functions over a descriptor held in the handle
 * ((void *)(intptr_t)fd). */
// Reads from a pipe, through the wait hook; 0 at its end.
int client_read_file(void *handle, void *buf, unsigned len);
// Writes to a pipe (a reader gone gives -1, no signal).
int client_write_file(void *handle, void *buf, unsigned len);
// Reads from a socket, through the wait hook.
int client_read_skt(void *handle, void *buf, unsigned len);
// Writes to a socket (a peer gone gives -1, no signal).
int client_write_skt(void *handle, void *buf, unsigned len);
/* ==== end of transports ==== */

/* ==== waiting for the peer ==== */
/* How a transport waits for its descriptor: events as for poll(), a limit
 * in milliseconds (-1: none). 1 when ready, 0 when the limit passed, -1
 * when the wait was given up (the attempt cancelled). The front end
 * installs one that keeps its windows alive; without one poll() waits. */
typedef int (*proxy_clnt_waithook)(int fd, short events, int timeout_ms);
// Sets the wait hook (null: poll()); the previous one.
proxy_clnt_waithook proxy_clnt_set_waithook(proxy_clnt_waithook hook);
/* Waits for fd through the hook, bounded by the handshake's limit while a
 * handshake runs. 1 ready; else -1 with errno ETIMEDOUT or ECANCELED. */
int proxy_clnt_wait_fd(int fd, short events);
/* The same, bounded also by timeout_ms (-1: by the handshake's limit only). */
int proxy_clnt_wait_fd_for(int fd, short events, int timeout_ms);
/* The handshake's limit in ms: GTKDELVER_HANDSHAKE_TIMEOUT (seconds,
 * fractions allowed) or 30 s. Also bounds a TCP connect. */
int proxy_clnt_handshake_timeout(void);
/* Nonzero starts an attempt: clears a cancel and starts the handshake's
 * limit, counted from now; 0 ends the limit (the handshake is over). */
void proxy_clnt_handshake_limit(int on);
/* Nonzero once the running limit has passed. */
int proxy_clnt_handshake_expired(void);
/* Ends the current attempt: every wait gives up until the next attempt. */
void proxy_clnt_cancel(void);
// Whether the current attempt was cancelled.
int proxy_clnt_cancelled(void);
/* A connect() that waits through the hook, bounded by the handshake's
 * limit: 0, or the errno value of the failure. The socket is left
 * blocking, so that a layer above can run its own handshake on it. */
int proxy_clnt_connect_socket(int sock, const struct sockaddr *addr, unsigned addrlen);
/* Takes what fd has to read now (without waiting) ahead of the stream;
 * the transport's reads hand it back first. Points data at everything
 * taken and not yet handed back; returns its length. */
size_t proxy_clnt_take_unread(int fd, const unsigned char **data);
/* The descriptor the running session reads from, or -1. */
int proxy_clnt_session_fd(void);
// Sets the descriptor the running session reads from (-1: none).
void proxy_clnt_set_session_fd(int fd);
/* ==== end of waiting for the peer ==== */

#ifdef __cplusplus
}
#endif

/* ==== services ==== */
/* The window procedures the services call, and a hook run by the server's
 * first call (ini may be null). Call once before connecting. */
void proxy_svc_set_ext_procs(void (*ini)(void), const struct window_ext_procs *procs);
/* The installed table's window type, announced in the acknowledgement; null before one is set. */
const char *proxy_svc_windowtype(void);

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
