/* Records of the game connection's procedures, their XDR codecs and the
 * table of extended window procedures that the front end fills in. */
#ifndef PROXYCOM_H
#define PROXYCOM_H

#include "dhxdr.h"

/* ==== service records and proxy_xdr_ codecs ==== */
/* ==== end of service records ==== */

/* ==== callback records and proxycb_xdr_ codecs ==== */
/* ==== end of callback records ==== */

/* ==== window_ext_procs ==== */
/* ==== end of window_ext_procs ==== */

#endif
