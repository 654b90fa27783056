/* Games over TLS on the --listen port, with the certificate and key given
 * by --tls-cert and --tls-key. */
#ifndef JUMBRA_TLS_SESSION_H
#define JUMBRA_TLS_SESSION_H

#include "session.h"

namespace jumbra {

/* Loads cfg's certificate and key once, before listening: false with a
 * message on stderr when they do not load. */
bool tls_load(const ServerConfig &cfg);
/* True once tls_load succeeded: every connection is then TLS. */
bool tls_enabled();
/* One game over TLS on the accepted socket fd (not closed here). */
int serve_tls_game(int fd, const ServerConfig &cfg);

} // namespace jumbra

#endif
