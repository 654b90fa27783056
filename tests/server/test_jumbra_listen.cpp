/* jumbra over TCP on the loopback: one game per connection, credentials
 * checked, a peer that vanishes or talks nonsense ends only its own game,
 * guesses from many addresses are held back, and connections idling in
 * their handshake hold no game. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "scripted_client.h"

namespace {

/* A running `jumbra --listen 127.0.0.1:0`, with the port it chose. */
struct Listener {
    pid_t pid = -1;
    int port = 0;
    int err = -1;
    std::string home;
    explicit Listener(std::vector<std::string> extra, bool quiet = false)
    {
        // When the pipe can't be made the constructor returns early with pid at -1 and port at 0,
        // so ASSERT_GT(srv.port, 0) in a test catches this as well as a server that failed to
        // start.
        int fds[2];
        if (pipe(fds))
            return;
        char tmpl[] = "/tmp/jumbra-home-XXXXXX";
        home = mkdtemp(tmpl) ? tmpl : "";
        pid = fork();
        if (pid == 0) {
            // Set in the child after the fork, so the server gets a data home of its own and the
            // environment of the test process stays as it was.
            if (!home.empty())
                setenv("XDG_DATA_HOME", home.c_str(), 1);
            dup2(fds[1], 2);
            close(fds[0]);

            std::vector<char *> argv = {const_cast<char *>(JUMBRA_BINARY), const_cast<char *>("--listen"),
                                        const_cast<char *>("127.0.0.1:0")};
            for (auto &a : extra)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(JUMBRA_BINARY, argv.data());
            // Reached just when execv fails. _exit skips the exit handlers and stream flushes
            // copied from the test process; the parent then reads end of file and port stays 0.
            _exit(127);
        }
        // The parent must drop its copy of the write end. Otherwise a server that dies before its
        // start line would never produce end of file, and the read loop below would hang.
        close(fds[1]);
        err = fds[0];
        std::string got;
        char c;
        // Reading one byte at a time stops exactly after the start line, so whatever follows is
        // still in the pipe for errors() or the sink thread.
        while (got.find(")\n") == std::string::npos && read(err, &c, 1) == 1)
            got += c;
        // "(port " is six characters long, so for "(port 40123)" the conversion starts at "40123)"
        // and atoi stops at the parenthesis.
        size_t p = got.find("(port ");
        if (p != std::string::npos)
            port = std::atoi(got.c_str() + p + 6);
        if (quiet) {
            /* thousands of games say goodbye on standard error: keep the pipe from filling */
            std::atomic<bool> started{false};
            // The thread refers to the local flag once, before the constructor can leave its wait
            // loop, so capturing it by reference is enough. The descriptor is copied, and said
            // counts reads, not bytes.
            sink = std::thread([fd = err, this, &started] {
                char buf[4096];
                started = true;
                while (read(fd, buf, sizeof buf) > 0)
                    said += 1;
            });
            // Games are forked next: not while the thread may still hold a
            // lock of its start-up (the sanitizers' allocator has no fork
            // handler).
            while (!started)
                std::this_thread::yield();
        }
    }
    std::thread sink;
    std::atomic<int> said{0};
    ~Listener()
    {
        // The order matters. Ending the server comes first, because the sink thread leaves its
        // read loop at end of file, which arrives once the last process holding the write end is
        // gone. Then the thread is joined, and err is closed after nobody reads it any more.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (sink.joinable())
            sink.join();
        if (err >= 0)
            close(err);
        if (!home.empty())
            scripted::detail::remove_home(home);
    }
    // With WNOHANG, waitpid returns 0 while the child is still running; a child that has ended
    // gives its pid or an error instead.
    bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    /* what the server wrote to standard error since the start line */
    std::string errors(int wait_ms = 300)
    {
        // The first wait may last wait_ms, and after some output has come 50 ms of silence ends
        // the collection. A quiet Listener has its thread reading the same pipe, so the tests that
        // look at the messages build theirs without quiet.
        std::string out;
        pollfd p{err, POLLIN, 0};
        char buf[4096];
        while (poll(&p, 1, wait_ms) > 0) {
            ssize_t n = read(err, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, size_t(n));
            wait_ms = 50;
        }
        return out;
    }
};

