// Watching a game in progress on a game server's watch port: the games
// listed in a dialog (player, role, level, turns, watchers), the one
// picked followed live by the replay. The viewer's keys go nowhere; only
// the watch window's message line is sent on, to the player. The service
// is a peer we do not control: what it sends is bounded (watch_list), and
// each step waits with the windows alive, the connecting notice up and the
// handshake's time limit.
#include "dhrec.h"
#include "netwait.h"
#include "prxyclnt.h"
#include "replay.h"
#include "shell.h"
#include "support.h"
#include "watch_list.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Game = WatchGame;

/* What the connection's layers report while a step runs, for its dialog. */
std::string reported;

void report(const char *text)
{
    if (!reported.empty())
        reported += "\n";
    reported += text ? text : "";
}

/* Why the service did not come through: its time limit, or its end (with
 * what the connection's layers reported); "" when the user cancelled. */
std::string why_not(int fd_error)
{
    if (proxy_clnt_cancelled())
        return "";
    if (fd_error == ETIMEDOUT || proxy_clnt_handshake_expired()) {
        char text[128];
        std::snprintf(text, sizeof text, "観戦サーバが%g秒以内に応答しませんでした．",
                      proxy_clnt_handshake_timeout() / 1000.0);
        return text;
    }
    return reported.empty() ? "観戦サーバが接続を切りました．" : reported;
}

/* The bytes that came next, waiting with the windows alive; 0 at the
 * service's end, -1 at the time limit or on Cancel (errno says which). */
ssize_t next_bytes(int fd, char *buf, size_t size)
{
    for (;;) {
        if (proxy_clnt_wait_fd_for(fd, POLLIN, -1) < 0)
            return -1;
        ssize_t n = recv(fd, buf, size, 0);
        if (n >= 0 || errno != EINTR)
            return n < 0 ? (errno = ECONNRESET, -1) : n;
    }
}

/* Reads the service until the reader's step is done: false (why_not)
 * when it did not come to it. */
bool read_step(int fd, WatchReader *reader, std::string *why)
{
    char buf[4096];
    while (reader->state() == WatchReader::MORE) {
        ssize_t n = next_bytes(fd, buf, sizeof buf);
        if (n <= 0) {
            *why = why_not(n < 0 ? errno : 0);
            return false;
        }
        reader->feed(buf, size_t(n));
    }
    if (reader->state() == WatchReader::FAILED)
        *why = reader->error();
    return reader->state() != WatchReader::FAILED;
}

/* The recording's first bytes, up to the session's start, into the
 * replay peer: false (why) when they do not come or are no session. */
bool read_start(int fd, const std::string &rest, std::string *why)
{
    proxy_replay_follow_stream();
    int started = proxy_replay_feed(rest.data(), rest.size(), why);
    char buf[64 * 1024];
    while (started == 0) {
        ssize_t n = next_bytes(fd, buf, sizeof buf);
        if (n <= 0) {
            *why = why_not(n < 0 ? errno : 0);
            return false;
        }
        started = proxy_replay_feed(buf, size_t(n), why);
    }
    return started > 0;
}

/* One step of the conversation, under the connecting notice and the time
 * limit; the layers' reports go to its dialog rather than dialogs of their own. */
class Step {
public:
    explicit Step(const char *address) : notice_(GTK_connecting_notice_show(address))
    {
        reported.clear();
        proxy_clnt_set_errhandler(report);
        proxy_clnt_set_waithook(GTK_wait_fd);
        proxy_clnt_handshake_limit(1);
    }
    ~Step()
    {
        proxy_clnt_handshake_limit(0);
        proxy_clnt_set_errhandler(GTK_proxy_clnt_errhandler);
        gtk_widget_destroy(notice_);
    }
    Step(const Step &) = delete;
    Step &operator=(const Step &) = delete;

private:
    GtkWidget *notice_;
};

/* Text from the wire shown as UTF-8 whatever it holds. */
std::string shown(const std::string &s)
{
    gchar *v = g_utf8_make_valid(s.c_str(), -1);
    std::string out = v;
    g_free(v);
    return out;
}

