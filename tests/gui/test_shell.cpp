/* The application shell under a real display: the connection list, the
 * chooser and its loop, the add, local-program and remote-address dialogs
 * with their checks, the authentication dialog over a real handshake, the
 * locale wrappers and the string utilities. */
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <thread>

#include "dhxdr.h"
#include "keys.h"
#include "locale_conv.h"
#include "menubar.h"
#include "connect.h"
#include "shell.h"
#include "login.h"
#include "profile.h"
#include "radar.h"
#include "message.h"
#include "progress.h"
#include "status.h"
#include "strutil.h"
#include "support.h"
#include "prxyclnt.h"
#include "shell_support.h"

using namespace shell_test;

namespace {

// The connection list, the profile store and the chooser's tree view are shared by the whole
// process. SetUp empties the first two and TearDown closes the windows and gives up the tree view,
// so tests do not depend on what ran before them.
class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_profiles();
        // An empty profile is stored and read so that settings from an earlier test do not carry
        // over; the second clear then removes that profile, and the test starts with nothing
        // saved.
        store_values(key_02, {});
        dh_read_gtkdelverrc();
        clear_profiles();
        reset_connections();
    }
    void TearDown() override
    {
        // Also catches dialogs that a failed ASSERT left open, which later searches by name would
        // otherwise find.
        for (GtkWidget *w : open_windows())
            gtk_widget_destroy(w);
        drain();
        // The global holds its own reference, which outlives the dialog. It is dropped here and
        // set to null, so the next test neither leaks the view nor uses the old one.
        if (treeview) {
            g_object_unref(treeview);
            treeview = nullptr;
        }
    }
    /* Our dialogs that are still open (visible top-levels we named). */
    static std::vector<GtkWidget *> open_windows()
    {
        // Copies the pointers into a vector, so a caller can destroy the windows while it walks
        // the result. Visibility is the sole filter here; names are compared in open_window.
        std::vector<GtkWidget *> out;
        GList *all = gtk_window_list_toplevels();
        for (GList *l = all; l; l = l->next)
            if (gtk_widget_get_visible(GTK_WIDGET(l->data)))
                out.push_back(GTK_WIDGET(l->data));
        g_list_free(all);
        return out;
    }
    static GtkWidget *open_window(const char *name)
    {
        for (GtkWidget *w : open_windows())
            if (!std::strcmp(gtk_widget_get_name(w), name))
                return w;
        return nullptr;
    }
    static void select_row(GtkTreeView *view, int index)
    {
        GtkTreePath *p = gtk_tree_path_new_from_indices(index, -1);
        gtk_tree_selection_select_path(gtk_tree_view_get_selection(view), p);
        gtk_tree_path_free(p);
    }
    // An empty string stands for no selection. Column 0 holds the connection name, and the model
    // hands out a copy of it that has to be freed.
    static std::string selected_name(GtkTreeView *view)
    {
        GtkTreeModel *m;
        GtkTreeIter it;
        if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &m, &it))
            return "";
        gchar *n;
        gtk_tree_model_get(m, &it, 0, &n, -1);
        std::string out = n;
        g_free(n);
        return out;
    }
    static void set_entry(GtkWidget *dialog, const char *name, const char *text)
    {
        gtk_entry_set_text(GTK_ENTRY(lookup_widget(dialog, name)), text);
    }
    // Drains the event queue after the click, so that windows opened or closed by the handler have
    // settled before the caller looks for them.
    static void click(GtkWidget *dialog, const char *name)
    {
        gtk_button_clicked(GTK_BUTTON(lookup_widget(dialog, name)));
        drain();
    }
    /* 編集 with the name, type and switches left as they are: on to the
     * address dialog. */
    static void edit_address(GtkWidget *chooser)
    {
        // The chooser's row must already be selected, since the button acts on the selection. The
        // ASSERT below leaves just this helper, so callers check for the address dialog
        // themselves.
        click(chooser, "button2");
        GtkWidget *edit = open_window("AddConnection");
        ASSERT_NE(edit, nullptr);
        click(edit, "okbutton2");
    }
};

/* ---- connection list ---- */

TEST_F(Shell, AddingAnExistingNameUpdatesTheRowInPlace)
{
    // The second "a" changes type, address and flags together, while "a" stays in row 0 ahead of
    // "b"; a remove and append would swap the two.
    GTK_connection_add("a", "file", "x", 0);
    GTK_connection_add("b", "tcp", "h:1", 0);
    GTK_connection_add("a", "tcp", "h:2", 0x80000001UL);
    std::vector<Row> expected = {{"a", "tcp", "h:2", 0x80000001UL}, {"b", "tcp", "h:1", 0}};
    EXPECT_EQ(connection_rows(), expected);
    EXPECT_EQ(default_name(), "a") << "the first connection added becomes the default";

    // Lookup gives back a row reference owned by the caller. Its path is a second allocation, and
    // both are freed.
    GtkTreeRowReference *ref = GTK_connection_lookup("b");
    ASSERT_NE(ref, nullptr);
    GtkTreePath *p = gtk_tree_row_reference_get_path(ref);
    EXPECT_EQ(gtk_tree_path_get_indices(p)[0], 1);
    gtk_tree_path_free(p);
    gtk_tree_row_reference_free(ref);
    EXPECT_EQ(GTK_connection_lookup("A"), nullptr) << "names compare exactly";
}

TEST_F(Shell, AnUnknownDefaultLeavesNoneAndTheNextAddedTakesIt)
{
    GTK_connection_add("a", "file", "x", 0);
    // Naming a row that does not exist clears the default instead of keeping the old one. The next
    // add then takes the empty place, even though "a" is an update of an existing row and not a
    // new one.
    GTK_connection_set_default("missing");
    EXPECT_EQ(default_name(), "");
    GTK_connection_add("a", "file", "y", 0);
    EXPECT_EQ(default_name(), "a");
    GTK_connection_set_weak_default("other");
    EXPECT_EQ(default_name(), "a") << "a weak default does not replace a valid one";

    /* Removing the default row invalidates it. */
    GtkTreeIter it;
    // The row is removed straight from the list store, behind the back of the connection
    // functions, so the default must be tied to the row itself to notice.
    gtk_tree_model_get_iter_first(GTK_TREE_MODEL(GTK_connections), &it);
    gtk_list_store_remove(GTK_connections, &it);
    EXPECT_EQ(default_name(), "");
}

/* ---- the Connections dialog ---- */

