/* Watching games on jumbra's watch port: the list shows the games in
 * progress, a watcher who joins mid-game gets the session from its start
 * and follows it, its replay draws what the player saw, and nothing a
 * watcher sends reaches the game. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "dhrec.h"
#include "scripted_client.h"

namespace {

/* `jumbra --listen 127.0.0.1:0 --watch-port 0`, with both ports. */
struct Server {
    pid_t pid = -1;
    int port = 0, watch_port = 0;
    std::string home;
    Server()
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
            execl(JUMBRA_BINARY, JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--watch-port", "0", "--seed", "3",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string got;
        char c;
        while (got.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1)
            got += c;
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
