/* Watching games in progress. A game records its session with the engine's
 * tap, turned round into the client's point of view (the server's calls are
 * the client's incoming calls), so that the client's replay reads it as a
 * recording of its own. The watch service streams a recording to each
 * watcher from a process of the watcher's own: a slow watcher lags behind
 * in the file and at worst is dropped, and the game never waits for one. */
#include "watch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "dhrec.h"
#include "i18n.h"
#include "log.h"
#include "proxycom.h"

namespace jumbra {

namespace {

/* ---- the game's side ---- */

/* Calls of the client's (our callbacks) being served, innermost last: what
 * happened inside one is written, in the client's order, when it ends. */
struct Level {
    unsigned short id = 0;
    std::string req;
    std::vector<DhRecord> done;    /* our calls made inside it, complete */
    std::vector<DhRecord> pending; /* its calls made inside our next call */
};

DhRecWriter writer;
std::string rec_path, status_path, messages_path;
std::vector<Level> levels; /* levels[0]: the top, whose done goes to the file */
std::function<std::string()> status_of;
std::set<std::string> embedded;
gint64 started, last_sync;

DhRecord record(uint8_t type, unsigned short id, const void *a, unsigned alen, const void *b = nullptr,
                unsigned blen = 0, uint8_t flags = 0)
{
    DhRecord r;
    r.type = type;
    r.id = id;
    r.flags = flags;
    r.time = uint32_t((g_get_monotonic_time() - started) / 1000);
    r.a.assign(static_cast<const char *>(a), alen);
    if (b)
        r.b.assign(static_cast<const char *>(b), blen);
    return r;
}

void sync_now()
{
    writer.sync();
    last_sync = g_get_monotonic_time();
}

void emit(std::vector<DhRecord> &&group)
{
    if (levels.size() > 1) {
        auto &d = levels.back().done;
        d.insert(d.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
        return;
    }
    for (const auto &r : group)
        writer.write(r);
    if (g_get_monotonic_time() - last_sync >= 100000)
        sync_now();
}

/* The client calls us: its call, in its view, is written when it ends. */
void tap_call_in(unsigned short id, const void *req, unsigned len)
{
    Level l;
    l.id = id;
    l.req.assign(static_cast<const char *>(req), len);
    levels.push_back(std::move(l));
}

void tap_reply_in(unsigned short id, const void *reply, unsigned len)
{
    if (levels.size() < 2)
        return;
    Level l = std::move(levels.back());
    levels.pop_back();
    auto &into = levels.back().pending;
    into.insert(into.end(), l.done.begin(), l.done.end());
    into.insert(into.end(), l.pending.begin(), l.pending.end());
    into.push_back(record(DHREC_CALL_OUT, id, l.req.data(), unsigned(l.req.size()), reply, len, 1));
}

/* Our call has ended: in the client's view it began before the calls the
 * client made while serving it. */
void tap_call_out(unsigned short id, const void *args, unsigned alen, const void *res, unsigned rlen, int)
{
    std::vector<DhRecord> group;
    group.push_back(record(DHREC_CALL_IN, id, args, alen));
    auto &p = levels.back().pending;
    group.insert(group.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
    p.clear();
    group.push_back(record(DHREC_REPLY_IN, id, res, rlen));
    emit(std::move(group));
}

const dhext_tap game_tap = {tap_call_in, tap_reply_in, tap_call_out, nullptr};

/* Written whole under another name and renamed: a reader sees the old or the new. */
void write_status()
{
    if (status_path.empty() || !status_of)
        return;
    std::string text = status_of() + "\n", tmp = status_path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (ok)
        rename(tmp.c_str(), status_path.c_str());
    else
        unlink(tmp.c_str());
}

/* ---- watchers' messages to the player ----
 * A watcher's service process appends a line to the game's messages file;
 * the game takes the whole file between commands. Both hold a lock on it
 * meanwhile, so that a line is never half written nor lost to the emptying. */

constexpr size_t SAY_MAX_CHARS = 200;
constexpr gint64 SAY_EVERY = 10 * G_USEC_PER_SEC;
constexpr off_t MESSAGES_MAX_BYTES = 16384; /* the most waiting for one game */
constexpr size_t SAY_LINE_MAX_BYTES = 2048; /* a longer line is not read as a message */

/* What the player may be shown of what a watcher wrote: no control or
 * formatting characters (nothing that moves, hides or reorders text), no
 * spaces at its ends, at most SAY_MAX_CHARS; "" when nothing is left or it
 * is no UTF-8. */
std::string say_text(const std::string &raw, bool *cut)
{
    std::string bytes;
    for (char c : raw)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            bytes += c;
    if (!g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr))
        return "";
    std::string out;
    size_t chars = 0;
    for (const char *p = bytes.c_str(); *p; p = g_utf8_next_char(p)) {
        const GUnicodeType t = g_unichar_type(g_utf8_get_char(p));
        if (t == G_UNICODE_CONTROL || t == G_UNICODE_FORMAT || t == G_UNICODE_LINE_SEPARATOR ||
            t == G_UNICODE_PARAGRAPH_SEPARATOR || t == G_UNICODE_UNASSIGNED || t == G_UNICODE_SURROGATE)
            continue;
        if (chars == SAY_MAX_CHARS) {
            *cut = true;
            break;
        }
        out.append(p, size_t(g_utf8_next_char(p) - p));
        ++chars;
    }
    size_t a = out.find_first_not_of(' '), b = out.find_last_not_of(' ');
    return a == std::string::npos ? "" : out.substr(a, b - a + 1);
}

/* One line appended under the lock, unless the file has no room; false then. */
bool append_message(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    flock(fd, LOCK_EX);
    struct stat st {};
    const std::string line = text + "\n";
    bool ok = fstat(fd, &st) == 0 && st.st_size + off_t(line.size()) <= MESSAGES_MAX_BYTES &&
              write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    return ok;
}

/* What one watcher says, line by line, with when it last said something. */
struct Said {
    std::string line;
    bool overlong = false;
    gint64 last = 0;
};

void say(Said &said, const std::string &raw, const std::string &base, pid_t game)
{
    const gint64 now = g_get_monotonic_time();
    bool cut = false;
    const std::string text = say_text(raw, &cut);
    const char *dropped = nullptr;
    if (text.empty())
        dropped = "nothing to show";
    else if (said.last && now - said.last < SAY_EVERY)
        dropped = "more than one in 10 s";
    else if (!g_file_test((base + ".status").c_str(), G_FILE_TEST_EXISTS))
        dropped = "the game has ended";
    else if (!append_message(base + ".messages", text))
        dropped = "the game's messages are full";
    if (dropped) {
        std::fprintf(stderr, "jumbra: watcher %d's message to game %d dropped (%s): %s\n", int(getpid()),
                     int(game), dropped, log_quoted(raw).c_str());
        return;
    }
    said.last = now;
    std::fprintf(stderr, "jumbra: watcher %d's message to game %d passed on%s: %s\n", int(getpid()),
                 int(game), cut ? " (cut to 200 characters)" : "", log_quoted(text).c_str());
}

/* What a watcher sent while following: "say TEXT" lines are messages to
 * the player, anything else is dropped. */
void heard(Said &said, const char *data, size_t n, const std::string &base, pid_t game)
{
    for (size_t i = 0; i < n; ++i) {
        if (data[i] != '\n') {
            if (said.line.size() < SAY_LINE_MAX_BYTES)
                said.line += data[i];
            else
                said.overlong = true;
            continue;
        }
        std::string line = std::move(said.line);
        said.line.clear();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (said.overlong)
            std::fprintf(stderr, "jumbra: watcher %d's line to game %d dropped (too long)\n", int(getpid()),
                         int(game));
        else if (line.rfind("say ", 0) == 0)
            say(said, line.substr(4), base, game);
        said.overlong = false;
    }
}

/* ---- the service's side ---- */

volatile sig_atomic_t stopping;
void on_term(int)
{
    stopping = 1;
}

bool alive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

std::string read_small(const std::string &path)
{
    gchar *data = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(path.c_str(), &data, &len, nullptr))
        return "";
    std::string s(data, len < 4096 ? len : 4096);
    g_free(data);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

/* Digits only: a game's number, never a path. */
pid_t game_number(const std::string &s)
{
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return pid_t(std::atol(s.c_str()));
}

struct Listed {
    pid_t game;
    std::string status; /* name, role, level, turns */
    int watchers;
};

/* The games in progress; files of games that died are removed. */
std::vector<Listed> list_games(const std::string &dir)
{
    std::vector<Listed> out;
    std::vector<std::pair<pid_t, pid_t>> marks; /* game, watcher */
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    for (const auto &n : names) {
        size_t dot = n.find('.');
        if (dot == std::string::npos)
            continue;
        pid_t g = game_number(n.substr(0, dot));
        std::string ext = n.substr(dot + 1);
        if (!g)
            continue;
        if (!alive(g)) {
            unlink((dir + "/" + n).c_str());
        } else if (ext == "status") {
            out.push_back({g, read_small(dir + "/" + n), 0});
        } else if (ext.size() > 1 && ext[0] == 'w') {
            pid_t w = game_number(ext.substr(1));
            if (alive(w))
                marks.push_back({g, w});
            else
                unlink((dir + "/" + n).c_str());
        }
    }
    for (auto &l : out)
        for (auto &m : marks)
            l.watchers += m.first == l.game;
    return out;
}

bool send_all(int fd, const char *p, size_t n)
{
    while (n) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            return false; /* gone, or stuck beyond the send timeout: dropped */
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool send_text(int fd, const std::string &s)
{
    return send_all(fd, s.data(), s.size());
}

/* A line the service itself sends, which never waits for the peer. */
void send_text_now(int fd, const std::string &s)
{
    if (send(fd, s.data(), s.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        /* the watcher is gone already */
    }
}

/* One line from the watcher within the deadline, "" otherwise. */
std::string read_choice(int fd)
{
    std::string line;
    gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (line.size() < 64) {
        int left = int((end - g_get_monotonic_time()) / 1000);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return "";
        char c;
        if (recv(fd, &c, 1, 0) != 1)
            return "";
        if (c == '\n')
            return line;
        if (c != '\r')
            line += c;
    }
    return "";
}

/* The live watchers of one game, by their marks. */
int watchers_of(const std::string &dir, pid_t game)
{
    int n = 0;
    const std::string prefix = std::to_string(game) + ".w";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                n += alive(game_number(e->d_name + prefix.size()));
        closedir(d);
    }
    return n;
}

/* The watcher's mark on the game, made only while the game has room for
 * one more: counted and made under a lock, so that watchers arriving
 * together cannot all pass. */
bool mark_watching(const std::string &dir, const std::string &mark, pid_t game, int per_game)
{
    int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    const bool room = watchers_of(dir, game) < per_game;
    if (room) {
        int m = open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m >= 0)
            close(m);
    }
    if (lock >= 0)
        close(lock);
    return room;
}

/* The recording of the chosen game from its start, then what the game
 * appends, until it ends or the watcher leaves. Of what the watcher sends
 * only its messages to the player are taken. */
void follow(int conn, const std::string &dir, pid_t game, int per_game)
{
    std::string base = dir + "/" + std::to_string(game);
    int rec = open((base + ".dhrec").c_str(), O_RDONLY | O_CLOEXEC);
    if (rec < 0 || !g_file_test((base + ".status").c_str(), G_FILE_TEST_EXISTS)) {
        send_text(conn, std::string("error ") + _("no such game") + "\n");
        if (rec >= 0)
            close(rec);
        return;
    }
    std::string mark = base + ".w" + std::to_string(getpid());
    if (!mark_watching(dir, mark, game, per_game)) {
        send_text(conn,
                  "error " + trf("Too many watchers of this game (%d); try again later", per_game) + "\n");
        close(rec);
        return;
    }
    if (send_text(conn, "ok\n")) {
        Said said;
        std::vector<char> buf(65536);
        bool ending = false;
        for (;;) {
            ssize_t n = read(rec, buf.data(), buf.size());
            if (n > 0) {
                if (!send_all(conn, buf.data(), size_t(n)))
                    break;
                continue;
            }
            if (n < 0 || ending)
                break;
            /* at the end for now: the game's end is seen after one more read */
            ending = !g_file_test((base + ".status").c_str(), G_FILE_TEST_EXISTS) || !alive(game);
            if (ending)
                continue;
            pollfd p{conn, POLLIN, 0};
            if (poll(&p, 1, 25) > 0) {
                char got[512];
                ssize_t k = recv(conn, got, sizeof got, 0);
                if (k <= 0)
                    break;
                heard(said, got, size_t(k), base, game);
            }
        }
    }
    unlink(mark.c_str());
    close(rec);
}

void serve_watcher(int conn, const std::string &dir, int per_game)
{
    timeval tv{10, 0}; /* a watcher that takes nothing for this long is dropped */
    setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string list = "DhWatch 1\n";
    for (const auto &g : list_games(dir))
        list +=
            "game\t" + std::to_string(g.game) + "\t" + g.status + "\t" + std::to_string(g.watchers) + "\n";
    list += ".\n";
    if (!send_text(conn, list))
        return;
    std::string choice = read_choice(conn);
    if (choice.rfind("watch ", 0) != 0) {
        if (!choice.empty())
            send_text(conn, std::string("error ") + _("expected: watch GAME") + "\n");
        return;
    }
    pid_t g = game_number(choice.substr(6));
    if (!g) {
        send_text(conn, std::string("error ") + _("no such game") + "\n");
        return;
    }
    follow(conn, dir, g, per_game);
}

/* The watchers being served, by their processes, with their addresses. */
std::map<pid_t, std::string> serving;

void reap_watchers()
{
    pid_t pid;
    while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0)
        serving.erase(pid);
}

std::string address_of(const sockaddr_storage &peer)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(peer).sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr, text, sizeof text);
    return text;
}

