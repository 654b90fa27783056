/* Transports with real processes and sockets: the local game started from
 * its own directory with the right argument vector, a loopback TCP server,
 * every failure message that can happen here, and the text-mode relay. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "prxyclnt.h"

namespace {

// Filled by both handlers below, in the order the messages arrive. SetUp empties it before each
// test, and the failure table empties it again for each row, so errors[0] is the first message of
// the current attempt.
std::vector<std::string> errors;
void record_error(const char *text)
{
    errors.emplace_back(text);
}
// The prefix keeps messages that come through dhext_set_errhandler apart from those of the
// transport, so a test that compares exact text also checks which handler was called. The number
// passed along is dropped.
void record_dhext_error(int, const char *text)
{
    errors.emplace_back(std::string("engine: ") + text);
}

std::string cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Reads until fread gives nothing instead of asking for the size first, which also suits files in
// /proc, whose reported size is 0. A file that cannot be opened reads as an empty string.
std::string slurp(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

// The count includes ".", ".." and the descriptor opendir itself holds: with only 0, 1 and 2 open
// it gives 6, not 3. Only the difference between two calls means anything.
int open_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

/* TCP_NODELAY of our own descriptor at the other end of accepted socket s
 * (both ends live in this process): -1 when no such descriptor is found. */
int peer_nodelay(int s)
{
    sockaddr_in peer{}, mine{};
    socklen_t len = sizeof peer;
    // The address of the far end of s is the local address of the descriptor we look for, so the
    // loop below compares it with what getsockname says of each open descriptor.
    if (getpeername(s, reinterpret_cast<sockaddr *>(&peer), &len) < 0)
        return -1;
    int found = -1;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d)) {
            int fd = atoi(e->d_name);
            // getsockname overwrites len with the size it found, so it has to be set again on each
            // round.
            len = sizeof mine;
            // Descriptors that are not sockets fail in getsockname and are passed over. Address
            // and port must both agree, because the listener and other connections of this process
            // are in the same list.
            if (fd == s || getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &len) < 0 ||
                mine.sin_family != AF_INET || mine.sin_port != peer.sin_port ||
                mine.sin_addr.s_addr != peer.sin_addr.s_addr)
                continue;
            int v = 0;
            len = sizeof v;
            if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) == 0)
                found = v != 0;
        }
        closedir(d);
    }
    return found;
}

/* Identity of what a descriptor refers to, to see it is the same after. */
std::pair<dev_t, ino_t> identity(int fd)
{
    struct stat st;
    // A descriptor that cannot be examined gives {0, 0}, so two failed calls compare equal.
    if (fstat(fd, &st) < 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

/* A loopback port with nobody listening. */
int closed_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which makes bind choose a free one; getsockname then tells which it
    // was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Handlers, flags and the environment belong to the whole process, so SetUp puts them all back to
// a known state rather than relying on what the previous test left.
class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        errors.clear();
        proxy_clnt_set_errhandler(record_error);
        dhext_set_errhandler(record_dhext_error);
        proxy_clnt_set_authhandler(nullptr);
        // All bits in the mask and none in the value: this undoes PROXY_CLNT_SYNCHRONOUS from an
        // earlier test, which would change the protocol number in the acknowledgement from "2" to
        // "1".
        win_proxy_clnt_set_flags(~0UL, 0);
        // The path is relative, so the tests have to run in the directory that holds helpers.
        // realpath makes it absolute, which keeps it usable after a chdir, and resolves links, so
        // helpers_ can be compared with what getcwd reports in the game.
        char *game = realpath("helpers/fakegame", nullptr);
        ASSERT_NE(game, nullptr) << "helpers/fakegame next to the tests";
        game_ = game;
        free(game);
        helpers_ = game_.substr(0, game_.rfind('/'));
        char tmpl[] = "/tmp/delver-report-XXXXXX";
        // mkstemp creates the file, so the name is ours alone and the report reads as empty until
        // the game writes it. Only the name is needed, hence the close.
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        report_ = tmpl;
        // A started game inherits the environment, and this is how it learns where to write its
        // report; it must be set before proxy_connect.
        setenv("FAKEGAME_REPORT", report_.c_str(), 1);
    }
    void TearDown() override
    {
        unlink(report_.c_str());
        unsetenv("FAKEGAME_REPORT");
    }
    /* Runs a started game's session to its end, so its report is complete. */
    void serve_to_the_end() { EXPECT_LT(proxy_start_client_services(), 0); }

    // The full path of the fake game, the directory it lies in without a trailing slash, and the
    // file it reports to.
    std::string game_, helpers_, report_;
};