TEST_F(Shell, AnEmptyListShowsTheBuiltInEntrySelected)
{
    // Building the dialog is what fills an empty list: no connection was added and nothing is
    // saved at this point.
    GtkWidget *dialog = GTK_connections_dialog_new();
    std::vector<Row> expected = {{"local", "file", "jumbra", 0}};
    EXPECT_EQ(connection_rows(), expected);
    ASSERT_NE(treeview, nullptr);
    EXPECT_EQ(selected_name(treeview), "local");
    EXPECT_EQ(gtk_tree_view_get_model(treeview), GTK_TREE_MODEL(GTK_connections));
    const char *titles[] = {"接続名", "形態", "アドレス"};
    for (int i = 0; i < 3; i++) {
        GtkTreeViewColumn *c = gtk_tree_view_get_column(treeview, i);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(gtk_tree_view_column_get_title(c), titles[i]);
        EXPECT_TRUE(gtk_tree_view_column_get_resizable(c));
    }
    // Asking for a fourth column gives null, so the view has exactly three columns although the
    // rows carry four values.
    EXPECT_EQ(gtk_tree_view_get_column(treeview, 3), nullptr) << "the flags are not shown";

    // The names are what lookup_widget uses to find the parts of the dialog, so renaming a widget
    // breaks the handlers that look it up.
    for (const char *name : {"Connections", "label1", "hseparator1", "hbox1", "scrolledwindow1",
                             "ConnectionsTreeView", "vbuttonbox1", "button1", "button2", "button3", "button4",
                             "revertbutton1", "cancelbutton1", "connectbutton1"})
        EXPECT_NE(lookup_widget(dialog, name), nullptr) << name;
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "GtkDelver");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(lookup_widget(dialog, "button4"))), "デフォルトに設定(_S)");
    EXPECT_TRUE(gtk_widget_has_default(lookup_widget(dialog, "connectbutton1")));
    gtk_widget_destroy(dialog);
}

TEST_F(Shell, RevertRestoresTheSavedListWithoutClosingTheChooser)
{
    // The saved entry carries the word "logged", which the reader has to turn into the flag bit
    // 0x80000000 expected further down.
    store_values(key_02, {{"connections", "[{\"saved\",\"tcp\",\"h:1\",[\"logged\"]}]"}});
    dh_read_gtkdelverrc();
    GtkWidget *dialog = GTK_connections_dialog_new();
    gtk_widget_show(dialog);
    // A row that exists in memory and not in the profile, so that a revert has something to throw
    // away.
    GTK_connection_add("scratch", "file", "x", 0);
    int responses = 0;
    // Counts the dialog's responses. Revert must leave the count at 0, because a response is what
    // would end a running chooser; connect must raise it to 1.
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog *, gint, gpointer n) { ++*static_cast<int *>(n); }),
                     &responses);
    click(dialog, "revertbutton1");
    EXPECT_EQ(responses, 0);
    EXPECT_TRUE(gtk_widget_get_visible(dialog));
    std::vector<Row> expected = {{"saved", "tcp", "h:1", 0x80000000UL}};
    EXPECT_EQ(connection_rows(), expected);

    /* With nothing saved, revert leaves exactly the built-in entry. */
    clear_profiles();
    click(dialog, "revertbutton1");
    // The list is rebuilt rather than added to: the row "saved" from the first revert must be
    // gone.
    expected = {{"local", "file", "jumbra", 0}};
    EXPECT_EQ(connection_rows(), expected);

    /* The connect button still answers. */
    click(dialog, "connectbutton1");
    EXPECT_EQ(responses, 1);
    gtk_widget_destroy(dialog);
}

TEST_F(Shell, OkWithoutASelectionRunsTheChooserAgainAndCancelGivesUp)
{
    GtkWidget *dialog = GTK_connections_dialog_new();
    // The script answers each dialog run in turn. The first step clears the selection and says OK,
    // which gives the chooser nothing to connect to, so it has to run the same dialog again; the
    // second step cancels.
    DialogScript script({[](GtkDialog *) {
                             gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(treeview));
                             return gint(GTK_RESPONSE_OK);
                         },
                         respond(GTK_RESPONSE_CANCEL)});
    int argc = 1;
    // A writable array, since argv takes char pointers and a string literal is const in C++.
    char arg0[] = "gtkdelver";
    char *argv[] = {arg0, nullptr};
    // -1 is the result for giving up without a connection.
    EXPECT_EQ(GTK_choose_connection(dialog, &argc, argv), -1);
    EXPECT_EQ(script.seen, (std::vector<std::string>{"Connections", "Connections"}));
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_EQ(treeview, nullptr) << "the chooser is released when the user gives up";
}

TEST_F(Shell, ARefusedConnectionIsShownAndTheChooserComesBackWithTheSameSelection)
{
    /* A port on which nothing listens: bind one, then close it. */
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the zeroed address is 0, so the kernel picks a free one. getsockname then reads
    // back which port it was, and after the close a connection to it is refused.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&a), &len), 0);
    close(s);
    std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    // Added first so that it becomes the default. The failing row is the second one, which lets
    // the end of the test tell the default apart from the current connection.
    GTK_connection_add("first", "file", "jumbra", 0);
    GTK_connection_add("closed", "tcp", address.c_str(), 0);
    GtkWidget *dialog = GTK_connections_dialog_new();
    std::string selection_after, notice_title, notice_text;
    // Starts as a value the test does not expect, so a step that did not run cannot pass for an
    // error dialog.
    GtkMessageType error_type = GTK_MESSAGE_OTHER;
    // Three runs are expected: the chooser with the closed port picked, the error dialog, and the
    // chooser again. The last step reads the selection before it closes, which shows whether the
    // failed row is still selected.
    DialogScript script({[](GtkDialog *) {
                             select_row(treeview, 1);
                             return gint(GTK_RESPONSE_OK);
                         },
                         [&](GtkDialog *d) {
                             g_object_get(d, "message-type", &error_type, nullptr);
                             /* The notice is up while the attempt runs. */
                             GtkWidget *notice = open_window("ConnectingNotice");
                             if (notice) {
                                 notice_title = gtk_window_get_title(GTK_WINDOW(notice));
                                 notice_text = message_text(GTK_DIALOG(notice));
                             }
                             return gint(GTK_RESPONSE_CLOSE);
                         },
                         [&](GtkDialog *) {
                             selection_after = selected_name(treeview);
                             return gint(GTK_RESPONSE_DELETE_EVENT);
                         }});
    int argc = 1;
    char arg0[] = "gtkdelver";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(GTK_choose_connection(dialog, &argc, argv), -1);
    // Stops the test if the count is wrong, as the next checks index into the list.
    ASSERT_EQ(script.seen.size(), 3u);
    EXPECT_EQ(script.seen[0], "Connections");
    EXPECT_EQ(error_type, GTK_MESSAGE_ERROR);
    EXPECT_FALSE(script.seen[1].empty());
    EXPECT_EQ(selection_after, "closed");
    EXPECT_EQ(notice_title, "GtkDelver: 接続中…");
    EXPECT_EQ(notice_text, "closedへの接続を開始します．\n\n接続を確立中…");
    EXPECT_EQ(script.unexpected, 0);
    /* The attempt's row is the current connection; the default stays. */
    EXPECT_EQ(default_name(), "first");
    // Checked with ASSERT because the reference is used to get a path right below. Index 1 is the
    // row "closed".
    ASSERT_NE(GTK_current_connection, nullptr);
    GtkTreePath *p = gtk_tree_row_reference_get_path(GTK_current_connection);
    EXPECT_EQ(gtk_tree_path_get_indices(p)[0], 1);
    gtk_tree_path_free(p);
    EXPECT_EQ(open_window("ConnectingNotice"), nullptr) << "the notice goes with the attempt";
}

