/* Remote logins under a real display: the TLS switch of the remote address
 * dialog, the certificate dialog (and why it says a real certificate is not
 * trusted), the warning before a password goes over plain tcp to another
 * machine (with the resolver stood in for), and the user name a connection
 * keeps in the profile and puts back in the dialog. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <thread>

#include "dhxdr.h"
#include "connect.h"
#include "shell.h"
#include "login.h"
#include "secure.h"
#include "profile.h"
#include "support.h"
#include "platform_tls.h"
#include "prxyclnt.h"
#include "shell_support.h"
#include "test_cert.h"

using namespace shell_test;

namespace {

/* Sends the announcement over a socket pair and keeps the answer line. */
struct AnnouncingServer {
    // fds[0] is the client's end, used by handshake(); fds[1] belongs to the thread, which closes
    // it.
    int fds[2];
    std::string answer;
    std::thread thread;
    AnnouncingServer()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Writing can start before the client reads, as the socket buffer holds the line until
        // then.
        thread = std::thread([this] {
            const std::string hello =
                "DhExt game \"Umbra\" standard \"1.0\" version \"0.1\" protocols \"1\" authmethods \"1\"\n";
            EXPECT_EQ(write(fds[1], hello.data(), hello.size()), ssize_t(hello.size()));
            char c;
            // Reads one byte at a time up to the newline, which is not kept. A client that hangs
            // up ends the loop too.
            while (read(fds[1], &c, 1) == 1 && c != '\n')
                answer += c;
            close(fds[1]);
        });
    }
    // Runs the client side of the login on the calling thread, where the dialogs open, and returns
    // its result: 1 after a login, 0 when the user declined. Call it once per server, since it
    // joins the thread and closes the socket.
    int handshake()
    {
        // The read and write callbacks take a pointer as their handle, so the descriptor number
        // itself is passed in one.
        void *h = reinterpret_cast<void *>(intptr_t(fds[0]));
        int r = win_proxy_clnt_init(client_read_skt, h, client_write_skt, h);
        // answer is written by the thread, so tests may read it after this join.
        thread.join();
        dhext_end();
        close(fds[0]);
        return r;
    }
};

/* A self-signed certificate made from the template lines, and a TLS
 * server on loopback that shows it to one client and then waits for the
 * client to hang up. */
struct CertServer {
    TestCert made;
    std::string address, tls_error;
    int listener = -1;
    std::thread thread;

    // On any failure address stays empty and no thread is started; the test checks for that.
    explicit CertServer(const std::string &tmpl) : made(tmpl)
    {
        if (!made.made)
            return;
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the system picks a free one, which getsockname then
        // reports.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        // The socket is listening by now, so a client can connect before the thread reaches
        // accept.
        thread = std::thread([this] { serve(); });
    }
    // Serves one client on the thread. tls_error stays empty when the handshake succeeds, and
    // otherwise says what went wrong.
    void serve()
    {
        int error = 0;
        plat_tls_server *creds = plat_tls_server_load(made.cert.c_str(), made.key.c_str(), &error);
        pollfd p{listener, POLLIN, 0};
        // The time limit lets the thread end, and the destructor's join return, even if no client
        // ever connects.
        if (!creds || poll(&p, 1, 20000) != 1) {
            tls_error = creds ? "no client" : plat_tls_error_text(error);
            plat_tls_server_free(creds);
            return;
        }
        int s = accept(listener, nullptr, nullptr);
        if (plat_tls *tls = plat_tls_accept(creds, s, 10000, &error)) {
            char c;
            // Whatever the client sends is dropped; the loop just holds the connection open until
            // the client closes it.
            while (plat_tls_read(tls, &c, 1) > 0) {
            }
            plat_tls_free(tls);
        } else {
            tls_error = plat_tls_error_text(error);
        }
        close(s);
        plat_tls_server_free(creds);
    }
    ~CertServer()
    {
        // A test may have joined already to read tls_error, hence the check. The join comes before
        // the listener is closed because serve() still uses it.
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
    }
};

/* Stands in for the resolver: only these names are "on loopback". */
int fake_loopback(const char *host)
{
    return !std::strcmp(host, "127.0.0.1") || !std::strcmp(host, "near.test");
}

