/* jumbra over TCP on the loopback: one game per connection, credentials
 * checked, a peer that vanishes or talks nonsense ends only its own game. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "scripted_client.h"

namespace {

/* A running `jumbra --listen 127.0.0.1:0`, with the port it chose. */
struct Listener {
    pid_t pid = -1;
    int port = 0;
    int err = -1;
    std::string home;
    explicit Listener(std::vector<std::string> extra)
    {
        int fds[2];
        if (pipe(fds))
            return;
        char tmpl[] = "/tmp/jumbra-home-XXXXXX";
        home = mkdtemp(tmpl) ? tmpl : "";
        pid = fork();
        if (pid == 0) {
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
            _exit(127);
        }
        close(fds[1]);
        err = fds[0];
        std::string got;
        char c;
        while (got.find(")\n") == std::string::npos && read(err, &c, 1) == 1)
            got += c;
        size_t p = got.find("(port ");
        if (p != std::string::npos)
            port = std::atoi(got.c_str() + p + 6);
    }
    ~Listener()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (err >= 0)
            close(err);
        if (!home.empty())
            scripted::detail::remove_home(home);
    }
    bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    /* what the server wrote to standard error since the start line */
    std::string errors(int wait_ms = 300)
    {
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

int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string user, password;
int answer_login(unsigned long methods)
{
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
    int fds[2];
    scripted::Result r;
    if (pipe(fds))
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<std::string> log;
        scripted::detail::S = &script;
        scripted::detail::L = &log;
        user = u;
        password = p;
        alarm(60);
        int fd = connect_to(port);
        proxy_clnt_set_errhandler([](const char *text) { scripted::detail::L->push_back(std::string("error ") + text); });
        proxy_clnt_set_authhandler(answer_login);
        proxy_svc_set_ext_procs(nullptr, &scripted::detail::procs);
        void *h = reinterpret_cast<void *>(intptr_t(fd));
        if (fd >= 0 && win_proxy_clnt_init(client_read_skt, h, client_write_skt, h)) {
            log.push_back("handshake ok");
            log.push_back(std::string("authmethods ") + (win_proxy_clnt_gettag("authmethods") ?: "none"));
            while (!scripted::detail::exited && win_proxy_clnt_iteration() >= 0) {
            }
        }
        std::string all;
        for (auto &l : log)
            all += l + "\n";
        if (write(fds[1], all.data(), all.size()) < 0)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::string all;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        all.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    for (size_t pos = 0; pos < all.size();) {
        size_t nl = all.find('\n', pos);
        r.log.push_back(all.substr(pos, nl - pos));
        pos = nl == std::string::npos ? all.size() : nl + 1;
    }
    r.handshake = r.has("handshake ok");
    r.exited = r.has("exit_dhwindows");
    return r;
}

}  // namespace

TEST(Listen, OneGamePerConnectionAndCredentialsChecked)
{
    Listener srv({"--auth", "hero:s3cret", "--seed", "3"});
    ASSERT_GT(srv.port, 0);
    scripted::Script s;
    s.keys = {'l', 's'};
    scripted::Result good = play_tcp(srv.port, s, "hero", "s3cret");
    ASSERT_TRUE(good.handshake) << good.all();
    EXPECT_TRUE(good.has("authmethods 1"));
    EXPECT_TRUE(good.exited);
    EXPECT_TRUE(good.has("putstr 1 0 Hello Tester, welcome to Umbra!"));

    scripted::Result bad = play_tcp(srv.port, s, "hero", "guess");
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
    int fd = connect_to(srv.port);
    ASSERT_GE(fd, 0);
    char buf[512];
    ASSERT_GT(read(fd, buf, sizeof buf), 0);
    const char ack[] = "Ack windowtype \"raw\" protocol \"2\"\n";
    ASSERT_EQ(write(fd, ack, sizeof ack - 1), ssize_t(sizeof ack - 1));
    ASSERT_GT(read(fd, buf, sizeof buf), 0);
    close(fd);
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
    int fd = connect_to(srv.port);
    char buf[512];
    ASSERT_GT(read(fd, buf, sizeof buf), 0);
    const char ack[] = "Ack windowtype \"raw\" protocol \"2\"\n";
    ASSERT_EQ(write(fd, ack, sizeof ack - 1), ssize_t(sizeof ack - 1));
    ASSERT_GT(read(fd, buf, sizeof buf), 0);   /* the first call: init */
    /* A reply to serial 1 announcing one word, which claims 1000 mask words. */
    const unsigned char reply[] = {0x00, 0x01, 0x80, 0x01, 0x00, 0x00, 0x03, 0xE8};
    ASSERT_EQ(write(fd, reply, sizeof reply), ssize_t(sizeof reply));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_LE(read(fd, buf, sizeof buf), 0) << "the server hangs up";
    close(fd);
    std::string err = srv.errors();
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(srv.alive());
}