/* "" to serve one more watcher from that address, otherwise why not. */
std::string over_limit(const std::string &address, const WatchLimits &limits)
{
    int from = 0;
    for (const auto &w : serving)
        from += w.second == address;
    if (from >= limits.per_address)
        return trf("Too many watchers from your address (%d); try again later", limits.per_address);
    if (int(serving.size()) >= limits.total)
        return trf("Too many watchers (%d); try again later", limits.total);
    return "";
}

/* A rename, or a copy under a temporary name and a rename where the two
 * folders are on different file systems (the runtime folder in memory). */
bool move_file(const std::string &from, const std::string &to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    const std::string part = to + ".part";
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = in < 0 ? -1 : open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buf(65536);
    for (ssize_t n; ok && (n = read(in, buf.data(), buf.size())) != 0;)
        ok = n > 0 && write(out, buf.data(), size_t(n)) == n;
    ok = ok && fsync(out) == 0;
    if (out >= 0)
        ok = close(out) == 0 && ok;
    if (in >= 0)
        close(in);
    if (ok && rename(part.c_str(), to.c_str()) == 0)
        return true;
    unlink(part.c_str());
    return false;
}

std::string clean(std::string s)
{
    for (char &c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return s;
}

} // namespace

std::string watch_base_dir()
{
    const char *run = g_get_user_runtime_dir();
    return run && g_file_test(run, G_FILE_TEST_IS_DIR) ? run : g_get_tmp_dir();
}

