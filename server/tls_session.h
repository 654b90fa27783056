/* Games over TLS on the --listen port, with the certificate and key given
 * by --tls-cert and --tls-key. */
#ifndef JUMBRA_TLS_SESSION_H
#define JUMBRA_TLS_SESSION_H

#include <sys/types.h>

#include <string>

#include "session.h"

namespace jumbra {

/* Loads cfg's certificate and key once, before listening: false with a
 * message on stderr when they do not load. */
bool tls_load(const ServerConfig &cfg);
/* True once tls_load succeeded: every connection is then TLS. */
bool tls_enabled();
/* One game over TLS on the accepted socket fd (not closed here). */
int serve_tls_game(int fd, const ServerConfig &cfg);
/* Refuses the accepted socket conn inside TLS (the handshake, then line),
 * in a short-lived child of its own so that the listener never waits for
 * the client; conn is left to the caller to close. False when too many
 * refusals are under way already: conn then gets no word. */
bool tls_refuse(int listen_fd, int conn, const std::string &line);
/* A child process has ended: forgets it if it was a refusal's. */
void tls_refusal_ended(pid_t pid);

} // namespace jumbra

#endif