// Each test begins with no stored profile and no connection rows, and with the GTK dialogs set to
// handle logins and errors.
class Secure : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_profiles();
        reset_connections();
        GTK_host_is_loopback = fake_loopback;
        proxy_clnt_set_authhandler(GTK_proxy_clnt_authhandler);
        proxy_clnt_set_errhandler(GTK_proxy_clnt_errhandler);
    }
    void TearDown() override
    {
        // The hook is a global function pointer, so the real resolver has to be put back for other
        // tests.
        GTK_host_is_loopback = GTK_resolves_to_loopback;
        // A test that opened the connections dialog leaves a reference in this global. Setting it
        // to null keeps it from being dropped twice.
        if (treeview) {
            g_object_unref(treeview);
            treeview = nullptr;
        }
        drain();
    }
    /* Makes the row called name the connection being attempted. */
    static void attempt(const char *name)
    {
        // A failed ASSERT leaves this helper only; the calling test carries on.
        GtkTreeRowReference *ref = GTK_connection_lookup(name);
        ASSERT_NE(ref, nullptr);
        // GTK_current_connection owns its row reference, so the old one is freed before the new
        // one takes its place.
        if (GTK_current_connection)
            gtk_tree_row_reference_free(GTK_current_connection);
        GTK_current_connection = ref;
    }
    static unsigned long flags_of(const char *name)
    {
        for (const Row &r : connection_rows())
            if (r.name == name)
                return r.flags;
        // All bits set stands for a missing row, which cannot be confused with a row whose flags
        // are 0.
        return ~0UL;
    }
    // Looks for a visible top-level by widget name, not by title. If several match, the last one
    // in the list is returned.
    static GtkWidget *open_window(const char *name)
    {
        GtkWidget *found = nullptr;
        GList *all = gtk_window_list_toplevels();
        for (GList *l = all; l; l = l->next)
            if (!std::strcmp(gtk_widget_get_name(GTK_WIDGET(l->data)), name) &&
                gtk_widget_get_visible(GTK_WIDGET(l->data)))
                found = GTK_WIDGET(l->data);
        g_list_free(all);
        return found;
    }
    static GtkWidget *widget(GtkDialog *d, const char *name)
    {
        // The dialogs keep their named widgets as object data; a name that is not there gives
        // null.
        return GTK_WIDGET(g_object_get_data(G_OBJECT(d), name));
    }
    /* Answers the authentication dialog with user (if not null) and a password. */
    static DialogScript::Answer log_in(const char *user, std::string *seen_user = nullptr,
                                       bool *password_focused = nullptr)
    {
        // The closure copies its arguments, so the two output pointers must stay valid until the
        // dialog has been answered.
        return [=](GtkDialog *d) {
            EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(d)), "Authentication");
            // Read before anything is typed, so the caller sees what the dialog filled in by
            // itself.
            if (seen_user)
                *seen_user = gtk_entry_get_text(GTK_ENTRY(widget(d, "AuthUser")));
            if (password_focused)
                *password_focused = gtk_window_get_focus(GTK_WINDOW(d)) == widget(d, "AuthPassword");
            // A null user keeps the name already in the dialog.
            if (user)
                gtk_entry_set_text(GTK_ENTRY(widget(d, "AuthUser")), user);
            gtk_entry_set_text(GTK_ENTRY(widget(d, "AuthPassword")), "pw");
            return gint(GTK_RESPONSE_OK);
        };
    }
};

} // namespace

