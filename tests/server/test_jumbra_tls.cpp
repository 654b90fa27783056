/* jumbra over TLS and IPv6 on the loopback, played by the real client
 * library: a whole game through a relay that records every byte on the
 * wire (none of it readable), the wrong kind of client on either side
 * dropped within seconds, refusals (full, locked out) inside TLS, and
 * listen addresses in brackets. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform_tls.h"
#include "command_output.h"
#include "scripted_client.h"

namespace {

/* A scratch directory with a self-signed certificate for 127.0.0.1 and a
 * client configuration directory. */
struct Scratch {
    // The constructor creates dir with both certificate files inside it. The client configuration
    // goes to dir + "/config", a path the tests build themselves.
    std::string dir, cert, key;
    Scratch()
    {
        char tmpl[] = "/tmp/jumbra-tls-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        cert = dir + "/server.crt";
        key = dir + "/server.key";
        if (FILE *f = std::fopen((dir + "/tmpl").c_str(), "w")) {
            std::fputs("cn = \"localhost\"\nip_address = \"127.0.0.1\"\nexpiration_days = 2\n"
                       "tls_www_server\nsigning_key\n",
                       f);
            std::fclose(f);
        }
        // The key has to exist before the next command, which loads it to sign the certificate
        // with itself. The output of both commands is discarded, so a failure here first shows up
        // when a server is given these paths.
        command_output("certtool --generate-privkey --key-type=ecdsa --outfile " + key + " 2>/dev/null");
        command_output("certtool --generate-self-signed --load-privkey " + key + " --template " + dir +
                       "/tmpl --outfile " + cert + " >/dev/null 2>&1");
    }
    ~Scratch() { command_output("rm -rf " + dir); }
};

/* A running `jumbra --listen ADDRESS` with the port it reported. */
struct Server {
    pid_t pid = -1;
    // port stays 0 when the start line names no port, and the tests take that as "not listening".
    // err is the read end of the pipe that the server has as its stderr.
    int port = 0, err = -1;
    std::string start_line, home;
    // Forks the server with its stderr on a pipe and blocks until it has written one whole line or
    // closed the pipe. When the constructor returns, the server has therefore either reported its
    // port or given up. The options in extra follow the fixed ones.
    Server(const std::string &address, std::vector<std::string> extra)
    {
        int fds[2];
        if (pipe(fds))
            return;
        char home_tmpl[] = "/tmp/jumbra-tls-home-XXXXXX";
        if (mkdtemp(home_tmpl))
            home = home_tmpl;
        pid = fork();
        if (pid == 0) {
            /* saved games and scores stay out of the user's own */
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            dup2(fds[1], 2);
            close(fds[0]);
            std::vector<std::string> args = {JUMBRA_BINARY, "--listen", address, "--data", JUMBRA_DATA};
            args.insert(args.end(), extra.begin(), extra.end());
            // execv takes plain pointers, so argv points into the strings of args, which must stay
            // alive and unchanged until the call.
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(JUMBRA_BINARY, argv.data());
            // Reached only when execv fails. _exit leaves without running the exit handlers and
            // stream flushes that the child inherited from the test program.
            _exit(127);
        }
        // The parent has to give up its copy of the write end. Otherwise the read loop would never
        // see the end of the stream when a server dies before finishing its line.
        close(fds[1]);
        err = fds[0];
        char c;
        while (start_line.find('\n') == std::string::npos && read(err, &c, 1) == 1)
            start_line += c;
        size_t p = start_line.find("(port ");
        // The six characters of "(port " are skipped and atoi stops at the first non-digit, so
        // "(port 4711)" gives 4711.
        if (p != std::string::npos)
            port = std::atoi(start_line.c_str() + p + 6);
    }
    ~Server()
    {
        // exit_status() sets pid to -1 once it has reaped the server. The check matters then,
        // because kill(-1) would signal every process the user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (err >= 0)
            close(err);
        // Comes after the wait, when the server process itself can no longer write to its home.
        if (!home.empty())
            std::filesystem::remove_all(home);
    }
    // Waits without sending a signal, so it suits only a server that ends by itself; with a
    // running one it would block. Returns the exit code, or -1 when a signal ended the process.
    int exit_status()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Returns a listening IPv4 socket that the caller must close and stores its port, or returns -1
// and leaves *port alone.
int listen_loopback(int *port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), len) < 0 || listen(s, 2) < 0)
        return -1;
    // The address was bound with port 0, which lets the system choose a free one, so the real
    // number has to be asked for afterwards.
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

