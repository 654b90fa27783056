/* Games that end before their end: the client gone (end of file, a reset
 * connection, a hang-up) or the server stopped (SIGTERM to a game, or to the
 * listener with games running). Each is saved and its hero restored at the
 * next login; where the server ends the game the player is told why; and
 * every event is one line of the log, stamped unless the journal stamps it. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_output.h"
#include "scripted_client.h"

namespace {

/* A running `jumbra --listen 127.0.0.1:0`, its log kept as it comes. */
struct Listener {
    // Stays -1 when no child was started and goes back to -1 once exit_status() has reaped it, so
    // the destructor never signals a number the kernel may have given to another process.
    pid_t pid = -1;
    // The port stays 0 until the log has named it, which is why tests assert that it is above 0
    // before using the listener. err is the read end of the pipe that serves as the child's
    // standard error.
    int port = 0, err = -1;
    std::string home, log;
    Listener(std::vector<std::string> extra, bool under_journal = false)
    {
        int fds[2];
        if (pipe(fds))
            return;
        char tmpl[] = "/tmp/jumbra-stop-XXXXXX";
        home = mkdtemp(tmpl) ? tmpl : "";
        pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            // Must come before the fstat() of descriptor 2 below: the journal name is built from
            // whatever descriptor 2 is by then, which has to be this pipe.
            dup2(fds[1], 2);
            close(fds[0]);
            // The tests may themselves run under systemd and hand the variable down, so it is
            // cleared first and then set just for the journal case.
            unsetenv("JOURNAL_STREAM");
            struct stat st {};
            // The value is device and inode joined by a colon, so a pipe with inode 52311 on
            // device 14 gives "14:52311". A process that compares it with its own standard error
            // finds a match.
            if (under_journal && fstat(2, &st) == 0) /* as systemd names the stream it gave us */
                setenv("JOURNAL_STREAM",
                       (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
            // Port 0 lets the kernel pick a free port, so listeners of several tests cannot
            // collide. The number picked is read back from the log.
            std::vector<std::string> args = {JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--data", JUMBRA_DATA};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char *> argv;
            // The pointers reach into the strings of args, so they are taken after the last
            // insert; growing the vector later could leave them dangling.
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(JUMBRA_BINARY, argv.data());
            // Reached when execv() failed. _exit() keeps the forked copy of the test program from
            // running its exit handlers or flushing buffers it shares with the parent.
            _exit(127);
        }
        // Held open here, the write end would keep read() from ever reporting the end of the log
        // after its writers are gone.
        close(fds[1]);
        err = fds[0];
        wait_for("(port ");
        size_t p = log.find("(port ");
        // "(port " is six characters long, and atoi() stops at the first character that is not a
        // digit, so "(port 40123)" gives 40123.
        if (p != std::string::npos)
            port = std::atoi(log.c_str() + p + 6);
    }
    ~Listener()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (err >= 0)
            close(err);
        if (!home.empty())
            scripted::detail::remove_home(home);
    }
    /* Reads the log until it holds text; false when it did not within the wait. */
    bool wait_for(const std::string &text, int wait_ms = 20000)
    {
        pollfd p{err, POLLIN, 0};
        char buf[4096];
        // The log is searched before anything is read, so text that came with an earlier call is
        // found at once. Each turn counts as 50 ms even when data arrives sooner: 20000 allows at
        // most 400 turns.
        for (int waited = 0; log.find(text) == std::string::npos; waited += 50) {
            if (waited >= wait_ms)
                return false;
            if (poll(&p, 1, 50) == 1) {
                ssize_t n = read(err, buf, sizeof buf);
                // End of file or a read error: no more can come, so the answer is given now
                // instead of after the full wait.
                if (n <= 0)
                    return log.find(text) != std::string::npos;
                log.append(buf, size_t(n));
            }
        }
        return true;
    }
    /* Whatever more the log says within the wait. */
    void read_on(int wait_ms) { wait_for(std::string(1, '\0'), wait_ms); }
    /* The exit status once it has ended within the wait, else -1. */
    int exit_status(int wait_ms)
    {
        for (int waited = 0; waited < wait_ms; waited += 50) {
            int status = 0;
            // With WNOHANG the call returns 0 while the listener still runs, which leads to
            // another 50 ms pause.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // A death by signal is moved above 100 to tell it from an ordinary status:
                // SIGKILL, number 9, gives 109, and so cannot pass for the 0 of an orderly stop.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
            }
            poll(nullptr, 0, 50);
        }
        return -1;
    }
    std::string save(const std::string &hero) const { return home + "/jumbra/" + hero + ".sav"; }
};

