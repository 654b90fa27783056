// Recordings and replays in the shell: the recorder started for a session
// (--record FILE or a connection's "recorded" flag), and --replay FILE,
// which plays a recording in the real windows with a small bar to pause,
// step, change the speed and seek. The window procedures are the game's
// own; only those that ask the player are given the recorded answer, which
// the bar shows.
#include "cache.h"
#include "dhrec.h"
#include "keys.h"
#include "locale_conv.h"
#include "map.h"
#include "menubar.h"
#include "optcache.h"
#include "options.h"
#include "proxycb.h"
#include "prxyclnt.h"
#include "replay.h"
#include "shell.h"
#include "status.h"
#include "support.h"
#include "tile.h"
#include "window_table.h"
#include "winGTK.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const char *GTK_record_file;

/* ---- recording ---- */

namespace {

/* A file of its own for each recorded session of a connection. */
gchar *recordings_dir()
{
    gchar *dir = g_build_filename(g_get_user_data_dir(), "gtkdelver", "recordings", nullptr);
    g_mkdir_with_parents(dir, 0700);
    return dir;
}

std::string recording_path(const char *connection)
{
    gchar *dir = recordings_dir();
    GDateTime *now = g_date_time_new_now_local();
    gchar *stamp = g_date_time_format(now, "%Y%m%d-%H%M%S");
    g_date_time_unref(now);
    // The connection's name is the user's text: keep it out of the path's structure.
    std::string safe;
    for (const char *c = connection; *c && safe.size() < 40; c++)
        safe += g_ascii_isalnum(*c) ? *c : '_';
    gchar *name = g_strdup_printf("%s-%s.dhrec", safe.empty() ? "game" : safe.c_str(), stamp);
    gchar *path = g_build_filename(dir, name, nullptr);
    std::string out = path;
    g_free(path);
    g_free(name);
    g_free(stamp);
    g_free(dir);
    return out;
}

void stop_recording_at_exit()
{
    proxy_rec_stop();
}

} // namespace

void GTK_start_recording(const char *connection, unsigned long flags)
{
    std::string path;
    if (GTK_record_file)
        path = GTK_record_file;
    else if (flags & GTK_CONNECTION_RECORDED)
        path = recording_path(connection);
    else
        return;
    if (!proxy_rec_start(path.c_str())) {
        gchar *text = g_strdup_printf("記録ファイル'%s'を作成できません．", path.c_str());
        GTK_proxy_clnt_errhandler(text);
        g_free(text);
        return;
    }
    static bool registered;
    if (!registered)
        std::atexit(stop_recording_at_exit);
    registered = true;
}

/* ---- replay ---- */

