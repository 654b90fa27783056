/* jumbra's side of a handshake whose acknowledgement comes in pieces:
 * over pipes and loopback TCP, a real game process is served by
 * serve_game and the test plays a client that cuts its Ack. */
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

#include "session.h"

namespace {

enum class Wire { Pipe, Tcp };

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

/* Reads until a line feed, the end, or 10 s of silence. */
std::string read_until_lf(int fd)
{
    std::string got;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1) {
        got += c;
        if (c == '\n')
            break;
    }
    return got;
}

/* The first bytes jumbra sends after the acknowledgement; empty when it hung up. */
std::string answer_to_ack(Wire w, const std::vector<std::string> &pieces)
{
    Link l;
    EXPECT_TRUE(open_link(w, l));
    jumbra::ServerConfig cfg;
    cfg.handshake_timeout = 20; /* a broken reader fails the test instead of hanging it */
    pid_t pid = fork();
    if (pid == 0) {
        close(l.client_in);
        close(l.client_out);
        _exit(jumbra::serve_game(l.server_in, l.server_out, cfg));
    }
    close_fd(l.server_out);
    std::string hello = read_until_lf(l.client_in);
    EXPECT_EQ(hello.rfind("DhExt ", 0), 0u) << hello;
    bool gone = false;
    for (size_t i = 0; i < pieces.size(); i++) {
        /* The next piece only once the game has taken this one (or has gone). */
        int unread = 1;
        while (i > 0 && !gone && ioctl(l.server_in, FIONREAD, &unread) == 0 && unread > 0) {
            gone = waitpid(pid, nullptr, WNOHANG) == pid;
            usleep(1000);
        }
        EXPECT_EQ(write(l.client_out, pieces[i].data(), pieces[i].size()), ssize_t(pieces[i].size()));
    }
    close_fd(l.server_in); /* from here only the game holds its end */
    std::string answer;
    char buf[64];
    pollfd p{l.client_in, POLLIN, 0};
    while (answer.size() < 5 && poll(&p, 1, 10000) == 1) {
        ssize_t n = read(l.client_in, buf, sizeof buf);
        if (n <= 0)
            break;
        answer.append(buf, size_t(n));
    }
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

TEST(JumbraAckInPieces, AnAcknowledgementCutAtAnyByteStartsTheGame)
{
    for (Wire w : {Wire::Pipe, Wire::Tcp})
        for (size_t cut = 1; cut < kAck.size(); cut++) {
            SCOPED_TRACE(std::string(w == Wire::Pipe ? "pipe" : "tcp") + ", cut at " + std::to_string(cut));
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
    for (Wire w : {Wire::Pipe, Wire::Tcp}) {
        SCOPED_TRACE(w == Wire::Pipe ? "pipe" : "tcp");
        std::string answer = answer_to_ack(w, bytes);
        ASSERT_GE(answer.size(), 4u) << "jumbra hung up";
        EXPECT_NE(answer.rfind("Error", 0), 0u) << answer;
    }
}
