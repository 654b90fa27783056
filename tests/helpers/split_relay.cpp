/* A relay for the end-to-end tests that cuts a stream the way a real
 * network may: it listens on a loopback port, connects each client it
 * accepts to a server's loopback port and forwards both directions, every
 * chunk it reads written on as random pieces of 1 to 60 bytes (at least
 * two), one write each with a short pause after it. TCP_NODELAY on both
 * sides, so that each piece leaves as a segment of its own.
 *
 *   split_relay --to PORT [--seed N] [--record DIR]
 *
 * Prints "split_relay: listening on 127.0.0.1 (port N)" once it listens.
 * Connections are relayed one after another; the k-th (from 0) cuts with the
 * seed N + k, which it names on standard error, so that a failing run can be
 * cut again the same way. With --record, what went each way is appended to
 * DIR/to_server.bin and DIR/to_client.bin as it passes. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

namespace {

struct Direction {
    int from;
    int to;
    int record; /* -1: none */
    unsigned seed;
    const char *name;
};

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void no_delay(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

/* One direction until its sender ends; the end is passed on as a half
 * close, so the other direction may still finish. */
void pump(Direction d)
{
    unsigned long bytes = 0, pieces = 0;
    std::mt19937 rng(d.seed);
    std::uniform_int_distribution<size_t> piece(1, 60);
    std::uniform_int_distribution<useconds_t> pause(100, 2000);
    char buf[4096];
    for (;;) {
        ssize_t n = read(d.from, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const size_t got = static_cast<size_t>(n);
        if (d.record >= 0)
            write_all(d.record, buf, got);
        for (size_t off = 0; off < got;) {
            size_t len = std::min(piece(rng), got - off);
            /* Every chunk is cut, the short ones (a handshake line) too. */
            if (len == got && got > 1)
                len = std::uniform_int_distribution<size_t>(1, got - 1)(rng);
            if (!write_all(d.to, buf + off, len)) {
                /* The receiver is gone: stop hearing its peer too. */
                shutdown(d.from, SHUT_RDWR);
                break;
            }
            off += len;
            bytes += len;
            pieces++;
            usleep(pause(rng));
        }
    }
    shutdown(d.to, SHUT_WR);
    fprintf(stderr, "split_relay: %lu bytes to the %s in %lu pieces\n", bytes, d.name, pieces);
}

int open_record(const std::string &dir, const char *name)
{
    if (dir.empty())
        return -1;
    const std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        fprintf(stderr, "split_relay: %s: %s\n", path.c_str(), strerror(errno));
    return fd;
}

int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    no_delay(fd);
    return fd;
}

int listen_loopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(fd, 8) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

void relay(int client, int server_port, unsigned seed, int to_server, int to_client)
{
    int server = connect_to(server_port);
    if (server < 0) {
        fprintf(stderr, "split_relay: no server on port %d: %s\n", server_port, strerror(errno));
        return;
    }
    no_delay(client);
    std::thread up(pump, Direction{client, server, to_server, seed * 2, "server"});
    pump(Direction{server, client, to_client, seed * 2 + 1, "client"});
    up.join();
    close(server);
}

int usage()
{
    fprintf(stderr, "usage: split_relay --to PORT [--seed N] [--record DIR]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int server_port = 0;
    unsigned seed = 1;
    std::string record;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (a == "--to")
            server_port = atoi(argv[++i]);
        else if (a == "--seed")
            seed = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        else if (a == "--record")
            record = argv[++i];
        else
            return usage();
    }
    if (server_port <= 0 || server_port > 65535)
        return usage();
    signal(SIGPIPE, SIG_IGN);
    int port = 0;
    int listener = listen_loopback(&port);
    if (listener < 0) {
        fprintf(stderr, "split_relay: cannot listen: %s\n", strerror(errno));
        return 1;
    }
    const int to_server = open_record(record, "to_server.bin");
    const int to_client = open_record(record, "to_client.bin");
    printf("split_relay: listening on 127.0.0.1 (port %d)\n", port);
    fflush(stdout);
    for (unsigned k = 0;; k++) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            fprintf(stderr, "split_relay: accept: %s\n", strerror(errno));
            return 1;
        }
        fprintf(stderr, "split_relay: connection %u, seed %u\n", k, seed + k);
        relay(client, server_port, seed + k, to_server, to_client);
        close(client);
    }
}
