/* The server's side of the TLS transport. A client that does not open with
 * a TLS handshake (a plain DhExt client waits for our announcement and
 * sends nothing) is dropped after a few seconds instead of being held for
 * the whole handshake timeout. */
#include "tls_session.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>

#include "platform_tls.h"

namespace jumbra {

namespace {

plat_tls_server *credentials;

constexpr int kFirstByteMs = 5000;
constexpr int kHandshakeMs = 10000;
constexpr unsigned char kTlsHandshakeRecord = 0x16;

/* Whether the peer's first byte, within the time allowed, starts a TLS record. */
bool opens_with_tls(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kFirstByteMs) <= 0)
        return false;
    unsigned char first = 0;
    return recv(fd, &first, 1, MSG_PEEK) == 1 && first == kTlsHandshakeRecord;
}

} // namespace

bool tls_load(const ServerConfig &cfg)
{
    int error = 0;
    credentials = plat_tls_server_load(cfg.tls_cert.c_str(), cfg.tls_key.c_str(), &error);
    if (!credentials)
        std::fprintf(stderr, "jumbra: cannot load %s and %s: %s\n", cfg.tls_cert.c_str(), cfg.tls_key.c_str(),
                     plat_tls_error_text(error));
    return credentials != nullptr;
}

bool tls_enabled()
{
    return credentials != nullptr;
}

int serve_tls_game(int fd, const ServerConfig &cfg)
{
    if (!opens_with_tls(fd)) {
        std::fprintf(stderr, "jumbra: a client did not start TLS; closing its connection\n");
        return 1;
    }
    int error = 0;
    plat_tls *tls = plat_tls_accept(credentials, fd, kHandshakeMs, &error);
    if (!tls) {
        std::fprintf(stderr, "jumbra: TLS handshake failed: %s\n", plat_tls_error_text(error));
        return 1;
    }
    int status = serve_stream(plat_tls_read, tls, plat_tls_write, tls, fd, cfg);
    plat_tls_bye(tls);
    plat_tls_free(tls);
    return status;
}

} // namespace jumbra