std::string watch_make_dir()
{
    const std::string base = watch_base_dir();
    /* the listener's number in the name: a folder left by one killed is known at the next start */
    std::string tmpl = base + "/jumbra-watch-" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> t(tmpl.begin(), tmpl.end());
    t.push_back('\0');
    if (!mkdtemp(t.data())) { /* mode 0700 */
        std::fprintf(stderr, "jumbra: cannot make a directory for watching in %s: %s\n", base.c_str(),
                     std::strerror(errno));
        return "";
    }
    return t.data();
}

void watch_game_start(const std::string &dir, int protocol, const std::string &hello_line,
                      const std::string &windowtype, std::function<std::string()> status)
{
    if (dir.empty())
        return;
    std::string base = dir + "/" + std::to_string(getpid());
    rec_path = base + ".dhrec";
    if (!writer.open(rec_path.c_str())) {
        rec_path.clear();
        return;
    }
    started = last_sync = g_get_monotonic_time();
    levels.assign(1, Level{});
    embedded.clear();
    status_of = [status] {
        std::string s = status();
        for (char &c : s)
            if (c == '\n' || c == '\r')
                c = ' ';
        return s;
    };
    status_path = base + ".status";
    messages_path = base + ".messages";
    DhRecord hello;
    hello.type = DHREC_HELLO;
    hello.id = uint16_t(protocol);
    hello.a = hello_line;
    hello.b = "Ack windowtype " + (windowtype.empty() ? std::string("gtk") : clean(windowtype)) +
              " protocol " + std::to_string(protocol);
    writer.write(hello);
    sync_now();
    write_status();
    dhext_set_tap(&game_tap);
}