namespace {

struct Bar {
    GtkWidget *window, *pause, *turn, *answer, *seek, *slider, *speed;
    GtkWidget *say, *say_send; /* a message to the player, while watching live */
};
Bar bar;
const char *replay_file;
// What messages call the file, when its path says nothing (a download's).
std::string replay_name;
double speed = 1.0; /* 0: as fast as possible */
bool paused, busy, ended, seeking;
bool active;  /* a replay or a watch runs in this process */
int viewing;  /* the viewer's own dialog is open: the game waits */
bool showing; /* the bar is being brought up to date, not moved by the viewer */
/* Watching a game live: the stream the recording comes on, and whether the
 * replay has caught up with it and waits for more. */
int live_fd = -1;
bool waiting;
guint live_watch;   /* the stream is read; none while much of what came waits to be played */
bool watching;      /* a game is followed (live, or played to its end once its stream ended) */
size_t seek_target; /* the turn a seek stops at */
guint timer;
std::vector<proxy_mi> chosen; /* the recorded menu choice handed to the service */

/* ---- the recorded answer ---- */

struct Reply {
    const std::string *s = proxy_replay_reply();
    size_t at = 0;
    int next()
    {
        if (!s || s->size() < at + 4)
            return 0;
        auto *p = reinterpret_cast<const unsigned char *>(s->data()) + at;
        at += 4;
        return int(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    }
    std::string text()
    {
        int n = next();
        if (!s || n < 0 || s->size() - at < size_t(n))
            return "";
        std::string t = s->substr(at, size_t(n));
        at += (size_t(n) + 3) / 4 * 4;
        return t;
    }
};

void show_answer(const std::string &what)
{
    if (!bar.answer)
        return;
    gchar *utf8 = g_locale_to_utf8(what.c_str(), -1, nullptr, nullptr, nullptr);
    if (!utf8)
        utf8 = g_utf8_make_valid(what.c_str(), -1);
    gtk_label_set_text(GTK_LABEL(bar.answer), utf8);
    g_free(utf8);
}

std::string key_name(int key)
{
    if (key == 27)
        return "ESC";
    if (key == '\n' || key == '\r')
        return "Return";
    if (key > 32 && key < 127)
        return std::string("'") + char(key) + "'";
    if (key > 0 && key < 32)
        return std::string("^") + char(key + 64);
    return std::to_string(key);
}

void drop_typed_keys()
{
    // The viewer's own keys must not stand in for the player's.
    while (dh_key_check())
        dh_key_get();
}

/* Turns a seek passes over need not bring the map and radar up to date:
 * the turn it stops at does. */
bool passing_over()
{
    return seeking && proxy_replay_turn() < seek_target;
}

bool map_behind; /* a seek passed over showing the map */

void catch_up_map()
{
    if (!map_behind)
        return;
    map_behind = false;
    for (int w = 0; w < MAXWIN; w++)
        if (gtkWindows[w].type == DHW_MAP)
            GTK_display_dhwindow(w, FALSE);
}

int replay_dhgetch(void)
{
    int key = Reply().next();
    if (passing_over())
        return key;
    catch_up_map();
    show_answer("キー: " + key_name(key));
    drop_typed_keys();
    dh_key_add(key);
    return GTK_dhgetch();
}

int replay_dh_poskey(int *x, int *y, int *mod)
{
    Reply r;
    int key = r.next();
    *x = r.next();
    *y = r.next();
    *mod = r.next();
    if (passing_over())
        return key;
    catch_up_map();
    drop_typed_keys();
    if (!key) {
        show_answer("クリック: " + std::to_string(*x) + "," + std::to_string(*y));
        return 0;
    }
    show_answer("キー: " + key_name(key));
    dh_key_add(key);
    int rx, ry, rmod;
    GTK_dh_poskey(&rx, &ry, &rmod);
    return key;
}

char replay_yn_function(const char *query, const char *, int, int *count)
{
    Reply r;
    int key = r.next();
    *count = r.next();
    show_answer(std::string(query ? query : "") + " → " + key_name(key));
    return char(key);
}

char *replay_getlin(const char *query)
{
    std::string t = Reply().text();
    show_answer(std::string(query ? query : "") + " → " + t);
    return strdup(t.c_str());
}

char *replay_askname(void)
{
    std::string t = Reply().text();
    show_answer("名前: " + t);
    return strdup(t.c_str());
}

/* One part of the character chosen: the game's name for it where the
 * recording holds the game's list, else its number. */
std::string choice_name(const char *what, int i, unsigned n, char *const *names)
{
    std::string part = std::string(what) + ": ";
    if (i < 0)
        return part + "ランダム";
    if (names && unsigned(i) < n && names[i])
        return part + names[i];
    return part + std::to_string(i) + "番";
}

int replay_player_selection(int *role, int *race, int *gend, int *align)
{
    Reply r;
    *role = r.next();
    *race = r.next();
    *gend = r.next();
    *align = r.next();
    int exiting = r.next();
    // The player's client asked for the lists while choosing: the same
    // answer names what was chosen.
    proxycb_get_player_choices_res *pc = proxy_cb_get_player_choices();
    std::vector<char *> roles;
    for (unsigned i = 0; pc && i < pc->n_roles; i++)
        roles.push_back(pc->roles[i].male);
    show_answer("キャラクター  " + choice_name("職業", *role, unsigned(roles.size()), roles.data()) + "  " +
                choice_name("種族", *race, pc ? pc->n_races : 0, pc ? pc->races : nullptr) + "  " +
                choice_name("性別", *gend, pc ? pc->n_genders : 0, pc ? pc->genders : nullptr) + "  " +
                choice_name("属性", *align, pc ? pc->n_aligns : 0, pc ? pc->aligns : nullptr));
    proxy_cb_free_player_choices(pc);
    return exiting;
}

int replay_int_answer(const char *what)
{
    int v = Reply().next();
    show_answer(std::string(what) + std::to_string(v));
    return v;
}

int replay_get_ext_cmd(void)
{
    return replay_int_answer("拡張コマンド: ");
}

int replay_message_menu(int, int, const char *)
{
    int key = Reply().next();
    show_answer("選択: " + key_name(key));
    return key;
}

int replay_select_menu(int, int, proxy_mi **selected)
{
    Reply r;
    int retval = r.next();
    int n = r.next();
    chosen.clear();
    std::string items;
    for (int i = 0; i < n && i < 4096; i++) {
        proxy_mi mi;
        mi.item = r.next();
        mi.count = r.next();
        chosen.push_back(mi);
        items += (i ? ", " : "") + std::to_string(mi.item);
    }
    show_answer("メニュー: " + (retval < 0 ? std::string("取消")
                                : n == 0   ? std::string("選択なし")
                                           : "項目 " + items));
    *selected = chosen.data();
    return retval;
}

gboolean dismiss(gpointer)
{
    dh_key_add('\n');
    return FALSE;
}

void replay_display_dhwindow(int window, int blocking)
{
    int type = window >= 0 && window < MAXWIN ? gtkWindows[window].type : DHW_FREE;
    // The map keeps what changed until it is next shown: a seek draws it
    // once, at the turn it stops at.
    if (type == DHW_MAP && passing_over()) {
        map_behind = true;
        return;
    }
    bool waits = type == DHW_MENU || (blocking && (type == DHW_MAP || type == DHW_TEXT));
    if (waits) {
        // The player dismissed it with a key the server never saw: the
        // window is shown for a moment and dismissed in the same way.
        drop_typed_keys();
        if (seeking || speed == 0)
            dh_key_add('\n');
        else
            g_timeout_add(guint(800 / speed), dismiss, nullptr);
    }
    GTK_display_dhwindow(window, blocking);
}

bool ask_end_watch()
{
    gchar *utf8 = g_locale_to_utf8("観戦を終了しますか？", -1, nullptr, nullptr, nullptr);
    GtkWidget *dialog =
        gtk_message_dialog_new(main_window ? GTK_WINDOW(main_window) : nullptr, GTK_DIALOG_MODAL,
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", utf8 ? utf8 : "");
    g_free(utf8);
    gtk_widget_set_name(dialog, "EndWatch");
    viewing++;
    const gint answer = dh_dialog_run(GTK_DIALOG(dialog));
    viewing--;
    gtk_widget_destroy(dialog);
    return answer == GTK_RESPONSE_YES;
}

gboolean on_main_delete(GtkWidget *, GdkEvent *, gpointer)
{
    GTK_replay_quit();
    return TRUE;
}

/* What a viewer cannot do: play, save, start a game, ask the server. */
const char *const playing_menus[] = {"/ゲーム/開始", "/ゲーム/保存", "/ゲーム/スコア", "/移動",
                                     "/戦闘",        "/確認",        "/装備品",        "/状態",
                                     "/名付け",      "/行動",        "/信仰",          "/特殊"};

/* The game's main window is the viewer's: closing it ends the replay
 * rather than asking a server to quit a game. */
void adopt_main_window()
{
    static GtkWidget *adopted;
    if (!main_window || main_window == adopted)
        return;
    adopted = main_window;
    g_signal_handlers_block_by_func(main_window, gpointer(dh_main_window_delete), nullptr);
    g_signal_connect(main_window, "delete_event", G_CALLBACK(on_main_delete), nullptr);
    for (const char *menu : playing_menus)
        dh_menu_sensitive(menu, FALSE);
}

int replay_init_dhwindows(int *argc, char **argv, char ***capv)
{
    int r = GTK_ext_procs.winext_init_dhwindows(argc, argv, capv);
    adopt_main_window();
    return r;
}

void replay_exit_dhwindows(const char *)
{
    // The windows stay for the viewer; the recording ends here.
    show_answer("ゲーム終了");
}

window_ext_procs replay_procs()
{
    window_ext_procs p = GTK_ext_procs;
    p.winext_init_dhwindows = replay_init_dhwindows;
    p.winext_player_selection = replay_player_selection;
    p.winext_askname = replay_askname;
    p.winext_exit_dhwindows = replay_exit_dhwindows;
    p.winext_display_dhwindow = replay_display_dhwindow;
    p.winext_select_menu = replay_select_menu;
    p.winext_message_menu = replay_message_menu;
    p.winext_dhgetch = replay_dhgetch;
    p.winext_dh_poskey = replay_dh_poskey;
    p.winext_yn_function = replay_yn_function;
    p.winext_getlin = replay_getlin;
    p.winext_get_ext_cmd = replay_get_ext_cmd;
    return p;
}

/* ---- driving ---- */

/* The game's own turn where its status shows one; the bar's steps are
 * the player's inputs, which is what seeking counts. */
void update_bar()
{
    if (!bar.turn)
        return;
    const char *time = dh_status_last_displayed("time");
    std::string game = time && *time ? std::string("ゲームのターン ") + time + "   " : "";
    gchar *t = g_strdup_printf("%s入力 %zu / %zu%s", game.c_str(), proxy_replay_turn(), proxy_replay_turns(),
                               ended          ? "  (終了)"
                               : live_fd >= 0 ? "  (観戦中)"
                                              : "");
    gtk_label_set_text(GTK_LABEL(bar.turn), t);
    g_free(t);
    showing = true;
    GtkAdjustment *adj = gtk_range_get_adjustment(GTK_RANGE(bar.slider));
    gtk_adjustment_set_upper(adj, double(proxy_replay_turns()));
    gtk_adjustment_set_value(adj, double(proxy_replay_turn()));
    gtk_adjustment_set_upper(gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(bar.seek)),
                             double(proxy_replay_turns()));
    showing = false;
}

void live_ended();
void resume_live();
void tell_watch_failed(const std::string &why);

/* The recording is damaged, or broke a bound, where the replay got to: it
 * ends there, and the viewer is told why once. */
void stopped_short()
{
    ended = true;
    static bool told;
    if (told)
        return;
    told = true;
    if (!watching) {
        show_answer("記録はここまでしか再生できません: " + proxy_replay_error());
        return;
    }
    live_ended();
    tell_watch_failed(proxy_replay_error());
}

/* One call of the server's; false at the end. Calls are never nested in
 * one another from the main loop a window procedure may run. */
bool step_call()
{
    if (viewing)
        return false;
    if (busy || ended)
        return !ended;
    if (waiting)
        return false;
    busy = true;
    bool more = proxy_replay_step();
    busy = false;
    if (!more || proxy_replay_done()) {
        if (!proxy_replay_error().empty())
            stopped_short();
        else if (live_fd >= 0)
            waiting = true;
        else
            ended = true;
    }
    return !ended && !waiting;
}

void run_to_turn(size_t n)
{
    seeking = true;
    seek_target = n;
    while (!ended && proxy_replay_turn() < n && step_call())
        ;
    seeking = false;
    catch_up_map();
    update_bar();
}

gboolean tick(gpointer)
{
    timer = 0;
    if (paused || ended || busy || waiting || viewing) {
        if ((busy || viewing) && !paused && !ended)
            timer = g_timeout_add(10, tick, nullptr);
        return FALSE;
    }
    if (speed == 0) {
        gint64 until = g_get_monotonic_time() + 30000;
        while (g_get_monotonic_time() < until && step_call())
            ;
        update_bar();
        resume_live();
        if (!ended)
            timer = g_timeout_add(1, tick, nullptr);
        return FALSE;
    }
    step_call();
    update_bar();
    resume_live();
    if (!ended) {
        // A player's long pause is not worth watching in full.
        uint32_t gap = proxy_replay_gap();
        if (gap > 3000)
            gap = 3000;
        timer = g_timeout_add(guint(gap / speed), tick, nullptr);
    }
    return FALSE;
}

void restart_timer()
{
    if (timer)
        g_source_remove(timer);
    timer = g_timeout_add(0, tick, nullptr);
}

void on_pause(GtkToggleButton *b, gpointer)
{
    paused = gtk_toggle_button_get_active(b);
    if (!paused)
        restart_timer();
}

void on_next_turn(GtkButton *, gpointer)
{
    run_to_turn(proxy_replay_turn() + 1);
}

const double speeds[] = {0.25, 0.5, 1, 2, 4, 8, 16, 0};
const char *const speed_names[] = {"1/4x", "1/2x", "1x", "2x", "4x", "8x", "16x", "最速"};

void on_speed(GtkComboBox *c, gpointer)
{
    int i = gtk_combo_box_get_active(c);
    if (i >= 0 && i < int(G_N_ELEMENTS(speeds)))
        speed = speeds[i];
    restart_timer();
}

/* Back in time: the windows cannot be unwound, so the replay starts over
 * in a fresh process that plays up to the turn at once. */
void restart_at(size_t n)
{
    gchar *turn = g_strdup_printf("%zu", n);
    gchar *sp = g_strdup_printf("%g", speed);
    const char *args[] = {"gtkdelver", "--replay",       replay_file, "--replay-seek",
                          turn,        "--replay-speed", sp,          paused ? "--replay-paused" : nullptr,
                          nullptr};
    proxy_rec_stop();
    execv("/proc/self/exe", const_cast<char **>(args));
    g_free(turn);
    g_free(sp);
}

void seek_to(size_t n)
{
    if (n < proxy_replay_turn() && !replay_file)
        return; /* a live game is not on file: no going back */
    if (n < proxy_replay_turn())
        restart_at(n);
    else
        run_to_turn(n);
}

void on_seek(GtkButton *, gpointer)
{
    seek_to(size_t(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(bar.seek))));
}

/* The slider seeks once it is let go (its update policy), not at every
 * position it is dragged over. */
void on_slider(GtkRange *range, gpointer)
{
    if (showing)
        return;
    size_t n = size_t(gtk_range_get_value(range) + 0.5);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(bar.seek), double(n));
    seek_to(n);
}

