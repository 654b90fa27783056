// Watching a game in progress on a game server's watch port: the games
// listed in a dialog (player, role, level, turns, watchers), the one
// picked followed live by the replay; a finished game listed after them is
// downloaded whole, then played as a local recording is. The viewer's keys
// go nowhere; only the watch window's message line is sent on, to the
// player. The service is a peer we do not control: what it sends is
// bounded (watch_list), and each step waits with the windows alive, the
// connecting notice up (or the download's progress) and the handshake's
// time limit.
#include "cache.h"
#include "dhrec.h"
#include "netwait.h"
#include "prxyclnt.h"
#include "replay.h"
#include "shell.h"
#include "support.h"
#include "watch_list.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

/* A field of the list (a name, a role): shown without control characters,
 * and no longer than a column should be. */
std::string field(const std::string &s, glong most = 40)
{
    const std::string valid = shown(s);
    std::string out;
    glong n = 0;
    for (const gchar *c = valid.c_str(); *c; c = g_utf8_next_char(c)) {
        if (g_unichar_iscntrl(g_utf8_get_char(c)))
            continue;
        if (n++ == most) {
            out += "…";
            break;
        }
        out.append(c, size_t(g_utf8_next_char(c) - c));
    }
    return out;
}

/* When a finished game ended (Unix time), in local time. */
std::string ended_at(const std::string &when)
{
    const guint64 t = g_ascii_strtoull(when.c_str(), nullptr, 10);
    // Past the year 9999 there is no date to show.
    GDateTime *d = t < 253402300800ull ? g_date_time_new_from_unix_local(gint64(t)) : nullptr;
    if (!d)
        return "";
    gchar *text = g_date_time_format(d, "%Y-%m-%d %H:%M");
    g_date_time_unref(d);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

/* A game picked in the list: in progress (number), or finished (id). */
struct Pick {
    std::string id;
    bool finished = false;
};

enum Column { C_NAME, C_ROLE, C_LEVEL, C_TURNS, C_WATCHERS, C_STATE, C_ID, C_FINISHED, C_COUNT };

void add_rows(GtkListStore *store, const std::vector<Game> &games, const std::vector<WatchDone> &done)
{
    GtkTreeIter it;
    for (const auto &g : games) {
        gtk_list_store_append(store, &it);
        gtk_list_store_set(store, &it, C_NAME, field(g.name).c_str(), C_ROLE, field(g.role).c_str(), C_LEVEL,
                           field(g.level).c_str(), C_TURNS, field(g.turns).c_str(), C_WATCHERS,
                           field(g.watchers).c_str(), C_STATE, "プレイ中", C_ID, g.number.c_str(), C_FINISHED,
                           FALSE, -1);
    }
    for (const auto &d : done) {
        std::string state = "終了";
        for (const std::string &part : {field(d.how, 12), ended_at(d.when)})
            if (!part.empty())
                state += " " + part;
        gtk_list_store_append(store, &it);
        gtk_list_store_set(store, &it, C_NAME, field(d.name).c_str(), C_ROLE, field(d.role).c_str(), C_LEVEL,
                           field(d.level).c_str(), C_TURNS, field(d.turns).c_str(), C_WATCHERS, "", C_STATE,
                           state.c_str(), C_ID, d.id.c_str(), C_FINISHED, TRUE, -1);
    }
}

/* The dialog: the game picked (an empty id when none was). */
Pick choose_game(const std::string &address, const WatchReader &reader)
{
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("GtkDelver: 観戦するゲーム", nullptr, GTK_DIALOG_MODAL, GTK_STOCK_CANCEL,
                                    GTK_RESPONSE_CANCEL, "観戦する", GTK_RESPONSE_OK, nullptr);
    gtk_widget_set_name(dialog, "WatchList");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget *vbox = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    const bool none = reader.games().empty() && reader.done().empty();
    std::string head = none ? address + " で遊ばれているゲームはありません．"
                       : reader.done().empty() ? address + " で遊ばれているゲーム:"
                                               : address + " のゲーム (終了したものは記録を再生します):";
    GtkWidget *label = gtk_label_new(shown(head).c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 4);
    GtkListStore *store =
        gtk_list_store_new(C_COUNT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                           G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
    add_rows(store, reader.games(), reader.done());
    GtkWidget *view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    gtk_widget_set_name(view, "WatchGames");
    g_object_unref(store);
    const char *titles[] = {"プレイヤー", "職業", "階", "ターン", "観戦者", "状態"};
    for (int i = 0; i <= C_STATE; i++) {
        GtkCellRenderer *cell = gtk_cell_renderer_text_new();
        GtkTreeViewColumn *column =
            gtk_tree_view_column_new_with_attributes(titles[i], cell, "text", i, nullptr);
        if (i == C_NAME || i == C_ROLE) {
            // A long name is cut at the column's edge, the rest of the row still seen.
            g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
            gtk_tree_view_column_set_resizable(column, TRUE);
            gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
            gtk_tree_view_column_set_fixed_width(column, 120);
        }
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    }
    g_signal_connect_swapped(view, "row-activated", G_CALLBACK(gtk_window_activate_default), dialog);
    GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_widget_set_size_request(scroll, reader.done().empty() ? 420 : 640, 200);
    gtk_box_pack_start(GTK_BOX(vbox), scroll, TRUE, TRUE, 0);
    if (!none) {
        GtkTreePath *first = gtk_tree_path_new_first();
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), first, nullptr, FALSE);
        gtk_tree_path_free(first);
    }
    gtk_widget_show_all(dialog);
    Pick picked;
    if (dh_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
        GtkTreeModel *model;
        GtkTreeIter it;
        if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &it)) {
            gchar *n = nullptr;
            gboolean finished = FALSE;
            gtk_tree_model_get(model, &it, C_ID, &n, C_FINISHED, &finished, -1);
            picked.id = n ? n : "";
            picked.finished = finished;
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

/* The game asked for and its answer (under the caller's Step): false
 * (why) when the service does not come to it. */
bool asked(int fd, WatchReader *reader, const std::string &ask, std::string *why)
{
    if (reader->state() == WatchReader::FAILED) {
        *why = reader->error();
        return false;
    }
    if (send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != ssize_t(ask.size())) {
        *why = "観戦サーバが接続を切りました．";
        return false;
    }
    return read_step(fd, reader, why);
}

/* ---- a finished game's recording ---- */

/* The file it is kept in while it plays: the viewer's own, in the folder
 * of the client's cached files. Its name goes as soon as it is made, so
 * nothing is left behind however the program ends; the replay opens it by
 * its descriptor, which a replay started anew (a seek backwards) inherits.
 * -1 (why) when there is none. */
int recording_file(std::string *why)
{
    const char *named = dh_proxy_cache_get_dir();
    const char *xdg = g_getenv("XDG_CACHE_HOME");
    gchar *dir = named ? g_strdup(named)
                       : g_build_filename(xdg && g_path_is_absolute(xdg) ? xdg : g_get_user_cache_dir(),
                                          "gtkdelver", nullptr);
    g_mkdir_with_parents(dir, 0700);
    gchar *path = g_build_filename(dir, "watched-XXXXXX.dhrec", nullptr);
    int fd = g_mkstemp_full(path, O_RDWR, 0600);
    if (fd < 0) {
        *why = std::string("記録を置くファイルを") + dir + "に作れません: " + g_strerror(errno);
    } else {
        unlink(path);
        fcntl(fd, F_SETFD, 0);
    }
    g_free(path);
    g_free(dir);
    return fd;
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

gboolean on_receiving_closed(GtkWidget *, GdkEvent *, gpointer)
{
    proxy_clnt_cancel();
    return TRUE;
}

/* The progress of a download, whose Cancel ends it. */
class Receiving {
public:
    explicit Receiving(unsigned long long size) : size_(size)
    {
        dialog_ = gtk_dialog_new_with_buttons("GtkDelver: 記録の受信", nullptr, GtkDialogFlags(0),
                                              GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, nullptr);
        gtk_widget_set_name(dialog_, "WatchDownload");
        GtkWidget *vbox = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
        GtkWidget *label = gtk_label_new("終了したゲームの記録を受け取っています…");
        gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
        gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 4);
        bar_ = gtk_progress_bar_new();
        gtk_widget_set_size_request(bar_, 320, -1);
        gtk_box_pack_start(GTK_BOX(vbox), bar_, FALSE, FALSE, 4);
        g_signal_connect(dialog_, "response", G_CALLBACK(proxy_clnt_cancel), nullptr);
        g_signal_connect(dialog_, "delete-event", G_CALLBACK(on_receiving_closed), nullptr);
        gtk_widget_show_all(dialog_);
    }
    ~Receiving() { gtk_widget_destroy(dialog_); }
    Receiving(const Receiving &) = delete;
    Receiving &operator=(const Receiving &) = delete;
    /* Shows how far it came and lets the windows (and Cancel) have their turn. */
    void show(unsigned long long got)
    {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), size_ ? double(got) / double(size_) : 1.0);
        gchar *a = g_format_size(got), *b = g_format_size(size_);
        gchar *text = g_strdup_printf("%s / %s", a, b);
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), text);
        g_free(text);
        g_free(b);
        g_free(a);
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
    }

