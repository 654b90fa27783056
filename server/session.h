/* One game over one connection: the server side of the handshake, the
 * callbacks a client makes, and the window procedures the game calls. */
#ifndef JUMBRA_SESSION_H
#define JUMBRA_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "archive.h"
#include "gate.h"
#include "watch.h"

namespace jumbra {

struct ServerConfig {
    std::string protocols = "1,2"; /* what the announcement offers */
    bool auth = false;
    std::string user, password;
    bool accounts = false;          /* logins checked against the accounts (a listener without --auth) */
    bool open_registration = false; /* and an unknown name may become one */
    uint64_t seed = 0;
    bool seeded = false;
    std::string data_dir;
    std::vector<std::string> args;     /* sent to the client's window start-up */
    int handshake_timeout = 0;         /* seconds, 0 for none */
    std::string options;               /* option text applied before the game */
    int idle_timeout = 0;              /* seconds without a word from the client, 0 for none */
    int login_delay_ms = 0;            /* before a login is answered, right or wrong */
    GateLimits limits;                 /* the listener's */
    int listen_handshake_timeout = -1; /* the listener's deadline for handshake and login; -1: its default */
    std::string tls_cert, tls_key;     /* PEM files: serve TLS on --listen */
    std::string watch_dir;             /* games record themselves here for watchers */
    WatchLimits watch_limits;          /* the watch service's */
    bool archive = true;               /* every game's dump and recording kept */
    ArchiveLimits archive_limits;
    std::string www_dir; /* the score site written here after each game; none when empty */
};

/* How a game ended, as serve_game returns it and a game's process exits. */
enum { GAME_DONE = 0, GAME_FAILED = 1, GAME_LOGIN_REFUSED = 3 };

/* Plays one game on the two descriptors (which are not closed). GAME_DONE
 * when the game ended in order, GAME_LOGIN_REFUSED for a wrong login,
 * GAME_FAILED when the handshake failed otherwise or the peer was lost.
 * A game idle beyond cfg.idle_timeout is saved and ended. */
int serve_game(int in_fd, int out_fd, const ServerConfig &cfg);

/* The same over any pair of transfer functions (a TLS session, say);
 * in_fd is the descriptor the reads come from, watched at the end. */
int serve_stream(int (*rfn)(void *, void *, unsigned), void *rh, int (*wfn)(void *, void *, unsigned),
                 void *wh, int in_fd, const ServerConfig &cfg);

/* "HOST:PORT" ("[V6]:PORT" for IPv6) -> a listening socket, or -1 with a message on stderr. */
int listen_on(const std::string &address, int &port);

/* Accepts connections, one game each in a child process, within
 * cfg.limits; a connection over them gets an "Error" line and is closed.
 * On SIGTERM (SIGINT, SIGHUP) it stops accepting, has every game save and
 * end, waits for them (10 s at most) and returns 0. */
int serve_forever(int listen_fd, const ServerConfig &cfg);

/* In a game, before a read from the client: false when the wait is cut
 * short (the handshake's deadline, the client silent beyond the idle
 * limit, a stop asked for from outside) and nothing should be read. */
bool wait_for_client(int fd);

} // namespace jumbra

#endif