/* Every text of the dialogs as the user sees it, by widget name. */
TEST_F(Shell, DialogTextsAndMnemonics)
{
    // Each entry names the function that builds its dialog, so every text is checked on a fresh
    // dialog that is destroyed again.
    struct Text {
        GtkWidget *(*build)(void);
        const char *widget, *text;
    };
    const Text texts[] = {
        {create_Connections, "label1", "接続するサーバを選択するか、新しいサーバを設定してください．"},
        {create_Connections, "button1", "追加(_A)..."},
        {create_Connections, "button2", "編集(_E)..."},
        {create_Connections, "button3", "削除(_D)"},
        {create_AddConnection, "label9", "接続サーバ名を選択してください．"},
        {create_AddConnection, "label10", "接続名(_N):"},
        {create_AddConnection, "label3", "接続したいサーバタイプを選択してください："},
        {create_AddConnection, "label4", "サーバタイプ(_S)："},
        {create_AddConnection, "label14", "トラブル解決"},
        {create_AddConnection, "DisableAsync", "非同期サポートを無効化する(_a) (待ち時間が長くなるでしょう)"},
        {create_AddConnection, "EnableLogging", "ログ出力を有効にする(_l)"},
        {create_RemoteMachine, "label11", "ホスト名(_H)："},
        {create_RemoteMachine, "label6", "ポート(_P)："},
        {create_RemoteMachine, "RemoteMachineTls", "TLSで暗号化する(_T)"},
        {create_LocalExecutable, "label12", "実行するサーバ名を入力してください．"},
        {create_LocalExecutable, "button6", "選択(_B)..."},
    };
    for (const auto &t : texts) {
        SCOPED_TRACE(t.widget);
        GtkWidget *top = t.build();
        GtkWidget *w = lookup_widget(top, t.widget);
        ASSERT_NE(w, nullptr);
        // Works for plain labels and for buttons, check buttons included. Both calls return the
        // text with its underscores, which gtk_label_get_text would have removed, so the mnemonic
        // letters are compared as well.
        const char *shown =
            GTK_IS_LABEL(w) ? gtk_label_get_label(GTK_LABEL(w)) : gtk_button_get_label(GTK_BUTTON(w));
        EXPECT_STREQ(shown, t.text);
        gtk_widget_destroy(top);
    }
    /* Each label's mnemonic reaches its field. */
    const struct {
        GtkWidget *(*build)(void);
        const char *label, *field;
    } mnemonics[] = {{create_AddConnection, "label10", "ConnectionName"},
                     {create_AddConnection, "label4", "ServerType"},
                     {create_RemoteMachine, "label11", "RemoteMachineHostname"},
                     {create_RemoteMachine, "label6", "RemoteMachinePort"}};
    for (const auto &m : mnemonics) {
        GtkWidget *top = m.build();
        // A label's mnemonic does nothing for a field unless the label is told which widget to
        // focus, so the link is checked and not just the underscore.
        EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(lookup_widget(top, m.label))),
                  lookup_widget(top, m.field))
            << m.label;
        gtk_widget_destroy(top);
    }
    GtkWidget *add = create_AddConnection();
    // The combo box keeps its choices as children of an inner list widget. The list returned for
    // counting is freed, the children stay with the combo.
    GtkWidget *list = GTK_COMBO(lookup_widget(add, "combo1"))->list;
    GList *types = gtk_container_get_children(GTK_CONTAINER(list));
    EXPECT_EQ(g_list_length(types), 3u) << "Local executable, Remote machine and its TLS form";
    g_list_free(types);
    gtk_widget_destroy(add);
}

/* ---- the Add dialog ---- */

TEST_F(Shell, AddDialogRefusesEmptyAndTakenNamesAndStaysOpen)
{
    // Gives the second attempt a name that is already taken.
    GTK_connection_add("local", "file", "jumbra", 0);
    GTK_add_connection();
    GtkWidget *add = open_window("AddConnection");
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(add)));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(add)), "接続の追加");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(add, "ServerType"))), "Local executable");
    // The type can be chosen but not typed by the user. Other tests still set it with
    // gtk_entry_set_text, which works on an entry that is not editable.
    EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(lookup_widget(add, "ServerType"))));

    // Two notices are expected: one for the empty name when Enter is pressed, one for the taken
    // name after the click on OK.
    DialogScript script({respond(GTK_RESPONSE_CLOSE), respond(GTK_RESPONSE_CLOSE)});
    /* Enter in the type field is OK. */
    drain();
    gtk_widget_grab_focus(lookup_widget(add, "ServerType"));
    // The key goes to the widget's window, which is why the events were drained first: the dialog
    // has to be realized before it can take a key.
    gtk_test_widget_send_key(lookup_widget(add, "ServerType"), GDK_Return, GdkModifierType(0));
    drain();
    set_entry(add, "ConnectionName", "local");
    click(add, "okbutton2");
    EXPECT_EQ(script.seen, (std::vector<std::string>{
                               "新しい接続名を入力してください．",
                               "接続名localは既に接続されています．\n\n別の接続名を入力してください．"}));
    // The same window pointer shows that the dialog stayed open through both refusals and was not
    // replaced.
    EXPECT_EQ(open_window("AddConnection"), add);
    // Neither refusal may touch the list; just the row added at the start is there.
    EXPECT_EQ(connection_rows().size(), 1u);
    click(add, "cancelbutton2");
    EXPECT_EQ(open_window("AddConnection"), nullptr);
}

TEST_F(Shell, AddingALocalProgramCarriesNameAndFlagsAndTakesAnEmptyPath)
{
    GTK_add_connection();
    GtkWidget *add = open_window("AddConnection");
    ASSERT_NE(add, nullptr);
    set_entry(add, "ConnectionName", "mine");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(add, "DisableAsync")), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(add, "EnableLogging")), TRUE);
    click(add, "okbutton2");
    // OK on a valid name closes this dialog and opens the one for the address. The list is not
    // changed until that second dialog is accepted.
    EXPECT_EQ(open_window("AddConnection"), nullptr);
    GtkWidget *local = open_window("LocalExecutable");
    ASSERT_NE(local, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(local)), "ローカル実行環境の設定");
    // The path was left blank and is accepted as it is, unlike the empty host name in the remote
    // dialog.
    click(local, "okbutton4");
    // The flags are the two switches joined: 1 for the disabled async support and 0x80000000 for
    // the logging.
    std::vector<Row> expected = {{"mine", "file", "", 0x80000001UL}};
    EXPECT_EQ(connection_rows(), expected);
    EXPECT_EQ(open_window("LocalExecutable"), nullptr);
}

/* ---- the remote address dialog ---- */