// The authentication handler receives nothing but the method mask, so the credentials reach it
// through these globals, which play_tcp fills before it registers the handler.
std::string user, password;
int answer_login(unsigned long methods)
{
    // The mask has one bit per method: method 1 is bit 1, value 2. If the server does not offer
    // it, the handler returns 1 without setting a tag.
    if (!(methods & 2))
        return 1;
    win_proxy_clnt_settag("authmethod", "1");
    win_proxy_clnt_settag("username", user.c_str());
    win_proxy_clnt_settag("password", password.c_str());
    return 0;
}

/* A game over TCP in a child process, as in scripted::play. */
scripted::Result play_tcp(int port, scripted::Script script, const std::string &u, const std::string &p)
{
    // The lambda captures by reference, so it relies on u, p and port staying valid until
    // play_in_child returns. The notes it writes are what the tests later look up in the result.
    return scripted::play_in_child(std::move(script), [&] {
        user = u;
        password = p;
        int fd = scripted::connect_to(port);
        proxy_clnt_set_authhandler(answer_login);
        // The same socket serves both directions, so the descriptor travels as a pointer-sized
        // handle for the read and the write callback alike.
        void *h = reinterpret_cast<void *>(intptr_t(fd));
        if (fd >= 0 && win_proxy_clnt_init(client_read_skt, h, client_write_skt, h)) {
            scripted::detail::note("handshake ok");
            // A missing authmethods tag comes back as null and is noted as "none", so the note can
            // be built either way.
            scripted::detail::note(std::string("authmethods ") +
                                   (win_proxy_clnt_gettag("authmethods") ?: "none"));
            scripted::serve_to_the_end();
        }
    });
}

} // namespace

TEST(Listen, OneGamePerConnectionAndCredentialsChecked)
{
    Listener srv({"--auth", "hero:s3cret", "--seed", "3"});
    ASSERT_GT(srv.port, 0);
    scripted::Script s;
    // The same script serves all three connections of this test; what differs is the password.
    s.keys = {'l', 's'};
    scripted::Result good = play_tcp(srv.port, s, "hero", "s3cret");
    ASSERT_TRUE(good.handshake) << good.all();
    EXPECT_TRUE(good.has("authmethods 1"));
    EXPECT_TRUE(good.exited);
    EXPECT_TRUE(good.has("putstr 1 0 Hello Tester, welcome to Umbra!"));

    scripted::Result bad = play_tcp(srv.port, s, "hero", "guess");
    // The refused client must not get as far as the first interface call, so its log has no
    // init_dhwindows.
    EXPECT_FALSE(bad.has("init_dhwindows")) << bad.all();
    EXPECT_NE(srv.errors().find("authorization failed"), std::string::npos);

    /* still accepting after both */
    scripted::Result again = play_tcp(srv.port, s, "hero", "s3cret");
    EXPECT_TRUE(again.exited);
    EXPECT_TRUE(srv.alive());
}

TEST(Listen, APeerThatVanishesMidGameEndsOnlyThatGame)
{
    Listener srv({"--seed", "5"});
    ASSERT_GT(srv.port, 0);
    /* shake hands by hand, take the first call, and hang up */
    int fd = scripted::connect_to(srv.port);
    ASSERT_GE(fd, 0);
    char buf[512];
    ASSERT_GT(read(fd, buf, sizeof buf), 0);
    const char ack[] = "Ack windowtype \"raw\" protocol \"2\"\n";
    // sizeof counts the terminating NUL of the literal, which does not belong on the wire, hence
    // the minus one.
    ASSERT_EQ(write(fd, ack, sizeof ack - 1), ssize_t(sizeof ack - 1));
    ASSERT_GT(read(fd, buf, sizeof buf), 0);
    close(fd);
    // The text is not looked at here. The call gives the server time to notice the hang-up before
    // alive() is asked.
    srv.errors();
    EXPECT_TRUE(srv.alive());

    scripted::Script s;
    s.keys = {'s'};
    scripted::Result r = play_tcp(srv.port, s, "", "");
    EXPECT_TRUE(r.exited) << r.all();
}

