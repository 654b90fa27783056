/* A server that stalls in the middle of a packet during the game: the
 * client's main loop keeps running, no call goes out on the half-read
 * stream, closing the game asks the player at once instead of waiting, and
 * the connection's end is still met by the read. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <string>
#include <thread>

#include "dhxdr.h"
#include "keys.h"
#include "netwait.h"
#include "shell.h"
#include "support.h"
#include "prxyclnt.h"
#include "shell_support.h"

using namespace shell_test;

namespace {

std::vector<int> dhext_errors;

struct Stall {
    int ticks = 0;
    int held_call = -1;
    std::atomic<bool> hang_up{false};
};

} // namespace

TEST(ServerWait, AStallInAPacketKeepsTheWindowsAliveHoldsCallsAndLetsThePlayerQuit)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
    const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    Stall stall;
    std::string heard;
    std::thread server([&] {
        int s = accept(listener, nullptr, nullptr);
        const char hello[] = "DhExt game \"Umbra\" standard \"1.0\" version \"0.1\" protocols \"1\"\n";
        send(s, hello, sizeof hello - 1, MSG_NOSIGNAL);
        char c;
        while (recv(s, &c, 1, 0) == 1 && c != '\n')
            heard += c;
        /* Half a header, then nothing until told. */
        const unsigned char half[] = {0x00, 0x1d};
        send(s, half, sizeof half, MSG_NOSIGNAL);
        while (!stall.hang_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        /* What the client sent meanwhile, if anything. */
        shutdown(s, SHUT_WR);
        while (recv(s, &c, 1, 0) == 1)
            heard += c;
        close(s);
    });

    proxy_clnt_set_errhandler(GTK_proxy_clnt_errhandler);
    dhext_set_errhandler([](int err_class, const char *) { dhext_errors.push_back(err_class); });
    proxy_clnt_waithook old_hook = proxy_clnt_set_waithook(GTK_wait_fd);
    win_proxy_clnt_set_flags(PROXY_CLNT_SYNCHRONOUS, PROXY_CLNT_SYNCHRONOUS);
    ASSERT_EQ(proxy_connect("tcp", address.c_str(), nullptr, nullptr), 0);

    guint ticker = g_timeout_add(
        50,
        +[](gpointer p) {
            static_cast<Stall *>(p)->ticks++;
            return gboolean(TRUE);
        },
        &stall);
    g_timeout_add(
        300,
        +[](gpointer p) {
            auto *st = static_cast<Stall *>(p);
            /* A menu of the main window calling the server now. */
            st->held_call = dhext_rpc(15, 0, 0);
            /* The player closes the main window. */
            GTK_initialized = 1;
            exiting = 1;
            return gboolean(FALSE);
        },
        &stall);
    std::string question;
    DialogScript script({[&](GtkDialog *d) {
        question = message_text(d);
        /* Thought better of it; the server then hangs up. */
        g_timeout_add(
            200,
            +[](gpointer p) {
                static_cast<Stall *>(p)->hang_up = true;
                return gboolean(FALSE);
            },
            &stall);
        return gint(GTK_RESPONSE_NO);
    }});
    /* Before the client waited through the main loop, this read blocked
     * for as long as the server liked. */
    signal(SIGALRM, [](int) { _exit(1); });
    alarm(20);
    const int result = proxy_start_client_services();
    alarm(0);
    GTK_initialized = 0;
    exiting = 0;
    g_source_remove(ticker);
    proxy_disconnect();
    server.join();
    close(listener);
    proxy_clnt_set_waithook(old_hook);

    EXPECT_LT(result, 0) << "the end of the connection ends the service loop";
    EXPECT_EQ(dhext_errors, std::vector<int>{DHEXT_ERR_COMMS});
    EXPECT_EQ(stall.held_call, 0) << "no call goes out while a packet is half read";
    EXPECT_EQ(question, "ゲームサーバの応答を待っています．\n\nゲームを終了しますか？");
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_GT(stall.ticks, 5) << "the main loop ran during the stall";
    EXPECT_EQ(heard, "Ack windowtype \"gtk\" protocol \"1\"") << "nothing but the acknowledgement was sent";
}
