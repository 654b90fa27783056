/* jumbra's side of a handshake whose acknowledgement comes in pieces:
 * over pipes, loopback TCP and TLS (a record per piece), a real game
 * process is served by serve_game (serve_tls_game) and the test plays a
 * client that cuts its Ack. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform_tls.h"
#include "session.h"
#include "test_cert.h"
#include "tls_session.h"

namespace {

enum class Wire { Pipe, Tcp, Tls };

const char *wire_name(Wire w)
{
    return w == Wire::Pipe ? "pipe" : w == Wire::Tcp ? "tcp" : "tls";
}

/* The server's certificate for the TLS wire, made once. */
const TestCert &test_cert()
{
    static TestCert made;
    return made;
}

/* The descriptors of one connection: the game reads server_in and writes
 * server_out; the test writes client_out and reads client_in. */
struct Link {
    int server_in = -1, server_out = -1, client_out = -1, client_in = -1;
};

bool open_link(Wire w, Link &l)
{
    if (w == Wire::Pipe) {
        int to_server[2], to_client[2];
        if (pipe(to_server) != 0 || pipe(to_client) != 0)
            return false;
        l = {to_server[0], to_client[1], to_server[1], to_client[0]};
        return true;
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    int client = socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return false;
    int server = accept(listener, nullptr, nullptr);
    close(listener);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); /* each piece its own segment */
    l = {server, dup(server), client, dup(client)};
    return server >= 0;
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

/* The test's side: the descriptors, and a TLS session on the TLS wire. */
struct Client {
    int in = -1, out = -1;
    plat_tls *tls = nullptr;

    /* A TLS session's waits: 10 s of silence at most. */
    static int patient(int fd, short events, int timeout_ms)
    {
        pollfd p{fd, events, 0};
        return poll(&p, 1, timeout_ms < 0 || timeout_ms > 10000 ? 10000 : timeout_ms) > 0 ? 1 : 0;
    }
    /* Bytes read (up to len), 0 at the end, -1 after 10 s of silence or an error. */
    int read_some(char *buf, unsigned len)
    {
        if (tls)
            return plat_tls_read(tls, buf, len);
        pollfd p{in, POLLIN, 0};
        return poll(&p, 1, 10000) == 1 ? int(read(in, buf, len)) : -1;
    }
    bool write_all(const std::string &piece)
    {
        const ssize_t n = tls ? plat_tls_write(tls, const_cast<char *>(piece.data()), unsigned(piece.size()))
                              : write(out, piece.data(), piece.size());
        return n == ssize_t(piece.size());
    }
    /* Reads until a line feed, the end, or 10 s of silence. */
    std::string read_until_lf()
    {
        std::string got;
        char c;
        while (read_some(&c, 1) == 1) {
            got += c;
            if (c == '\n')
                break;
        }
        return got;
    }
};

/* The first bytes jumbra sends after the acknowledgement; empty when it hung up. */
std::string answer_to_ack(Wire w, const std::vector<std::string> &pieces)
{
    Link l;
    EXPECT_TRUE(open_link(w, l));
    jumbra::ServerConfig cfg;
    cfg.handshake_timeout = 20; /* a broken reader fails the test instead of hanging it */
    if (w == Wire::Tls) {
        EXPECT_TRUE(test_cert().made) << "certtool made no certificate";
        cfg.tls_cert = test_cert().cert;
        cfg.tls_key = test_cert().key;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(l.client_in);
        close(l.client_out);
        if (w != Wire::Tls)
            _exit(jumbra::serve_game(l.server_in, l.server_out, cfg));
        _exit(jumbra::tls_load(cfg) ? jumbra::serve_tls_game(l.server_in, cfg) : 1);
    }
    close_fd(l.server_out);
    Client client{l.client_in, l.client_out};
    if (w == Wire::Tls) {
        int error = 0;
        client.tls = plat_tls_client(l.client_out, "localhost", 10000, Client::patient, &error);
        EXPECT_NE(client.tls, nullptr) << plat_tls_error_text(error);
    }
    std::string hello = client.read_until_lf();
    EXPECT_EQ(hello.rfind("DhExt ", 0), 0u) << hello;
    bool gone = false;
    for (size_t i = 0; i < pieces.size(); i++) {
        /* The next piece only once the game has taken this one (or has gone). */
        int unread = 1;
        while (i > 0 && !gone && ioctl(l.server_in, FIONREAD, &unread) == 0 && unread > 0) {
            gone = waitpid(pid, nullptr, WNOHANG) == pid;
            usleep(1000);
        }
        EXPECT_TRUE(client.write_all(pieces[i]));
    }
    close_fd(l.server_in); /* from here only the game holds its end */
    std::string answer;
    char buf[64];
    for (int n; answer.size() < 5 && (n = client.read_some(buf, sizeof buf)) > 0;)
        answer.append(buf, size_t(n));
    if (client.tls)
        plat_tls_free(client.tls);
    close_fd(l.client_out);
    close_fd(l.client_in);
    if (!gone) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return answer;
}

const std::string kAck = "Ack protocol \"2\" windowtype \"gtk\"\n";

} // namespace

const Wire all_wires[] = {Wire::Pipe, Wire::Tcp, Wire::Tls};

TEST(JumbraAckInPieces, AnAcknowledgementCutAtAnyByteStartsTheGame)
{
    for (Wire w : all_wires)
        for (size_t cut = 1; cut < kAck.size(); cut++) {
            SCOPED_TRACE(std::string(wire_name(w)) + ", cut at " + std::to_string(cut));
            std::string answer = answer_to_ack(w, {kAck.substr(0, cut), kAck.substr(cut)});
            ASSERT_GE(answer.size(), 4u) << "jumbra hung up";
            EXPECT_NE(answer.rfind("Error", 0), 0u) << answer;
        }
}

TEST(JumbraAckInPieces, AnAcknowledgementOfOneByteTransfersStartsTheGame)
{
    std::vector<std::string> bytes;
    for (char c : kAck)
        bytes.emplace_back(1, c);
    for (Wire w : all_wires) {
        SCOPED_TRACE(wire_name(w));
        std::string answer = answer_to_ack(w, bytes);
        ASSERT_GE(answer.size(), 4u) << "jumbra hung up";
        EXPECT_NE(answer.rfind("Error", 0), 0u) << answer;
    }
}