struct Failure {
    const char *scheme;
    std::string address;
    std::string message; /* exact, or a prefix ending in ": " */
};

// A want ending in ": " accepts a got that begins with it and goes on: "Can't resolve hostname: "
// matches when a reason follows, but not when the message stops there. This is for reasons whose
// wording depends on the system's resolver. Other texts must be equal.
bool matches(const std::string &got, const std::string &want)
{
    if (want.size() > 2 && want.compare(want.size() - 2, 2, ": ") == 0)
        return got.compare(0, want.size(), want) == 0 && got.size() > want.size();
    return got == want;
}

} // namespace

TEST_F(Transport, AGameWithoutADirectoryStartsInOurOwnDirectory)
{
    // Kept so that the test can return: SetUp looks for helpers/fakegame relative to the current
    // directory, and staying in helpers_ would break each later test.
    const std::string home = cwd();
    ASSERT_EQ(chdir(helpers_.c_str()), 0);
    // The game sees our vector with its own name in place of "gtkdelver" and "--proxy" put in
    // after it: gtkdelver dhext -seed becomes fakegame|--proxy|dhext|-seed. argc does not count
    // the closing null pointer.
    char *argv[] = {const_cast<char *>("gtkdelver"), const_cast<char *>("dhext"), const_cast<char *>("-seed"),
                    nullptr};
    int argc = 3;
    int result = proxy_connect("file", "fakegame", &argc, argv);
    const std::string after = cwd();
    // We go back before looking at result, since a failing ASSERT leaves the test at once and
    // would strand the following ones in helpers_. For the same reason the directory after the
    // launch is stored first and compared later.
    ASSERT_EQ(chdir(home.c_str()), 0);
    ASSERT_EQ(result, 0) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(after, helpers_);
    // The report may be read only after this; until the session ends the game can still be
    // writing.
    serve_to_the_end();
    EXPECT_EQ(slurp(report_), "args=fakegame|--proxy|dhext|-seed\ncwd=" + helpers_ +
                                  "\nheard=Ack windowtype \"gtk\" protocol \"2\"\n");
    EXPECT_STREQ(win_proxy_clnt_gettag("game"), "Fake");
}

TEST_F(Transport, AGameInADirectoryStartsThereAndOurDirectoryIsUntouched)
{
    const std::string home = cwd();
    // Starting the game has to put pipes on its standard input and output. Comparing device and
    // inode afterwards shows that this happened in the game only and that our own 0 and 1 still
    // refer to the same things.
    const auto in = identity(0), out = identity(1);
    const int fds = open_fds();
    // With this flag the acknowledgement asks for protocol "1" instead of "2", which the last line
    // of the report below confirms.
    win_proxy_clnt_set_flags(PROXY_CLNT_SYNCHRONOUS, PROXY_CLNT_SYNCHRONOUS);
    char *argv[] = {const_cast<char *>("gtkdelver"), const_cast<char *>("dhext"), nullptr};
    int argc = 2;
    ASSERT_EQ(proxy_connect("file", game_.c_str(), &argc, argv), 0);
    EXPECT_EQ(cwd(), home);
    EXPECT_EQ(identity(0), in);
    EXPECT_EQ(identity(1), out);
    /* We hold exactly our two pipe ends. */
    EXPECT_EQ(open_fds(), fds + 2);
    serve_to_the_end();
    EXPECT_EQ(slurp(report_), "args=fakegame|--proxy|dhext\ncwd=" + helpers_ +
                                  "\nheard=Ack windowtype \"gtk\" protocol \"1\"\n");
}