TEST(Listen, AMalformedReplyEndsTheConnectionWithAMessage)
{
    Listener srv({});
    ASSERT_GT(srv.port, 0);
    int fd = scripted::connect_to(srv.port);
    char buf[512];
    ASSERT_GT(read(fd, buf, sizeof buf), 0);
    const char ack[] = "Ack windowtype \"raw\" protocol \"2\"\n";
    ASSERT_EQ(write(fd, ack, sizeof ack - 1), ssize_t(sizeof ack - 1));
    ASSERT_GT(read(fd, buf, sizeof buf), 0); /* the first call: init */
    /* A reply to serial 1 announcing one word, which claims 1000 mask words. */
    const unsigned char reply[] = {0x00, 0x01, 0x80, 0x01, 0x00, 0x00, 0x03, 0xE8};
    ASSERT_EQ(write(fd, reply, sizeof reply), ssize_t(sizeof reply));
    pollfd p{fd, POLLIN, 0};
    // poll also reports a hang-up as ready, so this waits up to five seconds for either data or
    // the end of the connection; the read below tells the two apart.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    // Zero is an orderly close and -1 a reset, which TCP may send when a socket is closed with
    // unread input. Both count as hanging up.
    EXPECT_LE(read(fd, buf, sizeof buf), 0) << "the server hangs up";
    close(fd);
    std::string err = srv.errors();
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(srv.alive());
}

namespace {

/* The first line the server sends on a fresh connection, "" if none came. */
std::string first_line(int fd, int wait_ms = 10000)
{
    // Bytes are taken singly so that nothing after the newline is lost to the next reader of fd.
    // The wait applies to each byte, and a close or timeout in the middle returns the part
    // received so far.
    std::string line;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, wait_ms) == 1 && read(fd, &c, 1) == 1)
        line += c;
    return line;
}

/* True once the server has closed the connection, within the wait. */
bool closed_by_server(int fd, int wait_ms)
{
    // Data still arriving is read and thrown away, and each chunk starts the wait anew. A read
    // error counts as closed too, since a reset also ends the connection.
    char buf[512];
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        if (poll(&p, 1, wait_ms) != 1)
            return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return true;
    }
}

int open_fds(pid_t pid)
{
    // Skips "." and "..". The descriptor opendir uses belongs to the test process, so it does not
    // show up in the count for pid. A directory that can't be opened gives 0.
    int n = 0;
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

long rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

/* Processes whose parent is pid, and how many of them are zombies. */
std::pair<int, int> children_of(pid_t pid)
{
    int all = 0, zombies = 0;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        // A process may vanish between the directory listing and this open. The text then stays
        // empty, has no parenthesis and is skipped.
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string text;
        std::getline(in, text);
        // The command name stands in parentheses and may itself contain blanks or a parenthesis,
        // so the fields are counted from the last one: "12 (a) b) S 77" yields state S and parent
        // 77.
        size_t close_paren = text.rfind(')');
        if (close_paren == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == pid) {
            ++all;
            zombies += state == 'Z';
        }
    }
    if (d)
        closedir(d);
    return {all, zombies};
}

/* Waits (bounded) until the listener has no game left. */
bool games_all_ended(pid_t pid)
{
    // 200 rounds of 50 ms give about ten seconds at most. children_of counts zombies as well, so
    // success means that the ended games were also reaped. poll without descriptors is just a
    // sleep.
    for (int i = 0; i < 200; ++i) {
        if (children_of(pid).first == 0)
            return true;
        poll(nullptr, 0, 50);
    }
    return false;
}

using scripted::connect_from;

/* The server's answer to an acknowledgement: its "Error" line, "game" when
 * its first packet came, "closed" or "" (nothing in time). */
std::string answer_to(int fd, const std::string &ack, int wait_ms = 30000)
{
    if (write(fd, ack.data(), ack.size()) != ssize_t(ack.size()))
        return "write failed";
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1)
        return "";
    ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 ? (buf[0] == 'E' ? std::string(buf, size_t(n)) : "game") : "closed";
}

const std::string plain_ack = "Ack windowtype \"raw\" protocol \"2\"\n";

std::string login_ack(const std::string &user, const std::string &pass)
{
    return "Ack windowtype \"raw\" protocol \"2\" authmethod \"1\" username \"" + user + "\" password \"" +
           pass + "\"\n";
}