TEST_F(Shell, RemoteAddressChecks)
{
    struct Case {
        const char *host, *port, *message;
    };
    const char *bad_port =
        "TCP/IPポート番号が正しくありません．\n\n接続可能なTCP/IPポートを入力してください．";
    // The host is checked apart from the port, and an empty port has its own message. The rest
    // share one: zero in the forms "0" and "000", text that does not start with a digit ("abc", "
    // 2700"), and a colon inside the port, which would upset the split of "host:port" at the last
    // colon.
    const Case cases[] = {
        {"", "2700", "サーバが起動しているホスト名を入力してください．"},
        {"h", "", "サーバが接続待機を行っているTCP/IPポートを入力してください．"},
        {"h", "0", bad_port},
        {"h", "abc", bad_port},
        {"h", "27:00", bad_port},
        {"h", " 2700", bad_port},
        {"h", "000", bad_port},
    };
    GTK_add_connection();
    GtkWidget *add = open_window("AddConnection");
    set_entry(add, "ConnectionName", "far");
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(add, "ServerType")), "Remote machine");
    click(add, "okbutton2");
    GtkWidget *remote = open_window("RemoteMachine");
    ASSERT_NE(remote, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(remote)), "リモート接続設定");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + "|" + c.port);
        // One script for each case, destroyed at the end of the pass, so that every refusal is
        // matched with its own single message.
        DialogScript script({respond(GTK_RESPONSE_CLOSE)});
        set_entry(remote, "RemoteMachineHostname", c.host);
        set_entry(remote, "RemoteMachinePort", c.port);
        click(remote, "okbutton3");
        EXPECT_EQ(script.seen, std::vector<std::string>{c.message});
        // The dialog survives each refusal, which is why the loop can go on using the same one.
        EXPECT_EQ(open_window("RemoteMachine"), remote);
    }
    EXPECT_TRUE(connection_rows().empty());

    set_entry(remote, "RemoteMachineHostname", "example.org");
    // Digits followed by letters are accepted and stored as typed, in contrast to "27:00" above.
    // The check does not ask for a purely numeric port.
    set_entry(remote, "RemoteMachinePort", "2700abc");
    click(remote, "okbutton3");
    std::vector<Row> expected = {{"far", "tcp", "example.org:2700abc", 0}};
    EXPECT_EQ(connection_rows(), expected);
    EXPECT_EQ(open_window("RemoteMachine"), nullptr);
}

/* Each dialog of the chooser stays over it: a click on the chooser cannot
 * bury a dialog that blocks it. The same for error notices. */
TEST_F(Shell, DialogsOfTheChooserAreTransientForIt)
{
    // The chooser is shown before the other dialogs are opened, so that there is a visible window
    // for them to be transient for.
    GtkWidget *chooser = GTK_connections_dialog_new();
    gtk_widget_show(chooser);
    drain();
    GTK_add_connection();
    GtkWidget *add = open_window("AddConnection");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(add)), GTK_WINDOW(chooser));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(add)));
    set_entry(add, "ConnectionName", "far");
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(add, "ServerType")), "Remote machine");
    click(add, "okbutton2");
    GtkWidget *remote = open_window("RemoteMachine");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(remote)), GTK_WINDOW(chooser));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(remote)));

    // Filled in by the script steps, because the notices are destroyed before the calls that
    // raised them return.
    GtkWindow *input_parent = nullptr, *error_parent = nullptr;
    DialogScript script({[&](GtkDialog *d) {
                             input_parent = gtk_window_get_transient_for(GTK_WINDOW(d));
                             return gint(GTK_RESPONSE_CLOSE);
                         },
                         [&](GtkDialog *d) {
                             error_parent = gtk_window_get_transient_for(GTK_WINDOW(d));
                             return gint(GTK_RESPONSE_CLOSE);
                         }});
    click(remote, "okbutton3"); /* no host: the notice goes over this dialog */
    // Called directly, with no connection attempt under way. The remote dialog is still open, yet
    // this notice belongs to the chooser, not to that dialog.
    GTK_proxy_clnt_errhandler("refused");
    EXPECT_EQ(input_parent, GTK_WINDOW(remote));
    EXPECT_EQ(error_parent, GTK_WINDOW(chooser));
    gtk_widget_destroy(remote);
    gtk_widget_destroy(chooser);
}

/* A button pressed by the keyboard shows itself pressed for a moment
 * before it clicks: waits until that is over. */
void settle_activation()
{
    // Runs events for 0.6 s (600000 microseconds). The release of the button comes from a timeout
    // inside GTK, so draining the events already pending would return before the click happened.
    // The iterations do not block, which keeps the deadline in force when no event arrives.
    gint64 end = g_get_monotonic_time() + 600000;
    while (g_get_monotonic_time() < end)
        if (!gtk_main_iteration_do(FALSE))
            g_usleep(10000);
    drain();
}

/* Enter in a field of the small dialogs presses OK. */
TEST_F(Shell, EnterInAFieldPressesOk)
{
    GTK_add_connection();
    GtkWidget *add = open_window("AddConnection");
    set_entry(add, "ConnectionName", "far");
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(add, "ServerType")), "Remote machine");
    // Activating an entry is what Enter does to it. With the default button set up this leads to a
    // press of OK.
    gtk_widget_activate(lookup_widget(add, "ConnectionName"));
    settle_activation();
    GtkWidget *remote = open_window("RemoteMachine");
    ASSERT_NE(remote, nullptr) << "Enter in the name field went on";
    set_entry(remote, "RemoteMachineHostname", "example.org");
    set_entry(remote, "RemoteMachinePort", "2701");
    gtk_widget_activate(lookup_widget(remote, "RemoteMachineHostname"));
    // Needed again for the second dialog: without the wait the row would be checked before OK had
    // clicked.
    settle_activation();
    std::vector<Row> expected = {{"far", "tcp", "example.org:2701", 0}};
    EXPECT_EQ(connection_rows(), expected) << "Enter in the host field is OK";
    EXPECT_EQ(open_window("RemoteMachine"), nullptr);
}

/* A double click (row activation) on a connection presses 接続. */
TEST_F(Shell, ActivatingARowConnects)
{
    GtkWidget *dialog = GTK_connections_dialog_new();
    gtk_widget_show(dialog);
    int responses = 0, response = 0;
    // A signal handler without captures gets one data pointer, so the addresses of both results
    // travel in this struct. It lives on the stack and must outlast the dialog.
    struct Seen {
        int *count, *last;
    } seen{&responses, &response};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog *, gint r, gpointer p) {
                         auto *s = static_cast<Seen *>(p);
                         ++*s->count;
                         *s->last = r;
                     }),
                     &seen);
    GtkTreeView *view = GTK_TREE_VIEW(lookup_widget(dialog, "ConnectionsTreeView"));
    GtkTreePath *first = gtk_tree_path_new_from_indices(0, -1);
    // Emits the activation signal directly, so no pointer events or row positions are needed.
    gtk_tree_view_row_activated(view, first, gtk_tree_view_get_column(view, 0));
    gtk_tree_path_free(first);
    drain();
    // Exactly one response: a second one could answer a later run of the dialog.
    EXPECT_EQ(responses, 1);
    EXPECT_EQ(response, GTK_RESPONSE_OK);
    gtk_widget_destroy(dialog);
}

/* ---- editing ---- */