TEST_F(Transport, ARelativePathIsTakenFromOurDirectory)
{
    // The path has two relative parts to get right: the directory is entered from ours, and the
    // program must still be found once the game is inside it. The report proves both, as it exists
    // and names helpers_.
    const std::string home = cwd();
    char *argv[] = {const_cast<char *>("gtkdelver"), const_cast<char *>("dhext"), nullptr};
    int argc = 2;
    ASSERT_EQ(proxy_connect("file", "helpers/fakegame", &argc, argv), 0);
    EXPECT_EQ(cwd(), home);
    serve_to_the_end();
    EXPECT_NE(slurp(report_).find("cwd=" + helpers_ + "\n"), std::string::npos);
}

namespace {

/* The state letter of a process in /proc, or 0 once it is gone. */
char process_state(pid_t pid)
{
    // The line reads "pid (name) state ...", and the name may itself hold spaces and brackets.
    // Searching for the last ')' gets past it: in "12 (a) b) Z 1" the state is two places after
    // that bracket, 'Z'. A process that is gone has no file, so the text is empty and the result
    // 0.
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

} // namespace

TEST_F(Transport, AnEndedGameIsCollectedAtTheNextLaunch)
{
    // Makes the game add a "pid=" line to its report, the only way here to learn its process
    // number, as proxy_connect does not return it.
    setenv("FAKEGAME_PID", "1", 1);
    char *argv[] = {const_cast<char *>("gtkdelver"), const_cast<char *>("dhext"), nullptr};
    int argc = 2;
    ASSERT_EQ(proxy_connect("file", game_.c_str(), &argc, argv), 0);
    serve_to_the_end();
    unsetenv("FAKEGAME_PID");
    const std::string report = slurp(report_);
    const size_t at = report.find("pid=");
    ASSERT_NE(at, std::string::npos);
    const pid_t first = static_cast<pid_t>(atoi(report.c_str() + at + 4));
    // Waits up to 500 times 10 ms, five seconds, for the game to become a zombie: ended, but not
    // yet waited for by us.
    for (int i = 0; i < 500 && process_state(first) != 'Z'; i++)
        usleep(10000);
    // Without this check the test could pass for nothing, because a game collected earlier would
    // also show state 0 at the end.
    ASSERT_EQ(process_state(first), 'Z') << "the ended game waits to be collected";
    ASSERT_EQ(proxy_connect("file", game_.c_str(), &argc, argv), 0);
    // The entry in /proc vanishes only when the parent has waited for the child, so 0 here means
    // that the second launch collected the first game.
    EXPECT_EQ(process_state(first), 0);
    serve_to_the_end();
}

TEST_F(Transport, EveryFailureIsReportedAndLeavesNothingBehind)
{
    const std::string port = std::to_string(closed_port());
    const std::string home = cwd();
    // Scheme names are compared with case. The file rows rely on the layout of the build
    // directory: CMakeCache.txt exists there but is not executable, helpers is a directory and so
    // cannot be run, and game_ is a file and so cannot be entered. In "localhost:x:" plus the
    // port, everything before the last colon is the host, "localhost:x", which does not resolve.
    const Failure failures[] = {
        {"FILE", game_, "Unsupported scheme: FILE"},
        {"Tcp", "127.0.0.1:2700", "Unsupported scheme: Tcp"},
        {"gopher", "x", "Unsupported scheme: gopher"},
        {"tcp", "localhost", "Missing port number in tcp scheme"},
        {"tcp", "localhost:", "Illegal port number in tcp scheme"},
        {"tcp", "localhost:abc", "Illegal port number in tcp scheme"},
        {"tcp", "localhost:0", "Illegal port number in tcp scheme"},
        {"tcp", "localhost:-27", "Illegal port number in tcp scheme"},
        /* The last colon separates the port. */
        {"tcp", "localhost:" + port + ":x", "Illegal port number in tcp scheme"},
        {"tcp", "localhost:x:" + port, "Can't resolve hostname: "},
        {"tcp", "no-such-host.invalid:2700", "Can't resolve hostname: "},
        {"tcp", "127.0.0.1:" + port, "Failed to connect to remote machine: Connection refused"},
        {"file", "/no/such/dir/fakegame", "Can't change to directory /no/such/dir"},
        {"file", game_ + "/fakegame", "Can't change to directory " + game_},
        {"file", helpers_ + "/no-such-game", "no-such-game: No such file or directory"},
        {"file", "no-such-game", "no-such-game: No such file or directory"},
        {"file", home + "/CMakeCache.txt", "CMakeCache.txt: Permission denied"},
        {"file", helpers_, "helpers: Permission denied"},
    };
    // Taken once before the loop, so something left behind by one row shows up in that row and in
    // those after it.
    const auto in = identity(0), out = identity(1);
    const int fds = open_fds();
    for (const Failure &f : failures) {
        SCOPED_TRACE(std::string(f.scheme) + " " + f.address);
        errors.clear();
        // Made anew for each row because proxy_connect receives a pointer to argc and a writable
        // argv.
        int argc = 1;
        char *argv[] = {const_cast<char *>("gtkdelver"), nullptr};
        EXPECT_EQ(proxy_connect(f.scheme, f.address.c_str(), &argc, argv), 1);
        // Exactly one message: a failure must be neither silent nor reported twice. As errors
        // lives in this process, a program that cannot be executed also has to be reported here
        // and not just in a child. The ASSERT guards errors[0] below.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(matches(errors[0], f.message)) << errors[0];
        EXPECT_EQ(cwd(), home);
        EXPECT_EQ(identity(0), in);
        EXPECT_EQ(identity(1), out);
        EXPECT_EQ(open_fds(), fds);
    }
}

TEST_F(Transport, ALoopbackServerIsReachedByAddressAndByName)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 2), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));

    std::vector<std::string> heard;
    std::vector<int> nodelay;
    // The server needs a thread of its own because proxy_connect does not return before the hello
    // has been read. heard and nodelay are shared by reference without a lock, so the test reads
    // them only after the join.
    std::thread server([&] {
        for (int i = 0; i < 2; i++) {
            int s = accept(listener, nullptr, nullptr);
            // Measured before the hello is sent, while the client is still waiting for it and its
            // descriptor must be open.
            nodelay.push_back(peer_nodelay(s));
            const char hello[] = "DhExt game \"Far\" standard \"1.0\" version \"2\" protocols \"2\"\n";
            // One less than sizeof leaves out the closing zero byte, which is not part of the
            // line.
            send(s, hello, sizeof hello - 1, MSG_NOSIGNAL);
            std::string line;
            char c;
            // Reading byte by byte stops exactly at the newline; a larger read could wait for data
            // the client does not send.
            while (recv(s, &c, 1, 0) == 1 && c != '\n')
                line += c;
            heard.push_back(line);
            // Hanging up is what ends the client's session, so serve_to_the_end returns on the
            // other side.
            close(s);
        }
    });
    // Null for argc and argv is accepted with this scheme, as no program is started that could be
    // given arguments.
    EXPECT_EQ(proxy_connect("tcp", ("127.0.0.1:" + port).c_str(), nullptr, nullptr), 0);
    serve_to_the_end();
    /* The port's low 16 bits count: 65536 more is the same port. */
    const std::string wrapped = std::to_string(ntohs(a.sin_port) + 65536);
    // For a server on port 40000 the address says 105536, and 105536 - 65536 is 40000 again.
    EXPECT_EQ(proxy_connect("tcp", ("localhost:" + wrapped).c_str(), nullptr, nullptr), 0);
    serve_to_the_end();
    server.join();
    close(listener);
    EXPECT_EQ(heard, (std::vector<std::string>{"Ack windowtype \"gtk\" protocol \"2\"",
                                               "Ack windowtype \"gtk\" protocol \"2\""}));
    EXPECT_STREQ(win_proxy_clnt_gettag("game"), "Far");
    /* Requests go out at once, not after the peer's delayed acknowledgement. */
    EXPECT_EQ(nodelay, (std::vector<int>{1, 1}));
}