/* Space pauses or resumes, n steps to the next turn; not while a message is typed. */
gboolean on_bar_key(GtkWidget *, GdkEventKey *event, gpointer)
{
    if (bar.say && gtk_widget_has_focus(bar.say))
        return FALSE;
    if (event->keyval == GDK_space) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(bar.pause), !paused);
        return TRUE;
    }
    if (event->keyval == GDK_n) {
        run_to_turn(proxy_replay_turn() + 1);
        return TRUE;
    }
    return FALSE;
}

gboolean on_bar_delete(GtkWidget *, GdkEvent *, gpointer)
{
    std::exit(0);
}

GtkWidget *labelled(GtkWidget *w, const char *name)
{
    gtk_widget_set_name(w, name);
    return w;
}

void caption(GtkWidget *row, const char *text)
{
    gtk_box_pack_start(GTK_BOX(row), GTK_j_label_new(text), FALSE, FALSE, 2);
}

/* ---- a message to the player ---- */

constexpr int SAY_MAX_CHARS = 200; /* what the service passes on */
constexpr guint SAY_EVERY_S = 10;  /* and how often, per watcher */

/* The line as the watch service takes it: one line, no control characters. */
std::string say_line(const char *typed)
{
    std::string text;
    for (const char *p = typed; *p; p = g_utf8_next_char(p))
        if (!g_unichar_iscntrl(g_utf8_get_char(p)))
            text.append(p, size_t(g_utf8_next_char(p) - p));
    return "say " + text + "\n";
}