TEST_F(Secure, TheRemoteDialogSavesTlsAndMovesTheDefaultPortAlong)
{
    GTK_add_connection();
    GtkWidget *add = open_window("AddConnection");
    ASSERT_NE(add, nullptr);
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(add, "ConnectionName")), "safe");
    // The type chosen in the first dialog decides what the second starts with: TLS ticked and port
    // 2701.
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(add, "ServerType")), "Remote machine (TLS)");
    gtk_button_clicked(GTK_BUTTON(lookup_widget(add, "okbutton2")));
    drain();
    GtkWidget *remote = open_window("RemoteMachine");
    ASSERT_NE(remote, nullptr);
    auto *tls = GTK_TOGGLE_BUTTON(lookup_widget(remote, "RemoteMachineTls"));
    auto *port = GTK_ENTRY(lookup_widget(remote, "RemoteMachinePort"));
    EXPECT_TRUE(gtk_toggle_button_get_active(tls));
    EXPECT_STREQ(gtk_entry_get_text(port), "2701");
    // Ticking and unticking swaps 2701 and 2700 as long as the field holds the default of the
    // current mode. The 4433 typed below must survive both switches.
    gtk_toggle_button_set_active(tls, FALSE);
    EXPECT_STREQ(gtk_entry_get_text(port), "2700");
    gtk_toggle_button_set_active(tls, TRUE);
    EXPECT_STREQ(gtk_entry_get_text(port), "2701");
    gtk_entry_set_text(port, "4433");
    gtk_toggle_button_set_active(tls, FALSE);
    gtk_toggle_button_set_active(tls, TRUE);
    EXPECT_STREQ(gtk_entry_get_text(port), "4433") << "a port the user typed stays";
    // The brackets keep the colons of an IPv6 address apart from the one before the port, giving
    // "[::1]:4433".
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(remote, "RemoteMachineHostname")), "[::1]");
    gtk_button_clicked(GTK_BUTTON(lookup_widget(remote, "okbutton3")));
    drain();
    EXPECT_EQ(connection_rows(), (std::vector<Row>{{"safe", "tls", "[::1]:4433", 0}}));

    /* Editing: a tls row without a port shows 2701; switching TLS off saves tcp. */
    const struct {
        const char *address, *host, *port;
    } cases[] = {{"example.org", "example.org", "2701"}, {"[::1]:4433", "[::1]", "4433"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        reset_connections();
        // Stored with a flag set, to show that editing the address leaves the flags alone.
        GTK_connection_add("safe", "tls", c.address, GTK_CONNECTION_LOGGED);
        GtkWidget *dialog = GTK_connections_dialog_new();
        // The indices end with -1, so this path is the first row. The selection does not take the
        // path over, so it is freed here.
        GtkTreePath *first = gtk_tree_path_new_from_indices(0, -1);
        gtk_tree_selection_select_path(gtk_tree_view_get_selection(treeview), first);
        gtk_tree_path_free(first);
        gtk_button_clicked(GTK_BUTTON(lookup_widget(dialog, "button2")));
        drain();
        /* name, type and switches first, left as they are */
        GtkWidget *fields = open_window("AddConnection");
        ASSERT_NE(fields, nullptr);
        gtk_button_clicked(GTK_BUTTON(lookup_widget(fields, "okbutton2")));
        drain();
        GtkWidget *edit = open_window("RemoteMachine");
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(lookup_widget(edit, "RemoteMachineTls"))));
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(edit, "RemoteMachineHostname"))), c.host);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(edit, "RemoteMachinePort"))), c.port);
        // Done before the port is typed, because the switch itself rewrites a default port.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(edit, "RemoteMachineTls")), FALSE);
        gtk_entry_set_text(GTK_ENTRY(lookup_widget(edit, "RemoteMachinePort")), "5000");
        gtk_button_clicked(GTK_BUTTON(lookup_widget(edit, "okbutton3")));
        drain();
        EXPECT_EQ(connection_rows(),
                  (std::vector<Row>{{"safe", "tcp", std::string(c.host) + ":5000", GTK_CONNECTION_LOGGED}}));
        // Dropped and cleared here because the next pass opens a new dialog; TearDown would
        // otherwise release it once more.
        g_object_unref(treeview);
        treeview = nullptr;
        gtk_widget_destroy(dialog);
    }
}