/* The game processes under a listener. */
std::vector<pid_t> games_of(pid_t listener)
{
    // Finds direct children alone, by reading the parent's number from each process's stat file.
    // The list is a snapshot: a game may end between this call and a signal sent to it.
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        // Processes are the entries of /proc whose names are numbers.
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string text;
        std::getline(in, text);
        // The program name stands in parentheses and may itself hold spaces or parentheses, so
        // parsing starts after the last one. "812 (jumbra) S 640" gives state S and parent 640. A
        // process that ended before its file was read leaves text empty and is passed over.
        size_t close_paren = text.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close_paren != std::string::npos &&
            std::sscanf(text.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == listener &&
            state != 'Z')
            out.push_back(pid_t(std::atoi(e->d_name)));
    }
    if (d)
        closedir(d);
    return out;
}

/* True once a file exists, within the wait. */
bool appears(const std::string &path, int wait_ms = 20000)
{
    // Tells that the file is there, not that its writer has finished with it.
    for (int waited = 0; waited < wait_ms; waited += 50) {
        if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            return true;
        poll(nullptr, 0, 50);
    }
    return false;
}

void touch(const std::string &path)
{
    // The temporary stream is closed at the end of the statement, so the file exists by the time
    // touch() returns.
    std::ofstream(path) << "\n";
}

// Globals because the login callback has no parameter to carry them. They are set after the fork,
// so every remote game has its own copy.
std::string user, password;
int answer_login(unsigned long methods)
{
    // The tags are set and 0 returned just when the server's mask offers the bit of value 2;
    // otherwise nothing is filled in.
    if (!(methods & 2))
        return 1;
    win_proxy_clnt_settag("authmethod", "1");
    win_proxy_clnt_settag("username", user.c_str());
    win_proxy_clnt_settag("password", password.c_str());
    return 0;
}
int accept_certificate(const char *, const char *, unsigned)
{
    // Any certificate will do, since the one Scratch makes is signed by itself and has no
    // authority to be checked against.
    return 1;
}

/* A remote game in a child process of its own (one session per process),
 * begun and left running; collect() waits for its log. */
struct RemoteGame {
    pid_t pid = -1;
    int fd = -1;
    RemoteGame(scripted::Script script, const std::string &scheme, int port, const std::string &config_home,
               const std::string &u = "", const std::string &p = "")
    {
        int fds[2];
        if (pipe(fds))
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::vector<std::string> log;
            // The callbacks reach the script and the log through these pointers to locals. That
            // holds because the whole session runs inside this block, which ends in _exit().
            scripted::detail::S = &script;
            scripted::detail::L = &log;
            // A session that hangs is ended by SIGALRM after 90 seconds. Its end of the pipe
            // closes with it, so a parent reading the pipe is not held for ever.
            alarm(90);
            user = u;
            password = p;
            setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
            proxy_clnt_set_errhandler(
                [](const char *text) { scripted::detail::L->push_back(std::string("error ") + text); });
            proxy_svc_set_ext_procs(nullptr, &scripted::detail::procs);
            proxy_clnt_set_authhandler(answer_login);
            proxy_clnt_set_certhandler(accept_certificate);
            if (proxy_connect(scheme.c_str(), ("127.0.0.1:" + std::to_string(port)).c_str(), nullptr,
                              nullptr) == 0) {
                log.push_back("handshake ok");
                scripted::serve_to_the_end();
            }
            std::string all;
            for (auto &l : log)
                all += l + "\n";
            // The log is sent in one piece after the session. A child that leaves earlier through
            // _exit() in a key callback sends nothing, so such tests pass their findings through a
            // file.
            if (write(fds[1], all.data(), all.size()) < 0)
                _exit(1);
            _exit(0);
        }
        // With this copy closed the child holds the last write end, and its exit shows as end of
        // file on fd.
        close(fds[1]);
        fd = fds[0];
    }
    // To be called once per game: there is no destructor, so the child and the descriptor are left
    // as they are until they are handed over here.
    scripted::Result collect() { return scripted::detail::collect_child(pid, fd); }
};