gboolean say_again(gpointer)
{
    if (live_fd >= 0)
        gtk_widget_set_sensitive(bar.say_send, TRUE);
    return FALSE;
}

void on_say(GtkWidget *, gpointer)
{
    const char *typed = gtk_entry_get_text(GTK_ENTRY(bar.say));
    if (live_fd < 0 || !typed || !*typed || !gtk_widget_is_sensitive(bar.say_send))
        return;
    const std::string line = say_line(typed);
    // A line this short fits the socket's buffer; the stream's own reading is not held up.
    const bool sent =
        send(live_fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(line.size());
    show_answer(sent ? "プレイヤーにメッセージを送りました．" : "メッセージを送れませんでした．");
    if (!sent)
        return;
    gtk_entry_set_text(GTK_ENTRY(bar.say), "");
    // The service takes one in this time; the button says so rather than a message being lost.
    gtk_widget_set_sensitive(bar.say_send, FALSE);
    g_timeout_add_seconds(SAY_EVERY_S, say_again, nullptr);
}

void create_say_row(GtkWidget *vbox)
{
    GtkWidget *row = gtk_hbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);
    bar.say = labelled(gtk_entry_new(), "WatchSay");
    GtkWidget *label = GTK_j_label_new_with_mnemonic("プレイヤーへのメッセージ(_M):");
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), bar.say);
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 2);
    gtk_entry_set_max_length(GTK_ENTRY(bar.say), SAY_MAX_CHARS);
    g_signal_connect(bar.say, "activate", G_CALLBACK(on_say), nullptr);
    gtk_box_pack_start(GTK_BOX(row), bar.say, TRUE, TRUE, 0);
    bar.say_send = labelled(GTK_j_button_new_with_label("送信"), "WatchSaySend");
    g_signal_connect(bar.say_send, "clicked", G_CALLBACK(on_say), nullptr);
    gtk_box_pack_start(GTK_BOX(row), bar.say_send, FALSE, FALSE, 0);
}