/* A login by hand: the server's answer line (or the start of the game) and how long it took. */
std::pair<std::string, long> try_login(const char *source, int port, const std::string &user,
                                       const std::string &pass)
{
    int fd = connect_from(source, port);
    if (fd < 0)
        return {"no connection", 0};
    std::string hello = first_line(fd);
    if (hello.rfind("DhExt", 0) != 0) {
        close(fd);
        return {hello, 0};
    }
    std::string ack = login_ack(user, pass);
    auto t0 = std::chrono::steady_clock::now();
    if (write(fd, ack.data(), ack.size()) != ssize_t(ack.size())) {
        close(fd);
        return {"write failed", 0};
    }
    std::string answer;
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) == 1) {
        ssize_t n = read(fd, buf, sizeof buf);
        answer = n > 0 ? (buf[0] == 'E' ? std::string(buf, size_t(n)) : "game") : "closed";
    }
    long ms = long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    if (answer != "game")
        closed_by_server(fd, 5000);
    close(fd);
    poll(nullptr, 0, 100); /* the listener counts the ended game before the next try */
    return {answer, ms};
}

} // namespace

TEST(Listen, ManyConnectionsHeldAndRefusedWithoutGrowthOrZombies)
{
    Listener srv({"--max-games", "150", "--seed", "1"}, true);
    ASSERT_GT(srv.port, 0);
    int fds_before = open_fds(srv.pid);
    long rss_before = rss_kib(srv.pid);

    /* each shakes hands before the next comes: games, not connections idling in their handshake */
    std::vector<int> conns;
    int held = 0, refused = 0;
    for (int i = 0; i < 200; ++i) {
        int fd = scripted::connect_to(srv.port);
        ASSERT_GE(fd, 0) << "connection " << i;
        conns.push_back(fd);
        std::string line = first_line(fd);
        if (line.rfind("DhExt", 0) == 0)
            line = answer_to(fd, plain_ack);
        if (line == "game")
            ++held;
        else if (line.rfind("Error mesg \"The server is full", 0) == 0 && closed_by_server(fd, 5000))
            ++refused;
    }
    EXPECT_EQ(held, 150);
    EXPECT_EQ(refused, 50);
    EXPECT_EQ(children_of(srv.pid).first, 150);
    for (int fd : conns)
        close(fd);
    ASSERT_TRUE(games_all_ended(srv.pid));

    int sequential_ok = 0;
    for (int i = 0; i < 2000; ++i) {
        int fd = scripted::connect_to(srv.port);
        ASSERT_GE(fd, 0) << "sequential connection " << i;
        sequential_ok += first_line(fd).rfind("DhExt", 0) == 0 && answer_to(fd, plain_ack) == "game";
        close(fd);
    }
    EXPECT_EQ(sequential_ok, 2000);
    ASSERT_TRUE(games_all_ended(srv.pid));
    auto [left, zombies] = children_of(srv.pid);
    int fds_after = open_fds(srv.pid);
    long rss_after = rss_kib(srv.pid);
    std::printf("listener: %d games held at once, %d refused over the limit, %d of 2000 sequential served; "
                "fds %d -> %d, RSS %ld KiB -> %ld KiB, children left %d (zombies %d)\n",
                held, refused, sequential_ok, fds_before, fds_after, rss_before, rss_after, left, zombies);
    EXPECT_EQ(fds_after, fds_before);
    EXPECT_LT(rss_after - rss_before, 1024) << "the listener's memory grew";
    EXPECT_EQ(zombies, 0);
    EXPECT_TRUE(srv.alive());
}

TEST(Listen, AConnectionThatNeverShakesHandsIsClosedAtTheDeadline)
{
    Listener srv({"--handshake-timeout", "1"});
    ASSERT_GT(srv.port, 0);
    int fd = scripted::connect_to(srv.port);
    ASSERT_EQ(first_line(fd).rfind("DhExt", 0), 0u);
    /* The handshake's own way of saying why, which a client shows. */
    EXPECT_EQ(first_line(fd), "Error mesg \"The handshake took too long\"\n");
    EXPECT_TRUE(closed_by_server(fd, 10000)) << "no answer to the announcement";
    close(fd);
    EXPECT_TRUE(games_all_ended(srv.pid));
    EXPECT_TRUE(srv.alive());
}

