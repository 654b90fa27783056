/* Reaching a game: a local program joined by two pipes, or a server over
 * TCP; the text-mode relay for a program that does not speak DhExt; and
 * the service loop that runs the game once the handshake is done. */
#include "platform.h"
#include "prxyclnt.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool exit_client_services;

constexpr unsigned kRelayBlock = 1024;

int fd_of(void *handle)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

void *handle_of(int fd)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(fd));
}

bool write_fully(int fd, const void *buf, size_t n)
{
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t put = plat_write(fd, p, n);
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

/* Text for the console: a server's bytes may not drive the terminal, so
 * control characters other than tab and newline are shown as escapes. */
void write_console(const void *buf, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = p[i];
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    write_fully(1, out.data(), out.size());
}

bool send_fully(dhext_io_func fn, void *handle, char *buf, int n)
{
    while (n > 0) {
        int put = fn(handle, buf, static_cast<unsigned>(n));
        if (put <= 0)
            return false;
        buf += put;
        n -= put;
    }
    return true;
}

/* The console-to-game half of the relay. It may be cancelled while it
 * blocks; its clean-up then ends the game's input all the same. */
struct Relay {
    dhext_io_func wfn;
    void *wh;
    bool wh_closed;
    int read_errno; /* reported by the main thread, not from here */
};

void end_game_input(void *arg)
{
    // close() is a cancellation point: a cancel arriving while this runs on
    // the normal way out would unwind from inside the clean-up and abort us.
    int cancel_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    Relay *relay = static_cast<Relay *>(arg);
    const int fd = fd_of(relay->wh);
    if (relay->wfn == client_write_file) {
        close(fd);
        relay->wh_closed = true;
    } else if (relay->wfn == client_write_skt) {
        shutdown(fd, SHUT_WR);
    }
    pthread_setcancelstate(cancel_state, nullptr);
}

void *connect_pipe_thread(void *arg)
{
    Relay *relay = static_cast<Relay *>(arg);
    pthread_cleanup_push(end_game_input, relay);
    char buf[kRelayBlock];
    for (;;) {
        ssize_t got = plat_read(0, buf, sizeof buf);
        if (got < 0)
            relay->read_errno = errno;
        if (got <= 0 || !send_fully(relay->wfn, relay->wh, buf, static_cast<int>(got)))
            break;
    }
    pthread_cleanup_pop(1);
    return nullptr;
}

/* Copies the game's output to our standard output while the thread feeds
 * it our standard input; ends when the game's output ends. */
int connect_pipe(dhext_io_func rfn, void *rh, Relay *relay)
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, connect_pipe_thread, relay) != 0) {
        proxy_clnt_error("Failed to connect pipe to game and standard I/O");
        return 0;
    }
    char buf[kRelayBlock];
    for (;;) {
        int got = rfn(rh, buf, sizeof buf);
        if (got <= 0)
            break;
        write_console(buf, static_cast<size_t>(got));
    }
    pthread_cancel(thread);
    pthread_join(thread, nullptr);
    if (relay->read_errno)
        proxy_clnt_error("standard input: %s", strerror(relay->read_errno));
    return 1;
}

/* Bytes taken from the session's descriptor ahead of the stream (to look
 * at what a departed server left); its reads return them first. */
std::string pushback;
size_t pushback_at;
int pushback_fd = -1;

int take_pushback(int fd, void *buf, unsigned len)
{
    if (fd != pushback_fd || pushback_at >= pushback.size())
        return -1;
    const size_t n = std::min<size_t>(len, pushback.size() - pushback_at);
    memcpy(buf, pushback.data() + pushback_at, n);
    pushback_at += n;
    return static_cast<int>(n);
}

/* The descriptors of the running session, closed by proxy_disconnect. */
int session_write_fd = -1;

/* Set by the last fallback when it has closed the game's input itself. */
bool relay_closed_input;

/* Games we started. We never wait for one, but collect those that have
 * ended so that a long session of attempts leaves no zombies behind. */
std::vector<pid_t> started_games;

