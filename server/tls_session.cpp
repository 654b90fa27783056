/* The server's side of the TLS transport. A client that does not open with
 * a TLS handshake (a plain DhExt client waits for our announcement and
 * sends nothing) is dropped after a few seconds instead of being held for
 * the whole handshake timeout. A refusal goes inside TLS too: a client
 * would take clear text for a server that does not speak it. */
#include "tls_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "platform_tls.h"

namespace jumbra {

namespace {

plat_tls_server *credentials;

constexpr int kFirstByteMs = 5000;
constexpr int kHandshakeMs = 10000;
constexpr unsigned char kTlsHandshakeRecord = 0x16;

/* A refused client gets a short time for each step and for the whole (a
 * client that sends half a record would hold a read for ever), and only so
 * many refusals run at once: being refused must not cost the server more
 * than a few processes. */
constexpr int kRefusalStepMs = 3000;
constexpr unsigned kRefusalSeconds = 10;
constexpr size_t kMaxRefusals = 8;
std::set<pid_t> refusals;

/* Whether the peer's first byte, within the time allowed, starts a TLS record. */
bool opens_with_tls(int fd, int within_ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, within_ms) <= 0)
        return false;
    unsigned char first = 0;
    return recv(fd, &first, 1, MSG_PEEK) == 1 && first == kTlsHandshakeRecord;
}

/* What the client sends after our line (its goodbye, most often) is read
 * until it hangs up, for a moment at most: closing on unread bytes would
 * reset the connection, and the line with it. */
void linger(plat_tls *tls, int fd)
{
    pollfd p{fd, POLLIN, 0};
    char sink[256];
    while (poll(&p, 1, kRefusalStepMs) == 1 && plat_tls_read(tls, sink, sizeof sink) > 0) {
    }
}

/* In the refusal's child: the handshake, the line, goodbye. */
int refuse_inside(int fd, const std::string &line)
{
    if (!opens_with_tls(fd, kRefusalStepMs))
        return 1;
    int error = 0;
    plat_tls *tls = plat_tls_accept(credentials, fd, kRefusalStepMs, &error);
    if (!tls)
        return 1;
    plat_tls_write(tls, const_cast<char *>(line.data()), unsigned(line.size()));
    plat_tls_bye(tls);
    linger(tls, fd);
    plat_tls_free(tls);
    return 0;
}

/* A game's reads: what the session holds already, else after a wait on
 * the socket that the idle limit and a stop cut short, as over plain TCP. */
struct GameStream {
    plat_tls *tls;
    int fd;
};

int game_read(void *handle, void *buf, unsigned len)
{
    auto *stream = static_cast<GameStream *>(handle);
    if (plat_tls_pending(stream->tls) == 0 && !wait_for_client(stream->fd))
        return -1;
    return plat_tls_read(stream->tls, buf, len);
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
    if (!opens_with_tls(fd, kFirstByteMs)) {
        std::fprintf(stderr, "jumbra: a client did not start TLS; closing its connection\n");
        return 1;
    }
    int error = 0;
    plat_tls *tls = plat_tls_accept(credentials, fd, kHandshakeMs, &error);
    if (!tls) {
        std::fprintf(stderr, "jumbra: TLS handshake failed: %s\n", plat_tls_error_text(error));
        return 1;
    }
    GameStream stream{tls, fd};
    int status = serve_stream(game_read, &stream, plat_tls_write, tls, fd, cfg);
    plat_tls_bye(tls);
    plat_tls_free(tls);
    return status;
}

bool tls_refuse(int listen_fd, int conn, const std::string &line)
{
    if (refusals.size() >= kMaxRefusals)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(listen_fd);
        signal(SIGCHLD, SIG_DFL);
        signal(SIGALRM, SIG_DFL);
        alarm(kRefusalSeconds);
        int status = refuse_inside(conn, line);
        close(conn);
        _exit(status);
    }
    if (pid < 0)
        return false;
    refusals.insert(pid);
    return true;
}

void tls_refusal_ended(pid_t pid)
{
    refusals.erase(pid);
}

} // namespace jumbra