// Returns a connected socket that the caller must close, or -1. Any family but AF_INET6 is treated
// as IPv4.
int connect_loopback(int family, int port)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET6) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        a6->sin6_port = htons(uint16_t(port));
        len = sizeof *a6;
    } else {
        auto *a4 = reinterpret_cast<sockaddr_in *>(&a);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a4->sin_port = htons(uint16_t(port));
        len = sizeof *a4;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), len) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Binding to ::1 with port 0 shows whether the address exists here without needing anything to
// listen on it.
bool have_ipv6_loopback()
{
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (s >= 0)
        close(s);
    return ok;
}

/* Passes one connection through to the server and keeps what crossed. */
struct Relay {
    int listener = -1, port = 0;
    // Both directions land in this one string, in the order they were read. The relay's thread
    // appends to it, so a test must join the thread before looking at it.
    std::string wire;
    std::thread thread;
    explicit Relay(int server_port)
    {
        // Listening starts before the thread does, so the port is known when the constructor
        // returns and a client may connect before accept is reached.
        listener = listen_loopback(&port);
        // The thread holds a reference to this local. That works because the constructor stays
        // until the flag is set and the thread does not touch it afterwards.
        std::atomic<bool> started{false};
        thread = std::thread([this, server_port, &started] {
            pollfd l{listener, POLLIN, 0};
            started = true;
            // The time limit lets the join in the destructor finish even if no client ever
            // connects.
            if (poll(&l, 1, 30000) <= 0)
                return;
            int a = accept(listener, nullptr, nullptr);
            int b = connect_loopback(AF_INET, server_port);
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            char buf[16384];
            for (bool open = b >= 0; open && poll(p, 2, 60000) > 0;) {
                for (int i = 0; i < 2; i++) {
                    // A hangup or an error is handled like data: the read that follows then
                    // returns 0 or less, and that ends the relay.
                    if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    ssize_t n = read(p[i].fd, buf, sizeof buf);
                    // 1 - i is the other side: what came from the client (0) goes to the server
                    // (1) and the reverse. A short write ends the relay too, so wire holds only
                    // chunks that were passed on whole.
                    if (n <= 0 || write(p[1 - i].fd, buf, size_t(n)) != n) {
                        open = false;
                        break;
                    }
                    wire.append(buf, size_t(n));
                }
            }
            close(a);
            if (b >= 0)
                close(b);
        });
        // The client is forked next: a thread still starting up may hold a
        // lock of the allocator (the sanitizers' has no fork handler), which
        // the child would then wait on for ever.
        while (!started)
            std::this_thread::yield();
    }
    ~Relay()
    {
        // A test may have joined the thread already. The listener is closed only after the join,
        // since the thread polls it and accepts from it.
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
    }
};

// The login handler gets no context argument, so it reads these globals. They must be set before
// play_remote starts the child, which works on its own copy.
std::string user, password;
// Answers with method "1" if bit 2 is among the methods offered; otherwise returns 1 and sets no
// tag.
int answer_login(unsigned long methods)
{
    if (!(methods & 2))
        return 1;
    win_proxy_clnt_settag("authmethod", "1");
    win_proxy_clnt_settag("username", user.c_str());
    win_proxy_clnt_settag("password", password.c_str());
    return 0;
}
// The scratch certificate is signed by itself, so no authority vouches for it. The handler returns
// 1 whatever it is shown.
int accept_certificate(const char *, const char *, unsigned)
{
    return 1;
}

/* A game through proxy_connect in a child process (one session per
 * process), as scripted::play does over pipes; the child sends back its log. */
scripted::Result play_remote(const std::string &scheme, const std::string &address, scripted::Script script,
                             const std::string &config_home)
{
    // The environment and the handlers are set inside the callback, in the child, so one game's
    // settings do not carry over into the test process or the next game.
    return scripted::play_in_child(std::move(script), [&] {
        setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
        proxy_clnt_set_authhandler(answer_login);
        proxy_clnt_set_certhandler(accept_certificate);
        if (proxy_connect(scheme.c_str(), address.c_str(), nullptr, nullptr) == 0) {
            scripted::detail::note("handshake ok");
            scripted::serve_to_the_end();
        }
    });
}