TEST_F(Secure, TheCertificateDialogShowsTheFingerprintAndDefaultsToDeclining)
{
    // 32 bytes written as hex pairs with colons, 95 characters in all.
    const std::string fp = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                           "AB:CD:EF:01:23:45:67:89";
    std::string text;
    gint default_response = 0;
    // Accept alone may count as trust. Closing the window has to mean the same as Cancel.
    for (gint answer : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
        SCOPED_TRACE(answer);
        DialogScript script({[&](GtkDialog *d) {
            EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(d)), "CertificateDialog");
            text = message_text(d);
            /* The response Enter gives. */
            gtk_widget_show(GTK_WIDGET(d));
            drain();
            GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(d));
            default_response = focus ? gtk_dialog_get_response_for_widget(d, focus) : 0;
            return answer;
        }});
        EXPECT_EQ(GTK_proxy_clnt_certhandler("[::1]:2701", fp.c_str(), PROXY_CLNT_CERT_UNKNOWN_ISSUER),
                  answer == GTK_RESPONSE_ACCEPT);
        EXPECT_EQ(script.seen.size(), 1u);
        EXPECT_NE(text.find("[::1]:2701 の証明書を確認できませんでした"), std::string::npos) << text;
        /* Two lines of sixteen pairs, every digit kept. */
        EXPECT_NE(text.find(fp.substr(0, 47) + "\n" + fp.substr(48)), std::string::npos) << text;
        // Enter must not accept a certificate by accident.
        EXPECT_EQ(default_response, GTK_RESPONSE_CANCEL);
    }
}

TEST_F(Secure, APasswordForAnotherMachineOverPlainTcpIsSentOnlyOnceAllowed)
{
    GTK_connection_add("far", "tcp", "far.test:2700", 0);
    // The handlers look at the current connection to decide on the warning, so the row is selected
    // before each handshake.
    attempt("far");

    /* Declined: no dialog for the password, and the server is told why. */
    {
        bool send_was_locked = false;
        DialogScript script({[&](GtkDialog *d) {
            EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(d)), "PlainPasswordWarning");
            EXPECT_NE(widget(d, "AllowPlainPassword"), nullptr);
            GtkWidget *send = gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_ACCEPT);
            // Noted inside the dialog, before the box is touched.
            send_was_locked = !gtk_widget_get_sensitive(send);
            return gint(GTK_RESPONSE_CANCEL);
        }});
        AnnouncingServer server;
        EXPECT_EQ(server.handshake(), 0);
        EXPECT_TRUE(send_was_locked) << "sending needs the box ticked first";
        EXPECT_EQ(server.answer, "Error mesg \"Password not sent over an unprotected connection\"");
        // Declining leaves nothing in the row, so the question would come up again next time.
        EXPECT_EQ(flags_of("far"), 0UL);
        EXPECT_NE(script.seen[0].find("暗号化されていません"), std::string::npos) << script.seen[0];
        // A second entry would mean that the password dialog had opened after all.
        EXPECT_EQ(script.seen.size(), 1u) << script.seen.back();
    }
    /* Allowed with the box: the row keeps it and is not asked again. */
    {
        DialogScript script({[&](GtkDialog *d) {
                                 GtkWidget *check = widget(d, "AllowPlainPassword");
                                 // Ticking the box is what makes the send button usable; the check
                                 // after it shows that.
                                 gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
                                 EXPECT_TRUE(gtk_widget_get_sensitive(
                                     gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_ACCEPT)));
                                 return gint(GTK_RESPONSE_ACCEPT);
                             },
                             log_in("hero")});
        // A new server for each login, since one takes a single handshake.
        AnnouncingServer server;
        EXPECT_EQ(server.handshake(), 1);
        EXPECT_EQ(server.answer, "Ack windowtype \"gtk\" protocol \"1\" authmethod \"1\" username \"hero\" "
                                 "password \"pw\"");
        // The permission is stored as a flag of the row, which the next block relies on.
        EXPECT_EQ(flags_of("far"), GTK_CONNECTION_PLAIN_PASSWORD);
    }
    {
        // One answer is scripted, for the login dialog, because the flag now keeps the warning
        // away.
        DialogScript script({log_in(nullptr)});
        AnnouncingServer server;
        EXPECT_EQ(server.handshake(), 1);
        EXPECT_EQ(script.seen, std::vector<std::string>{"Authentication"});
    }
}