private:
    GtkWidget *dialog_, *bar_;
    unsigned long long size_;
};

/* The recording's size bytes (first those that came with the answer)
 * into file; false (why, "" on Cancel) when they do not all come. Each
 * wait has the handshake's limit; the whole download has none. */
bool receive(int fd, int file, const std::string &first, unsigned long long size, std::string *why)
{
    Receiving progress(size);
    proxy_clnt_handshake_limit(1); /* a fresh attempt: no earlier Cancel counts */
    proxy_clnt_handshake_limit(0);
    proxy_clnt_set_waithook(GTK_wait_fd);
    if (!write_all(file, first.data(), first.size())) {
        *why = std::string("記録を保存できません: ") + g_strerror(errno);
        return false;
    }
    unsigned long long got = first.size();
    char buf[64 * 1024];
    while (got < size) {
        progress.show(got);
        if (proxy_clnt_cancelled() ||
            proxy_clnt_wait_fd_for(fd, POLLIN, proxy_clnt_handshake_timeout()) < 0) {
            *why = proxy_clnt_cancelled() ? "" : why_not(ETIMEDOUT);
            return false;
        }
        ssize_t n = recv(fd, buf, size_t(std::min<unsigned long long>(sizeof buf, size - got)), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            *why = "記録が途中で切れました: " + std::to_string(size) + "バイトのうち" + std::to_string(got) +
                   "バイトで観戦サーバが接続を切りました．";
            return false;
        }
        if (!write_all(file, buf, size_t(n))) {
            *why = std::string("記録を保存できません: ") + g_strerror(errno);
            return false;
        }
        got += size_t(n);
    }
    return true;
}