/* A TLS connection of the test's own to jumbra: the session, or null with
 * why it failed. */
struct TlsLink {
    int fd = -1;
    plat_tls *tls = nullptr;
    std::string error;
    // On failure tls stays null and error says at which stage: no connection, or the handshake's
    // own error text. Check tls before calling send(), which hands it on as it is.
    explicit TlsLink(int port)
    {
        fd = connect_loopback(AF_INET, port);
        if (fd < 0) {
            error = "no connection";
            return;
        }
        int code = 0;
        tls = plat_tls_client(fd, "127.0.0.1", 10000, nullptr, &code);
        if (!tls)
            error = plat_tls_error_text(code);
    }
    ~TlsLink()
    {
        // The goodbye travels over fd, so the session is ended and freed before the socket is
        // closed.
        if (tls) {
            plat_tls_bye(tls);
            plat_tls_free(tls);
        }
        if (fd >= 0)
            close(fd);
    }
    /* One line without its line feed; "" at the end of the stream. */
    std::string line()
    {
        std::string got;
        char c;
        // Reading single bytes leaves everything after the line feed for the next call. An empty
        // line also gives "", and a line longer than 4096 bytes comes back in pieces.
        while (tls && got.size() < 4096 && plat_tls_read(tls, &c, 1) == 1 && c != '\n')
            got += c;
        return got;
    }
    // Adds no line feed; the text must bring its own.
    void send(const std::string &text)
    {
        plat_tls_write(tls, const_cast<char *>(text.data()), unsigned(text.size()));
    }
};

} // namespace

TEST(JumbraTls, AWholeGameWithCredentialsCrossesTheWireUnreadable)
{
    Scratch scratch;
    Server srv("127.0.0.1:0", {"--tls-cert", scratch.cert, "--tls-key", scratch.key, "--auth", "hero:s3cr3t",
                               "--seed", "3"});
    ASSERT_GT(srv.port, 0) << srv.start_line;
    EXPECT_NE(srv.start_line.find("over TLS"), std::string::npos) << srv.start_line;
    Relay relay(srv.port);
    ASSERT_GT(relay.port, 0);
    user = "hero";
    password = "s3cr3t";
    scripted::Script s;
    s.keys = {'l', 's'};
    scripted::Result r =
        play_remote("tls", "127.0.0.1:" + std::to_string(relay.port), s, scratch.dir + "/config");
    // The recording is complete, and may be read from this thread, only once the relay has ended.
    relay.thread.join();
    ASSERT_TRUE(r.handshake) << r.all();
    EXPECT_TRUE(r.exited) << r.all();
    EXPECT_TRUE(r.has("putstr 1 0 Hello Tester, welcome to Umbra!")) << r.all();
    // Without a minimum size the search below would also succeed on a recording that is empty or
    // nearly so.
    EXPECT_GT(relay.wire.size(), 1000u);
    for (const char *clear :
         {"s3cr3t", "password", "hero", "DhExt", "Ack", "windowtype", "Umbra", "welcome", "Tester"})
        EXPECT_EQ(relay.wire.find(clear), std::string::npos) << clear << " is readable on the wire";
}

TEST(JumbraTls, TheWrongKindOfClientOnEitherSideFailsWithinSeconds)
{
    Scratch scratch;
    Server secure("127.0.0.1:0", {"--tls-cert", scratch.cert, "--tls-key", scratch.key});
    Server plain("127.0.0.1:0", {});
    ASSERT_GT(secure.port, 0);
    ASSERT_GT(plain.port, 0);
    scripted::Script s;
    // Each scheme is paired with the port of the other kind: a plain client on the TLS server,
    // then a TLS client on the plain one.
    for (auto [scheme, port, said] :
         {std::tuple<const char *, int, const char *>{"tcp", secure.port, "error Failed to start DhExt"},
          {"tls", plain.port, "error TLSの接続を確立できませんでした"}}) {
        SCOPED_TRACE(scheme);
        const auto start = std::chrono::steady_clock::now();
        scripted::Result r =
            play_remote(scheme, "127.0.0.1:" + std::to_string(port), s, scratch.dir + "/config");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_FALSE(r.handshake) << r.all();
        EXPECT_TRUE(r.has(said)) << r.all();
    }
    /* A client that connects and says nothing is let go too. */
    int fd = connect_loopback(AF_INET, secure.port);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 8000), 1);
    char c;
    // 0 is an orderly close and -1 a reset; both count as being let go, while a byte of data would
    // not.
    EXPECT_LE(read(fd, &c, 1), 0);
    close(fd);
}

