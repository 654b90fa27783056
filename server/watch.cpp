/* Watching games in progress. A game records its session with the engine's
 * tap, turned round into the client's point of view (the server's calls are
 * the client's incoming calls), so that the client's replay reads it as a
 * recording of its own. The watch service serves every watcher from one
 * event loop, woken by the recordings growing: a slow watcher lags behind
 * in its queue and at worst is dropped, and the game never waits for one. */
#include "watch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "archive.h"
#include "dhrec.h"
#include "i18n.h"
#include "log.h"
#include "proxycb.h"
#include "proxycom.h"
#include "wire.h"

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

int append_to(void *handle, void *buf, unsigned len)
{
    static_cast<std::string *>(handle)->append(static_cast<const char *>(buf), len);
    return int(len);
}

/* The glyph mapping's results as the client reads them off the wire. */
std::string encoded_glyph_mapping()
{
    std::string out;
    DhExtIO *io = dhext_io_open(append_to, &out, DHEXT_IO_WRONLY);
    if (!io)
        return "";
    DhExtXdr x;
    dhext_xdrio_create(&x, io, DHEXT_XDR_ENCODE);
    const bool ok = proxycb_xdr_get_glyph_mapping_res(&x, wire_glyph_mapping());
    if (dhext_io_close(io) < 0 || !ok)
        return "";
    return out;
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

void say(Said &said, const std::string &raw, const std::string &base, pid_t game, int watcher)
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
        std::fprintf(stderr, "jumbra: watcher %d's message to game %d dropped (%s): %s\n", watcher, int(game),
                     dropped, log_quoted(raw).c_str());
        return;
    }
    said.last = now;
    std::fprintf(stderr, "jumbra: watcher %d's message to game %d passed on%s: %s\n", watcher, int(game),
                 cut ? " (cut to 200 characters)" : "", log_quoted(text).c_str());
}

/* What a watcher sent while following: "say TEXT" lines are messages to
 * the player, anything else is dropped. */
void heard(Said &said, const char *data, size_t n, const std::string &base, pid_t game, int watcher)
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
            std::fprintf(stderr, "jumbra: watcher %d's line to game %d dropped (too long)\n", watcher,
                         int(game));
        else if (line.rfind("say ", 0) == 0)
            say(said, line.substr(4), base, game, watcher);
        said.overlong = false;
    }
}

/* ---- the service's side ----
 * One process and one event loop serve every watcher: the recordings'
 * directory is watched with inotify, each new piece of a recording is read
 * once and queued to every watcher following that game, and a newcomer is
 * sent the start from the file as its socket drains, then joins. */

constexpr size_t CHUNK = 65536;
constexpr size_t BEHIND_MAX = 8u << 20;            /* a follower this far behind is dropped */
constexpr gint64 STALL_MAX = 10 * G_USEC_PER_SEC;  /* nothing taken for this long: dropped */
constexpr gint64 CHOICE_MAX = 30 * G_USEC_PER_SEC; /* to choose after the list */
constexpr size_t CHOICE_LINE_MAX = 64;
constexpr int RECENT_LISTED = 50; /* finished games in the list */

/* What a game writes shortly after a piece went out is gathered and sent
 * as one: a send to each follower per write of the game would cost more
 * than all the rest (a send on loopback costs 5-25 us with the receiver's
 * side). The wait grows with the audience, 0.2 ms a follower from 20 ms
 * to 1 s, so that a game costs at most about 5,000 sends a second up to
 * 5,000 followers; a watcher does not notice a fifth of a second, and one
 * of thousands sees the game a second late at most. */