TEST_F(Shell, EditingSplitsTheAddressAndKeepsTheFlags)
{
    struct Case {
        const char *address, *host, *port;
    };
    // The address is split at its last colon: "fe80::1:99" gives the host "fe80::1" and the port
    // "99". With no colon the port field is filled with 2700, while "h:" has a colon with nothing
    // after it and so shows an empty port.
    const Case cases[] = {{"example.org", "example.org", "2700"},
                          {"example.org:4000", "example.org", "4000"},
                          {"fe80::1:99", "fe80::1", "99"},
                          {"h:", "h", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        // The list is shared, so each pass starts from an empty one; otherwise the rows of the
        // case before would still be there.
        reset_connections();
        GTK_connection_add("first", "file", "x", 0);
        GTK_connection_add("far", "tcp", c.address, 0x80000001UL);
        GtkWidget *dialog = GTK_connections_dialog_new();
        select_row(treeview, 1);
        edit_address(dialog);
        GtkWidget *remote = open_window("RemoteMachine");
        ASSERT_NE(remote, nullptr);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(remote, "RemoteMachineHostname"))), c.host);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(remote, "RemoteMachinePort"))), c.port);
        // Replaces the port in every case, so the expected address is the split host plus ":5000",
        // and the flags must come through unchanged.
        set_entry(remote, "RemoteMachinePort", "5000");
        click(remote, "okbutton3");
        std::vector<Row> expected = {{"first", "file", "x", 0},
                                     {"far", "tcp", std::string(c.host) + ":5000", 0x80000001UL}};
        EXPECT_EQ(connection_rows(), expected);
        // The reference held by the global has to be given up between passes, as TearDown does
        // this just once at the end.
        g_object_unref(treeview);
        treeview = nullptr;
        gtk_widget_destroy(dialog);
    }
}

/* 編集 goes through the fields of the Add dialog first: name, type and the
 * three switches can all change, and the row changes where it stands. */
TEST_F(Shell, EditingChangesNameTypeAndFlagsOfTheSameRow)
{
    // One flag that has a switch in the dialog and one that has none. The first must follow the
    // switch, the second must survive the edit untouched.
    const unsigned long kept = GTK_CONNECTION_LOGGED | GTK_CONNECTION_PLAIN_PASSWORD;
    GTK_connection_add("first", "file", "x", 0);
    GTK_connection_add("far", "tcp", "example.org:4000", kept);
    // The user name is kept with the row but is not among the values that connection_rows shows,
    // so it is checked through the profile further down.
    GTK_connection_set_user("far", "ann");
    GTK_connection_add("last", "tls", "t.example:2701", 0);
    // The edited row is the default, so the test can see whether the default follows a rename or
    // is lost with the old name.
    GTK_connection_set_default("far");
    GtkWidget *chooser = GTK_connections_dialog_new();
    auto toggle = [](GtkWidget *d, const char *name) {
        return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(lookup_widget(d, name))) != 0;
    };
    auto set_toggle = [](GtkWidget *d, const char *name, bool on) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(d, name)), on);
    };
    auto text = [](GtkWidget *d, const char *name) {
        return std::string(gtk_entry_get_text(GTK_ENTRY(lookup_widget(d, name))));
    };

    /* A rename with every switch flipped; the password bit and the user
     * name, which the dialog does not show, stay; the default follows. */
    select_row(treeview, 1);
    click(chooser, "button2");
    GtkWidget *edit = open_window("AddConnection");
    ASSERT_NE(edit, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(edit)), "接続の編集");
    EXPECT_EQ(text(edit, "ConnectionName"), "far");
    EXPECT_EQ(text(edit, "ServerType"), "Remote machine");
    // The logged bit turns on one switch; the password bit has no switch and must not show up as
    // one of the other two.
    EXPECT_EQ((std::vector<bool>{toggle(edit, "DisableAsync"), toggle(edit, "EnableLogging"),
                                 toggle(edit, "EnableRecording")}),
              (std::vector<bool>{false, true, false}));
    set_entry(edit, "ConnectionName", "near");
    set_toggle(edit, "DisableAsync", true);
    set_toggle(edit, "EnableLogging", false);
    set_toggle(edit, "EnableRecording", true);
    click(edit, "okbutton2");
    GtkWidget *remote = open_window("RemoteMachine");
    ASSERT_NE(remote, nullptr);
    // The address comes from the row being edited, although its name has just been changed in the
    // first dialog.
    EXPECT_EQ(text(remote, "RemoteMachineHostname"), "example.org");
    EXPECT_EQ(text(remote, "RemoteMachinePort"), "4000");
    click(remote, "okbutton3");
    // The logged bit is gone, the bits for the two newly set switches are there and the password
    // bit is still in place. The row stays in the middle, between "first" and "last".
    std::vector<Row> expected = {
        {"first", "file", "x", 0},
        {"near", "tcp", "example.org:4000",
         GTK_CONNECTION_PLAIN_PASSWORD | GTK_CONNECTION_SYNCHRONOUS | GTK_CONNECTION_RECORDED},
        {"last", "tls", "t.example:2701", 0}};
    EXPECT_EQ(connection_rows(), expected);
    EXPECT_EQ(default_name(), "near");
    EXPECT_EQ(selected_name(treeview), "near");
    // Written and read back to see what the list model does not show: the default under its new
    // name, and the user name kept as "user=ann" among the flags.
    dh_write_gtkdelverrc();
    auto stored = stored_values(key_02);
    EXPECT_EQ(stored["default_connection"], "\"near\"");
    EXPECT_NE(stored["connections"].find("{\"near\",\"tcp\",\"example.org:4000\",[\"synchronous\", "
                                         "\"plain_password\", \"recorded\", \"user=ann\"]}"),
              std::string::npos)
        << stored["connections"];

    /* Another row's name is refused; the row's own name is not. A new type
     * asks for a new address and keeps the row where it was. */
    select_row(treeview, 2);
    click(chooser, "button2");
    edit = open_window("AddConnection");
    ASSERT_NE(edit, nullptr);
    // The row's scheme is "tls", which the dialog shows as its own server type.
    EXPECT_EQ(text(edit, "ServerType"), "Remote machine (TLS)");
    {
        // The script lives in its own block, so it is finished before the steps that are not
        // expected to raise a notice.
        DialogScript script({respond(GTK_RESPONSE_CLOSE)});
        set_entry(edit, "ConnectionName", "first");
        click(edit, "okbutton2");
        EXPECT_EQ(script.seen, std::vector<std::string>{
                                   "接続名firstは既に接続されています．\n\n別の接続名を入力してください．"});
    }
    EXPECT_EQ(open_window("AddConnection"), edit);
    // The row's own name counts as free during an edit, though a lookup would find it in the list.
    set_entry(edit, "ConnectionName", "last");
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(edit, "ServerType")), "Local executable");
    click(edit, "okbutton2");
    GtkWidget *local = open_window("LocalExecutable");
    ASSERT_NE(local, nullptr);
    // The old address "t.example:2701" is a host and port and means nothing as a program path, so
    // a change of type starts with an empty field.
    EXPECT_EQ(text(local, "LocalExecutablePath"), "");
    set_entry(local, "LocalExecutablePath", "jumbra");
    click(local, "okbutton4");
    // Name and position are unchanged and just type and address differ, so the expectation from
    // the rename can be reused with one row replaced.
    expected[2] = {"last", "file", "jumbra", 0};
    EXPECT_EQ(connection_rows(), expected);
    EXPECT_EQ(default_name(), "near");
    gtk_widget_destroy(chooser);
}