void create_bar()
{
    bar.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GTK_j_window_set_title(GTK_WINDOW(bar.window), live_fd >= 0 ? "GtkDelver: 観戦" : "GtkDelver: 再生");
    gtk_widget_set_name(bar.window, "ReplayBar");
    gtk_container_set_border_width(GTK_CONTAINER(bar.window), 4);
    g_signal_connect(bar.window, "delete_event", G_CALLBACK(on_bar_delete), nullptr);
    g_signal_connect(bar.window, "key_press_event", G_CALLBACK(on_bar_key), nullptr);
    GtkWidget *vbox = gtk_vbox_new(FALSE, 2);
    gtk_container_add(GTK_CONTAINER(bar.window), vbox);
    GtkWidget *row = gtk_hbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);

    bar.pause = labelled(gtk_toggle_button_new_with_label("一時停止"), "ReplayPause");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(bar.pause), paused);
    g_signal_connect(bar.pause, "toggled", G_CALLBACK(on_pause), nullptr);
    gtk_box_pack_start(GTK_BOX(row), bar.pause, FALSE, FALSE, 0);
    GtkWidget *next = labelled(GTK_j_button_new_with_label("次の入力へ"), "ReplayNextTurn");
    g_signal_connect(next, "clicked", G_CALLBACK(on_next_turn), nullptr);
    gtk_box_pack_start(GTK_BOX(row), next, FALSE, FALSE, 0);

    caption(row, "速度:");
    bar.speed = labelled(gtk_combo_box_new_text(), "ReplaySpeed");
    int active = 2;
    for (size_t i = 0; i < G_N_ELEMENTS(speeds); i++) {
        gchar *utf8 = g_locale_to_utf8(speed_names[i], -1, nullptr, nullptr, nullptr);
        gtk_combo_box_append_text(GTK_COMBO_BOX(bar.speed), utf8 ? utf8 : speed_names[i]);
        g_free(utf8);
        if (speeds[i] == speed)
            active = int(i);
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(bar.speed), active);
    g_signal_connect(bar.speed, "changed", G_CALLBACK(on_speed), nullptr);
    gtk_box_pack_start(GTK_BOX(row), bar.speed, FALSE, FALSE, 0);

    bar.turn = labelled(gtk_label_new(""), "ReplayTurn");
    gtk_box_pack_start(GTK_BOX(row), bar.turn, FALSE, FALSE, 6);

    // Seeking: a slider over the player's inputs, the number box beside it.
    GtkWidget *seek_row = gtk_hbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(vbox), seek_row, FALSE, FALSE, 0);
    caption(seek_row, "入力:");
    GtkObject *pos = gtk_adjustment_new(0, 0, double(proxy_replay_turns()), 1, 10, 0);
    bar.slider = labelled(gtk_hscale_new(GTK_ADJUSTMENT(pos)), "ReplaySeekSlider");
    gtk_scale_set_draw_value(GTK_SCALE(bar.slider), FALSE);
    gtk_range_set_update_policy(GTK_RANGE(bar.slider), GTK_UPDATE_DISCONTINUOUS);
    gtk_widget_set_size_request(bar.slider, 240, -1);
    g_signal_connect(bar.slider, "value-changed", G_CALLBACK(on_slider), nullptr);
    gtk_box_pack_start(GTK_BOX(seek_row), bar.slider, TRUE, TRUE, 0);
    GtkObject *adj = gtk_adjustment_new(0, 0, double(proxy_replay_turns()), 1, 10, 0);
    bar.seek = labelled(gtk_spin_button_new(GTK_ADJUSTMENT(adj), 1, 0), "ReplaySeekTurn");
    gtk_box_pack_start(GTK_BOX(seek_row), bar.seek, FALSE, FALSE, 0);
    GtkWidget *go = labelled(GTK_j_button_new_with_label("移動"), "ReplaySeek");
    g_signal_connect(go, "clicked", G_CALLBACK(on_seek), nullptr);
    gtk_box_pack_start(GTK_BOX(seek_row), go, FALSE, FALSE, 0);
    if (live_fd >= 0)
        create_say_row(vbox);

    bar.answer = labelled(gtk_label_new(""), "ReplayAnswer");
    gtk_misc_set_alignment(GTK_MISC(bar.answer), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(vbox), bar.answer, FALSE, FALSE, 0);
    gtk_window_set_gravity(GTK_WINDOW(bar.window), GDK_GRAVITY_SOUTH_WEST);
    gtk_widget_show_all(bar.window);
    // Out of the game window's way: the bottom left of the screen.
    GtkRequisition req;
    gtk_widget_size_request(bar.window, &req);
    gtk_window_move(GTK_WINDOW(bar.window), 0, gdk_screen_height() - req.height);
    update_bar();
}

