/* Waiting for the peer without freezing the front end: every read of a
 * transport, the TCP connect and the TLS handshake wait here, through the
 * front end's hook when it has one. The handshake is bounded in time; an
 * attempt can be cancelled from the front end while it waits. */
#include "prxyclnt.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

#include <fcntl.h>

namespace {

proxy_clnt_waithook wait_hook;
bool cancelled;
bool limited;
long long deadline_ms;
int session_fd = -1;

/* Short waits are not worth a round of the front end's main loop: a
 * server answering within this keeps the old behaviour exactly. */
constexpr int kQuietWaitMs = 50;
constexpr int kDefaultHandshakeMs = 30000;

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int poll_fd(int fd, short events, int timeout_ms)
{
    struct pollfd p = {fd, events, 0};
    int r;
    do
        r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    /* An error or hang-up counts as ready: the read or connect reports it. */
    return r < 0 ? 1 : r;
}

/* The time left of the handshake's limit, or -1 for no limit. */
int time_left()
{
    if (!limited)
        return -1;
    long long left = deadline_ms - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

/* The time left of the handshake's limit and of a wait's own end (until,
 * -1 for none): the sooner of the two, or -1 for neither. */
int time_left_until(long long until)
{
    int left = time_left();
    if (until < 0)
        return left;
    const long long own = until - now_ms();
    const int mine = own > 0 ? static_cast<int>(own) : 0;
    return left < 0 || mine < left ? mine : left;
}

} // namespace

extern "C" {

proxy_clnt_waithook proxy_clnt_set_waithook(proxy_clnt_waithook hook)
{
    proxy_clnt_waithook previous = wait_hook;
    wait_hook = hook;
    return previous;
}

int proxy_clnt_handshake_timeout(void)
{
    const char *s = getenv("GTKDELVER_HANDSHAKE_TIMEOUT");
    if (s && *s) {
        char *end;
        double seconds = strtod(s, &end);
        if (*end == '\0' && seconds > 0 && seconds < 86400)
            return static_cast<int>(seconds * 1000);
    }
    return kDefaultHandshakeMs;
}

void proxy_clnt_handshake_limit(int on)
{
    limited = on != 0;
    if (limited) {
        cancelled = false;
        deadline_ms = now_ms() + proxy_clnt_handshake_timeout();
    }
}

void proxy_clnt_cancel(void)
{
    cancelled = true;
}

int proxy_clnt_cancelled(void)
{
    return cancelled;
}

int proxy_clnt_handshake_expired(void)
{
    return time_left() == 0;
}

int proxy_clnt_wait_fd(int fd, short events)
{
    return proxy_clnt_wait_fd_for(fd, events, -1);
}

int proxy_clnt_wait_fd_for(int fd, short events, int timeout_ms)
{
    if (cancelled) {
        errno = ECANCELED;
        return -1;
    }
    const long long until = timeout_ms >= 0 ? now_ms() + timeout_ms : -1;
    int left = time_left_until(until);
    int quiet = left >= 0 && left < kQuietWaitMs ? left : kQuietWaitMs;
    if (poll_fd(fd, events, wait_hook ? quiet : left) > 0)
        return 1;
    if (wait_hook) {
        int r = wait_hook(fd, events, time_left_until(until));
        if (r > 0)
            return 1;
        if (r < 0 || cancelled) {
            errno = ECANCELED;
            return -1;
        }
    }
    errno = ETIMEDOUT;
    return -1;
}

int proxy_clnt_connect_socket(int sock, const struct sockaddr *addr, unsigned addrlen)
{
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    int err = 0;
    if (connect(sock, addr, addrlen) < 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            err = 0;
            if (proxy_clnt_wait_fd(sock, POLLOUT) < 0) {
                err = errno;
            } else {
                socklen_t len = sizeof err;
                if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
                    err = errno;
            }
        }
    }
    if (fcntl(sock, F_SETFL, flags) < 0 && !err)
        err = errno;
    return err;
}

int proxy_clnt_session_fd(void)
{
    return session_fd;
}

void proxy_clnt_set_session_fd(int fd)
{
    session_fd = fd;
}

} // extern "C"
