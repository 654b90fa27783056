/* Connecting without freezing: a peer that never completes the TCP connect
 * (a listener whose backlog is full), never says a word after accepting,
 * takes a TLS ClientHello and never answers it, or completes the TLS
 * handshake and never announces itself keeps the windows alive,
 * gives in to Cancel at once without an error, and is given up after the
 * handshake's limit with the usual message; a server that refuses the
 * acknowledgement is shown and the chooser comes back. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "dhxdr.h"
#include "shell.h"
#include "support.h"
#include "platform.h"
#include "platform_tls.h"
#include "prxyclnt.h"
#include "shell_support.h"
#include "test_cert.h"

using namespace shell_test;
using Clock = std::chrono::steady_clock;

namespace {

// Loopback peers stall at a chosen stage while GTK_choose_connection runs, and a DialogScript
// answers each dialog as it comes up and records what it saw. SilentPeer needs no thread, since
// the kernel alone does its part, while StallingTls runs one to take the client's first bytes or
// finish the handshake. Timers on the same main loop count turns and press Cancel on the waiting
// notice, so they work only while the attempt keeps that loop running. Each script ends by
// dismissing the chooser, so the call returns -1 and the tests judge by the order of dialogs, the
// elapsed time and the turns counted.
int loopback_listener(int backlog, std::string *address)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(listen(s, backlog), 0);
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&a), &len), 0);
    *address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    return s;
}

int start_connect(const std::string &address)
{
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(std::stoi(address.substr(address.rfind(':') + 1))));
    connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return c;
}

/* A peer on loopback that never answers: either its accept queue is full,
 * so a connect hangs, or it accepts (the kernel does) and stays silent. */
struct SilentPeer {
    int listener = -1;
    // Connections that take up the accept queue. They must stay open as long as the peer is used,
    // since they are what keeps a further connect waiting.
    std::vector<int> fillers;
    std::string address;
    bool hanging_connect;

    explicit SilentPeer(bool full_backlog) : hanging_connect(full_backlog)
    {
        // Nothing here calls accept. With a backlog of 8 the kernel completes the client's connect
        // by itself and the client then waits for words that do not come. With 0 the queue is so
        // short that the four fillers are more than it takes.
        listener = loopback_listener(full_backlog ? 0 : 8, &address);
        if (!full_backlog)
            return;
        for (int i = 0; i < 4; i++)
            fillers.push_back(start_connect(address));
        // The fillers connect in the background, so they get a moment to occupy the queue before a
        // probe or the client arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    /* True when a connect to the peer really does not complete. */
    bool connect_hangs() const
    {
        int probe = start_connect(address);
        pollfd p{probe, POLLOUT, 0};
        // poll returns 0 only when the 300 ms pass without an event. A connect that completed or
        // was refused would report one, so both count as not hanging.
        bool hangs = poll(&p, 1, 300) == 0;
        close(probe);
        return hangs;
    }
    ~SilentPeer()
    {
        for (int fd : fillers)
            close(fd);
        close(listener);
    }
};

// Starts each test without profiles, connections or a handshake limit from the environment, and
// holds the helpers for the dialogs. The helpers are static so that timer callbacks, which capture
// nothing, can call them.
class ConnectWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_profiles();
        reset_connections();
        unsetenv("GTKDELVER_HANDSHAKE_TIMEOUT");
    }
    void TearDown() override
    {
        unsetenv("GTKDELVER_HANDSHAKE_TIMEOUT");
        drain();
        if (treeview) {
            g_object_unref(treeview);
            treeview = nullptr;
        }
    }
    // Finds the notice by its widget name, so wording and title may change freely. Hidden windows
    // are passed over, and null means that no notice is up. The list is freed here but the windows
    // in it are not owned, so the result must not be unreferenced.
    static GtkWidget *notice()
    {
        GtkWidget *found = nullptr;
        GList *all = gtk_window_list_toplevels();
        for (GList *l = all; l; l = l->next)
            if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
                !std::strcmp(gtk_widget_get_name(GTK_WIDGET(l->data)), "ConnectingNotice"))
                found = GTK_WIDGET(l->data);
        g_list_free(all);
        return found;
    }
    static void select_first()
    {
        // The path has the single index 0, the first row; -1 ends the argument list.
        GtkTreePath *p = gtk_tree_path_new_from_indices(0, -1);
        gtk_tree_selection_select_path(gtk_tree_view_get_selection(treeview), p);
        gtk_tree_path_free(p);
    }
};