window_ext_procs procs_table;

/* The recording holds every server file the game read: the viewer's cache
 * is neither read (another game's copy under the same empty tags) nor
 * written. */
void start_viewing()
{
    active = true;
    dh_proxy_cache_off();
}

/* The player's own choices the server is only told of: a tile set picked in
 * the options dialog changes what the map shows, so the replay makes the
 * same choice. */
void apply_skipped(unsigned short id, const std::string &args)
{
    if (id != EXT_CID_PARSE_OPTIONS || args.size() < 4)
        return;
    auto *p = reinterpret_cast<const unsigned char *>(args.data());
    size_t n = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
    if (args.size() - 4 < n)
        return;
    std::string text = args.substr(4, n);
    const std::string key = "tileset=";
    if (text.compare(0, key.size(), key) != 0)
        return;
    const char *name = text.c_str() + key.size();
    for (int k = 0; k <= no_tileTab; k++)
        if (tileTab[k].ident && !std::strcmp(tileTab[k].ident, name)) {
            // As the options dialog does it; the server heard of it already.
            proxy_replay_answer_locally(EXT_CID_PARSE_OPTIONS);
            dh_set_map_visual(k);
            proxy_replay_answer_locally(0);
            return;
        }
}

/* What the main loop has waiting (the window system's events among it),
 * as playing from a timer lets it run between turns. */
void drain_events()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

/* The most this process has held in memory (VmHWM), for the benchmark. */
long peak_rss_kb()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, "VmHWM:", 6))
            kb = std::strtol(line + 6, nullptr, 10);
    if (f)
        std::fclose(f);
    return kb;
}

} // namespace