TEST_F(Shell, EditDeleteAndDefaultDoNothingWithoutASelection)
{
    GTK_connection_add("a", "file", "x", 0);
    GTK_connection_add("b", "file", "y", 0);
    GtkWidget *dialog = GTK_connections_dialog_new();
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(treeview));
    // Counting the windows before and after reveals any dialog the three buttons might open,
    // whatever its name.
    size_t windows = open_windows().size();
    for (const char *b : {"button2", "button3", "button4"})
        click(dialog, b);
    EXPECT_EQ(connection_rows().size(), 2u);
    EXPECT_EQ(default_name(), "a");
    EXPECT_EQ(open_windows().size(), windows);

    select_row(treeview, 1);
    // With a row selected the same buttons do work: this one moves the default from "a" to "b",
    // and the next deletes "b".
    click(dialog, "button4");
    EXPECT_EQ(default_name(), "b");
    click(dialog, "button3");
    std::vector<Row> expected = {{"a", "file", "x", 0}};
    EXPECT_EQ(connection_rows(), expected);
    // Deleting the default does not pass it on to the row that is left.
    EXPECT_EQ(default_name(), "");
    gtk_widget_destroy(dialog);
}

TEST_F(Shell, EditingALocalProgramShowsItsPath)
{
    GTK_connection_add("mine", "file", "/opt/ゲーム", 1);
    GtkWidget *dialog = GTK_connections_dialog_new();
    // No row is selected by the test here: the dialog selects one when it is built, and the list
    // has just this row.
    edit_address(dialog);
    GtkWidget *local = open_window("LocalExecutable");
    ASSERT_NE(local, nullptr);
    // The path contains Japanese text, so this also shows that it reaches the entry unharmed.
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(local, "LocalExecutablePath"))), "/opt/ゲーム");
    set_entry(local, "LocalExecutablePath", "jumbra");
    click(local, "okbutton4");
    std::vector<Row> expected = {{"mine", "file", "jumbra", 1}};
    EXPECT_EQ(connection_rows(), expected);
    gtk_widget_destroy(dialog);
}

TEST_F(Shell, BrowsingPresetsTheProgramFoundOnThePathAndTakesTheChoice)
{
    // The expected path is looked up at run time, because the place of "sh" differs between
    // systems.
    gchar *sh = g_find_program_in_path("sh");
    ASSERT_NE(sh, nullptr);
    GTK_connection_add("mine", "file", "sh", 0);
    GtkWidget *dialog = GTK_connections_dialog_new();
    edit_address(dialog);
    GtkWidget *local = open_window("LocalExecutable");
    ASSERT_NE(local, nullptr);
    std::string preset, title;
    // The first visit reads what was preset and accepts it, so the bare "sh" becomes its full path
    // in the entry. The second picks another file and cancels, which must leave the entry as it
    // was.
    DialogScript script({[&](GtkDialog *d) {
                             preset = gtk_file_selection_get_filename(GTK_FILE_SELECTION(d));
                             title = gtk_window_get_title(GTK_WINDOW(d));
                             return gint(GTK_RESPONSE_OK);
                         },
                         [&](GtkDialog *d) {
                             gtk_file_selection_set_filename(GTK_FILE_SELECTION(d), "/bin/true");
                             return gint(GTK_RESPONSE_CANCEL);
                         }});
    click(local, "button6");
    EXPECT_EQ(preset, sh);
    EXPECT_EQ(title, "ローカル実行環境の選択");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(local, "LocalExecutablePath"))), sh);
    click(local, "button6");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(local, "LocalExecutablePath"))), sh)
        << "cancel keeps the entry";
    // The file selector must be destroyed after both answers, not just hidden after one of them.
    EXPECT_EQ(open_window("LocalExecutableSelection"), nullptr);
    g_free(sh);
    gtk_widget_destroy(dialog);
}

TEST_F(Shell, UnknownSchemesAndTypesAreLoggedAndOpenNothing)
{
    // The log handler is a function without captures, so it can reach the messages through a
    // static. Being static it keeps its content between runs of the test and is cleared first.
    static std::vector<std::string> criticals;
    criticals.clear();
    // A null domain means messages logged without a domain of their own, and the mask limits the
    // handler to criticals.
    guint handler = g_log_set_handler(
        nullptr, GLogLevelFlags(G_LOG_LEVEL_CRITICAL),
        [](const gchar *, GLogLevelFlags, const gchar *m, gpointer) { criticals.push_back(m); }, nullptr);
    GTK_connection_add("odd", "ftp", "x", 0);
    GtkWidget *dialog = GTK_connections_dialog_new();
    size_t windows = open_windows().size();
    // The row has the scheme "ftp", for which there is no dialog, so editing it logs a message and
    // opens nothing.
    click(dialog, "button2");
    GTK_add_connection();
    GtkWidget *add = open_window("AddConnection");
    set_entry(add, "ConnectionName", "new");
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(add, "ServerType")), "Carrier pigeon");
    click(add, "okbutton2");
    // Removed before the checks, so that later tests get the normal log handling back even if a
    // comparison fails.
    g_log_remove_handler(nullptr, handler);
    EXPECT_EQ(criticals, (std::vector<std::string>{"Unknown server scheme 'ftp'",
                                                   "Unknown server type 'Carrier pigeon'"}));
    EXPECT_EQ(open_window("AddConnection"), add) << "the Add dialog stays";
    // The one extra window is the Add dialog, so neither unknown value opened an address dialog.
    EXPECT_EQ(open_windows().size(), windows + 1);
    gtk_widget_destroy(dialog);
}

/* ---- lookup ---- */

TEST_F(Shell, LookupClimbsThroughMenusAndTheParentKey)
{
    // Builds a menu item two levels down. A popup menu is not a child of the item it hangs from,
    // so the search has to step from the menu to the item it is attached to before it can reach
    // the window.
    GtkWidget *top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *bar = gtk_menu_bar_new();
    gtk_container_add(GTK_CONTAINER(top), bar);
    GtkWidget *item = gtk_menu_item_new_with_label("x");
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    GtkWidget *menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    GtkWidget *leaf = gtk_menu_item_new_with_label("y");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), leaf);
    // Stored on the window alone, so the lookup cannot succeed without climbing all the way up.
    g_object_set_data(G_OBJECT(top), "target", bar);
    EXPECT_EQ(lookup_widget(leaf, "target"), bar);

    GtkWidget *loose = gtk_label_new("z");
    // A new widget starts with a floating reference. This label has no container to take it over,
    // so the test takes it and releases it at the end.
    g_object_ref_sink(loose);
    // With no parent to climb to, the lookup follows this key instead and carries on from the
    // window it names.
    g_object_set_data(G_OBJECT(loose), "GladeParentKey", top);
    EXPECT_EQ(lookup_widget(loose, "target"), bar);
    EXPECT_EQ(lookup_widget(loose, "absent"), nullptr);
    g_object_unref(loose);
    gtk_widget_destroy(top);
}

/* ---- authentication over a real handshake ---- */

/* Plays a server on one end of a socket pair: sends the announcement and
 * keeps the client's answer line. */
