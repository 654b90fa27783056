/* jumbra's listening socket: connections send at once, and a burst of
 * clients is queued instead of left waiting for the SYN to be retried. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "session.h"

namespace {

int connect_nonblocking(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

bool connected_within(int fd, int ms)
{
    pollfd p{fd, POLLOUT, 0};
    int err = -1;
    socklen_t len = sizeof err;
    return poll(&p, 1, ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

} // namespace

TEST(ListenSocket, AcceptedConnectionsHaveNagleOff)
{
    int port = 0;
    int listener = jumbra::listen_on("127.0.0.1:0", port);
    ASSERT_GE(listener, 0);
    int client = connect_nonblocking(port);
    ASSERT_TRUE(connected_within(client, 2000));
    int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn, 0);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(getsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
    for (int fd : {conn, client, listener})
        close(fd);
}

TEST(ListenSocket, ABurstOfClientsIsQueuedBeforeAnyIsAccepted)
{
    int port = 0;
    int listener = jumbra::listen_on("127.0.0.1:0", port);
    ASSERT_GE(listener, 0);
    /* A queue of 8 would leave the later ones unanswered for a second or more. */
    std::vector<int> clients;
    for (int i = 0; i < 40; i++)
        clients.push_back(connect_nonblocking(port));
    int queued = 0;
    for (int fd : clients)
        queued += connected_within(fd, 500);
    EXPECT_EQ(queued, 40);
    for (int fd : clients)
        close(fd);
    close(listener);
}