int GTK_replay_main(const char *file, int argc, char **argv)
{
    std::string error;
    bool unattended = false;
    for (int i = 1; i < argc; i++)
        unattended = unattended || !std::strcmp(argv[i], "--replay-bench");
    if (!proxy_replay_open(file, &error)) {
        if (unattended) {
            std::fprintf(stderr, "%s: %s\n", file, error.empty() ? "no session in it" : error.c_str());
            return 1;
        }
        gchar *text = g_strdup_printf("記録'%s'を再生できません．\n\n%s",
                                      replay_name.empty() ? file : replay_name.c_str(),
                                      error.empty() ? "no session in it" : error.c_str());
        GTK_proxy_clnt_errhandler(text);
        g_free(text);
        return 1;
    }
    replay_file = file;
    start_viewing();
    procs_table = replay_procs();
    proxy_replay_set_skipped_hook(apply_skipped);
    proxy_svc_set_ext_procs(win_GTK_init, &procs_table);
    proxy_clnt_set_errhandler(GTK_proxy_clnt_errhandler);
    dhext_set_errhandler(GTK_dhext_errhandler);
    const char *seek = nullptr;
    bool bench = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!std::strcmp(a, "--replay-seek") && i + 1 < argc)
            seek = argv[++i];
        else if (!std::strcmp(a, "--replay-speed") && i + 1 < argc)
            speed = g_ascii_strtod(argv[++i], nullptr);
        else if (!std::strcmp(a, "--replay-paused"))
            paused = true;
        else if (!std::strcmp(a, "--replay-bench"))
            bench = true;
    }
    create_bar();
    if (bench) {
        // Played as fast as possible, every turn drawn; or (with a seek) to
        // the turn asked at once.
        gint64 t0 = g_get_monotonic_time();
        if (seek)
            run_to_turn(size_t(g_ascii_strtoull(seek, nullptr, 10)));
        else
            // In slices, as the fastest speed plays: the main loop runs between them.
            for (gint64 slice = t0; step_call();)
                if (g_get_monotonic_time() - slice > 30000) {
                    drain_events();
                    slice = g_get_monotonic_time();
                }
        // The last turn counts once it is on the screen, not just composed.
        drain_events();
        gdk_flush();
        double s = double(g_get_monotonic_time() - t0) / 1e6;
        std::printf(
            "replay_turns: %zu\nreplay_seconds: %.3f\nreplay_turns_per_s: %.0f\nreplay_peak_rss_kb: %ld\n",
            proxy_replay_turn(), s, s > 0 ? double(proxy_replay_turn()) / s : 0.0, peak_rss_kb());
        std::fflush(stdout);
        if (!proxy_replay_error().empty()) {
            std::fprintf(stderr, "%s: %s\n", file, proxy_replay_error().c_str());
            std::exit(1);
        }
        std::exit(0);
    }
    if (seek) {
        run_to_turn(size_t(g_ascii_strtoull(seek, nullptr, 10)));
        paused = true;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(bar.pause), TRUE);
    }
    if (!paused)
        restart_timer();
    gtk_main();
    return 0;
}

void GTK_replay_name(const char *name)
{
    replay_name = name ? name : "";
}

bool GTK_in_replay(void)
{
    return active;
}

void GTK_replay_options(void)
{
    // The game waits while the viewer looks: the dialog's calls are the
    // viewer's, answered as the recording had them.
    viewing++;
    proxy_replay_viewer(true);
    dh_option_viewer(1);
    dh_option_new();
    dh_option_viewer(0);
    proxy_replay_viewer(false);
    viewing--;
    update_bar();
}

void GTK_replay_quit(void)
{
    static bool asking;
    if (asking)
        return;
    asking = true;
    bool end = live_fd < 0 || ask_end_watch();
    asking = false;
    if (end)
        std::exit(0);
}

namespace {

void add_filter(GtkWidget *chooser, const char *name, const char *pattern)
{
    GtkFileFilter *f = gtk_file_filter_new();
    gchar *utf8 = g_locale_to_utf8(name, -1, nullptr, nullptr, nullptr);
    gtk_file_filter_set_name(f, utf8 ? utf8 : name);
    g_free(utf8);
    gtk_file_filter_add_pattern(f, pattern);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
}

} // namespace