void reap_ended_games()
{
    std::erase_if(started_games, [](pid_t pid) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

/* Decimal digits at the start; false for none or a value of 0. Only the
 * low 16 bits of a larger number count. */
bool parse_port(const char *s, unsigned short *port)
{
    uint32_t n = 0;
    const char *p = s;
    for (; *p >= '0' && *p <= '9'; p++)
        n = n * 10 + static_cast<uint32_t>(*p - '0');
    if (p == s || n == 0)
        return false;
    *port = static_cast<unsigned short>(n & 0xFFFF);
    return true;
}

} // namespace

extern "C" {

int client_read_file(void *handle, void *buf, unsigned len)
{
    if (int n = take_pushback(fd_of(handle), buf, len); n > 0)
        return n;
    if (proxy_clnt_wait_fd(fd_of(handle), POLLIN) < 0)
        return -1;
    ssize_t got = plat_read(fd_of(handle), buf, len);
    if (got < 0)
        return errno == EPIPE ? 0 : -1;
    return static_cast<int>(got);
}

int client_write_file(void *handle, void *buf, unsigned len)
{
    ssize_t put = plat_write(fd_of(handle), buf, len);
    return put < 0 ? -1 : static_cast<int>(put);
}

int client_read_skt(void *handle, void *buf, unsigned len)
{
    if (int n = take_pushback(fd_of(handle), buf, len); n > 0)
        return n;
    if (proxy_clnt_wait_fd(fd_of(handle), POLLIN) < 0)
        return -1;
    ssize_t got;
    do
        got = recv(fd_of(handle), buf, len, 0);
    while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
}

int client_write_skt(void *handle, void *buf, unsigned len)
{
    ssize_t put;
    do
        put = send(fd_of(handle), buf, len, MSG_NOSIGNAL);
    while (put < 0 && errno == EINTR);
    return static_cast<int>(put);
}

int proxy_init_client_services(dhext_io_func rfn, void *rh, dhext_io_func wfn, void *wh)
{
    relay_closed_input = false;
    const bool ready = win_proxy_clnt_init(rfn, rh, wfn, wh);
    const bool gave_up = proxy_clnt_cancelled() || proxy_clnt_handshake_expired();
    proxy_clnt_handshake_limit(0);
    if (ready) {
        const bool ours = rfn == client_read_file || rfn == client_read_skt;
        proxy_clnt_set_session_fd(ours ? fd_of(rh) : -1);
        session_write_fd = ours ? fd_of(wh) : -1;
        return 0;
    }
    /* The text fallback is for a local program; a remote peer gets no
     * console, and a stalled, cancelled or refused attempt is simply over. */
    if (gave_up || rfn != client_read_file || win_proxy_clnt_hello_refused()) {
        win_proxy_clnt_release();
        return 1;
    }
    proxy_clnt_error("Proxy interface failed; switching to text mode");
    int len = 0;
    const void *packet = win_proxy_clnt_get_failed_packet(&len);
    if (packet && len > 0)
        write_console(packet, static_cast<size_t>(len));
    win_proxy_clnt_release();
    Relay relay = {wfn, wh, false, 0};
    connect_pipe(rfn, rh, &relay);
    relay_closed_input = relay.wh_closed;
    return 1;
}

int proxy_connect_file(const char *path, int *argc, char **argv)
{
    reap_ended_games();
    std::string program(path);
    std::string dir;
    const size_t slash = program.rfind('/');
    if (slash != std::string::npos) {
        dir = slash ? program.substr(0, slash) : "/";
        program.erase(0, slash + 1);
        if (plat_dir_enterable(dir.c_str()) != 0) {
            proxy_clnt_error("Can't change to directory %s", dir.c_str());
            return 1;
        }
    }
    std::vector<char *> args;
    args.push_back(program.data());
    args.push_back(const_cast<char *>("--proxy"));
    for (int i = 1; argc && argv && i < *argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);

    int to_game[2], from_game[2];
    if (plat_pipe(to_game) < 0) {
        proxy_clnt_error("Failed to create pipes");
        return 1;
    }
    if (plat_pipe(from_game) < 0) {
        close(to_game[0]);
        close(to_game[1]);
        proxy_clnt_error("Failed to create pipes");
        return 1;
    }
    pid_t pid;
    const int err = plat_spawn(program.c_str(), args.data(), dir.empty() ? nullptr : dir.c_str(), to_game[0],
                               from_game[1], &pid);
    close(to_game[0]);
    close(from_game[1]);
    if (err) {
        close(to_game[1]);
        close(from_game[0]);
        proxy_clnt_error("%s: %s", program.c_str(), strerror(err));
        return 1;
    }
    started_games.push_back(pid);
    int result = proxy_init_client_services(client_read_file, handle_of(from_game[0]), client_write_file,
                                            handle_of(to_game[1]));
    if (result) {
        close(from_game[0]);
        if (!relay_closed_input)
            close(to_game[1]);
        reap_ended_games();
    }
    return result;
}

int proxy_open_socket(const char *scheme, const char *address, char *host, size_t host_size,
                      unsigned short *port_out)
{
    /* An IPv6 literal carries colons of its own: it comes in brackets. */
    const char *host_begin = address, *host_end, *colon;
    if (address[0] == '[' && (host_end = strchr(address, ']'))) {
        host_begin = address + 1;
        colon = host_end[1] == ':' ? host_end + 1 : nullptr;
        if (host_end[1] && !colon) {
            proxy_clnt_error("Illegal port number in %s scheme", scheme);
            return -1;
        }
    } else {
        colon = host_end = strrchr(address, ':');
    }
    if (!colon) {
        proxy_clnt_error("Missing port number in %s scheme", scheme);
        return -1;
    }
    unsigned short port;
    if (!parse_port(colon + 1, &port)) {
        proxy_clnt_error("Illegal port number in %s scheme", scheme);
        return -1;
    }
    const size_t host_len = static_cast<size_t>(host_end - host_begin);
    if (host_len >= host_size) {
        /* Longer than any name: never a shortened name to somewhere else. */
        proxy_clnt_error("Can't resolve hostname: %s", strerror_WSA(plat_wsa_from_gai(EAI_NONAME, 0)));
        return -1;
    }
    snprintf(host, host_size, "%.*s", static_cast<int>(host_len), host_begin);
    if (port_out)
        *port_out = port;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char service[8];
    snprintf(service, sizeof service, "%u", port);
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo *found = nullptr;
    int rc = getaddrinfo(host, service, &hints, &found);
    if (rc != 0 || !found) {
        proxy_clnt_error("Can't resolve hostname: %s", strerror_WSA(plat_wsa_from_gai(rc, errno)));
        return -1;
    }
    /* Each address in the resolver's order; the last failure is the one told. */
    int sock = -1, socket_errno = 0, connect_errno = 0;
    for (struct addrinfo *ai = found; ai && sock < 0; ai = ai->ai_next) {
        sock = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (sock < 0) {
            socket_errno = errno;
            continue;
        }
        plat_tcp_nodelay(sock);
        /* Without blocking the windows; Cancel ends the whole attempt. */
        const int err = proxy_clnt_connect_socket(sock, ai->ai_addr, ai->ai_addrlen);
        if (err) {
            connect_errno = err;
            close(sock);
            sock = -1;
            if (err == ECANCELED)
                break;
        }
    }
    freeaddrinfo(found);
    if (sock < 0 && !connect_errno)
        proxy_clnt_error("Failed to create socket: %s", strerror_WSA(plat_wsa_from_errno(socket_errno)));
    else if (sock < 0 && connect_errno != ECANCELED)
        proxy_clnt_error("Failed to connect to remote machine: %s",
                         strerror_WSA(plat_wsa_from_errno(connect_errno)));
    return sock;
}

int proxy_connect_tcp(const char *address)
{
    char host[NI_MAXHOST];
    int sock = proxy_open_socket("tcp", address, host, sizeof host, nullptr);
    if (sock < 0)
        return 1;
    int result =
        proxy_init_client_services(client_read_skt, handle_of(sock), client_write_skt, handle_of(sock));
    if (result)
        close(sock);
    return result;
}

int proxy_connect(const char *scheme, const char *address, int *argc, char **argv)
{
    proxy_clnt_set_session_fd(-1);
    proxy_clnt_handshake_limit(1);
    if (!strcmp(scheme, "file"))
        return proxy_connect_file(address, argc, argv);
    if (!strcmp(scheme, "tcp"))
        return proxy_connect_tcp(address);
    if (!strcmp(scheme, "tls"))
        return proxy_connect_tls(address);
    proxy_clnt_error("Unsupported scheme: %s", scheme);
    return 1;
}

int proxy_start_client_services(void)
{
    exit_client_services = false;
    int result;
    do
        result = win_proxy_clnt_iteration();
    while (result >= 0 && !exit_client_services);
    return result;
}

size_t proxy_clnt_take_unread(int fd, const unsigned char **data)
{
    if (fd != pushback_fd) {
        pushback.clear();
        pushback_at = 0;
        pushback_fd = fd;
    }
    /* Only what is there already, and a bounded amount of it. */
    char buf[4096];
    while (pushback.size() < (1u << 20)) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            break;
        ssize_t got = plat_read(fd, buf, sizeof buf);
        if (got <= 0)
            break;
        pushback.append(buf, static_cast<size_t>(got));
    }
    *data = reinterpret_cast<const unsigned char *>(pushback.data()) + pushback_at;
    return pushback.size() - pushback_at;
}

void proxy_disconnect(void)
{
    const int fd = proxy_clnt_session_fd();
    if (fd >= 0)
        close(fd);
    if (session_write_fd >= 0 && session_write_fd != fd)
        close(session_write_fd);
    session_write_fd = -1;
    proxy_clnt_set_session_fd(-1);
}

void proxy_exit_client_services(void)
{
    exit_client_services = true;
}

} // extern "C"
