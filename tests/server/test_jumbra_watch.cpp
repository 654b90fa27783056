/* Watching games on jumbra's watch port: the list shows the games in
 * progress, a watcher who joins mid-game gets the session from its start
 * and follows it, its replay draws what the player saw, nothing a
 * watcher sends reaches the game but its messages to the player (cleaned,
 * cut, at most one in 10 s, shown unless the player turned them off), and
 * watchers beyond the limits (per game, per address, in all) are told why. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <map>
#include <set>

#include "dhrec.h"
#include "scripted_client.h"

namespace {

/* `jumbra --listen 127.0.0.1:0 --watch-port 0`, with both ports; its log
 * is kept readable when asked for (and must then be read). */
struct Server {
    pid_t pid = -1;
    int port = 0, watch_port = 0, log = -1;
    std::string home;
    explicit Server(std::vector<std::string> extra = {}, bool keep_log = false)
    {
        int fds[2];
        if (pipe(fds))
            return;
        char tmpl[] = "/tmp/jumbra-home-XXXXXX";
        home = mkdtemp(tmpl) ? tmpl : "";
        pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
            dup2(fds[1], 2);
            close(fds[0]);
            std::vector<std::string> args = {JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--watch-port", "0",
                                             "--seed",      "3"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(JUMBRA_BINARY, argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string got;
        char c;
        while (got.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1)
            got += c;
        if (keep_log)
            log = fds[0];
        else
            close(fds[0]);
        size_t p = got.find("(port ");
        if (p != std::string::npos) {
            port = std::atoi(got.c_str() + p + 6);
            p = got.find("(port ", p + 1);
            if (p != std::string::npos)
                watch_port = std::atoi(got.c_str() + p + 6);
        }
    }
    ~Server()
    {
        if (log >= 0)
            close(log);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        scripted::detail::remove_home(home);
    }
};

/* Everything the peer sends within ms (or until it closes). */
std::string read_for(int fd, int ms, bool until_close = false)
{
    std::string got;
    gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    char buf[65536];
    for (;;) {
        int left = int((end - g_get_monotonic_time()) / 1000);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
        if (!until_close && got.find("\n.\n") != std::string::npos)
            break;
    }
    return got;
}

/* The watch list's game lines, split at the tabs. */
std::vector<std::vector<std::string>> games_listed(int watch_port)
{
    std::vector<std::vector<std::string>> out;
    int fd = scripted::connect_to(watch_port);
    if (fd < 0)
        return out;
    std::string list = read_for(fd, 5000);
    close(fd);
    gchar **lines = g_strsplit(list.c_str(), "\n", -1);
    for (gchar **l = lines; *l; ++l) {
        if (std::strncmp(*l, "game\t", 5) != 0)
            continue;
        gchar **f = g_strsplit(*l, "\t", -1);
        std::vector<std::string> row;
        for (gchar **x = f; *x; ++x)
            row.push_back(*x);
        g_strfreev(f);
        out.push_back(row);
    }
    g_strfreev(lines);
    return out;
}

/* A scripted game over TCP in a child that stops before its key number
 * `pause_at`, says so on `ready` (with the number of log lines so far), and
 * goes on when `go` is written. */
struct PausedGame {
    pid_t pid = -1;
    int ready = -1, go = -1, log_fd = -1;
    void start(int port, scripted::Script script, int pause_at)
    {
        int r[2], g[2], l[2];
        if (pipe(r) || pipe(g) || pipe(l))
            return;
        pid = fork();
        if (pid == 0) {
            close(r[0]);
            close(g[1]);
            close(l[0]);
            std::vector<std::string> log;
            static int keys, rfd, gfd, stop;
            rfd = r[1];
            gfd = g[0];
            stop = pause_at;
            script.at_key = [](std::vector<std::string> &lg) {
                if (++keys != stop)
                    return;
                std::string n = std::to_string(lg.size()) + "\n";
                char c;
                if (write(rfd, n.data(), n.size()) < 0 || read(gfd, &c, 1) != 1)
                    _exit(4);
            };
            scripted::detail::S = &script;
            scripted::detail::L = &log;
            alarm(60);
            int fd = scripted::connect_to(port);
            proxy_clnt_set_errhandler(
                [](const char *text) { scripted::detail::L->push_back(std::string("error ") + text); });
            proxy_svc_set_ext_procs(nullptr, &scripted::detail::procs);
            void *h = reinterpret_cast<void *>(intptr_t(fd));
            if (fd >= 0 && win_proxy_clnt_init(client_read_skt, h, client_write_skt, h))
                while (!scripted::detail::exited && win_proxy_clnt_iteration() >= 0) {
                }
            std::string all;
            for (auto &x : log)
                all += x + "\n";
            if (write(l[1], all.data(), all.size()) < 0)
                _exit(1);
            _exit(0);
        }
        close(r[1]);
        close(g[0]);
        close(l[1]);
        ready = r[0];
        go = g[1];
        log_fd = l[0];
    }
    /* The number of log lines at the pause, -1 if the game never got there. */
    int wait_ready()
    {
        std::string n;
        char c;
        pollfd p{ready, POLLIN, 0};
        while (poll(&p, 1, 20000) > 0 && read(ready, &c, 1) == 1 && c != '\n')
            n += c;
        return n.empty() ? -1 : std::atoi(n.c_str());
    }
    std::vector<std::string> finish()
    {
        if (write(go, "g", 1) < 0) {
            /* the game is gone already: its log says how far it came */
        }
        std::string all = read_for(log_fd, 30000, true);
        waitpid(pid, nullptr, 0);
        close(ready);
        close(go);
        close(log_fd);
        std::vector<std::string> out;
        gchar **lines = g_strsplit(all.c_str(), "\n", -1);
        for (gchar **x = lines; *x; ++x)
            if (**x)
                out.push_back(*x);
        g_strfreev(lines);
        return out;
    }
};

/* What a scripted front end draws when it replays a watcher's stream:
 * the window calls, in a child since the client library keeps one session
 * per process. Empty when the stream is no recording. */
std::vector<std::string> replayed(const std::string &bytes)
{
    int l[2];
    if (pipe(l))
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(l[0]);
        alarm(60);
        std::vector<DhRecord> recs;
        std::string err;
        if (!dhrec_read_bytes(bytes, &recs, &err))
            _exit(2);
        static scripted::Script none;
        std::vector<std::string> log;
        scripted::detail::S = &none;
        scripted::detail::L = &log;
        proxy_svc_set_ext_procs(nullptr, &scripted::detail::procs);
        if (!proxy_replay_load(recs))
            _exit(3);
        while (proxy_replay_step()) {
        }
        std::string all;
        for (auto &x : log)
            all += x + "\n";
        if (write(l[1], all.data(), all.size()) < 0)
            _exit(1);
        _exit(0);
    }
    close(l[1]);
    std::string all = read_for(l[0], 30000, true);
    close(l[0]);
    waitpid(pid, nullptr, 0);
    std::vector<std::string> out;
    gchar **lines = g_strsplit(all.c_str(), "\n", -1);
    for (gchar **x = lines; *x; ++x)
        if (**x)
            out.push_back(*x);
    g_strfreev(lines);
    return out;
}

/* The drawing in a log: map cells, glyphs and text, in order. */
std::vector<std::string> drawing(const std::vector<std::string> &log, size_t upto = size_t(-1))
{
    std::vector<std::string> out;
    for (size_t i = 0; i < log.size() && i < upto; ++i) {
        const std::string &x = log[i];
        if (x.rfind("print_glyph", 0) == 0 || x.rfind("cell ", 0) == 0 || x.rfind("putstr ", 0) == 0 ||
            x.rfind("curs ", 0) == 0 || x.rfind("clear_dhwindow", 0) == 0)
            out.push_back(x);
    }
    return out;
}

scripted::Script walk()
{
    scripted::Script s;
    s.name = "Watched";
    s.keys = {'l', 'l', 'j', 'j', 'h', 'k', 'l', 's', 's', 'j'};
    return s;
}

} // namespace

