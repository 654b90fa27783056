// Watching a game in progress on a game server's watch port: the games
// listed in a dialog (player, role, level, turns, watchers), the one
// picked followed live by the replay. The watch port only ever sends: the
// viewer's keys go nowhere.
#include "replay.h"
#include "shell.h"
#include "support.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Game {
    std::string number, name, role, level, turns, watchers;
};

/* "HOST:PORT" ("[V6]:PORT") -> a connected socket, or -1. */
int connect_to(const std::string &address)
{
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 >= address.size())
        return -1;
    std::string host = address.substr(0, colon), port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *a = res; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) < 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    return fd;
}

/* One line from the service, within a few seconds; false otherwise. */
bool read_line(int fd, std::string *line)
{
    line->clear();
    while (line->size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        char c;
        if (poll(&p, 1, 10000) <= 0 || read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        *line += c;
    }
    return false;
}

/* The list the service sends first; false when it is no watch service. */
bool read_list(int fd, std::vector<Game> *games)
{
    std::string line;
    if (!read_line(fd, &line) || line != "DhWatch 1")
        return false;
    while (read_line(fd, &line)) {
        if (line == ".")
            return true;
        gchar **f = g_strsplit(line.c_str(), "\t", 8);
        if (g_strv_length(f) == 7 && !std::strcmp(f[0], "game"))
            games->push_back({f[1], f[2], f[3], f[4], f[5], f[6]});
        g_strfreev(f);
    }
    return false;
}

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
    int fd = connect_to(address);
    std::vector<Game> games;
    if (fd < 0 || !read_list(fd, &games)) {
        fail(std::string("観戦サーバ'") + address + "'に接続できません．");
        if (fd >= 0)
            close(fd);
        return 1;
    }
    std::string picked = game ? game : choose_game(address, games);
    if (picked.empty()) {
        close(fd);
        return 0;
    }
    std::string ask = "watch " + picked + "\n", answer;
    if (write(fd, ask.data(), ask.size()) != ssize_t(ask.size()) || !read_line(fd, &answer) ||
        answer != "ok") {
        fail("観戦できません．\n\n" + answer);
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