/* A finished game: its recording downloaded, then played as a local one. */
int play_finished(int fd, const char *address, WatchReader *reader, const std::string &id, int argc,
                  char **argv)
{
    std::string why;
    int file = -1;
    bool answered;
    {
        Step step(address);
        answered = asked(fd, reader, reader->ask_replay(id), &why);
    }
    if (answered) {
        file = recording_file(&why);
        if (file >= 0 && !receive(fd, file, reader->take_rest(), reader->size(), &why)) {
            close(file);
            file = -1;
        }
    }
    close(fd); /* what the service sends past the recording is not read */
    if (file < 0) {
        if (!why.empty())
            fail("終了したゲームの記録を受け取れません．\n\n" + why);
        return 1;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    const std::string name = std::string(address) + " のゲーム " + id;
    GTK_replay_name(name.c_str());
    return GTK_replay_main(path.c_str(), argc, argv);
}

} // namespace

int GTK_watch_main(const char *address, int argc, char **argv)
{
    Pick chosen;
    for (int i = 1; i + 1 < argc; i++) {
        const bool finished = !std::strcmp(argv[i], "--watch-replay");
        if (finished || !std::strcmp(argv[i], "--watch-game"))
            chosen = {argv[i + 1], finished};
    }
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
    Pick picked = chosen.id.empty() ? choose_game(address, reader) : chosen;
    if (picked.id.empty()) {
        close(fd);
        return 0;
    }
    if (picked.finished)
        return play_finished(fd, address, &reader, picked.id, argc, argv);
    bool started;
    {
        Step step(address);
        started = asked(fd, &reader, reader.ask(picked.id), &why) && read_start(fd, reader.take_rest(), &why);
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