TEST(Watch, AWatcherJoiningMidGameIsCaughtUpAndFollowsWhatThePlayerSees)
{
    Server srv;
    ASSERT_GT(srv.port, 0);
    ASSERT_GT(srv.watch_port, 0);
    EXPECT_TRUE(games_listed(srv.watch_port).empty());

    PausedGame game;
    game.start(srv.port, walk(), 6);
    int lines_at_pause = game.wait_ready();
    ASSERT_GT(lines_at_pause, 0);

    /* the list: number, name, role, level, turns, watchers */
    auto listed = games_listed(srv.watch_port);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].size(), 7u);
    EXPECT_EQ(listed[0][1].find_first_not_of("0123456789"), std::string::npos) << listed[0][1];
    EXPECT_EQ(listed[0][2], "Watched");
    EXPECT_NE(listed[0][3], "?");
    EXPECT_EQ(listed[0][4], "1");
    EXPECT_GE(std::atoi(listed[0][5].c_str()), 2); /* the game turn: some of the keys moved the hero */
    EXPECT_EQ(listed[0][6], "0");

    int w = scripted::connect_to(srv.watch_port);
    ASSERT_GE(w, 0);
    read_for(w, 5000);
    std::string pick = "watch " + listed[0][1] + "\n";
    ASSERT_EQ(send(w, pick.data(), pick.size(), 0), ssize_t(pick.size()));
    std::string caught_up = read_for(w, 1500, true);
    ASSERT_EQ(caught_up.compare(0, 3, "ok\n"), 0) << caught_up.substr(0, 80);
    EXPECT_EQ(games_listed(srv.watch_port).at(0).at(6), "1");

    /* a watcher's keys and garbage go nowhere */
    std::string junk = "jjjjhhhh\nwatch 1\n\x1b\x01\x02";
    junk += std::string(4096, 'k');
    ASSERT_EQ(send(w, junk.data(), junk.size(), 0), ssize_t(junk.size()));

    std::vector<std::string> player = game.finish();
    std::string rest = read_for(w, 20000, true); /* to the game's end, when the stream closes */
    close(w);

    /* mid-game: the stream so far replays to what the player had drawn */
    auto early = drawing(replayed(caught_up.substr(3)));
    auto at_pause = drawing(player, size_t(lines_at_pause));
    ASSERT_FALSE(at_pause.empty());
    EXPECT_EQ(early, at_pause);

    /* followed to the end: everything the player saw */
    auto whole = drawing(replayed(caught_up.substr(3) + rest));
    EXPECT_EQ(whole, drawing(player));
    EXPECT_GT(whole.size(), early.size());
    EXPECT_TRUE(games_listed(srv.watch_port).empty());
}