gint64 gather_time(size_t followers)
{
    return std::clamp<gint64>(gint64(followers) * 200, 20000, G_USEC_PER_SEC);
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

/* An archived game's id: digits only, or -1. */
long long archive_id(const std::string &s)
{
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoll(s.c_str());
}

struct Listed {
    pid_t game;
    std::string status; /* name, role, level, turns */
};

/* The games in progress; files of games that died are removed. */
std::vector<Listed> list_games(const std::string &dir)
{
    std::vector<Listed> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    for (const auto &n : names) {
        size_t dot = n.find('.');
        pid_t g = dot == std::string::npos ? 0 : game_number(n.substr(0, dot));
        if (!g)
            continue;
        if (!alive(g))
            unlink((dir + "/" + n).c_str());
        else if (n.substr(dot + 1) == "status")
            out.push_back({g, read_small(dir + "/" + n)});
    }
    return out;
}

/* A field of a list line: no tabs, newlines or other control characters. */
std::string field(std::string s)
{
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return s;
}

using Piece = std::shared_ptr<const std::string>;

enum class Stage {
    choosing,    /* sent the list, its choice awaited */
    catching_up, /* sent the recording's start from the file */
    following,   /* takes the pieces as the game writes them */
    replaying,   /* sent an archived recording from the file */
    closing,     /* closed once what is queued is sent */
};

struct Watcher {
    int fd = -1;
    int number = 0;
    std::string address;
    Stage stage = Stage::choosing;
    std::string line;     /* the choice, as it comes */
    gint64 deadline = 0;  /* for the choice */
    gint64 since = 0;     /* the queue's last progress */
    bool hung_up = false; /* sends no more: not read from */
    std::deque<std::pair<Piece, size_t>> out;
    size_t queued = 0;
    bool writing = false; /* asked to be told when the socket takes more */
    pid_t game = 0;
    off_t offset = 0; /* catching up: the next byte of the recording; replaying: of the file */
    int file = -1;    /* replaying: the archived recording */
    off_t size = 0;
    Said said;
};

/* One game being watched: the recording open, read once up to `read`. */
struct Feed {
    int fd = -1;
    off_t read = 0;
    bool ended = false;
    gint64 sent = 0; /* when its pieces last went out */
    gint64 due = 0;  /* when what it has written since is to go out, 0: nothing waits */
    std::string base;
    std::set<int> members;   /* every watcher of the game */
    std::set<int> following; /* those that take its pieces */
};

std::string service_dir;
WatchLimits limits_now;
int epoll_fd = -1, notify_fd = -1, signal_fd = -1, listen_sock = -1, spare_fd = -1;
std::map<int, Watcher> watchers; /* by their sockets */
std::map<pid_t, Feed> feeds;
std::map<std::string, int> from_address; /* watchers served, by their addresses */
int numbered;

void interest(Watcher &w)
{
    const bool want = !w.out.empty();
    if (want == w.writing && !w.hung_up)
        return;
    epoll_event ev{};
    ev.events = (w.hung_up ? 0u : unsigned(EPOLLIN)) | (want ? unsigned(EPOLLOUT) : 0u);
    ev.data.fd = w.fd;
    epoll_ctl(epoll_fd, EPOLL_CTL_MOD, w.fd, &ev);
    w.writing = want;
}

void forget_feed(pid_t game)
{
    auto f = feeds.find(game);
    if (f == feeds.end() || !f->second.members.empty())
        return;
    close(f->second.fd);
    feeds.erase(f);
}

void drop(int fd)
{
    auto it = watchers.find(fd);
    if (it == watchers.end())
        return;
    Watcher &w = it->second;
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    if (w.file >= 0)
        close(w.file);
    const pid_t game = w.game;
    if (--from_address[w.address] <= 0)
        from_address.erase(w.address);
    if (auto f = feeds.find(game); f != feeds.end()) {
        f->second.members.erase(fd);
        f->second.following.erase(fd);
    }
    watchers.erase(it);
    forget_feed(game);
}

void queue(Watcher &w, Piece p)
{
    if (w.out.empty())
        w.since = g_get_monotonic_time();
    w.queued += p->size();
    w.out.emplace_back(std::move(p), 0);
}

void queue_text(Watcher &w, const std::string &s)
{
    queue(w, std::make_shared<const std::string>(s));
}

/* Sends what the socket takes now; false when the watcher is gone. */
bool flush(Watcher &w)
{
    while (!w.out.empty()) {
        auto &[piece, done] = w.out.front();
        ssize_t n = send(w.fd, piece->data() + done, piece->size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
            return false;
        w.since = g_get_monotonic_time();
        done += size_t(n);
        w.queued -= size_t(n);
        if (done == piece->size())
            w.out.pop_front();
    }
    return true;
}

/* The next piece read from a file for one watcher alone, none at its end. */
Piece read_piece(int fd, off_t at, off_t upto)
{
    const size_t want = size_t(std::min<off_t>(off_t(CHUNK), upto - at));
    if (want == 0)
        return nullptr;
    auto s = std::make_shared<std::string>(want, '\0');
    ssize_t n = pread(fd, s->data(), want, at);
    if (n <= 0)
        return nullptr;
    s->resize(size_t(n));
    return s;
}

/* Refills the queue of a watcher served from a file, while the socket takes it. */
void refill(Watcher &w)
{
    while (w.out.empty()) {
        if (w.stage == Stage::replaying) {
            Piece p = read_piece(w.file, w.offset, w.size);
            if (!p) {
                w.stage = Stage::closing;
                return;
            }
            w.offset += off_t(p->size());
            queue(w, std::move(p));
        } else if (w.stage == Stage::catching_up) {
            Feed &f = feeds.at(w.game);
            Piece p = read_piece(f.fd, w.offset, f.read);
            if (!p) { /* caught up: from here on the shared pieces */
                w.stage = f.ended ? Stage::closing : Stage::following;
                if (!f.ended)
                    f.following.insert(w.fd);
                return;
            }
            w.offset += off_t(p->size());
            queue(w, std::move(p));
        } else {
            return;
        }
        if (!flush(w))
            return;
    }
}

/* Sends, refills and closes as far as the socket lets; the watcher may be gone after. */
void pump_watcher(int fd)
{
    auto it = watchers.find(fd);
    if (it == watchers.end())
        return;
    Watcher &w = it->second;
    if (!flush(w))
        return drop(fd);
    refill(w);
    if (!flush(w))
        return drop(fd);
    if (w.out.empty() && w.stage == Stage::closing)
        return drop(fd);
    interest(w);
}

/* What the game has appended since, read once and queued to each follower. */
void pump_feed(pid_t game)
{
    auto it = feeds.find(game);
    if (it == feeds.end())
        return;
    Feed &f = it->second;
    f.sent = g_get_monotonic_time();
    f.due = 0;
    for (;;) {
        auto s = std::make_shared<std::string>(CHUNK, '\0');
        ssize_t n = pread(f.fd, s->data(), CHUNK, f.read);
        if (n <= 0)
            break;
        s->resize(size_t(n));
        s->shrink_to_fit(); /* held until the slowest follower has sent it */
        f.read += n;
        Piece p = std::move(s);
        std::vector<int> behind;
        for (int fd : f.following) {
            Watcher &w = watchers.at(fd);
            queue(w, p);
            /* sent at once where the socket takes it: only what it does not take counts as behind */
            if (!flush(w) || w.queued > BEHIND_MAX)
                behind.push_back(fd);
        }
        for (int fd : behind) {
            if (watchers.at(fd).queued > BEHIND_MAX)
                std::fprintf(stderr, "jumbra: watcher %d of game %d dropped (too far behind)\n",
                             watchers.at(fd).number, int(game));
            drop(fd);
        }
        if (feeds.find(game) == feeds.end())
            return;
    }
    const std::vector<int> all(f.following.begin(), f.following.end());
    for (int fd : all)
        pump_watcher(fd);
}

/* The game has ended: its followers are closed after its last bytes. */
void end_feed(pid_t game)
{
    auto it = feeds.find(game);
    if (it == feeds.end() || it->second.ended)
        return;
    pump_feed(game);
    it = feeds.find(game);
    if (it == feeds.end())
        return;
    it->second.ended = true;
    const std::vector<int> all(it->second.following.begin(), it->second.following.end());
    it->second.following.clear();
    for (int fd : all)
        watchers.at(fd).stage = Stage::closing;
    for (int fd : all)
        pump_watcher(fd);
}

/* "" to serve one more watcher from that address, otherwise why not. */
std::string over_limit(const std::string &address)
{
    auto from = from_address.find(address);
    if (from != from_address.end() && from->second >= limits_now.per_address)
        return trf("Too many watchers from your address (%d); try again later", limits_now.per_address);
    if (int(watchers.size()) >= limits_now.total)
        return trf("Too many watchers (%d); try again later", limits_now.total);
    return "";
}

std::string list_text()
{
    std::string list = "DhWatch 1\n";
    for (const auto &g : list_games(service_dir)) {
        auto f = feeds.find(g.game);
        const size_t n = f == feeds.end() ? 0 : f->second.members.size();
        list += "game\t" + std::to_string(g.game) + "\t" + g.status + "\t" + std::to_string(n) + "\n";
    }
    for (const ArchivedGame &a : archive_recent(RECENT_LISTED))
        list += "done\t" + std::to_string(a.id) + "\t" + field(a.hero) + "\t" + field(a.role) + "\t" +
                std::to_string(a.level) + "\t" + std::to_string(a.turns) + "\t" + field(a.how) + "\t" +
                std::to_string(a.when) + "\n";
    return list + ".\n";
}

/* Tells the watcher why not, and closes once that is sent. */
void refuse(Watcher &w, const std::string &why)
{
    queue_text(w, "error " + why + "\n");
    w.stage = Stage::closing;
}

void choose_game(Watcher &w, const std::string &number)
{
    const pid_t g = game_number(number);
    const std::string base = service_dir + "/" + std::to_string(g);
    auto f = feeds.find(g);
    if (g && f == feeds.end() && g_file_test((base + ".status").c_str(), G_FILE_TEST_EXISTS)) {
        int fd = open((base + ".dhrec").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            Feed nf;
            nf.fd = fd;
            nf.base = base;
            /* what is there now is sent from the file; what comes after is shared */
            nf.read = lseek(fd, 0, SEEK_END);
            f = feeds.emplace(g, std::move(nf)).first;
        }
    }
    if (f == feeds.end() || f->second.ended)
        return refuse(w, _("no such game"));
    if (int(f->second.members.size()) >= limits_now.per_game)
        return refuse(w, trf("Too many watchers of this game (%d); try again later", limits_now.per_game));
    f->second.members.insert(w.fd);
    w.game = g;
    w.stage = Stage::catching_up;
    w.offset = 0;
    queue_text(w, "ok\n");
}

void choose_replay(Watcher &w, const std::string &id_text)
{
    ArchivedGame a;
    const long long id = archive_id(id_text);
    int fd = id < 0 || !archive_find(id, a) ? -1 : open(a.recording.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        return refuse(w, _("no such finished game"));
    w.file = fd;
    w.size = st.st_size;
    w.offset = 0;
    w.stage = Stage::replaying;
    queue_text(w, "ok " + std::to_string(st.st_size) + "\n");
}

void chosen(Watcher &w, const std::string &choice)
{
    if (choice.rfind("watch ", 0) == 0)
        choose_game(w, choice.substr(6));
    else if (choice.rfind("replay ", 0) == 0)
        choose_replay(w, choice.substr(7));
    else
        refuse(w, _("expected: watch GAME or replay ID"));
}

/* What a watcher sent: its choice, then (following a game) its messages. */
void take_input(Watcher &w, const char *data, size_t n)
{
    size_t i = 0;
    for (; i < n && w.stage == Stage::choosing; ++i) {
        if (data[i] == '\n')
            chosen(w, w.line);
        else if (data[i] != '\r')
            w.line += data[i];
        if (w.line.size() >= CHOICE_LINE_MAX) { /* no choice: closed as at the deadline */
            w.stage = Stage::closing;
            w.out.clear();
            w.queued = 0;
        }
    }
    if (i < n && (w.stage == Stage::catching_up || w.stage == Stage::following)) {
        const Feed &f = feeds.at(w.game);
        heard(w.said, data + i, n - i, f.base, w.game, w.number);
    }
}

void on_watcher(int fd, uint32_t events)
{
    auto it = watchers.find(fd);
    if (it == watchers.end())
        return;
    if (events & EPOLLIN) {
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            /* an archived recording is still sent to one that only stopped writing */
            if (n < 0 || it->second.stage != Stage::replaying)
                return drop(fd);
            it->second.hung_up = true;
        } else if (n > 0) {
            take_input(it->second, buf, size_t(n));
        }
    } else if (events & (EPOLLERR | EPOLLHUP)) {
        return drop(fd);
    }
    pump_watcher(fd);
}

void accept_one(int conn, const sockaddr_storage &peer)
{
    const std::string address = address_text(peer);
    const std::string why = over_limit(address);
    if (!why.empty()) {
        std::fprintf(stderr, "jumbra: watcher refused %s: %s\n", address.c_str(), why.c_str());
        const std::string line = "error " + why + "\n";
        if (send(conn, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
            /* the watcher is gone already */
        }
        close(conn);
        return;
    }
    Watcher &w = watchers[conn];
    w.fd = conn;
    w.number = ++numbered;
    w.address = address;
    ++from_address[address];
    w.since = g_get_monotonic_time();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = conn;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, conn, &ev);
    queue_text(w, list_text());
    w.deadline = g_get_monotonic_time() + CHOICE_MAX;
    pump_watcher(conn);
}

void on_listener()
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int conn =
            accept4(listen_sock, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn >= 0) {
            accept_one(conn, peer);
            continue;
        }
        if ((errno == EMFILE || errno == ENFILE) && spare_fd >= 0) {
            /* out of descriptors: the one kept spare takes the connection, to close it */
            close(spare_fd);
            conn = accept(listen_sock, nullptr, nullptr);
            if (conn >= 0)
                close(conn);
            spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            std::fprintf(stderr, "jumbra: watcher refused: out of file descriptors\n");
            continue;
        }
        return;
    }
}