struct AnnouncingServer {
    // fds[0] is the client's end and is used by handshake; fds[1] belongs to the server thread,
    // which closes it when done.
    int fds[2];
    // Filled by the thread without a lock, so it must not be read until handshake has joined the
    // thread.
    std::string answer;
    std::thread thread;
    // The thread starts here and holds a pointer to this object, which therefore must stay in
    // place. handshake has to be called once before the object goes away, as destroying a thread
    // that was not joined ends the process.
    explicit AnnouncingServer(const std::string &announcement)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The announcement is captured by value, because the string passed in may be a temporary
        // that is gone before the thread writes.
        thread = std::thread([this, announcement] {
            EXPECT_EQ(write(fds[1], announcement.data(), announcement.size()), ssize_t(announcement.size()));
            char c;
            // Reads byte by byte up to the newline, which is not kept, or until the client's end
            // closes or fails.
            while (read(fds[1], &c, 1) == 1 && c != '\n')
                answer += c;
            close(fds[1]);
        });
    }
    int handshake()
    {
        // The read and write callbacks take an untyped handle, so the descriptor itself is carried
        // in the pointer.
        void *h = reinterpret_cast<void *>(intptr_t(fds[0]));
        int r = win_proxy_clnt_init(client_read_skt, h, client_write_skt, h);
        // Joining first makes the answer complete before the test reads it. The protocol is then
        // shut down before the descriptor it used is closed.
        thread.join();
        dhext_end();
        close(fds[0]);
        return r;
    }
};

// Offers the methods 0 and 1. The tests that use it expect the client to answer with method 1, the
// one that asks for a name and password.
const char announce_01[] =
    "DhExt game \"Umbra\" standard \"1.0\" version \"0.1\" protocols \"1\" authmethods \"0,1\"\n";

/* Sends a key to the widget's window as the X server would. */
void press(GtkWidget *w, guint key)
{
    // Drains afterwards, so that the effects of the key are in place when the caller checks them.
    gtk_test_widget_send_key(w, key, GdkModifierType(0));
    drain();
}

gboolean close_window(gpointer d)
{
    // Imitates the window manager's close button by a delete event. The event takes over a
    // reference to the window, which gdk_event_free drops, so one is added here to keep the count
    // right.
    GdkEvent *e = gdk_event_new(GDK_DELETE);
    e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(d))));
    gtk_main_do_event(e);
    gdk_event_free(e);
    // FALSE removes the idle source after one call; otherwise the next dialog would be closed as
    // well.
    return FALSE;
}

TEST_F(Shell, AuthenticationDialogAsksAgainWhenClosedAndSendsWhatWasTyped)
{
    // The handlers are global and stay set after the test, so each authentication test installs
    // the ones it needs.
    proxy_clnt_set_authhandler(GTK_proxy_clnt_authhandler);
    proxy_clnt_set_errhandler(GTK_proxy_clnt_errhandler);
    gtkdelver_enable_logging(1);
    bool focus_moved = false;
    DialogScript script({[](GtkDialog *d) {
                             gtk_widget_show(GTK_WIDGET(d));
                             drain();
                             // Queued as an idle call, so the close arrives once run_with_watchdog
                             // has the dialog's loop going.
                             g_idle_add(close_window, d);
                             return run_with_watchdog(d);
                         },
                         [&](GtkDialog *d) {
                             EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(d)));
                             EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Authentication");
                             auto *user = GTK_WIDGET(g_object_get_data(G_OBJECT(d), "AuthUser"));
                             auto *pass = GTK_WIDGET(g_object_get_data(G_OBJECT(d), "AuthPassword"));
                             EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(pass)));
                             gtk_entry_set_text(GTK_ENTRY(user), "hero");
                             gtk_widget_grab_focus(user);
                             // Enter in the user field must move on to the password and not accept
                             // a half-filled dialog. That is recorded here and checked after the
                             // handshake.
                             press(user, GDK_Return);
                             focus_moved = gtk_window_get_focus(GTK_WINDOW(d)) == pass;
                             // The quotation mark inside the password tests the escaping: it has
                             // to arrive with a backslash before it, or it would end the quoted
                             // value early.
                             gtk_entry_set_text(GTK_ENTRY(pass), "s3cr\"et");
                             /* Enter in the password field accepts the dialog. */
                             g_idle_add(
                                 +[](gpointer p) {
                                     press(GTK_WIDGET(p), GDK_Return);
                                     return gboolean(FALSE);
                                 },
                                 pass);
                             return run_with_watchdog(d);
                         }});
    AnnouncingServer server(announce_01);
    EXPECT_EQ(server.handshake(), 1);
    // Closing the dialog is not taken as an answer: it is run a second time before anything is
    // sent.
    EXPECT_EQ(script.seen, (std::vector<std::string>{"Authentication", "Authentication"}));
    EXPECT_TRUE(focus_moved);
    EXPECT_EQ(server.answer, "Ack windowtype \"gtk\" protocol \"1\" authmethod \"1\" username \"hero\" "
                             "password \"s3cr\\\"et\"");
    EXPECT_EQ(open_window("Authentication"), nullptr);

    gchar *log = GTK_log_text();
    // Searches for the part before the quotation mark, so the password would be found in the log
    // whether or not it had been escaped.
    EXPECT_EQ(std::string(log).find("s3cr"), std::string::npos) << "the password never reaches the log";
    g_free(log);
    gtkdelver_enable_logging(0);
}

TEST_F(Shell, EmptyCredentialsAreSentAsEmptyValues)
{
    proxy_clnt_set_authhandler(GTK_proxy_clnt_authhandler);
    // Accepts the dialog at once with both fields blank. The answer must still name both values,
    // as empty quoted strings.
    DialogScript script({respond(GTK_RESPONSE_OK)});
    AnnouncingServer server(announce_01);
    EXPECT_EQ(server.handshake(), 1);
    EXPECT_EQ(server.answer,
              "Ack windowtype \"gtk\" protocol \"1\" authmethod \"1\" username \"\" password \"\"");
}

TEST_F(Shell, UnsupportedMethodsAreRefusedWithTheirNames)
{
    proxy_clnt_set_authhandler(GTK_proxy_clnt_authhandler);
    proxy_clnt_set_errhandler(GTK_proxy_clnt_errhandler);
    DialogScript script({respond(GTK_RESPONSE_CLOSE)});
    // Asks for method 2 alone, which is not among the methods 0 and 1 that the client names in its
    // message.
    AnnouncingServer server(
        "DhExt game \"Umbra\" standard \"1.0\" version \"0.1\" protocols \"1\" authmethods \"2\"\n");
    // The handshake reports failure with 0. The server is told as well: it gets an error line
    // instead of an acknowledgement.
    EXPECT_EQ(server.handshake(), 0);
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0],
              "ゲームサーバが認証を要求していますが，\nこのタイプの認証には対応していません．\n\n"
              "対応している認証方法： 0,1\n要求された認証方法： 2");
    EXPECT_EQ(server.answer, "Error mesg \"No supported authentication methods\"");
}

TEST_F(Shell, MethodZeroAloneNeedsNoDialog)
{
    proxy_clnt_set_authhandler(GTK_proxy_clnt_authhandler);
    // An empty script: a dialog that opened here would be noticed as an entry in the list of those
    // seen.
    DialogScript script({});
    // Method 3 is unknown to the client, but one method in common is enough, and method 0 needs no
    // name or password.
    AnnouncingServer server(
        "DhExt game \"Umbra\" standard \"1.0\" version \"0.1\" protocols \"1\" authmethods \"0,3\"\n");
    EXPECT_EQ(server.handshake(), 1);
    EXPECT_EQ(script.seen.size(), 0u);
    EXPECT_EQ(server.answer, "Ack windowtype \"gtk\" protocol \"1\" authmethod \"0\"");
}