TEST(Watch, AWatchersInputChangesNothingInTheGame)
{
    /* the same seeded game played alone and with a watcher typing */
    std::vector<std::string> logs[2];
    for (int watched = 0; watched < 2; ++watched) {
        Server srv;
        ASSERT_GT(srv.watch_port, 0);
        PausedGame game;
        game.start(srv.port, walk(), 3);
        ASSERT_GT(game.wait_ready(), 0);
        int w = -1;
        if (watched) {
            auto listed = games_listed(srv.watch_port);
            ASSERT_EQ(listed.size(), 1u);
            w = scripted::connect_to(srv.watch_port);
            read_for(w, 5000);
            std::string talk = "watch " + listed[0][1] + "\nllllllllS\ny\nQ\n";
            ASSERT_GT(send(w, talk.data(), talk.size(), 0), 0);
            read_for(w, 500, true);
            talk = "jjjjjjj\x1b";
            ASSERT_GT(send(w, talk.data(), talk.size(), 0), 0);
        }
        logs[watched] = game.finish();
        if (w >= 0)
            close(w);
    }
    ASSERT_FALSE(logs[0].empty());
    EXPECT_EQ(logs[1], logs[0]);
}

TEST(Watch, AChoiceOfNoGameIsRefused)
{
    Server srv;
    ASSERT_GT(srv.watch_port, 0);
    for (const char *choice : {"watch 999999\n", "watch ../../etc/passwd\n", "play 1\n"}) {
        int w = scripted::connect_to(srv.watch_port);
        ASSERT_GE(w, 0);
        EXPECT_EQ(read_for(w, 5000), "DhWatch 1\n.\n");
        ASSERT_GT(send(w, choice, std::strlen(choice), 0), 0);
        EXPECT_EQ(read_for(w, 5000, true).compare(0, 6, "error "), 0) << choice;
        close(w);
    }
}