void GTK_replay_choose(GtkWidget *chooser)
{
    gchar *title = g_locale_to_utf8("記録の再生", -1, nullptr, nullptr, nullptr);
    gchar *cancel = g_locale_to_utf8("キャンセル(_C)", -1, nullptr, nullptr, nullptr);
    gchar *play = g_locale_to_utf8("再生(_P)", -1, nullptr, nullptr, nullptr);
    GtkWidget *fs = gtk_file_chooser_dialog_new(title, GTK_WINDOW(chooser), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                cancel, GTK_RESPONSE_CANCEL, play, GTK_RESPONSE_OK, nullptr);
    g_free(title);
    g_free(cancel);
    g_free(play);
    gtk_widget_set_name(fs, "ReplayChooser");
    gtk_dialog_set_default_response(GTK_DIALOG(fs), GTK_RESPONSE_OK);
    gchar *dir = recordings_dir();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(fs), dir);
    g_free(dir);
    add_filter(fs, "記録 (*.dhrec)", "*.dhrec");
    add_filter(fs, "すべてのファイル", "*");
    gint answer = dh_dialog_run(GTK_DIALOG(fs));
    gchar *file = answer == GTK_RESPONSE_OK ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(fs)) : nullptr;
    gtk_widget_destroy(fs);
    if (!file)
        return;
    const char *args[] = {"gtkdelver", "--replay", file, nullptr};
    execv("/proc/self/exe", const_cast<char **>(args));
    g_free(file);
}

namespace {

/* The stream is over (the game ended, the watch service dropped us, or
 * what came is no game's recording): the replay plays what it has and ends. */
void live_ended()
{
    if (live_fd < 0)
        return;
    if (live_watch)
        g_source_remove(live_watch);
    live_watch = 0;
    close(live_fd);
    live_fd = -1;
    if (bar.say_send)
        gtk_widget_set_sensitive(bar.say_send, FALSE); /* no one to send to any more */
    proxy_replay_feed_end();
    waiting = false;
    restart_timer();
}

void tell_watch_failed(const std::string &why)
{
    // The game waits while the viewer reads.
    viewing++;
    gchar *text = g_strdup_printf("観戦を続けられません．\n\n%s", why.c_str());
    GTK_proxy_clnt_errhandler(text);
    g_free(text);
    viewing--;
}

/* Takes what came on the stream; false once it has ended (broken then
 * says why, when what came is no game's recording or breaks a bound). */
bool take_live(std::string *broken)
{
    char buf[64 * 1024];
    ssize_t n = read(live_fd, buf, sizeof buf);
    if (n <= 0)
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    return proxy_replay_feed(buf, size_t(n), broken) >= 0;
}

gboolean on_live(GIOChannel *, GIOCondition, gpointer)
{
    std::string broken;
    if (!take_live(&broken)) {
        live_watch = 0;
        live_ended();
        if (!broken.empty())
            tell_watch_failed(broken);
        return FALSE;
    }
    if (waiting) {
        waiting = false;
        if (!paused && !timer)
            timer = g_timeout_add(0, tick, nullptr);
    }
    update_bar();
    if (proxy_replay_wants_bytes())
        return TRUE;
    live_watch = 0; /* read on once the replay has played what came */
    return FALSE;
}

void watch_live()
{
    GIOChannel *ch = g_io_channel_unix_new(live_fd);
    live_watch = g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_live, nullptr);
    g_io_channel_unref(ch);
}

void resume_live()
{
    if (live_fd >= 0 && !live_watch && proxy_replay_wants_bytes())
        watch_live();
}

/* What the game has recorded so far comes at once: it is taken as it
 * comes, until the stream pauses (for a few seconds at most), and played
 * to its last turn without drawing the map in between, so that a late
 * joiner is at the current state at once. */
void catch_up()
{
    const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    seeking = true;
    while (live_fd >= 0 && !ended && g_get_monotonic_time() < until) {
        if (!proxy_replay_wants_bytes()) {
            // Much came at once: some of it is played before more is read.
            seek_target = proxy_replay_turns();
            waiting = false;
            step_call();
            continue;
        }
        pollfd p{live_fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            break;
        std::string broken;
        if (!take_live(&broken)) {
            live_ended();
            if (!broken.empty())
                tell_watch_failed(broken);
        }
    }
    seeking = false;
    waiting = false;
    run_to_turn(proxy_replay_turns());
    /* the turn being asked now is the player's: its draws are on screen */
    while (step_call())
        ;
    update_bar();
}

} // namespace

int GTK_replay_follow(int fd)
{
    live_fd = fd;
    watching = true;
    speed = 0;
    start_viewing();
    procs_table = replay_procs();
    proxy_replay_set_skipped_hook(apply_skipped);
    proxy_svc_set_ext_procs(win_GTK_init, &procs_table);
    proxy_clnt_set_errhandler(GTK_proxy_clnt_errhandler);
    dhext_set_errhandler(GTK_dhext_errhandler);
    create_bar();
    catch_up();
    resume_live();
    restart_timer();
    gtk_main();
    return 0;
}