/* Counts main-loop turns while an attempt runs: the windows stay alive. */
struct Ticker {
    int ticks = 0;
    guint id;
    Ticker()
    {
        // The unary plus turns the lambda into the plain function pointer GLib takes, so it can
        // capture nothing and gets the object through its argument. Returning TRUE keeps the timer
        // going.
        id = g_timeout_add(
            50,
            +[](gpointer p) {
                static_cast<Ticker *>(p)->ticks++;
                return gboolean(TRUE);
            },
            this);
    }
    // The timer holds a bare pointer to this object, so it has to be removed before the object
    // goes.
    ~Ticker() { g_source_remove(id); }
};

struct Phase {
    const char *what;
    bool full_backlog;
    const char *message; /* shown when the limit passes */
};

/* A TLS "server" that takes the client's ClientHello and then says nothing
 * until the client hangs up; with a certificate, it completes the TLS
 * handshake first and then says nothing. held: it holds the client in its
 * silence. */
struct StallingTls {
    int listener = -1;
    std::string address;
    // Written by the server thread and read by the timer on the main loop while both run, hence
    // atomic.
    std::atomic<bool> held{false}, hung_up{false};
    std::thread thread;

    // The thread starts last, once the listener and the address exist. The certificate is used by
    // reference from the thread, so it has to outlive the thread; null chooses the stall in the
    // middle of the TLS handshake.
    explicit StallingTls(const TestCert *cert)
    {
        listener = loopback_listener(1, &address);
        thread = std::thread([this, cert] {
            pollfd l{listener, POLLIN, 0};
            // The wait is bounded so that a client that does not come cannot block the join for
            // good. In that case both flags stay false and the test's checks on them report it.
            if (poll(&l, 1, 30000) <= 0)
                return;
            int s = accept(listener, nullptr, nullptr);
            char buf[4096];
            held = cert ? handshake(s, *cert) : client_hello(s, buf, sizeof buf);
            pollfd p{s, POLLIN, 0};
            // Whatever the client sends is read and dropped. The loop ends when recv reports a
            // hang-up or an error, or after 30 seconds without data.
            while (poll(&p, 1, 30000) > 0 && recv(s, buf, sizeof buf, 0) > 0) {
            }
            hung_up = true;
            close(s);
        });
    }
    ~StallingTls()
    {
        // The thread uses the listener, so it is joined before the listener is closed. A test that
        // has already joined it leaves nothing to do here.
        if (thread.joinable())
            thread.join();
        close(listener);
    }
    static bool client_hello(int s, char *buf, size_t size)
    {
        constexpr char kTlsHandshakeRecord = 0x16;
        // The first byte of a TLS record gives its type, so one read is enough to tell that the
        // client has started its handshake, even when the rest arrives later.
        return recv(s, buf, size, 0) > 0 && buf[0] == kTlsHandshakeRecord;
    }
    static bool handshake(int s, const TestCert &cert)
    {
        int error = 0;
        plat_tls_server *creds = plat_tls_server_load(cert.cert.c_str(), cert.key.c_str(), &error);
        // A certificate that fails to load leaves both pointers null and the result false, so held
        // stays false and the test fails on that, not on a missing dialog.
        plat_tls *tls = creds ? plat_tls_accept(creds, s, 10000, &error) : nullptr;
        plat_tls_free(tls);
        plat_tls_server_free(creds);
        return tls != nullptr;
    }
};

// The 1.5 seconds in the second message is the limit that the test of the stalled attempt sets in
// the environment, so the two have to change together.
const Phase phases[] = {
    {"the TCP connect", true, "Failed to connect to remote machine: Connection timed out"},
    {"the announcement", false, "ゲームサーバが1.5秒以内に応答しませんでした．"},
};

} // namespace