void pump_all_feeds()
{
    std::vector<pid_t> all;
    for (const auto &f : feeds)
        all.push_back(f.first);
    for (pid_t g : all)
        pump_feed(g);
}

/* The feeds whose gathered pieces are due; the time to the next, in ms (at most `most`). */
int pump_due_feeds(int most)
{
    const gint64 now = g_get_monotonic_time();
    std::vector<pid_t> due;
    gint64 next = now + gint64(most) * 1000;
    for (const auto &[g, f] : feeds) {
        if (f.due && f.due <= now)
            due.push_back(g);
        else if (f.due)
            next = std::min(next, f.due);
    }
    for (pid_t g : due)
        pump_feed(g);
    return int((next - now + 999) / 1000);
}

/* The directory changed: recordings grew, games began or ended. */
void on_notify()
{
    alignas(inotify_event) char buf[65536];
    ssize_t n = read(notify_fd, buf, sizeof buf);
    std::set<pid_t> grown, ended;
    bool lost = false;
    for (ssize_t at = 0; n > 0 && at < n;) {
        auto *e = reinterpret_cast<inotify_event *>(buf + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        lost |= (e->mask & IN_Q_OVERFLOW) != 0;
        if (!e->len)
            continue;
        const std::string name = e->name;
        const size_t dot = name.find('.');
        const pid_t g = dot == std::string::npos ? 0 : game_number(name.substr(0, dot));
        if (!g || feeds.find(g) == feeds.end())
            continue;
        const std::string ext = name.substr(dot + 1);
        if (ext == "dhrec" && (e->mask & (IN_MODIFY | IN_CLOSE_WRITE)))
            grown.insert(g);
        if ((ext == "status" || ext == "dhrec") && (e->mask & (IN_DELETE | IN_MOVED_FROM)))
            ended.insert(g);
    }
    if (lost) /* events were missed: every recording read to its end */
        pump_all_feeds();
    const gint64 now = g_get_monotonic_time();
    for (pid_t g : grown) {
        Feed &f = feeds.at(g);
        const gint64 gather = gather_time(f.following.size());
        if (now - f.sent >= gather)
            pump_feed(g);
        else if (!f.due)
            f.due = f.sent + gather;
    }
    for (pid_t g : ended)
        end_feed(g);
}

/* Once a second: deadlines, stalled sockets, games that died without a word. */
void tick()
{
    const gint64 now = g_get_monotonic_time();
    std::vector<int> late;
    for (const auto &[fd, w] : watchers)
        if ((w.stage == Stage::choosing && now > w.deadline) || (!w.out.empty() && now - w.since > STALL_MAX))
            late.push_back(fd);
    for (int fd : late)
        drop(fd);
    std::vector<pid_t> gone;
    for (const auto &[g, f] : feeds)
        if (!f.ended && (!alive(g) || !g_file_test((f.base + ".status").c_str(), G_FILE_TEST_EXISTS)))
            gone.push_back(g);
    for (pid_t g : gone)
        end_feed(g);
}

/* As many descriptors as the system lets this process have: a watcher is one. */
void raise_file_limit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

bool add_to_loop(int fd)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return fd >= 0 && epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool open_loop(int listen_fd, const std::string &dir)
{
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    signal_fd = signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK);
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    notify_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    listen_sock = listen_fd;
    fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (notify_fd < 0 ||
        inotify_add_watch(notify_fd, dir.c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) <
            0 ||
        !add_to_loop(notify_fd)) {
        /* without it the recordings are looked at ten times a second */
        std::fprintf(stderr, "jumbra: cannot watch %s for changes (%s); looking every 100 ms\n", dir.c_str(),
                     std::strerror(errno));
        if (notify_fd >= 0)
            close(notify_fd);
        notify_fd = -1;
    }
    return add_to_loop(signal_fd) && add_to_loop(listen_fd);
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
    /* A client with the game's glyph mapping in its cache never asks for
     * it, and a viewer's cache is off: the recording holds it from the
     * start, as a client's own recording holds a result it had cached. */
    const std::string mapping = encoded_glyph_mapping();
    if (!mapping.empty())
        writer.write(record(DHREC_CALL_OUT, EXT_CID_GET_GLYPH_MAPPING, "", 0, mapping.data(),
                            unsigned(mapping.size()), 1 | 2));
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
    raise_file_limit();
    service_dir = dir;
    limits_now = limits;
    if (!open_loop(listen_fd, dir))
        return 1;
    gint64 last_tick = g_get_monotonic_time();
    for (bool stopping = false; !stopping;) {
        epoll_event events[256];
        const int wait = pump_due_feeds(notify_fd < 0 ? 100 : 1000);
        const int n = epoll_wait(epoll_fd, events, 256, wait);
        for (int i = 0; i < n && !stopping; ++i) {
            const int fd = events[i].data.fd;
            if (fd == signal_fd)
                stopping = true;
            else if (fd == notify_fd)
                on_notify();
            else if (fd == listen_sock)
                on_listener();
            else
                on_watcher(fd, events[i].events);
        }
        if (notify_fd < 0)
            pump_all_feeds();
        if (g_get_monotonic_time() - last_tick >= G_USEC_PER_SEC) {
            tick();
            last_tick = g_get_monotonic_time();
        }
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