namespace {

/* A watcher from that source address that has been sent the list (or a refusal): its
 * socket and what it was sent first. */
std::pair<int, std::string> watcher_from(const std::string &source, int watch_port)
{
    int fd = scripted::connect_from(source.c_str(), watch_port);
    return {fd, fd < 0 ? "" : read_for(fd, 5000)};
}

/* A watcher that joins the game: what the service answered to its choice (its first line). */
std::pair<int, std::string> follower_from(const std::string &source, int watch_port, const std::string &game)
{
    auto [fd, list] = watcher_from(source, watch_port);
    if (fd < 0 || list.rfind("DhWatch 1\n", 0) != 0)
        return {fd, list};
    std::string pick = "watch " + game + "\n";
    if (send(fd, pick.data(), pick.size(), 0) != ssize_t(pick.size()))
        return {fd, ""};
    std::string answer;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (answer.find('\n') == std::string::npos && poll(&p, 1, 5000) == 1 && read(fd, &c, 1) == 1)
        answer += c;
    return {fd, answer};
}

/* Tries again for a while: a watcher that left is counted until its process has ended. */
template <class F> std::pair<int, std::string> once_room(F attempt, const std::string &wanted)
{
    std::pair<int, std::string> got;
    for (int i = 0; i < 50; ++i) {
        got = attempt();
        if (got.second.rfind(wanted, 0) == 0)
            break;
        close(got.first);
        poll(nullptr, 0, 100);
    }
    return got;
}

} // namespace

TEST(Watch, WatchersFromOneAddressAndInAllAreCapped)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> held; /* the sources of watchers looking at the list */
        std::string next;              /* one more, refused */
        std::string refusal;
        std::string other; /* a source that still gets the list */
    };
    std::vector<std::string> eight(8, "127.0.50.1");
    const Case cases[] = {
        {"eight from one address at most, by default",
         {},
         eight,
         "127.0.50.1",
         "error Too many watchers from your address (8); try again later\n",
         "127.0.50.2"},
        {"two from one address",
         {"--max-watchers-per-address", "2"},
         {"127.0.50.1", "127.0.50.1"},
         "127.0.50.1",
         "error Too many watchers from your address (2); try again later\n",
         "127.0.50.2"},
        {"three in all",
         {"--max-watchers", "3"},
         {"127.0.50.1", "127.0.50.2", "127.0.50.3"},
         "127.0.50.4",
         "error Too many watchers (3); try again later\n",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Server srv(c.args);
        ASSERT_GT(srv.watch_port, 0);
        std::vector<int> held;
        for (const std::string &source : c.held) {
            auto [fd, list] = watcher_from(source, srv.watch_port);
            held.push_back(fd);
            EXPECT_EQ(list, "DhWatch 1\n.\n") << source;
        }
        auto [refused, line] = watcher_from(c.next, srv.watch_port);
        EXPECT_EQ(line, c.refusal);
        EXPECT_EQ(read_for(refused, 5000, true), "") << "the refused watcher is closed at once";
        close(refused);
        if (!c.other.empty()) {
            auto [fd, list] = watcher_from(c.other, srv.watch_port);
            EXPECT_EQ(list, "DhWatch 1\n.\n") << "another address is not held back";
            close(fd);
        }
        /* one leaves: there is room again */
        close(held[0]);
        auto again = once_room([&] { return watcher_from(c.next, srv.watch_port); }, "DhWatch 1\n");
        EXPECT_EQ(again.second, "DhWatch 1\n.\n");
        close(again.first);
        for (size_t i = 1; i < held.size(); ++i)
            close(held[i]);
    }
}