TEST_F(Secure, NoWarningOverTlsFileOrLoopback)
{
    GTK_connection_add("safe", "tls", "far.test:2701", 0);
    GTK_connection_add("near", "tcp", "near.test:2700", 0);
    GTK_connection_add("lo", "tcp", "127.0.0.1:2700", 0);
    GTK_connection_add("local", "file", "jumbra", 0);
    for (const char *name : {"safe", "near", "lo", "local"}) {
        SCOPED_TRACE(name);
        attempt(name);
        DialogScript script({log_in("hero")});
        AnnouncingServer server;
        EXPECT_EQ(server.handshake(), 1);
        // The list of dialogs seen must hold the login and nothing before it.
        EXPECT_EQ(script.seen, std::vector<std::string>{"Authentication"});
    }
}

TEST_F(Secure, TheRealResolverCallsOnlyLoopbackAddressesLoopback)
{
    // Covers the whole 127 range, IPv6 loopback and IPv4 addresses mapped into IPv6. A name that
    // cannot be resolved gives 0 and so counts as another machine.
    const struct {
        const char *host;
        int loopback;
    } cases[] = {{"127.0.0.1", 1},        {"127.8.9.10", 1},       {"::1", 1},
                 {"::ffff:127.0.0.1", 1}, {"localhost", 1},        {"192.0.2.1", 0},
                 {"2001:db8::1", 0},      {"::ffff:192.0.2.1", 0}, {"no-such-host.invalid", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(GTK_resolves_to_loopback(c.host), c.loopback) << c.host;
}

TEST_F(Secure, TheUserNameIsRememberedInTheProfileAndFillsTheDialog)
{
    GTK_connection_add("far", "tls", "far.test:2701", GTK_CONNECTION_SYNCHRONOUS);
    GTK_connection_add("plain", "tcp", "far.test:2700", GTK_CONNECTION_PLAIN_PASSWORD);
    attempt("far");
    {
        // The quotes and the space in the name test the quoting in both the profile and the login
        // line.
        DialogScript script({log_in("sir \"Galahad\"")});
        AnnouncingServer server;
        EXPECT_EQ(server.handshake(), 1);
    }
    dh_write_gtkdelverrc();
    auto stored = stored_values(key_02);
    // The name is stored among the row's flags as "user=...", with its quotes escaped. The second
    // row has had no login and so has no such entry.
    EXPECT_EQ(stored["connections"],
              "[{\"far\",\"tls\",\"far.test:2701\",[\"synchronous\", \"user=sir \\\"Galahad\\\"\"]},"
              "{\"plain\",\"tcp\",\"far.test:2700\",[\"plain_password\"]}]");
    for (const auto &[name, data] : stored)
        EXPECT_EQ(data.find("pw"), std::string::npos) << "the password is never stored: " << name;

    /* Read back: the flags as before, the name in the dialog, focus on the password. */
    reset_connections();
    dh_read_gtkdelverrc();
    // The user entry is taken out of the list on reading and does not show up as a flag.
    EXPECT_EQ(connection_rows(),
              (std::vector<Row>{{"far", "tls", "far.test:2701", GTK_CONNECTION_SYNCHRONOUS},
                                {"plain", "tcp", "far.test:2700", GTK_CONNECTION_PLAIN_PASSWORD}}));
    // The rows were built anew from the profile, so the reference has to be looked up again.
    attempt("far");
    std::string seen_user;
    bool password_focused = false;
    {
        // No name is typed this time, so the one in the answer below must come from the profile.
        DialogScript script({log_in(nullptr, &seen_user, &password_focused)});
        AnnouncingServer server;
        EXPECT_EQ(server.handshake(), 1);
        EXPECT_EQ(server.answer, "Ack windowtype \"gtk\" protocol \"1\" authmethod \"1\" username "
                                 "\"sir \\\"Galahad\\\"\" password \"pw\"");
    }
    EXPECT_EQ(seen_user, "sir \"Galahad\"");
    // With the name filled in, the password is the field still to be typed.
    EXPECT_TRUE(password_focused);

    /* Unticking "remember" forgets it. */
    {
        DialogScript script({[](GtkDialog *d) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(g_object_get_data(G_OBJECT(d), "AuthRemember")),
                                         FALSE);
            return gint(GTK_RESPONSE_OK);
        }});
        AnnouncingServer server;
        EXPECT_EQ(server.handshake(), 1);
    }
    // The caller owns the returned string; null says that no name is kept, and g_free accepts it.
    gchar *user = GTK_current_connection_user();
    EXPECT_EQ(user, nullptr);
    g_free(user);
}