TEST_F(ConnectWait, CancelEndsTheAttemptAtOnceWithoutAnError)
{
    for (const Phase &phase : phases) {
        SCOPED_TRACE(phase.what);
        SilentPeer peer(phase.full_backlog);
        if (phase.full_backlog && !peer.connect_hangs())
            GTEST_SKIP() << "this kernel completes connects to a full backlog";
        reset_connections();
        GTK_connection_add("silent", "tcp", peer.address.c_str(), 0);
        GtkWidget *dialog = GTK_connections_dialog_new();
        Clock::time_point cancelled{};
        bool notice_seen = false;
        // Stays at -1 if the chooser does not come back, which the lower bound further down then
        // catches.
        long back_after_ms = -1;
        Ticker ticker;
        // The timer callback can capture nothing, so the addresses of the two results travel to it
        // in this struct. It lives on the stack of the loop body and so outlasts the attempt.
        struct Press {
            Clock::time_point *at;
            bool *seen;
        } press{&cancelled, &notice_seen};
        DialogScript script(
            {[&](GtkDialog *) {
                 select_first();
                 // The timer is set before OK is answered, because the attempt starts only after
                 // this answer returns. It then fires inside the attempt's own main loop, some 400
                 // ms in, when the notice should be up.
                 g_timeout_add(
                     400,
                     +[](gpointer p) {
                         auto *pr = static_cast<Press *>(p);
                         GtkWidget *n = notice();
                         *pr->seen = n != nullptr;
                         *pr->at = Clock::now();
                         if (n)
                             gtk_dialog_response(GTK_DIALOG(n), GTK_RESPONSE_CANCEL);
                         // Runs once: FALSE removes the timer, so there is no source left to clean
                         // up.
                         return gboolean(FALSE);
                     },
                     &press);
                 return gint(GTK_RESPONSE_OK);
             },
             [&](GtkDialog *) {
                 back_after_ms = long(
                     std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled).count());
                 return gint(GTK_RESPONSE_DELETE_EVENT);
             }});
        int argc = 1;
        char arg0[] = "gtkdelver";
        char *argv[] = {arg0, nullptr};
        EXPECT_EQ(GTK_choose_connection(dialog, &argc, argv), -1);
        EXPECT_TRUE(notice_seen);
        EXPECT_EQ(script.seen, (std::vector<std::string>{"Connections", "Connections"}))
            << "no error dialog after Cancel";
        EXPECT_EQ(script.unexpected, 0);
        EXPECT_GE(back_after_ms, 0);
        EXPECT_LT(back_after_ms, 1000) << "the chooser came back " << back_after_ms << " ms after Cancel";
        // The 400 ms before Cancel leave room for about eight ticks of 50 ms. Asking for more than
        // four allows for a slow machine and still fails when the loop is blocked.
        EXPECT_GT(ticker.ticks, 4) << "the main loop ran while the attempt waited";
        EXPECT_EQ(notice(), nullptr);
    }
}