TEST(Listen, WrongLoginsWaitLongerEachTimeThenTheAddressIsLockedOut)
{
    Listener srv({"--auth", "hero:s3cret", "--login-delay", "100"});
    ASSERT_GT(srv.port, 0);
    /* the n-th try after n-1 wrong ones waits 100 ms * 2^(n-2) */
    const long expected_ms[] = {0, 100, 200, 400, 800, 1600};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("wrong try " + std::to_string(i + 1));
        // The user name alternates between a known and an unknown one, so the delay can grow as
        // expected only if it does not depend on the name.
        auto [answer, ms] = try_login("127.0.0.1", srv.port, i % 2 ? "hero" : "nobody", "guess");
        EXPECT_EQ(answer.rfind("Error mesg \"Authorization failed\"", 0), 0u) << answer;
        // Just a lower bound: a busy machine can make the answer later but not earlier. The sixth
        // try, for example, must take at least 100 * 2^4 = 1600 ms.
        EXPECT_GE(ms, expected_ms[i]);
    }
    /* the seventh is refused at once, even with the right password */
    auto [locked, ms] = try_login("127.0.0.1", srv.port, "hero", "s3cret");
    EXPECT_EQ(locked.rfind("Error mesg \"Too many failed logins", 0), 0u) << locked;
    /* another address is not held back */
    auto [other, other_ms] = try_login("127.0.0.2", srv.port, "hero", "s3cret");
    EXPECT_EQ(other, "game");
    EXPECT_LT(other_ms, 100 + 5000);
    EXPECT_TRUE(srv.alive());
}

namespace {

/* "ADDRESS WAIT" of each wrong login the server logged, with its time, for that account. */
std::vector<std::string> logged_failures(const std::string &log, const std::string &account)
{
    const std::regex line("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d jumbra: "
                          "authorization failed for \"" +
                          account + "\" from ([0-9.]+), answered after (\\d+) ms");
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (std::smatch m; std::regex_match(l, m, line))
            out.push_back(m[1].str() + " " + m[2].str());
    return out;
}

} // namespace

TEST(Listen, GuessesAtOneAccountWaitLongerFromWhateverAddressAndAreLogged)
{
    Listener srv({"--auth", "hero:s3cret", "--login-delay", "100"});
    ASSERT_GT(srv.port, 0);
    /* each guess from an address of its own, as a guesser cycling through 127/8 */
    for (int i = 1; i <= 6; ++i) {
        std::string answer =
            try_login(("127.0.20." + std::to_string(i)).c_str(), srv.port, "hero", "guess").first;
        EXPECT_EQ(answer.rfind("Error mesg \"Authorization failed\"", 0), 0u) << answer;
    }
    try_login("127.0.20.7", srv.port, "nobody", "guess");
    std::string log = srv.errors();
    EXPECT_EQ(logged_failures(log, "hero"),
              (std::vector<std::string>{"127.0.20.1 0", "127.0.20.2 100", "127.0.20.3 200", "127.0.20.4 400",
                                        "127.0.20.5 800", "127.0.20.6 1600"}))
        << log;
    /* another account is not held back by them */
    EXPECT_EQ(logged_failures(log, "nobody"), std::vector<std::string>{"127.0.20.7 0"}) << log;
    /* the right password from a fresh address still plays, and clears the account's count */
    EXPECT_EQ(try_login("127.0.20.8", srv.port, "hero", "s3cret").first, "game");
    try_login("127.0.20.9", srv.port, "hero", "guess");
    EXPECT_EQ(logged_failures(srv.errors(), "hero"), std::vector<std::string>{"127.0.20.9 0"});
    EXPECT_TRUE(srv.alive());
}

