/* stderr replaced by a line-buffered stream of our own, so that every
 * message the server writes, wherever it comes from, becomes one stamped
 * line without each writer having to know. */
#include "log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace jumbra {

namespace {

bool stamped = true;
std::string partial; /* a line not yet ended */
bool game_events = false;

/* systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it connects;
 * a program started from such a service with its stderr elsewhere inherits
 * the variable, so the stream itself must match. */
bool under_journal()
{
    const char *v = std::getenv("JOURNAL_STREAM");
    unsigned long long dev = 0, ino = 0;
    struct stat st {};
    char end = 0;
    return v && std::sscanf(v, "%llu:%llu%c", &dev, &ino, &end) == 2 && fstat(STDERR_FILENO, &st) == 0 &&
           static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == ino;
}

/* "2026-12-20T22:03:04.123+09:00 " into out (at least 40 bytes); its length. */
size_t format_time(char *out, size_t size)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char day[32], zone[8];
    std::strftime(day, sizeof day, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local); /* +0900 */
    int n = std::snprintf(out, size, "%s.%03ld%.3s:%.2s ", day, now.tv_nsec / 1000000, zone, zone + 3);
    return n > 0 ? std::min(size_t(n), size - 1) : 0;
}

/* One line, its stamp before it, in one write: lines of the listener and
 * its games never mix; a line that comes whole costs no allocation. */
void emit(const char *line, size_t n)
{
    char stamp[64];
    iovec parts[2] = {{stamp, stamped ? format_time(stamp, sizeof stamp) : 0}, {const_cast<char *>(line), n}};
    iovec *next = parts;
    int left = 2;
    while (left > 0) {
        ssize_t put = writev(STDERR_FILENO, next, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return; /* nowhere to log to: the game goes on */
        /* a write cut short goes on where it stopped */
        size_t done = size_t(put);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
}

ssize_t log_write(void *, const char *buf, size_t size)
{
    size_t from = 0;
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] != '\n')
            continue;
        if (partial.empty()) {
            emit(buf + from, i + 1 - from);
        } else {
            partial.append(buf + from, i + 1 - from);
            emit(partial.data(), partial.size());
            partial.clear();
        }
        from = i + 1;
    }
    partial.append(buf + from, size - from); /* the start of a line still to end */
    return ssize_t(size);
}

} // namespace

void log_open()
{
    stamped = !under_journal();
    cookie_io_functions_t io{};
    io.write = log_write;
    FILE *log = fopencookie(nullptr, "w", io);
    if (!log)
        return;
    setvbuf(log, nullptr, _IOLBF, 0);
    std::fflush(stderr);
    stderr = log;
}

std::string log_quoted(const std::string &text)
{
    constexpr size_t most = 128;
    std::string out = "\"";
    size_t i = 0;
    for (; i < text.size() && i < most; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    if (i < text.size()) {
        /* cut at the start of a character, not inside one */
        while (out.size() > 1 && (static_cast<unsigned char>(out.back()) & 0xc0) == 0x80)
            out.pop_back();
        if (out.size() > 1 && static_cast<unsigned char>(out.back()) >= 0xc0)
            out.pop_back();
        out += "...";
    }
    return out + "\"";
}

std::string peer_of(int fd)
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 &&
        (peer.ss_family == AF_INET || peer.ss_family == AF_INET6))
        return address_text(peer);
    return "local";
}

std::string address_text(const sockaddr_storage &peer)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(peer).sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr, text, sizeof text);
    return text;
}

void log_game_events(bool on)
{
    game_events = on;
}

bool game_events_logged()
{
    return game_events;
}

} // namespace jumbra