/* A self-signed certificate for 127.0.0.1 and a client configuration folder. */
struct Scratch {
    std::string dir, cert, key;
    Scratch()
    {
        char tmpl[] = "/tmp/jumbra-stop-tls-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        cert = dir + "/server.crt";
        key = dir + "/server.key";
        // The stream is a temporary, closed at the end of the statement, so certtool finds the
        // whole template on disk.
        std::ofstream(dir + "/tmpl")
            << "cn = \"localhost\"\nip_address = \"127.0.0.1\"\nexpiration_days = 2\n"
               "tls_www_server\nsigning_key\n";
        // The key has to exist before the next command, which signs the certificate with it.
        command_output("certtool --generate-privkey --key-type=ecdsa --outfile " + key + " 2>/dev/null");
        command_output("certtool --generate-self-signed --load-privkey " + key + " --template " + dir +
                       "/tmpl --outfile " + cert + " >/dev/null 2>&1");
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

/* The last status the client was sent, as the log has it. */
std::string last_status(const std::vector<std::string> &log)
{
    // Searches from the newest entry back. rfind() with position 0 matches at the start of the
    // entry alone, so a line that merely mentions the words does not count.
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->rfind("status values", 0) == 0)
            return *it;
    return "";
}

/* The first status of a game, which for a restored game is where it was left. */
std::string first_status(const scripted::Result &r)
{
    auto all = r.lines("status values");
    return all.empty() ? "" : all.front();
}

/* Plays on to the restore question and says yes: the hero's first status, and whether it was welcomed back. */
std::pair<std::string, bool> come_back(int port, const std::string &config_home)
{
    scripted::Script back;
    back.keys = {'s'};
    back.answers = {{"Restore", 'y'}};
    // collect() returns after the client's session is over, so both results below come from a
    // complete log.
    scripted::Result again = RemoteGame(back, "tcp", port, config_home).collect();
    bool welcomed = false;
    for (const auto &l : again.lines("putstr 1 0 "))
        welcomed |= l.find("Hello Tester, welcome back to Umbra!") != std::string::npos;
    return {first_status(again), welcomed};
}

/* A log line's time: digits where d is, either sign where + is. */
const std::string stamp_shape = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd ";

bool stamped(const std::string &line)
{
    // Keeps the loop from indexing past the end of a line shorter than the 30 characters of the
    // shape.
    if (line.size() < stamp_shape.size())
        return false;
    for (size_t i = 0; i < stamp_shape.size(); ++i) {
        const char c = line[i], want = stamp_shape[i];
        // Characters other than d and + stand for themselves, the closing space included. A time
        // ending in "09:04:02.118-03:30 " fits; the same with a comma before the milliseconds does
        // not.
        if (want == 'd'   ? !std::isdigit(static_cast<unsigned char>(c))
            : want == '+' ? c != '+' && c != '-'
                          : c != want)
            return false;
    }
    return true;
}

} // namespace