void watch_game_before_call(unsigned short id)
{
    if (!writer.is_open())
        return;
    if (id == EXT_FID_DHGETCH || id == EXT_FID_DH_POSKEY)
        write_status();
    if (dhrec_asks_player(id) && levels.size() == 1)
        sync_now();
}

void watch_game_file(const std::string &name, const std::string &path)
{
    if (!writer.is_open() || path.empty() || !embedded.insert(name).second)
        return;
    gchar *data = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(path.c_str(), &data, &len, nullptr))
        return;
    std::vector<DhRecord> one{record(DHREC_FILE, 0, name.data(), unsigned(name.size()), data, unsigned(len))};
    g_free(data);
    /* where it is read: inside the client's call that asked for it */
    auto &p = levels.back().pending;
    p.insert(p.end(), one.begin(), one.end());
}

void watch_game_end(const std::string &keep_as)
{
    if (!writer.is_open())
        return;
    dhext_set_tap(nullptr);
    writer.close();
    /* watchers hold the recording open and read it to its end */
    unlink(status_path.c_str());
    unlink(messages_path.c_str());
    messages_path.clear();
    if (!keep_as.empty() && !move_file(rec_path, keep_as))
        std::fprintf(stderr, "jumbra: cannot keep the recording as %s: %s\n", keep_as.c_str(),
                     std::strerror(errno));
    unlink(rec_path.c_str());
    status_path.clear();
    rec_path.clear();
}