TEST(JumbraTls, AnUnloadableCertificateStopsTheServerAtOnce)
{
    Scratch scratch;
    // The key is a real one and only the certificate's path leads nowhere, so the certificate is
    // what fails to load.
    Server srv("127.0.0.1:0", {"--tls-cert", scratch.dir + "/none.crt", "--tls-key", scratch.key});
    EXPECT_EQ(srv.port, 0);
    EXPECT_NE(srv.start_line.find("cannot load"), std::string::npos) << srv.start_line;
    EXPECT_EQ(srv.exit_status(), 1);
}

TEST(JumbraListen6, BracketedIPv6AddressesAreListenedOnAndReached)
{
    if (!have_ipv6_loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    Scratch scratch;
    for (const char *address : {"[::1]:0", "[::]:0"}) {
        SCOPED_TRACE(address);
        Server srv(address, {"--seed", "5"});
        ASSERT_GT(srv.port, 0) << srv.start_line;
        scripted::Script s;
        s.keys = {'s'};
        scripted::Result r =
            play_remote("tcp", "[::1]:" + std::to_string(srv.port), s, scratch.dir + "/config");
        EXPECT_TRUE(r.exited) << r.all();
        /* Only IPv6 was asked for on the loopback address. */
        if (std::string(address) == "[::1]:0") {
            // Checked for [::1] only, because a socket on the wildcard [::] may accept IPv4 as
            // well, depending on the system.
            EXPECT_LT(connect_loopback(AF_INET, srv.port), 0);
        }
    }
}

TEST(JumbraTls, ARefusalOnATlsPortComesInsideTls)
{
    Scratch scratch;
    const std::string wrong_login =
        "Ack protocol \"2\" windowtype \"gtk\" authmethod \"1\" username \"hero\" "
        "password \"guess\"\n";
    const std::string plain_ack = "Ack protocol \"2\" windowtype \"gtk\"\n";
    struct Case {
        const char *what;
        std::vector<std::string> options;
        /* Until the refusal: a game held open, or wrong logins. */
        bool hold_a_game;
        std::string ack;
        const char *refusal;
    } cases[] = {
        {"full",
         {"--max-games", "1"},
         true,
         plain_ack,
         "Error mesg \"The server is full (1 games); try again later\""},
        {"locked out",
         {"--auth", "hero:s3cr3t", "--login-delay", "0"},
         false,
         wrong_login,
         "Error mesg \"Too many failed logins from your address; try again later\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = {"--tls-cert", scratch.cert, "--tls-key", scratch.key};
        options.insert(options.end(), c.options.begin(), c.options.end());
        Server srv("127.0.0.1:0", options);
        ASSERT_GT(srv.port, 0) << srv.start_line;
        // Declared outside the attempt loop so that the held game keeps its place throughout, and
        // after srv so that it is closed before the server is stopped.
        std::unique_ptr<TlsLink> held;
        if (c.hold_a_game) {
            held = std::make_unique<TlsLink>(srv.port);
            ASSERT_TRUE(held->tls) << held->error;
            ASSERT_EQ(held->line().rfind("DhExt ", 0), 0u);
            held->send(plain_ack);
        }
        /* The lockout counts a wrong login once its game has ended, so the
         * attempts go on (each one more wrong login) until one is refused,
         * in place of the announcement or of the game after the Ack. */
        std::string refusal;
        for (int attempt = 0; attempt < 12 && refusal.empty(); attempt++) {
            TlsLink link(srv.port);
            ASSERT_TRUE(link.tls) << "attempt " << attempt << ": " << link.error;
            std::string first = link.line();
            // A greeting starts with "DhExt ", so any other first line is taken as the refusal. If
            // the stream ended instead, refusal stays empty and the comparison at the end fails.
            if (first.rfind("DhExt ", 0) != 0) {
                refusal = first;
                break;
            }
            link.send(c.ack);
            std::string answer = link.line();
            if (c.hold_a_game) {
                refusal = answer;
                break;
            }
            while (!answer.empty()) /* the wrong login's answer, until jumbra hangs up */
                answer = link.line();
        }
        EXPECT_EQ(refusal, c.refusal);
    }
}