TEST(Listen, GuessesFromManyAddressesAtOnceAreHeldToTheServersPace)
{
    Listener srv({"--auth", "hero:s3cret", "--login-delay", "100"});
    ASSERT_GT(srv.port, 0);
    /* four waves of 25 guessers at once (within the connections the server lets
     * shake hands together), each with an address and an account of its own */
    int checked = 0, later = 0, guesser = 0;
    for (int wave = 0; wave < 4; ++wave) {
        std::vector<int> conns;
        for (int i = 0; i < 25; ++i, ++guesser) {
            int fd = connect_from(("127.0.30." + std::to_string(guesser + 1)).c_str(), srv.port);
            ASSERT_GE(fd, 0);
            if (first_line(fd).rfind("DhExt", 0) == 0)
                conns.push_back(fd);
            else
                close(fd); /* the last wave's processes not yet counted out */
        }
        for (size_t i = 0; i < conns.size(); ++i) {
            std::string ack = login_ack("guesser" + std::to_string(guesser - 25 + int(i)), "guess");
            ASSERT_EQ(write(conns[i], ack.data(), ack.size()), ssize_t(ack.size()));
        }
        for (int fd : conns) {
            pollfd p{fd, POLLIN, 0};
            char buf[256];
            ssize_t n = poll(&p, 1, 30000) == 1 ? read(fd, buf, sizeof buf) : 0;
            std::string answer(buf, size_t(std::max<ssize_t>(n, 0)));
            checked += answer.rfind("Error mesg \"Authorization failed\"", 0) == 0;
            later +=
                answer.rfind("Error mesg \"Too many failed logins on this server; try again later\"", 0) == 0;
            close(fd);
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_GT(later, 0) << "all " << checked << " guesses were checked";
    /* those checked beyond the burst waited their turn, though their address and account were fresh */
    std::string log = srv.errors();
    long longest = 0;
    for (int i = 0; i < guesser; ++i)
        for (const std::string &f : logged_failures(log, "guesser" + std::to_string(i)))
            longest = std::max(longest, std::atol(f.c_str() + f.find(' ') + 1));
    EXPECT_GT(longest, 0) << log;
    EXPECT_NE(log.find("login put off (too many failed logins) for \"guesser"), std::string::npos) << log;
    /* and a player with the right password, from a fresh address, still plays */
    EXPECT_EQ(try_login("127.0.31.1", srv.port, "hero", "s3cret").first, "game");
    EXPECT_TRUE(srv.alive());
}

TEST(Listen, ConnectionsIdlingInTheirHandshakeLeaveTheGamesToPlayers)
{
    struct Case {
        const char *what;
        int addresses, each;
        std::vector<std::string> args;
        int held, dropped; /* of those that had the announcement: still held, closed by the server */
        std::string refusal;
        bool room_for_a_player;
    };
    const std::string from_one = "Too many connections from your address are still starting; try again later";
    const std::string in_all = "Too many connections are starting at once; try again later";
    const Case cases[] = {
        {"64 from one address", 1, 64, {}, 4, 0, from_one, true},
        {"64 from four addresses", 4, 16, {}, 16, 0, from_one, true},
        /* 32 in all: a newcomer drops the oldest of an address that holds two more than its own */
        {"64 from sixteen addresses", 16, 4, {}, 32, 18, in_all, true},
        {"ten from ten addresses, eight at most in all",
         10,
         1,
         {"--max-handshakes", "8"},
         8,
         0,
         in_all,
         false},
    };
    scripted::Script s;
    s.keys = {'s'};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--seed", "4"});
        Listener srv(args);
        ASSERT_GT(srv.port, 0);
        std::vector<int> idle, announced;
        int refused = 0;
        for (int a = 1; a <= c.addresses; ++a)
            for (int e = 0; e < c.each; ++e) {
                int fd = connect_from(("127.0.40." + std::to_string(a)).c_str(), srv.port);
                ASSERT_GE(fd, 0);
                idle.push_back(fd);
                std::string line = first_line(fd);
                if (line.rfind("DhExt", 0) == 0)
                    announced.push_back(fd);
                refused += line == "Error mesg \"" + c.refusal + "\"\n";
            }
        int held = 0, dropped = 0;
        for (int fd : announced) {
            char b;
            pollfd p{fd, POLLIN, 0};
            const bool closed = poll(&p, 1, 0) == 1 && read(fd, &b, 1) <= 0;
            dropped += closed;
            held += !closed;
        }
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(refused, int(idle.size()) - c.held - c.dropped);
        scripted::Result r = play_tcp(srv.port, s, "", "");
        if (c.room_for_a_player) {
            EXPECT_TRUE(r.exited) << r.all();
            EXPECT_TRUE(r.has("putstr 1 0 Hello Tester, welcome to Umbra!")) << r.all();
        } else {
            EXPECT_TRUE(r.has("error ゲームサーバが接続を拒否しました：" + c.refusal)) << r.all();
        }
        /* the idle ones gone, their places are free again */
        for (int fd : idle)
            close(fd);
        ASSERT_TRUE(games_all_ended(srv.pid));
        EXPECT_TRUE(play_tcp(srv.port, s, "", "").exited);
    }
}

TEST(Listen, AGameTakesItsPlaceWhenItsHandshakeEndsNotWhenItBegins)
{
    Listener srv({"--max-games", "1", "--seed", "4"});
    ASSERT_GT(srv.port, 0);
    int early = scripted::connect_to(srv.port);
    ASSERT_EQ(first_line(early).rfind("DhExt", 0), 0u);
    /* a second client comes and shakes hands while the first is still silent: the one game is its */
    int late = connect_from("127.0.0.2", srv.port);
    ASSERT_EQ(first_line(late).rfind("DhExt", 0), 0u) << "the silent connection took the only game";
    EXPECT_EQ(answer_to(late, plain_ack), "game");
    EXPECT_EQ(answer_to(early, plain_ack), "Error mesg \"The server is full (1 games); try again later\"\n");
    /* and is closed, though the game began while it was still the listener's to watch */
    EXPECT_TRUE(closed_by_server(early, 5000));
    close(early);
    close(late);
    EXPECT_TRUE(srv.alive());
}

TEST(Listen, AnIdleGameIsSavedAndEnded)
{
    Listener srv({"--idle-timeout", "1", "--seed", "2"});
    ASSERT_GT(srv.port, 0);
    scripted::Script s;
    s.keys = {'s', 's', 's'};
    s.at_key = [](std::vector<std::string> &) {
        static int n;
        if (n++ == 1)
            sleep(3); /* the player walks away */
    };
    scripted::Result r = play_tcp(srv.port, s, "", "");
    ASSERT_TRUE(r.handshake) << r.all();
    /* The server says why, then ends the game as at any end: the client
     * sees the goodbye, not a lost connection. */
    EXPECT_TRUE(
        r.has("putstr 1 0 The server ended the game after 1 seconds without a word from you; the game "
              "is saved."))
        << r.all();
    EXPECT_TRUE(r.has("exit_dhwindows Be seeing you...")) << r.all();
    EXPECT_TRUE(r.exited);
    EXPECT_NE(srv.errors().find("idle"), std::string::npos);
    EXPECT_TRUE(g_file_test((srv.home + "/jumbra/Tester.sav").c_str(), G_FILE_TEST_EXISTS));

    scripted::Script back;
    back.keys = {'s'};
    back.answers = {{"Restore", 'y'}};
    scripted::Result again = play_tcp(srv.port, back, "", "");
    bool welcomed = false;
    for (const auto &l : again.lines("putstr 1 0 "))
        welcomed |= l.find("welcome back") != std::string::npos;
    EXPECT_TRUE(welcomed) << again.all();
}

TEST(Listen, ThePasswordComesFromAFileOrTheEnvironmentNeverFromTheCommandLine)
{
    char dir[] = "/tmp/jumbra-auth-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/auth";
    std::ofstream(file) << "hero:s3cret\n";
    // Reads the whole file as binary, because the entries of cmdline and environ are separated by
    // NUL bytes.
    auto readable = [](pid_t pid, const char *what) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all;
    };
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how == 0 ? "--auth-file" : "--auth-env");
        // Set before the Listener is built, since the server inherits the environment at the fork.
        if (how == 1)
            setenv("JUMBRA_TEST_AUTH", "hero:s3cret", 1);
        Listener srv(how == 0 ? std::vector<std::string>{"--auth-file", file}
                              : std::vector<std::string>{"--auth-env", "JUMBRA_TEST_AUTH"});
        // The server already has its copy; removing it here keeps the password out of later
        // children.
        unsetenv("JUMBRA_TEST_AUTH");
        ASSERT_GT(srv.port, 0);
        EXPECT_EQ(readable(srv.pid, "cmdline").find("s3cret"), std::string::npos);
        // environ shows the memory that held the variables at program start, so dropping the
        // variable from the server's list would not be enough: the bytes themselves must be gone.
        EXPECT_EQ(readable(srv.pid, "environ").find("s3cret"), std::string::npos);
        EXPECT_EQ(try_login("127.0.0.1", srv.port, "hero", "s3cret").first, "game");
        EXPECT_EQ(try_login("127.0.0.1", srv.port, "hero", "wrong").first.rfind("Error mesg", 0), 0u);
    }
    // The file goes first, because a directory can be removed only when it is empty.
    std::remove(file.c_str());
    std::remove(dir);
}