TEST(Watch, WatchersOfOneGameAreCapped)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int cap;
    };
    const Case cases[] = {{"64 by default", {}, 64}, {"two", {"--max-watchers-per-game", "2"}, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Server srv(c.args);
        ASSERT_GT(srv.watch_port, 0);
        PausedGame game;
        game.start(srv.port, walk(), 3);
        ASSERT_GT(game.wait_ready(), 0);
        auto listed = games_listed(srv.watch_port);
        ASSERT_EQ(listed.size(), 1u);
        const std::string number = listed[0][1];

        /* each from an address of its own, within the cap per address */
        auto source = [](int i) { return "127.0.51." + std::to_string(i + 1); };
        std::vector<int> following;
        int joined = 0;
        for (int i = 0; i < c.cap; ++i) {
            auto [fd, answer] = follower_from(source(i), srv.watch_port, number);
            following.push_back(fd);
            joined += answer == "ok\n";
        }
        EXPECT_EQ(joined, c.cap);
        auto [over, refused] = follower_from(source(c.cap), srv.watch_port, number);
        EXPECT_EQ(refused, "error " + std::string("Too many watchers of this game (") +
                               std::to_string(c.cap) + "); try again later\n");
        close(over);
        EXPECT_EQ(games_listed(srv.watch_port).at(0).at(6), std::to_string(c.cap));

        /* one leaves: a newcomer may follow */
        close(following[0]);
        auto next =
            once_room([&] { return follower_from(source(c.cap + 1), srv.watch_port, number); }, "ok\n");
        EXPECT_EQ(next.second, "ok\n");
        game.finish();
        for (size_t i = 1; i < following.size(); ++i)
            close(following[i]);
        close(next.first);
    }
}

namespace {

/* Reads the server's log, and drains what `also` is sent meanwhile, until
 * `n` lines containing `needle` have been logged; the log so far. */
std::string log_until(Server &srv, int also, const std::string &needle, int n)
{
    std::string got;
    char buf[65536];
    auto count = [&] {
        int k = 0;
        for (size_t p = got.find(needle); p != std::string::npos; p = got.find(needle, p + 1))
            ++k;
        return k;
    };
    while (count() < n) {
        pollfd p[2] = {{srv.log, POLLIN, 0}, {also, POLLIN, 0}};
        if (poll(p, 2, 20000) <= 0)
            break;
        if (p[0].revents) {
            ssize_t k = read(srv.log, buf, sizeof buf);
            if (k <= 0)
                break;
            got.append(buf, size_t(k));
        }
        if (p[1].revents && read(also, buf, sizeof buf) <= 0)
            also = -1;
    }
    return got;
}

} // namespace