TEST_F(ConnectWait, AStalledAttemptIsGivenUpAfterTheLimitWithItsMessage)
{
    // Set before any attempt starts, and unset again by TearDown so that the limit does not reach
    // other tests.
    setenv("GTKDELVER_HANDSHAKE_TIMEOUT", "1.5", 1);
    for (const Phase &phase : phases) {
        SCOPED_TRACE(phase.what);
        SilentPeer peer(phase.full_backlog);
        if (phase.full_backlog && !peer.connect_hangs())
            GTEST_SKIP() << "this kernel completes connects to a full backlog";
        reset_connections();
        GTK_connection_add("silent", "tcp", peer.address.c_str(), 0);
        GtkWidget *dialog = GTK_connections_dialog_new();
        Ticker ticker;
        Clock::time_point started{};
        long failed_after_ms = -1;
        DialogScript script(
            {[&](GtkDialog *) {
                 select_first();
                 // The clock starts in the chooser's answer, just before the attempt, and is read
                 // when the error dialog asks for its answer.
                 started = Clock::now();
                 return gint(GTK_RESPONSE_OK);
             },
             [&](GtkDialog *) {
                 failed_after_ms = long(
                     std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
                 return gint(GTK_RESPONSE_CLOSE);
             },
             respond(GTK_RESPONSE_DELETE_EVENT)});
        int argc = 1;
        char arg0[] = "gtkdelver";
        char *argv[] = {arg0, nullptr};
        EXPECT_EQ(GTK_choose_connection(dialog, &argc, argv), -1);
        EXPECT_EQ(script.seen, (std::vector<std::string>{"Connections", phase.message, "Connections"}));
        // The lower bound lies 100 ms under the limit of 1500 ms to allow for rounding in the
        // timers. The upper one is wide for loaded machines and only shows that the wait does end.
        EXPECT_GE(failed_after_ms, 1400);
        EXPECT_LT(failed_after_ms, 10000);
        EXPECT_GT(ticker.ticks, 10) << "the main loop ran while the attempt waited";
    }
}

TEST_F(ConnectWait, ARefusalAfterTheAcknowledgementIsShownAndTheChooserComesBack)
{
    std::string address;
    int listener = loopback_listener(1, &address);
    std::string heard;
    std::thread server([&] {
        int s = accept(listener, nullptr, nullptr);
        const char hello[] = "DhExt game \"Umbra\" standard \"1.0\" version \"0.1\" protocols \"1,2\" "
                             "authmethods \"1\"\n";
        // The array's closing zero byte is not part of the line, hence the size less one.
        // MSG_NOSIGNAL turns a client that has already gone into an error return, where a SIGPIPE
        // would end the test program.
        send(s, hello, sizeof hello - 1, MSG_NOSIGNAL);
        char c;
        // Reading one byte at a time stops exactly at the end of the acknowledgement. The newline
        // itself is not stored, so one found in heard later on must come from something sent
        // afterwards.
        while (recv(s, &c, 1, 0) == 1 && c != '\n')
            heard += c;
        const char no[] = "Error mesg \"Authentication failed\"\n";
        send(s, no, sizeof no - 1, MSG_NOSIGNAL);
        /* Whatever else the client sends is drained until it hangs up. */
        while (recv(s, &c, 1, 0) == 1)
            heard += c;
        // Closed only once the client's input is used up: closing with unread data can make TCP
        // send a reset, which could cost the client the error line it has yet to read.
        close(s);
    });
    GTK_connection_add("guarded", "tcp", address.c_str(), 0);
    GtkWidget *dialog = GTK_connections_dialog_new();
    // Four answers in the order the dialogs come: the chooser, the request for user and password,
    // the refusal, and the chooser again, which is dismissed to end the call.
    DialogScript script({[&](GtkDialog *) {
                             select_first();
                             return gint(GTK_RESPONSE_OK);
                         },
                         [](GtkDialog *d) {
                             auto *user = GTK_ENTRY(g_object_get_data(G_OBJECT(d), "AuthUser"));
                             auto *password = GTK_ENTRY(g_object_get_data(G_OBJECT(d), "AuthPassword"));
                             gtk_entry_set_text(user, "hero");
                             gtk_entry_set_text(password, "wrong");
                             return gint(GTK_RESPONSE_OK);
                         },
                         respond(GTK_RESPONSE_CLOSE), respond(GTK_RESPONSE_DELETE_EVENT)});
    int argc = 1;
    char arg0[] = "gtkdelver";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(GTK_choose_connection(dialog, &argc, argv), -1);
    // The join comes before heard is looked at, since the server thread fills that string without
    // a lock.
    server.join();
    close(listener);
    EXPECT_EQ(script.seen,
              (std::vector<std::string>{"Connections", "Authentication",
                                        "認証に失敗しました．ゲームサーバが接続を拒否しました．\n\n"
                                        "Authentication failed",
                                        "Connections"}));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The server offered protocols "1,2" and the client is expected to pick 2.
    EXPECT_EQ(heard.rfind("Ack windowtype \"gtk\" protocol \"2\"", 0), 0u) << heard;
    EXPECT_EQ(heard.find('\n'), std::string::npos) << "nothing follows the acknowledgement: " << heard;
}

TEST_F(ConnectWait, AStalledTlsHandshakeKeepsTheLoopRunningAndEndsOnCancelOrAtTheLimit)
{
    TestCert cert;
    ASSERT_TRUE(cert.made) << "certtool made no certificate";
    struct Case {
        const char *what;
        bool tls_done;     /* the server stalls after the TLS handshake, before its announcement */
        const char *limit; /* GTKDELVER_HANDSHAKE_TIMEOUT, or null */
        bool cancel;
        const char *message; /* "" for none */
    } cases[] = {
        {"the TLS handshake, Cancel", false, nullptr, true, ""},
        {"the TLS handshake, the limit", false, "1.5", false, "から時間内に応答がありませんでした"},
        {"the announcement over TLS, Cancel", true, nullptr, true, ""},
        {"the announcement over TLS, the limit", true, "1.5", false,
         "ゲームサーバが1.5秒以内に応答しませんでした．"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.limit)
            setenv("GTKDELVER_HANDSHAKE_TIMEOUT", c.limit, 1);
        else
            unsetenv("GTKDELVER_HANDSHAKE_TIMEOUT");
        // The third case accepts the certificate. Starting each case without remembered hosts
        // makes the question come up again in the fourth, where the list of answers and the
        // removal from seen both count on it.
        plat_key_delete(PROXY_CLNT_KNOWN_HOSTS_KEY);
        StallingTls peer(c.tls_done ? &cert : nullptr);
        reset_connections();
        GTK_connection_add("stalling", "tls", peer.address.c_str(), 0);
        GtkWidget *dialog = GTK_connections_dialog_new();
        /* Turns of the main loop while the server holds the client in its
         * silence; with Cancel, the notice is answered on the third. */
        struct During {
            StallingTls *peer;
            bool cancel;
            int turns = 0;
            bool notice_seen = false;
            guint id = 0;
        } during{&peer, c.cancel};
        std::string message;
        std::vector<DialogScript::Answer> answers = {[&](GtkDialog *) {
            select_first();
            during.id = g_timeout_add(
                100,
                +[](gpointer p) {
                    auto *d = static_cast<During *>(p);
                    // Turns count only while the server holds the client in silence. Time spent
                    // before the handshake got that far, in the certificate question for instance,
                    // proves nothing about the wait under test.
                    if (!d->peer->held || d->peer->hung_up)
                        return gboolean(TRUE);
                    d->turns++;
                    // In the cases that run into the limit the timer only counts, until it is
                    // removed after the call. With Cancel, turns one and two pass and the third,
                    // about 300 ms into the silence, presses the button.
                    if (!d->cancel || d->turns < 3)
                        return gboolean(TRUE);
                    GtkWidget *n = notice();
                    d->notice_seen = n != nullptr;
                    if (n)
                        gtk_dialog_response(GTK_DIALOG(n), GTK_RESPONSE_CANCEL);
                    // Returning FALSE destroys the source, so the id is cleared to keep the code
                    // after the call from removing it a second time.
                    d->id = 0;
                    return gboolean(FALSE);
                },
                &during);
            return gint(GTK_RESPONSE_OK);
        }};
        /* Our certificate is not known here: trusted when asked. */
        if (c.tls_done)
            answers.push_back(respond(GTK_RESPONSE_ACCEPT));
        // Answers the first dialog after the attempt has ended. With Cancel that is the chooser,
        // dismissed here, and the last answer stays unused. At the limit it is the error message,
        // which is closed, and the last answer dismisses the chooser.
        answers.push_back([&](GtkDialog *d) {
            message = message_text(d);
            return gint(c.cancel ? GTK_RESPONSE_DELETE_EVENT : GTK_RESPONSE_CLOSE);
        });
        answers.push_back(respond(GTK_RESPONSE_DELETE_EVENT));
        DialogScript script(answers);
        int argc = 1;
        char arg0[] = "gtkdelver";
        char *argv[] = {arg0, nullptr};
        EXPECT_EQ(GTK_choose_connection(dialog, &argc, argv), -1);
        if (during.id)
            g_source_remove(during.id);
        // The thread ends once the client is gone, so after the join both flags have their final
        // values.
        peer.thread.join();
        EXPECT_TRUE(peer.held) << "the server never held the client";
        EXPECT_TRUE(peer.hung_up) << "the attempt did not end";
        // At the limit, 1.5 seconds hold about fifteen turns of 100 ms, of which five are enough.
        // With Cancel the timer stops itself at three, so no more can be asked.
        EXPECT_GE(during.turns, c.cancel ? 3 : 5) << "the main loop stood still while the handshake waited";
        std::vector<std::string> seen = script.seen;
        if (c.tls_done && seen.size() > 1) {
            EXPECT_NE(seen[1].find("の証明書を確認できませんでした"), std::string::npos) << seen[1];
            // With the certificate question taken out, the list has the same shape whether or not
            // the TLS handshake was completed, and the checks below serve both.
            seen.erase(seen.begin() + 1);
        }
        if (c.cancel) {
            EXPECT_TRUE(during.notice_seen);
            EXPECT_EQ(seen, (std::vector<std::string>{"Connections", "Connections"}))
                << "no error dialog after Cancel";
        } else {
            ASSERT_EQ(seen.size(), 3u);
            // Only a part is compared, since one of the expected texts is just the end of a
            // sentence.
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(seen.back(), "Connections");
        }
        EXPECT_EQ(script.unexpected, 0);
        EXPECT_EQ(notice(), nullptr);
    }
}