/* The dialog: the game picked, or "" when none was. */
std::string choose_game(const std::string &address, const std::vector<Game> &games)
{
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("GtkDelver: 観戦するゲーム", nullptr, GTK_DIALOG_MODAL, GTK_STOCK_CANCEL,
                                    GTK_RESPONSE_CANCEL, "観戦する", GTK_RESPONSE_OK, nullptr);
    gtk_widget_set_name(dialog, "WatchList");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget *vbox = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    std::string head =
        games.empty() ? address + " で遊ばれているゲームはありません．" : address + " で遊ばれているゲーム:";
    GtkWidget *label = gtk_label_new(shown(head).c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 4);
    GtkListStore *store = gtk_list_store_new(6, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                             G_TYPE_STRING, G_TYPE_STRING);
    for (const auto &g : games) {
        GtkTreeIter it;
        gtk_list_store_append(store, &it);
        gtk_list_store_set(store, &it, 0, shown(g.name).c_str(), 1, shown(g.role).c_str(), 2,
                           shown(g.level).c_str(), 3, shown(g.turns).c_str(), 4, shown(g.watchers).c_str(), 5,
                           g.number.c_str(), -1);
    }
    GtkWidget *view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    gtk_widget_set_name(view, "WatchGames");
    g_object_unref(store);
    const char *titles[] = {"プレイヤー", "職業", "階", "ターン", "観戦者"};
    for (int i = 0; i < 5; i++)
        gtk_tree_view_append_column(GTK_TREE_VIEW(view),
                                    gtk_tree_view_column_new_with_attributes(
                                        titles[i], gtk_cell_renderer_text_new(), "text", i, nullptr));
    g_signal_connect_swapped(view, "row-activated", G_CALLBACK(gtk_window_activate_default), dialog);
    GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_widget_set_size_request(scroll, 420, 200);
    gtk_box_pack_start(GTK_BOX(vbox), scroll, TRUE, TRUE, 0);
    if (!games.empty()) {
        GtkTreePath *first = gtk_tree_path_new_first();
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), first, nullptr, FALSE);
        gtk_tree_path_free(first);
    }
    gtk_widget_show_all(dialog);
    std::string picked;
    if (dh_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
        GtkTreeModel *model;
        GtkTreeIter it;
        if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &it)) {
            gchar *n = nullptr;
            gtk_tree_model_get(model, &it, 5, &n, -1);
            picked = n ? n : "";
            g_free(n);
        }
    }
    gtk_widget_destroy(dialog);
    return picked;
}

void fail(const std::string &text)
{
    GTK_proxy_clnt_errhandler(shown(text).c_str());
}

} // namespace

int GTK_watch_main(const char *address, int argc, char **argv)
{
    const char *game = nullptr;
    for (int i = 1; i + 1 < argc; i++)
        if (!std::strcmp(argv[i], "--watch-game"))
            game = argv[i + 1];
    const std::string cannot = std::string("観戦サーバ'") + address + "'に接続できません．";
    WatchReader reader;
    std::string why;
    int fd = -1;
    bool listed;
    {
        Step step(address);
        char host[NI_MAXHOST];
        fd = proxy_open_socket("watch", address, host, sizeof host, nullptr);
        listed = fd >= 0 ? read_step(fd, &reader, &why) : (why = why_not(0), false);
    }
    if (!listed) {
        if (!why.empty())
            fail(reader.refused() ? "観戦できません．\n\n" + why : cannot + "\n\n" + why);
        if (fd >= 0)
            close(fd);
        return 1;
    }
    std::string picked = game ? game : choose_game(address, reader.games());
    if (picked.empty()) {
        close(fd);
        return 0;
    }
    std::string ask = reader.ask(picked);
    bool started = false;
    if (reader.state() != WatchReader::FAILED) {
        Step step(address);
        if (send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != ssize_t(ask.size()))
            why = "観戦サーバが接続を切りました．";
        else
            started = read_step(fd, &reader, &why) && read_start(fd, reader.take_rest(), &why);
    } else {
        why = reader.error();
    }
    if (!started) {
        if (!why.empty())
            fail("観戦できません．\n\n" + why);
        close(fd);
        return 1;
    }
    return GTK_replay_follow(fd);
}

void GTK_watch_choose(GtkWidget *chooser)
{
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("観戦", GTK_WINDOW(chooser), GTK_DIALOG_MODAL, GTK_STOCK_CANCEL,
                                    GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget *label = gtk_label_new("観戦ポートのアドレス (ホスト:ポート):");
    GtkWidget *entry = gtk_entry_new();
    gtk_widget_set_name(entry, "WatchAddress");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label, FALSE, FALSE, 4);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), entry, FALSE, FALSE, 4);
    gtk_widget_show_all(dialog);
    gint answer = dh_dialog_run(GTK_DIALOG(dialog));
    std::string address = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_destroy(dialog);
    if (answer != GTK_RESPONSE_OK || address.empty())
        return;
    const char *args[] = {"gtkdelver", "--watch", address.c_str(), nullptr};
    execv("/proc/self/exe", const_cast<char **>(args));
}