TEST(Watch, AWatchersMessageIsShownToThePlayerCleanedCutAndAtMostOnceIn10Seconds)
{
    struct Case {
        const char *what;
        std::vector<std::string> args; /* the server's */
        std::string config;            /* the player's */
        std::vector<std::string> said; /* the watcher's lines, sent together */
        std::vector<std::string> shown;
    };
    const std::string long_one = std::string(200, 'x') + "y";
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "語";
    const Case cases[] = {
        {"a message", {}, "", {"say hello there"}, {"Watcher: hello there"}},
        {"in Japanese", {"--lang", "ja"}, "", {"say こんにちは"}, {"観戦者: こんにちは"}},
        {"control characters removed",
         {},
         "",
         {"say a\x01"
          "b\x1b[31mc\x7f\t\u202e"
          "d\u2028e\xc2\x85"},
         {"Watcher: ab[31mcde"}},
        {"201 characters cut to 200", {}, "", {"say " + long_one}, {"Watcher: " + long_one.substr(0, 200)}},
        {"characters counted, not bytes", {}, "", {"say " + wide + "語"}, {"Watcher: " + wide}},
        {"the second within 10 s not delivered", {}, "", {"say first", "say second"}, {"Watcher: first"}},
        {"not UTF-8, then a good one", {}, "", {"say \xff\xfe", "say fine"}, {"Watcher: fine"}},
        {"turned off by the player", {}, "OPTIONS=!watchermsgs\n", {"say hello there"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Server srv(c.args, true);
        ASSERT_GT(srv.watch_port, 0);
        PausedGame game;
        scripted::Script script = walk();
        script.config = c.config;
        script.answers.push_back({"本当に保存しますか", 'y'}); /* how a Japanese game ends the script */
        game.start(srv.port, script, 3);
        ASSERT_GT(game.wait_ready(), 0);
        auto listed = games_listed(srv.watch_port);
        ASSERT_EQ(listed.size(), 1u);
        auto [w, answer] = follower_from("127.0.0.1", srv.watch_port, listed[0][1]);
        ASSERT_EQ(answer, "ok\n");
        std::string lines;
        for (const std::string &l : c.said)
            lines += l + "\n";
        ASSERT_EQ(send(w, lines.data(), lines.size(), 0), ssize_t(lines.size()));
        /* each is either passed on or dropped, with a log line, before the game goes on */
        const std::string log = log_until(srv, w, "message to game", int(c.said.size()));
        std::vector<std::string> shown, player = game.finish();
        for (const std::string &l : player)
            if (l.find("Watcher: ") != std::string::npos || l.find("観戦者: ") != std::string::npos)
                shown.push_back(l.substr(l.find(' ', l.find(' ', 7) + 1) + 1)); /* "putstr W ATTR " */
        close(w);
        EXPECT_EQ(shown, c.shown) << log << (player.empty() ? "" : player.back());
    }
}

namespace {

/* The processes under `root` (itself included), from /proc. */
std::set<pid_t> process_tree(pid_t root)
{
    std::map<pid_t, pid_t> parent;
    GDir *d = g_dir_open("/proc", 0, nullptr);
    while (const char *n = d ? g_dir_read_name(d) : nullptr) {
        gchar *stat = nullptr;
        if (!g_ascii_isdigit(n[0]) ||
            !g_file_get_contents((std::string("/proc/") + n + "/stat").c_str(), &stat, nullptr, nullptr))
            continue;
        const char *close_paren = std::strrchr(stat, ')');
        int ppid = 0;
        char state;
        if (close_paren && std::sscanf(close_paren + 1, " %c %d", &state, &ppid) == 2)
            parent[pid_t(std::atoi(n))] = pid_t(ppid);
        g_free(stat);
    }
    if (d)
        g_dir_close(d);
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &[pid, pp] : parent)
            if (tree.count(pp) && tree.insert(pid).second)
                grew = true;
    }
    return tree;
}

/* The service's folder of recordings in the server's runtime folder. */
std::string recordings_dir(const Server &srv)
{
    std::string found;
    GDir *d = g_dir_open(srv.home.c_str(), 0, nullptr);
    while (const char *n = d ? g_dir_read_name(d) : nullptr)
        if (g_str_has_prefix(n, "jumbra-watch-"))
            found = srv.home + "/" + n;
    if (d)
        g_dir_close(d);
    return found;
}

/* A game as the service sees one: a recording and a status file under a
 * live process's number (this test's own), written by the test itself so
 * that it can be made as large and as fast as wanted. */
struct FakeGame {
    std::string base;
    std::string written;
    int fd = -1;
    explicit FakeGame(const std::string &dir) : base(dir + "/" + std::to_string(getpid()))
    {
        fd = open((base + ".dhrec").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        g_file_set_contents((base + ".status").c_str(), "Fake\tValkyrie\t1\t1\n", -1, nullptr);
    }
    ~FakeGame() { end(); }
    /* n bytes more, each position's byte told apart from its neighbours' */
    void append(size_t n)
    {
        std::string more(n, '\0');
        for (size_t i = 0; i < n; ++i)
            more[i] = char((written.size() + i) * 7 % 251);
        ASSERT_EQ(write(fd, more.data(), n), ssize_t(n));
        written += more;
    }
    void end()
    {
        if (fd < 0)
            return;
        close(fd);
        fd = -1;
        unlink((base + ".status").c_str());
        unlink((base + ".dhrec").c_str());
    }
    std::string number() const { return std::to_string(getpid()); }
};

/* Reads what a follower is sent while `more` (called between reads with
 * what came so far) adds to the game, until the service closes; what came
 * after the "ok". */
template <class F> std::string follow_to_end(int fd, F more)
{
    std::string got;
    char buf[65536];
    for (;;) {
        more(got);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

} // namespace

TEST(Watch, OneServiceProcessServesEveryWatcher)
{
    Server srv({"--max-watchers-per-game", "100"});
    ASSERT_GT(srv.watch_port, 0);
    PausedGame game;
    game.start(srv.port, walk(), 3);
    ASSERT_GT(game.wait_ready(), 0);
    auto listed = games_listed(srv.watch_port);
    ASSERT_EQ(listed.size(), 1u);
    const size_t before = process_tree(srv.pid).size();

    std::vector<int> following;
    for (int i = 0; i < 40; ++i) {
        auto [fd, answer] = follower_from("127.0.53." + std::to_string(i + 1), srv.watch_port, listed[0][1]);
        following.push_back(fd);
        EXPECT_EQ(answer, "ok\n") << i;
    }
    EXPECT_EQ(games_listed(srv.watch_port).at(0).at(6), "40") << "counted without a mark per watcher";
    EXPECT_EQ(process_tree(srv.pid).size(), before) << "no process of its own for a watcher";

    game.finish();
    for (int fd : following) {
        EXPECT_NE(read_for(fd, 20000, true), "") << "every one is sent the game to its end";
        close(fd);
    }
}

TEST(Watch, ANewcomerGetsTheWholeRecordingByteForByteThenWhatFollows)
{
    Server srv;
    ASSERT_GT(srv.watch_port, 0);
    const std::string dir = recordings_dir(srv);
    ASSERT_NE(dir, "");
    FakeGame fake(dir);
    fake.append(3 << 20); /* far more than a socket holds: sent from the file as it drains */

    auto [w, answer] = follower_from("127.0.0.1", srv.watch_port, fake.number());
    ASSERT_EQ(answer, "ok\n");
    int rounds = 0;
    const std::string got = follow_to_end(w, [&](const std::string &) {
        /* the game goes on while the newcomer catches up, then ends */
        if (rounds < 40)
            fake.append(size_t(1000 + 4099 * rounds));
        else if (rounds == 40)
            fake.end();
        ++rounds;
    });
    close(w);
    ASSERT_EQ(got.size(), fake.written.size());
    EXPECT_TRUE(got == fake.written) << "the stream is the file, in order, nothing twice";
}

TEST(Watch, AWatcherThatTakesNothingIsDroppedAndTheOthersGoOn)
{
    Server srv;
    ASSERT_GT(srv.watch_port, 0);
    const std::string dir = recordings_dir(srv);
    ASSERT_NE(dir, "");
    FakeGame fake(dir);
    fake.append(1000);

    /* the slow one takes the answer and then nothing, with a small receive buffer */
    int slow = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(srv.watch_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    read_for(slow, 5000);
    const std::string pick = "watch " + fake.number() + "\n";
    ASSERT_EQ(send(slow, pick.data(), pick.size(), 0), ssize_t(pick.size()));
    std::string caught_up;
    char c;
    pollfd ready{slow, POLLIN, 0};
    while (caught_up.size() < 3 + fake.written.size() && poll(&ready, 1, 5000) == 1 && read(slow, &c, 1) == 1)
        caught_up += c; /* the answer and the recording so far: it follows the game now */
    ASSERT_EQ(caught_up, "ok\n" + fake.written);

    auto [fast, answer] = follower_from("127.0.0.1", srv.watch_port, fake.number());
    ASSERT_EQ(answer, "ok\n");
    int rounds = 0;
    const std::string got = follow_to_end(fast, [&](const std::string &so_far) {
        if (so_far.size() < fake.written.size())
            return; /* this one keeps up: more once it has taken what there is */
        if (rounds < 48)
            fake.append(512 << 10); /* 24 MiB in all, far beyond what a watcher may lag */
        else if (rounds == 48)
            fake.end();
        ++rounds;
    });
    close(fast);
    EXPECT_EQ(got.size(), fake.written.size()) << "the others are sent everything";
    EXPECT_TRUE(got == fake.written);

    /* the slow one was closed before the game's end reached it */
    const std::string slow_got = caught_up.substr(3) + read_for(slow, 20000, true);
    close(slow);
    EXPECT_LT(slow_got.size(), fake.written.size());
    EXPECT_TRUE(fake.written.compare(0, slow_got.size(), slow_got) == 0)
        << "what it was sent is the recording's start";
}

namespace {

/* The recordings in the server's archive. */
std::vector<std::string> archived_recordings(const Server &srv)
{
    std::vector<std::string> out;
    const std::string root = srv.home + "/jumbra/archive";
    GDir *accounts = g_dir_open(root.c_str(), 0, nullptr);
    while (const char *acc = accounts ? g_dir_read_name(accounts) : nullptr) {
        GDir *d = g_dir_open((root + "/" + acc).c_str(), 0, nullptr);
        while (const char *n = d ? g_dir_read_name(d) : nullptr)
            if (g_str_has_suffix(n, ".dhrec"))
                out.push_back(root + "/" + acc + "/" + n);
        if (d)
            g_dir_close(d);
    }
    if (accounts)
        g_dir_close(accounts);
    return out;
}

/* The list's lines, each split at its tabs. */
std::vector<std::vector<std::string>> list_lines(int watch_port)
{
    std::vector<std::vector<std::string>> out;
    int fd = scripted::connect_to(watch_port);
    const std::string list = fd < 0 ? "" : read_for(fd, 5000);
    if (fd >= 0)
        close(fd);
    gchar **lines = g_strsplit(list.c_str(), "\n", -1);
    for (gchar **l = lines; *l; ++l) {
        if (!**l)
            continue;
        gchar **f = g_strsplit(*l, "\t", -1);
        std::vector<std::string> row;
        for (gchar **x = f; *x; ++x)
            row.push_back(*x);
        g_strfreev(f);
        out.push_back(row);
    }
    g_strfreev(lines);
    return out;
}

/* What the service sends to one choice, to its close. */
std::string answer_to(int watch_port, const std::string &choice)
{
    int fd = scripted::connect_to(watch_port);
    if (fd < 0)
        return "";
    read_for(fd, 5000);
    const std::string line = choice + "\n";
    std::string got;
    if (send(fd, line.data(), line.size(), 0) == ssize_t(line.size()))
        got = read_for(fd, 20000, true);
    close(fd);
    return got;
}

bool digits(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

TEST(Watch, FinishedGamesAreListedAfterTheLiveOnesAndReplayedAsArchived)
{
    Server srv;
    ASSERT_GT(srv.watch_port, 0);
    {
        PausedGame over;
        over.start(srv.port, walk(), 3);
        ASSERT_GT(over.wait_ready(), 0);
        over.finish();
    }
    auto files = archived_recordings(srv);
    for (int i = 0; i < 100 && files.empty(); ++i) { /* the game archives itself after the player has gone */
        poll(nullptr, 0, 50);
        files = archived_recordings(srv);
    }
    ASSERT_EQ(files.size(), 1u);
    gchar *data = nullptr;
    gsize len = 0;
    ASSERT_TRUE(g_file_get_contents(files[0].c_str(), &data, &len, nullptr));
    const std::string archived(data, len);
    g_free(data);

    PausedGame live;
    live.start(srv.port, walk(), 3);
    ASSERT_GT(live.wait_ready(), 0);
    const auto lines = list_lines(srv.watch_port);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::vector<std::string>{"DhWatch 1"});
    EXPECT_EQ(lines[1].at(0), "game");
    const auto &done = lines[2];
    ASSERT_EQ(done.size(), 8u);
    EXPECT_EQ(done[0], "done");
    EXPECT_TRUE(digits(done[1])) << done[1];
    EXPECT_EQ(done[2], "Watched");
    EXPECT_NE(done[6], "");
    EXPECT_TRUE(digits(done[7])) << done[7];
    EXPECT_EQ(lines[3], std::vector<std::string>{"."});

    const std::string sent = answer_to(srv.watch_port, "replay " + done[1]);
    const std::string head = "ok " + std::to_string(archived.size()) + "\n";
    ASSERT_EQ(sent.compare(0, head.size(), head), 0) << sent.substr(0, 40);
    EXPECT_TRUE(sent.substr(head.size()) == archived) << "the archived file as it is, then the close";

    for (const std::string &bad :
         std::vector<std::string>{"replay 999999", "replay " + done[1] + "x", "replay ../x", "replay "}) {
        SCOPED_TRACE(bad);
        const std::string refused = answer_to(srv.watch_port, bad);
        EXPECT_EQ(refused.compare(0, 6, "error "), 0) << refused;
        EXPECT_EQ(refused.find('\n'), refused.size() - 1) << "one line, then the close";
    }
    live.finish();
}