/* ---- error handlers and the log switch ---- */

TEST_F(Shell, ErrorTextsAreShownLiterally)
{
    DialogScript script({respond(GTK_RESPONSE_CLOSE), respond(GTK_RESPONSE_CLOSE)});
    // The texts hold printf directives on purpose. Used as a format string, "%n" would write to
    // memory and "%s" would read an argument that is not there.
    GTK_proxy_clnt_errhandler("100% %s %n failed");
    GTK_dhext_errhandler(DHEXT_ERR_UNSUPPORTED, "接続 %d");
    EXPECT_EQ(script.seen, (std::vector<std::string>{"100% %s %n failed", "接続 %d"}));
    DialogScript foreign({respond(GTK_RESPONSE_CLOSE)});
    // Neither byte can occur in UTF-8. Each is replaced by U+FFFD, encoded as EF BF BD, so two bad
    // bytes give two replacement characters and the readable part is kept.
    GTK_proxy_clnt_errhandler("server says \xff\xfe");
    EXPECT_EQ(foreign.seen, std::vector<std::string>{"server says \xef\xbf\xbd\xef\xbf\xbd"});
}

TEST_F(Shell, TheLogKeepsGrowingAcrossSwitches)
{
    gtkdelver_enable_logging(1);
    // The log is shared by the process and may hold lines from earlier tests.
    GTK_log_clear();
    char first[] = "[1] 日本\nrest";
    // The length cuts the text off after the newline: 4 bytes for "[1] ", 6 for the two Japanese
    // characters and 1 for the newline make 11, so "rest" must not be logged.
    EXPECT_EQ(gtkdelver_dhext_log(nullptr, first, 11), 11) << "exactly len bytes";
    gtkdelver_enable_logging(1);
    gchar *kept = GTK_log_text();
    EXPECT_STREQ(kept, "[1] 日本\n") << "switching on again keeps the log";
    g_free(kept);
    char second[] = "[2]\n";
    gtkdelver_dhext_log(nullptr, second, 4);
    /* A server string in another encoding still leaves its line behind. */
    char foreign[] = "[3] \x93\xfa\x96\x7b\n";
    // The array size counts the terminating null byte, which is left out.
    gtkdelver_dhext_log(nullptr, foreign, sizeof foreign - 1);
    gchar *text = GTK_log_text();
    // The first three foreign bytes are not valid UTF-8 and are replaced one by one. The fourth,
    // 0x7b, is plain ASCII and shows as an opening brace.
    EXPECT_STREQ(text, "[1] 日本\n[2]\n[3] \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd{\n");
    g_free(text);
    gtkdelver_enable_logging(0);
}

/* ---- locale wrappers and small helpers ---- */

TEST_F(Shell, WrappersConvertAndPassMissingTextOn)
{
    // A null text gives an empty label rather than a crash, for both constructors.
    GtkWidget *l = GTK_j_label_new(nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(l)), "");
    GtkWidget *m = GTK_j_label_new_with_mnemonic(nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(m)), "");
    GTK_j_label_set_text(GTK_LABEL(l), "接続");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(l)), "接続");
    GTK_j_label_set_text(GTK_LABEL(l), "bad \xff byte");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(l)), "bad \xef\xbf\xbd byte")
        << "text that does not convert is shown as UTF-8, the bad byte replaced";

    GtkTextBuffer *buffer = gtk_text_buffer_new(nullptr);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    // The length counts bytes, not characters: each of these characters takes 3, so 6 bytes insert
    // two of them and leave out the third. The -1 in the next call means up to the terminating
    // null.
    GTK_j_text_buffer_insert(buffer, &end, "日本語", 6);
    GTK_j_text_buffer_insert_at_cursor(buffer, "!", -1);
    GtkTextIter b, e;
    gtk_text_buffer_get_bounds(buffer, &b, &e);
    gchar *text = gtk_text_buffer_get_text(buffer, &b, &e, FALSE);
    EXPECT_STREQ(text, "日本!");
    g_free(text);
    g_object_unref(buffer);

    GtkWidget *button = GTK_j_button_new_with_mnemonic("追加(_A)...");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "追加(_A)...");
    for (GtkWidget *w : {l, m, button}) {
        // These widgets were not put into a container, so their floating reference is taken over
        // first; destroy and the final unref then release them.
        g_object_ref_sink(w);
        gtk_widget_destroy(w);
        g_object_unref(w);
    }
}

TEST_F(Shell, MenuTablesAreConvertedOnceAndReleased)
{
    // The tables may already exist from an earlier test. Releasing them first makes sure that the
    // next call really converts.
    destroy_utf8_menu();
    create_utf8_menu();
    GtkItemFactoryEntry *main_copy = mainmenu_items;
    ASSERT_NE(main_copy, nullptr);
    EXPECT_EQ(n_mainmenu_items, 11);
    EXPECT_EQ(n_helpmenu_items, 8);
    EXPECT_EQ(n_playmenu_items, 98);
    EXPECT_STREQ(mainmenu_items[0].path, locale_mainmenu_items[0].path);
    // Equal text at a different address: the path is a converted copy, so releasing it leaves the
    // source table intact.
    EXPECT_NE(mainmenu_items[0].path, locale_mainmenu_items[0].path);
    EXPECT_EQ(mainmenu_items[0].callback, locale_mainmenu_items[0].callback);
    create_utf8_menu();
    // A second call keeps the existing table. Converting again would leak the first copy and leave
    // pointers into it pointing at the wrong table.
    EXPECT_EQ(mainmenu_items, main_copy);
    destroy_utf8_menu();
    EXPECT_EQ(mainmenu_items, nullptr);
    EXPECT_EQ(n_playmenu_items, 0);
    // Releasing twice must do nothing the second time, which works because the first release set
    // the pointers to null and the counts to 0.
    destroy_utf8_menu();
    EXPECT_EQ(helpmenu_items, nullptr);
}

TEST_F(Shell, StringUtilities)
{
    struct Case {
        const char *a, *b;
        int n, expected;
    };
    // The results are exactly -1, 0 or 1. A text that ends early sorts first, a length of 0 makes
    // all texts equal, and "abX" equals "ABy" within 2 characters. In the last case "a" sorts
    // after 0xe6, which is the order of signed characters, 97 against -26.
    const Case cases[] = {{"abc", "ABD", 3, -1},  {"abc", "AB", 3, 1},  {"ab", "abc", 3, -1},
                          {"abc", "ABC", 3, 0},   {"xyz", "abc", 0, 0}, {"abX", "ABy", 2, 0},
                          {"\xe6", "\xe5", 1, 1}, {"a", "\xe6", 1, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(dh_strncmpi(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " / " << c.n;
    // Covers all 256 byte values: "a" (97) becomes 65 and back, while digits, signs and bytes from
    // 128 up stay as they are. The casts undo the sign that a char result may have for those high
    // bytes.
    for (int c = 0; c < 256; c++) {
        bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        EXPECT_EQ((unsigned char)highc(c), lower ? c - 32 : c) << c;
        EXPECT_EQ((unsigned char)lowc(c), upper ? c + 32 : c) << c;
    }
}

} // namespace