std::vector<std::string> watch_game_messages()
{
    std::vector<std::string> out;
    if (messages_path.empty())
        return out;
    int fd = open(messages_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return out;
    flock(fd, LOCK_EX);
    std::string text;
    char buf[4096];
    for (ssize_t n; text.size() < size_t(MESSAGES_MAX_BYTES) && (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    if (ftruncate(fd, 0) != 0)
        std::fprintf(stderr, "jumbra: cannot empty %s: %s\n", messages_path.c_str(), std::strerror(errno));
    close(fd);
    size_t pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        bool cut = false;
        /* the file is ours, but what is in it came from watchers */
        std::string line = say_text(text.substr(pos, nl - pos), &cut);
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

std::string watch_line_text(const dhext_line &l)
{
    std::string s = l.type;
    for (int i = 0; i < l.n; i++) {
        std::string v(l.values[i] ? l.values[i] : "");
        std::string enc(v.size() * 4 + 3, '\0');
        char *end = dhext_subprotocol0_encode_value(enc.data(), v.c_str());
        enc.resize(size_t(end - enc.data()));
        s += std::string(" ") + l.tags[i] + " " + enc;
    }
    return s;
}

int watch_serve(int listen_fd, const std::string &dir, const WatchLimits &limits)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM); /* ends with the listener */
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGCHLD, SIG_DFL); /* the watchers' processes are counted, and reaped in the loop */
    while (!stopping) {
        reap_watchers();
        pollfd p{listen_fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int conn = accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (conn < 0)
            continue;
        reap_watchers();
        const std::string address = address_of(peer);
        const std::string why = over_limit(address, limits);
        if (!why.empty()) {
            std::fprintf(stderr, "jumbra: watcher refused %s: %s\n", address.c_str(), why.c_str());
            send_text_now(conn, "error " + why + "\n");
            close(conn);
            continue;
        }
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            signal(SIGTERM, SIG_DFL);
            close(listen_fd);
            serve_watcher(conn, dir, limits.per_game);
            close(conn);
            _exit(0);
        }
        if (pid > 0)
            serving[pid] = address;
        close(conn);
    }
    /* the games are the listener's children and end with their players;
     * what is left here is ours to remove */
    watch_remove_dir(dir);
    return 0;
}

void watch_remove_dir(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

} // namespace jumbra