namespace {

/* A client in a process of its own whose standard streams the test holds:
 * the text fallback talks to the console, so the console must be ours. */
struct ConsoleClient {
    pid_t pid = -1;
    // Our ends of the three pipes; -1 means not opened, which the destructor checks.
    int to_stdin = -1, from_stdout = -1, from_stderr = -1;

    /* stdin_fd: what the client reads as its console (-1: a pipe of ours). */
    void start(const std::string &game, const char *mode, int stdin_fd = -1)
    {
        start_with("file", game, mode, stdin_fd);
    }

    // Returns nothing because the ASSERT macros need a void function. The child is a copy of the
    // test process, so environment variables and flags have to be set before the call.
    void start_with(const char *scheme, const std::string &address, const char *mode, int stdin_fd = -1)
    {
        int in[2], out[2], err[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(stdin_fd >= 0 ? stdin_fd : in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // The copies on 0, 1 and 2 are enough. Were the child to keep in[1], it would hold its
            // own console open for writing and never see the end of its input.
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            proxy_clnt_set_errhandler(proxy_clnt_default_handler);
            char *argv[] = {const_cast<char *>("gtkdelver"), const_cast<char *>(mode), nullptr};
            int argc = 2;
            // _exit skips the exit handlers and stdio buffers copied from the test process, which
            // would otherwise run or be written a second time. The status is the result of
            // proxy_connect, so 1 means that no session came about.
            _exit(proxy_connect(scheme, address.c_str(), &argc, argv));
        }
        // Keeping out[1] or err[1] open here would mean that read_until never sees the end of
        // these streams, even with the client gone.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        to_stdin = in[1];
        from_stdout = out[0];
        from_stderr = err[0];
    }

    void type(const std::string &text)
    {
        ASSERT_EQ(write(to_stdin, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    /* Output until it holds want, the stream ends, or ten seconds pass. */
    static std::string read_until(int fd, const std::string &want)
    {
        std::string got;
        const time_t deadline = time(nullptr) + 10;
        // Returns all that was read, which may go beyond want. A want that does not occur, such as
        // "never", collects the stream to its end. The poll below waits one second at most, so the
        // deadline is looked at again even when nothing arrives.
        while (got.find(want) == std::string::npos && time(nullptr) < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    /* The client's exit status, or -1 if it does not end in ten seconds. */
    int wait_exit()
    {
        // A thousand rounds of 10 ms. A client killed by a signal gives 128 plus its number, as in
        // the shell: SIGKILL gives 137, which cannot be mistaken for the expected 1.
        for (int i = 0; i < 1000; i++) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            usleep(10000);
        }
        // A client that hangs is killed and waited for, so that it does not outlive the test, and
        // -1 makes the comparison fail.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    // Closes the pipes only. Collecting the process is left to wait_exit, which a test has to call
    // itself.
    ~ConsoleClient()
    {
        for (int fd : {to_stdin, from_stdout, from_stderr})
            if (fd >= 0)
                close(fd);
    }
};

// All that stderr holds after a fallback that went well. The tests compare the whole stream, so an
// additional line fails them.
const char *const kFallbackMessages =
    "proxy: Failed to start DhExt\nproxy: Proxy interface failed; switching to text mode\n";

} // namespace

TEST_F(Transport, APlainTextGameIsRelayedToTheConsoleBothWays)
{
    ConsoleClient client;
    client.start(game_, "text");
    EXPECT_EQ(ConsoleClient::read_until(client.from_stdout, "\n"), "Hello from the text game\n");
    client.type("north\n");
    EXPECT_EQ(ConsoleClient::read_until(client.from_stdout, "\n"), "echo: north\n");
    client.type("quit\n");
    // "never" reads until the stream closes, so this also shows that nothing follows the farewell.
    EXPECT_EQ(ConsoleClient::read_until(client.from_stdout, "never"), "bye\n");
    /* The game has gone: the relay ends although our console is open. */
    EXPECT_EQ(client.wait_exit(), 1);
    EXPECT_EQ(ConsoleClient::read_until(client.from_stderr, "never"), kFallbackMessages);
}

TEST_F(Transport, GarbageOrSilenceFromTheGameEndsTheAttemptWithoutHanging)
{
    // mode is handed to the game as its argument, and output is all that stdout may hold. Of the
    // garbage bytes, 1, 2 and 0 come out as four visible characters each, while 0xff passes
    // unchanged.
    struct Case {
        const char *mode;
        std::string output;
    };
    /* What reaches the console cannot drive the terminal: controls other
     * than tab and newline arrive as visible escapes. */
    const Case cases[] = {
        {"garbage", std::string("\\x01\\x02\xff\\x00 not a handshake\n")},
        {"exit", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ConsoleClient client;
        client.start(game_, c.mode);
        EXPECT_EQ(ConsoleClient::read_until(client.from_stdout, "never"), c.output);
        EXPECT_EQ(client.wait_exit(), 1);
        EXPECT_EQ(ConsoleClient::read_until(client.from_stderr, "never"), kFallbackMessages);
    }
}

/* A local game that refuses with a reason is not taken for a text game. */
TEST_F(Transport, ARefusingGameIsShownWithItsReasonAndGetsNoConsole)
{
    // Set before the fork, so the client and the game it starts inherit them. They are removed
    // again once the client runs, as it has its own copy of the environment.
    setenv("ANY_SERVER_SCENARIO", "refuse", 1);
    setenv("ANY_SERVER_REASON", "No more players today", 1);
    ConsoleClient client;
    client.start(helpers_ + "/any_server", "unused");
    unsetenv("ANY_SERVER_SCENARIO");
    unsetenv("ANY_SERVER_REASON");
    client.type("my console secret\n");
    EXPECT_EQ(client.wait_exit(), 1);
    EXPECT_EQ(ConsoleClient::read_until(client.from_stdout, "never"), "");
    // The refusal is the whole of stderr: neither of the two fallback messages appears, so text
    // mode was not entered and the typed line had nowhere to go.
    EXPECT_EQ(ConsoleClient::read_until(client.from_stderr, "never"),
              "proxy: ゲームサーバが接続を拒否しました：No more players today\n");
}

TEST_F(Transport, AFailingConsoleReadEndsOnlyTheInputDirection)
{
    /* Reading a directory fails: the game hears the end of its input and
     * its last words still reach the console. */
    int dir = open(helpers_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ConsoleClient client;
    // The client gets the directory as its standard input. The pipe behind to_stdin still exists,
    // but is not what the client reads.
    client.start(game_, "text", dir);
    close(dir);
    // "eof" is the game's answer to the end of its input, so the output direction was still being
    // relayed after the read had failed.
    EXPECT_EQ(ConsoleClient::read_until(client.from_stdout, "never"), "Hello from the text game\neof\n");
    EXPECT_EQ(client.wait_exit(), 1);
    EXPECT_EQ(ConsoleClient::read_until(client.from_stderr, "never"),
              std::string(kFallbackMessages) + "proxy: standard input: Is a directory\n");
}

TEST_F(Transport, APlainTextServerOverTcpIsRefusedAndHearsNothingOfTheConsole)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);

    ConsoleClient client;
    // The connection can be made before accept is called, since the listening socket queues it.
    // The client is a separate process, so no server thread is needed here.
    client.start_with("tcp", "127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "unused");
    client.type("my console secret\n");
    int s = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(s, 0);
    // The text begins with an escape sequence that sets a terminal's title, which would be noticed
    // if anything of the server were shown. It is also no valid announcement.
    const char hello[] = "\x1b]0;owned\x07Welcome\nlogin: ";
    send(s, hello, sizeof hello - 1, MSG_NOSIGNAL);
    /* The attempt ends at the bad announcement: the client hangs up
     * without a word from the console, and shows nothing of the server. */
    std::string heard;
    char c;
    while (recv(s, &c, 1, 0) == 1)
        heard += c;
    close(s);
    EXPECT_EQ(heard, "");
    EXPECT_EQ(client.wait_exit(), 1);
    EXPECT_EQ(ConsoleClient::read_until(client.from_stdout, "never"), "");
    // Only the first of the two fallback messages: for a remote server there is no switch to text
    // mode, unlike for a local game.
    EXPECT_EQ(ConsoleClient::read_until(client.from_stderr, "never"), "proxy: Failed to start DhExt\n");
}