TEST(ClientGone, TheGameIsSavedAndTheHeroRestoredAtTheNextLogin)
{
    struct Way {
        const char *name;
        void (*leave)(pid_t listener); /* at the client's third key */
        const char *reason;
    } ways[] = {
        {"end of file", [](pid_t) { _exit(0); }, "client gone, saved"},
        {"connection reset",
         [](pid_t) {
             // Lingering switched on with a time of zero makes the close that comes with _exit()
             // drop unsent data and send RST instead of the usual FIN.
             linger hard{1, 0}; /* closed with a reset, as a cut network shows it */
             setsockopt(proxy_clnt_session_fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
             _exit(0);
         },
         "client gone, saved"},
        {"hang-up signal",
         [](pid_t listener) {
             // The listener is new for each way of leaving and has this one client, so its
             // children are just the game being played.
             for (pid_t game : games_of(listener))
                 kill(game, SIGHUP);
         },
         "hang-up, saved"},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        // A fresh listener and home each time, so that a save or log line from the previous way
        // cannot satisfy the checks of this one.
        Listener srv({"--seed", "4"});
        ASSERT_GT(srv.port, 0) << srv.log;
        const std::string left_at = srv.home + "/left-at";
        scripted::Script s;
        s.keys = {'s', 's', 's', 's'};
        // Runs in the client's process, after the fork, so n counts that client's keys. The
        // listener's pid is copied in because its games are children of the listener, not of the
        // client.
        s.at_key = [n = 0, listener = srv.pid, &way, left_at](std::vector<std::string> &log) mutable {
            if (++n != 3)
                return;
            // The stream is closed before leave() is called. That order matters, because _exit()
            // runs no destructors and buffered text would be lost.
            std::ofstream(left_at) << last_status(log);
            way.leave(listener);
        };
        // Waits for the client to be gone. Its log is not used, since two of the three ways end
        // the process before it is sent.
        RemoteGame(s, "tcp", srv.port, srv.home + "/config").collect();
        EXPECT_TRUE(srv.wait_for("game end")) << srv.log;
        EXPECT_TRUE(appears(srv.save(("Tester")), 5000)) << "no saved game\n" << srv.log;
        EXPECT_NE(srv.log.find("hero \"Tester\": " + std::string(way.reason)), std::string::npos) << srv.log;

        std::ifstream in(left_at);
        std::string status;
        std::getline(in, status);
        // Without this, a client that never saw a status and a hero that was never restored would
        // compare as equal empty strings.
        ASSERT_FALSE(status.empty());
        auto [restored, welcomed] = come_back(srv.port, srv.home + "/config");
        EXPECT_TRUE(welcomed);
        EXPECT_EQ(restored, status) << "the hero is not where the client left";
    }
}

TEST(ClientGone, AHangUpOfAGameOnPipesSavesItToo)
{
    char tmpl[] = "/tmp/jumbra-stop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string home = tmpl, left_at = home + "/left-at";
    scripted::Script s;
    s.data_home = home;
    s.keys = {'s', 's', 's', 's'};
    /* the game started for this client is its child */
    s.at_key = [n = 0, left_at](std::vector<std::string> &log) mutable {
        // The signal comes at the third of four keys, so the game is under way and still has input
        // to come.
        if (++n != 3)
            return;
        std::ofstream(left_at) << last_status(log);
        for (pid_t game : games_of(getpid()))
            kill(game, SIGHUP);
    };
    scripted::Result r = scripted::play(s, {"--seed", "4"});
    EXPECT_EQ(r.server_status, 1) << "a game whose client is gone ended in order\n" << r.all();
    EXPECT_TRUE(g_file_test((home + "/jumbra/Tester.sav").c_str(), G_FILE_TEST_EXISTS)) << r.all();

    std::ifstream in(left_at);
    std::string status;
    std::getline(in, status);
    scripted::Script back;
    back.data_home = home;
    // The same data home as before, so this second game finds the save that the first one left
    // there.
    back.keys = {'s'};
    back.answers = {{"Restore", 'y'}};
    EXPECT_EQ(first_status(scripted::play(back, {"--seed", "4"})), status)
        << "the hero is not where it was left";
    // No Listener owns this folder, so the test removes it itself.
    scripted::detail::remove_home(home);
}

TEST(ServerStop, AGameToldToStopSavesAndSaysWhyThenEndsAsEver)
{
    // Made once and shared by all cases; its folder also serves as the clients' configuration
    // home.
    Scratch scratch;
    struct Case {
        const char *scheme, *lang, *why, *bye;
    } cases[] = {
        {"tcp", "en", "The server is going down; the game is saved.", "Be seeing you..."},
        {"tcp", "ja", "サーバが停止するため，ゲームを終了します．ゲームは保存されています．",
         "またお会いしましょう…"},
        {"tls", "en", "The server is going down; the game is saved.", "Be seeing you..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.lang);
        std::vector<std::string> args = {"--seed", "6", "--lang", c.lang};
        if (std::string(c.scheme) == "tls")
            args.insert(args.end(), {"--tls-cert", scratch.cert, "--tls-key", scratch.key});
        Listener srv(args);
        ASSERT_GT(srv.port, 0) << srv.log;
        scripted::Script s;
        s.keys = {'s', 's', 's', 's'};
        // The signal goes to the game and not to the listener, which keeps running, so its log can
        // still be read for the end of the game.
        s.at_key = [n = 0, listener = srv.pid](std::vector<std::string> &) mutable {
            if (++n == 3)
                for (pid_t game : games_of(listener))
                    kill(game, SIGTERM);
        };
        scripted::Result r = RemoteGame(s, c.scheme, srv.port, scratch.dir + "/config").collect();
        ASSERT_TRUE(r.has("handshake ok")) << r.all();
        // std::find compares whole entries, so the reason must be the complete text of one message
        // at that place, not a part of a longer one.
        auto said = std::find(r.log.begin(), r.log.end(), std::string("putstr 1 0 ") + c.why);
        auto bye = std::find(r.log.begin(), r.log.end(), std::string("exit_dhwindows ") + c.bye);
        EXPECT_TRUE(said != r.log.end()) << "no reason given\n" << r.all();
        EXPECT_TRUE(said < bye) << "the reason, then the goodbye\n" << r.all();
        // RemoteGame's error handler records each library error as a line starting with "error ",
        // and a connection cut without a proper end would show up there.
        EXPECT_FALSE(r.has("error")) << "the client saw a broken connection\n" << r.all();
        EXPECT_TRUE(srv.wait_for("game end")) << srv.log;
        EXPECT_NE(srv.log.find("hero \"Tester\": server stopping, saved"), std::string::npos) << srv.log;
        EXPECT_TRUE(g_file_test(srv.save("Tester").c_str(), G_FILE_TEST_EXISTS));
    }
}

TEST(ServerStop, TheListenerStopsAcceptingSavesEveryGameAndExitsZero)
{
    Listener srv({"--seed", "8"});
    ASSERT_GT(srv.port, 0) << srv.log;
    const std::string dir = srv.home;
    auto player = [&](const std::string &name) {
        scripted::Script s;
        s.name = name;
        /* a game that went on would end unsaved */
        s.keys = {'s', 's', 's', 's', '#'};
        // Should the stop go unnoticed, the '#' key leads to this command and a confirmed quit,
        // and the checks for a saved game then fail.
        s.extcmds = {"quit"};
        s.answers = {{"Really quit", 'y'}};
        /* at the third key each reports in and waits until the listener was told to stop */
        s.at_key = [n = 0, dir, name](std::vector<std::string> &) mutable {
            if (++n != 3)
                return;
            touch(dir + "/ready-" + name);
            // Holds the game at its third key until the test has seen new connections refused. The
            // 30 seconds lie well within the client's 90 second alarm.
            appears(dir + "/go", 30000);
        };
        return s;
    };
    // The constructor returns right after the fork, so both players are in their games at the same
    // time.
    RemoteGame a(player("Alice"), "tcp", srv.port, dir + "/config");
    RemoteGame b(player("Bob"), "tcp", srv.port, dir + "/config");
    ASSERT_TRUE(appears(dir + "/ready-Alice") && appears(dir + "/ready-Bob"));
    // Checked before the stop, so that the results below are known to concern two games that were
    // running.
    ASSERT_EQ(games_of(srv.pid).size(), 2u);

    kill(srv.pid, SIGTERM);
    bool refused = false;
    // Up to 200 tries 50 ms apart, about ten seconds, as the listener needs a moment to act on the
    // signal. A connection that still succeeds is closed at once.
    for (int i = 0; i < 200 && !refused; ++i) {
        int fd = scripted::connect_to(srv.port);
        refused = fd < 0;
        if (fd >= 0)
            close(fd);
        poll(nullptr, 0, 50);
    }
    EXPECT_TRUE(refused) << "still accepting after the stop";
    // Released after the refusal was looked for, which shows that accepting ends while games are
    // still running and not just when the last one is over.
    touch(dir + "/go");

    for (auto [game, name] : {std::pair<RemoteGame *, const char *>{&a, "Alice"}, {&b, "Bob"}}) {
        SCOPED_TRACE(name);
        scripted::Result r = game->collect();
        auto said =
            std::find(r.log.begin(), r.log.end(), "putstr 1 0 The server is going down; the game is saved.");
        auto bye = std::find(r.log.begin(), r.log.end(), "exit_dhwindows Be seeing you...");
        EXPECT_TRUE(said != r.log.end()) << "no reason given\n" << r.all();
        EXPECT_TRUE(said < bye) << "the reason, then the goodbye\n" << r.all();
        EXPECT_TRUE(g_file_test(srv.save(name).c_str(), G_FILE_TEST_EXISTS));
    }
    // Asked after both games are collected, as the listener may outlive them for a moment. A death
    // from the signal itself would give 115, 100 plus SIGTERM's 15.
    EXPECT_EQ(srv.exit_status(20000), 0) << srv.log;
    // Takes in what is still in the pipe; the listener's exit does not discard it.
    srv.read_on(500);
    for (const char *name : {"Alice", "Bob"})
        EXPECT_NE(srv.log.find("hero \"" + std::string(name) + "\": server stopping, saved"),
                  std::string::npos)
            << srv.log;
}

TEST(Logs, EveryEventIsOneLineWithItsTimeWhoAndWhy)
{
    /* each a line that starts with the first part and holds the others in order */
    struct Event {
        const char *name;
        std::vector<std::string> parts;
    } events[] = {
        {"listening", {"jumbra: listening on 127.0.0.1:0 (port "}},
        {"connection", {"jumbra: connection from 127.0.0.1"}},
        {"refused login", {"jumbra: authorization failed", "\"intruder\"", " 127.0.0.1"}},
        {"game start", {"jumbra: game start: peer 127.0.0.1, account \"hero\", hero \"Tester\", new"}},
        {"game end", {"jumbra: game end: peer 127.0.0.1, account \"hero\", hero \"Tester\": saved"}},
    };
    auto is = [](const std::string &line, const Event &e) {
        size_t at = 0;
        for (const std::string &part : e.parts) {
            size_t found = line.find(part, at);
            // The first part must stand at the start of the line; later ones may follow at any
            // distance. For the refused login the first part ends at 28, so the quoted name is
            // searched from there on.
            if (found == std::string::npos || (at == 0 && found != 0))
                return false;
            at = found + part.size();
        }
        return true;
    };
    for (bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "under the journal" : "on a terminal or in a file");
        Listener srv({"--auth", "hero:s3cret", "--login-delay", "0", "--seed", "2"}, journal);
        ASSERT_GT(srv.port, 0) << srv.log;
        // Collected before the next game begins, so the refused login is complete before the
        // accepted one starts.
        RemoteGame(scripted::Script{}, "tcp", srv.port, srv.home + "/config", "intruder", "guess").collect();
        scripted::Script s;
        s.keys = {'s'};
        RemoteGame(s, "tcp", srv.port, srv.home + "/config", "hero", "s3cret").collect();
        EXPECT_TRUE(srv.wait_for("game end")) << srv.log;
        // wait_for() returns as soon as the words are in, perhaps in mid-line. Reading on brings
        // the rest of that line and whatever follows it.
        srv.read_on(300);

        std::vector<std::string> lines;
        std::istringstream in(srv.log);
        for (std::string l; std::getline(in, l);) {
            // Holds for every line and in both directions: a missing time in a file and a doubled
            // one under the journal are both errors.
            EXPECT_EQ(stamped(l), !journal) << l;
            // The time is cut off with its closing space, so one table of events serves both runs
            // and each line begins with the program's name.
            lines.push_back(stamped(l) ? l.substr(stamp_shape.size()) : l);
        }
        for (const Event &e : events)
            EXPECT_TRUE(
                std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return is(l, e); }))
                << e.name << "\n"
                << srv.log;
    }
}