TEST_F(Secure, TheCertificateDialogSaysWhyAndOffersNoTrustOutsideTheValidity)
{
    // Template lines for a certificate that fits the address connected to, so that a case adding
    // dates does not fail on the host name as well.
    const std::string here = "cn = \"localhost\"\nip_address = \"127.0.0.1\"\n";
    const char *const expired = "有効期限が切れています", *const early = "まだ有効ではありません",
                      *const other_host = "ホスト名が接続先（127.0.0.1）と一致しません",
                      *const issuer = "発行者が信頼されていません";
    // Each certificate is self-signed, so the issuer is a reason in every case. Trust is withheld
    // for the two date problems, while a wrong host name still leaves the choice.
    const struct {
        const char *what;
        std::string tmpl;
        std::vector<const char *> reasons;
        bool trust_offered;
    } cases[] = {
        {"expired",
         here + "activation_date = \"2001-01-01 00:00:00\"\nexpiration_date = \"2002-01-01 00:00:00\"\n",
         {expired, issuer},
         false},
        {"not yet valid",
         here + "activation_date = \"2090-01-01 00:00:00\"\nexpiration_date = \"2091-01-01 00:00:00\"\n",
         {early, issuer},
         false},
        {"another host",
         "cn = \"elsewhere.test\"\ndns_name = \"elsewhere.test\"\nexpiration_days = 2\n",
         {other_host, issuer},
         true},
        {"self-signed", here + "expiration_days = 2\n", {issuer}, true},
    };
    // These cases make real connections, so the handler has to be installed; it is removed again
    // at the end.
    proxy_clnt_set_certhandler(GTK_proxy_clnt_certhandler);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CertServer server(c.tmpl);
        ASSERT_FALSE(server.address.empty()) << "certtool made no certificate";
        // A certificate remembered from before could change what the dialog says or whether it
        // opens, so each case starts without any.
        plat_key_delete(PROXY_CLNT_KNOWN_HOSTS_KEY);
        GTK_errors_reset();
        std::string text;
        // Starts as true, so the two date cases fail if the dialog was not examined.
        bool trust_offered = true;
        DialogScript script({[&](GtkDialog *d) {
                                 EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(d)), "CertificateDialog");
                                 text = message_text(d);
                                 // A dialog without the accept button gives null here, which turns
                                 // into false.
                                 trust_offered = gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_ACCEPT);
                                 return gint(GTK_RESPONSE_CANCEL);
                             },
                             respond(GTK_RESPONSE_CLOSE)});
        // Declining makes the connection fail with 1 and brings up a second dialog, which the
        // script closes.
        EXPECT_EQ(proxy_connect("tls", server.address.c_str(), nullptr, nullptr), 1);
        // The thread writes tls_error, so it has to finish before the string is read.
        server.thread.join();
        // The handshake itself succeeds on the server's side, so the failure comes from the
        // declined certificate and not from TLS.
        EXPECT_EQ(server.tls_error, "");
        ASSERT_EQ(script.seen.size(), 2u);
        // Goes through all four texts, so a reason that does not apply fails the case just as a
        // missing one does.
        for (const char *reason : {expired, early, other_host, issuer}) {
            const bool named = text.find(reason) != std::string::npos;
            const bool expected = std::find(c.reasons.begin(), c.reasons.end(), reason) != c.reasons.end();
            EXPECT_EQ(named, expected) << reason << " in:\n" << text;
        }
        EXPECT_EQ(trust_offered, c.trust_offered);
        // The key may exist as long as it holds no value; a stored value would mean that the
        // certificate was remembered.
        EXPECT_FALSE(key_exists(PROXY_CLNT_KNOWN_HOSTS_KEY) &&
                     !stored_values(PROXY_CLNT_KNOWN_HOSTS_KEY).empty())
            << "a declined certificate was pinned";
    }
    proxy_clnt_set_certhandler(nullptr);
}
