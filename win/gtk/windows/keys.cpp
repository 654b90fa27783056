// Keyboard input: the key ring every game key passes through, the waits of
// the server's key calls, key translation, the focus hierarchy that keeps
// keys going to the newest dialog, and pop-up placement.
#include "keys.h"
#include "geometry.h"
#include "map.h"
#include "netwait.h"
#include "optcache.h"
#include "panic.h"
#include "proxycb.h"
#include "radar.h"
#include "winGTK.h"

#include <gdk/gdkkeysyms.h>

int in_player_selection;
int in_topten;
int display_inventory_needed;
namespace {

int focus_game;
void (*show_inventory)(void); // the text windows', handed over when they put it off

} // namespace

// Rows: north, east, south, west, north-east, north-west, south-east,
// south-west; column 0 without the number pad, 1 with it.
const char dir_keys[8][2] = {
    {'k', '8'}, {'l', '6'}, {'j', '2'}, {'h', '4'}, {'u', '9'}, {'y', '7'}, {'n', '3'}, {'b', '1'},
};

/* ---- key buffer ---- */

namespace {

unsigned char dh_key_buffer[DH_KEY_BUFFER_SIZE];
int dh_key_rp, dh_key_wp;

int key_next(int i)
{
    return i + 1 > DH_KEY_BUFFER_SIZE - 1 ? 0 : i + 1;
}

} // namespace

void dh_key_add(int c)
{
    int next = key_next(dh_key_wp);
    if (next == dh_key_rp)
        return; // full: one slot stays empty so full and empty differ
    dh_key_buffer[dh_key_wp] = (unsigned char)c;
    dh_key_wp = next;
}

int dh_key_check(void)
{
    return dh_key_rp != dh_key_wp;
}

int dh_key_get(void)
{
    if (dh_key_rp == dh_key_wp)
        return -1;
    // Keys 128..255 come back negative, as the server expects.
    int c = (signed char)dh_key_buffer[dh_key_rp];
    dh_key_rp = key_next(dh_key_rp);
    return c;
}

// The waits check the buffer after every event, so nothing needs waking.
void quit_hook(void) {}

void dh_key_set_inventory_hook(void (*show)(void))
{
    show_inventory = show;
}

/* ---- waiting ---- */

int main_hook(int *watch)
{
    dh_map_check_visibility();
    if (display_inventory_needed && show_inventory)
        show_inventory();
    if (!in_topten)
        dh_radar_update();
    GTK_watch_session();
    while (!exiting && !dh_key_check() && (!watch || !*watch))
        gtk_main_iteration();
    return (dh_key_check() || (watch && *watch)) ? 0 : 1;
}

int GTK_dhgetch(void)
{
    for (;;) {
        dh_radar_update();
        if (main_hook(nullptr) == 0)
            return dh_key_get();
        exiting = 0;
        game_quit(nullptr, nullptr);
    }
}

int GTK_dh_poskey(int *x, int *y, int *mod)
{
    if (exiting) {
        exiting = 0;
        game_quit(nullptr, nullptr);
    }
    for (;;) {
        dh_radar_update();
        dh_map_click(quit_hook);
        cursm = 0;
        if (main_hook(&cursm) == 0)
            break;
        exiting = 0;
        game_quit(nullptr, nullptr);
    }
    dh_map_pos(x, y, mod);
    dh_map_click(nullptr);
    return dh_key_check() ? dh_key_get() : 0;
}

/* ---- key translation ---- */

int dh_dir_keysym(GdkEventKey *event)
{
    int dir;
    switch (event->keyval) {
    case GDK_Up:
    case GDK_KP_Up:
        dir = 0;
        break;
    case GDK_Right:
    case GDK_KP_Right:
        dir = 1;
        break;
    case GDK_Down:
    case GDK_KP_Down:
        dir = 2;
        break;
    case GDK_Left:
    case GDK_KP_Left:
        dir = 3;
        break;
    case GDK_Page_Up:
    case GDK_KP_Page_Up:
        dir = 4;
        break;
    case GDK_Home:
    case GDK_KP_Home:
        dir = 5;
        break;
    case GDK_Page_Down:
    case GDK_KP_Page_Down:
        dir = 6;
        break;
    case GDK_End:
    case GDK_KP_End:
        dir = 7;
        break;
    case GDK_Begin:
    case GDK_KP_Begin:
        return '.';
    // The keypad's digits (NumLock on) are the same keys as their cursor
    // twins: directions, whatever the number pad option says.
    case GDK_KP_8:
        dir = 0;
        break;
    case GDK_KP_6:
        dir = 1;
        break;
    case GDK_KP_2:
        dir = 2;
        break;
    case GDK_KP_4:
        dir = 3;
        break;
    case GDK_KP_9:
        dir = 4;
        break;
    case GDK_KP_7:
        dir = 5;
        break;
    case GDK_KP_3:
        dir = 6;
        break;
    case GDK_KP_1:
        dir = 7;
        break;
    case GDK_KP_5:
        return '.';
    default:
        return 0;
    }
    return dir_keys[dir][copts.num_pad ? 1 : 0];
}

int dh_keysym(GdkEventKey *event)
{
    switch (event->keyval) {
    case GDK_Return:
    case GDK_KP_Enter:
        return '\n';
    case GDK_Escape:
        return 27;
    default:
        break;
    }
    if (event->length > 0 && event->string && event->string[0])
        return (signed char)event->string[0];
    return 0;
}

gboolean GTK_default_key_press(GtkWidget *, GdkEventKey *event, gpointer)
{
    if (in_player_selection)
        return FALSE;
    int key = dh_dir_keysym(event);
    if (!key && (event->keyval == GDK_Insert || event->keyval == GDK_KP_Insert))
        key = 'i';
    if (!key)
        key = dh_keysym(event);
    if (!key)
        return FALSE;
    dh_key_add(key);
    quit_hook();
    return TRUE;
}

gboolean dh_main_window_delete(GtkWidget *, GdkEvent *, gpointer)
{
    exiting++;
    if (in_player_selection)
        gtk_main_quit();
    return TRUE; // the main window is only ever destroyed by the game's end
}

void default_button_press(GtkWidget *, GdkEvent *, gpointer data)
{
    dh_key_add(data ? GPOINTER_TO_INT(data) : '\n');
    quit_hook();
}

void game_quit(GtkWidget *, gpointer)
{
    if (GTK_waiting_for_server()) {
        exiting++; // the wait asks the player itself
        return;
    }
    proxy_cb_quit_game();
}

/* ---- focus hierarchy ---- */

struct focus_hierarchy {
    GtkWindow *master; // null once destroyed while slaves remain
    GSList *slaves;
    dh_focus_key_handler handler;
    gpointer data;
    focus_hierarchy *next;
    unsigned flags; // bit 0: the master handles cursor keys and Tab itself
};

namespace {

focus_hierarchy *focus_top;

bool is_in_group(const focus_hierarchy *f, GtkWidget *w)
{
    return GTK_WIDGET(f->master) == w || g_slist_find(f->slaves, w);
}

gboolean focus_in(GtkWidget *w, GdkEventFocus *, gpointer)
{
    focus_game++;
    if (!focus_top || is_in_group(focus_top, w))
        return FALSE;
    GtkWidget *master = GTK_WIDGET(focus_top->master);
    if (master && gtk_widget_get_visible(master))
        gtk_window_present(GTK_WINDOW(master));
    return TRUE;
}

gboolean focus_out(GtkWidget *, GdkEventFocus *, gpointer)
{
    if (focus_game > 0)
        focus_game--;
    return FALSE;
}

gboolean focus_map(GtkWidget *w, GdkEvent *, gpointer)
{
    GdkWindow *window = gtk_widget_get_window(w);
    if (focus_game && focus_top && GTK_WIDGET(focus_top->master) == w && window)
        gdk_window_focus(window, gtk_get_current_event_time());
    return FALSE;
}

void focus_remove(focus_hierarchy *f)
{
    for (focus_hierarchy **p = &focus_top; *p; p = &(*p)->next) {
        if (*p == f) {
            *p = f->next;
            break;
        }
    }
    g_slist_free(f->slaves);
    g_free(f);
}

void focus_destroy(GtkWidget *w, gpointer)
{
    focus_hierarchy *f = focus_top;
    for (; f; f = f->next)
        if (is_in_group(f, w))
            break;
    if (!f) {
        impossible("Destroying unknown focus window (%p)", (void *)w);
        return;
    }
    if (GTK_WIDGET(f->master) == w) {
        f->master = nullptr;
        if (!f->slaves)
            focus_remove(f);
    } else {
        f->slaves = g_slist_remove(f->slaves, w);
        if (!f->slaves && !f->master)
            focus_remove(f);
    }
    g_object_unref(w);
}

gboolean focus_key(GtkWidget *widget, GdkEventKey *event)
{
    if (!focus_top || !focus_top->master)
        return GTK_default_key_press(widget, event, nullptr);
    if (!focus_top->handler)
        return FALSE;
    return focus_top->handler(GTK_WIDGET(focus_top->master), event, focus_top->data);
}

bool is_focus_move_key(guint keyval)
{
    switch (keyval) {
    case GDK_Up:
    case GDK_Down:
    case GDK_Left:
    case GDK_Right:
    case GDK_KP_Up:
    case GDK_KP_Down:
    case GDK_KP_Left:
    case GDK_KP_Right:
    case GDK_Tab:
    case GDK_ISO_Left_Tab:
        return true;
    default:
        return false;
    }
}

bool is_always_game_key(guint keyval)
{
    return keyval == GDK_Escape || keyval == GDK_space || (keyval >= GDK_KP_0 && keyval <= GDK_KP_9);
}

// Runs before the window's own handling, so the toolkit cannot turn the
// game's movement keys into focus moves.
gboolean focus_key_early(GtkWidget *widget, GdkEventKey *event, gpointer)
{
    bool own_focus_keys = focus_top && focus_top->master && !(focus_top->flags & 1u);
    if ((own_focus_keys && is_focus_move_key(event->keyval)) || is_always_game_key(event->keyval))
        return focus_key(widget, event);
    // While the game's own key handler is on top, Return belongs to the game;
    // the window's binding would activate the focused widget and swallow it.
    bool game_on_top = !focus_top || !focus_top->master || focus_top->handler == GTK_default_key_press;
    if (game_on_top && (event->keyval == GDK_Return || event->keyval == GDK_KP_Enter))
        return focus_key(widget, event);
    return FALSE;
}

gboolean focus_key_late(GtkWidget *widget, GdkEventKey *event, gpointer)
{
    return focus_key(widget, event);
}

void focus_connect(GtkWindow *w)
{
    g_object_ref(w);
    g_signal_connect(w, "focus_in_event", G_CALLBACK(focus_in), nullptr);
    g_signal_connect(w, "focus_out_event", G_CALLBACK(focus_out), nullptr);
    g_signal_connect(w, "map_event", G_CALLBACK(focus_map), nullptr);
    g_signal_connect(w, "destroy", G_CALLBACK(focus_destroy), nullptr);
    g_signal_connect(w, "key_press_event", G_CALLBACK(focus_key_early), nullptr);
    g_signal_connect_after(w, "key_press_event", G_CALLBACK(focus_key_late), nullptr);
}

} // namespace

// The toolkit's own wording of a failed precondition, kept for the log.
#define dh_return_if_fail(expr)                                                                              \
    do {                                                                                                     \
        if (!(expr)) {                                                                                       \
            g_log(G_LOG_DOMAIN, G_LOG_LEVEL_CRITICAL, "file %s: line %d (%s): assertion `%s' failed",        \
                  __FILE__, __LINE__, G_STRFUNC, #expr);                                                     \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)

void dh_gtk_focus_set_master(GtkWindow *w, dh_focus_key_handler func, gpointer data, gboolean use_focus_keys)
{
    dh_return_if_fail(w != NULL);
    auto *f = g_new0(focus_hierarchy, 1);
    f->master = w;
    f->handler = func;
    f->data = data;
    f->flags = use_focus_keys ? 1u : 0u;
    f->next = focus_top;
    focus_top = f;
    focus_connect(w);
}

void dh_gtk_focus_set_slave_for(GtkWindow *w, GtkWindow *slave_for)
{
    dh_return_if_fail(w != NULL);
    focus_hierarchy *f = focus_top;
    while (f && (!f->master || f->master != slave_for))
        f = f->next;
    if (!f) {
        impossible("Window focus slave for unknown window?");
        return;
    }
    f->slaves = g_slist_prepend(f->slaves, w);
    focus_connect(w);
}

/* ---- pop-up placement ---- */

// What the window manager adds to a window's position, learnt from the
// first pop-up that moves when mapped.
namespace {

int popup_dialog_bw, popup_dialog_bh;

const char popup_request_key[] = "dh-popup-request";

void popup_realize(GtkWidget *w, gpointer);

// Until the window manager has placed a new main window, its origin is where
// it was made, not where it appears: pop-ups realised meanwhile are centred
// again once it is placed.
gboolean recentre_popup(GtkWidget *main, GdkEvent *, gpointer popup)
{
    if (!(dh_session_window_flags("main") & DH_SESSION_PLACED))
        return FALSE;
    g_signal_handlers_disconnect_by_func(main, (gpointer)recentre_popup, popup);
    if (gtk_widget_get_realized(GTK_WIDGET(popup)))
        popup_realize(GTK_WIDGET(popup), nullptr);
    return FALSE;
}

// The part of the screen a pop-up is centred over: the main window, or the
// whole screen while the main window waits for its place.
GdkRectangle popup_centre_area(GtkWidget *w)
{
    GdkRectangle area = {0, 0, gdk_screen_width(), gdk_screen_height()};
    GdkWindow *main = main_window ? gtk_widget_get_window(main_window) : nullptr;
    if (!main)
        return area;
    if (gtk_widget_get_mapped(main_window) && !(dh_session_window_flags("main") & DH_SESSION_PLACED)) {
        if (!g_signal_handler_find(main_window, GSignalMatchType(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA),
                                   0, 0, nullptr, (gpointer)recentre_popup, w)) {
            g_signal_connect_object(main_window, "map_event", G_CALLBACK(recentre_popup), w, G_CONNECT_AFTER);
            g_signal_connect_object(main_window, "configure_event", G_CALLBACK(recentre_popup), w,
                                    G_CONNECT_AFTER);
        }
        return area;
    }
    // On X a top-level window's position in its parent is already its
    // place on the screen, the same as its origin: count it once.
    GtkAllocation ma;
    gtk_widget_get_allocation(main_window, &ma);
    gdk_window_get_origin(main, &area.x, &area.y);
    area.width = ma.width;
    area.height = ma.height;
    return area;
}

void popup_realize(GtkWidget *w, gpointer)
{
    int sw = gdk_screen_width(), sh = gdk_screen_height();
    GtkAllocation wa;
    gtk_widget_get_allocation(w, &wa);
    int ww = wa.width, wh = wa.height;
    int x = 0, y = 0;
    if (ww <= sw && wh <= sh && main_window) {
        GdkRectangle over = popup_centre_area(w);
        x = over.x + (over.width - ww) / 2;
        y = over.y + (over.height - wh) / 2;
        if (x + ww + popup_dialog_bw > sw)
            x = sw - popup_dialog_bw - ww;
        // The bottom border is taken as wide as the side border.
        if (y + wh + popup_dialog_bw > sh)
            y = sh - popup_dialog_bw - wh;
        x -= popup_dialog_bw;
        y -= popup_dialog_bh;
        if (x < 0)
            x = 0;
        if (y < 0)
            y = 0;
    }
    gtk_window_move(GTK_WINDOW(w), x, y);
    g_object_set_data(G_OBJECT(w), popup_request_key,
                      GUINT_TO_POINTER(((guint)x << 16) | ((guint)y & 0xFFFFu)));
}

void popup_map(GtkWidget *w, gpointer)
{
    guint req = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), popup_request_key));
    GdkWindow *window = gtk_widget_get_window(w);
    if (!req || !window)
        return;
    int rx = (int)(req >> 16), ry = (int)(req & 0xFFFFu);
    int ox = 0, oy = 0;
    GTimer *timer = g_timer_new();
    bool moved = false;
    for (;;) {
        gdk_window_get_origin(window, &ox, &oy);
        if (!(ox == 0 && oy == 0) && !(ox == rx && oy == ry)) {
            moved = true;
            break;
        }
        gulong usec;
        g_timer_elapsed(timer, &usec);
        if (usec > 499)
            break;
    }
    g_timer_destroy(timer);
    if (!moved)
        return;
    popup_dialog_bw = ox - rx;
    popup_dialog_bh = oy - ry;
    int sw = gdk_screen_width(), sh = gdk_screen_height();
    GtkAllocation wa;
    gtk_widget_get_allocation(w, &wa);
    int ww = wa.width, wh = wa.height;
    int x = ox, y = oy;
    if (ox + popup_dialog_bw + ww > sw)
        x = sw - popup_dialog_bw - ww;
    if (oy + popup_dialog_bw + wh > sh)
        y = sh - popup_dialog_bw - wh;
    if (x != ox || y != oy)
        gtk_window_move(GTK_WINDOW(w), x, y);
}

} // namespace

void dh_position_popup_dialog(GtkWidget *w)
{
    if (gtk_widget_get_realized(w))
        popup_realize(w, nullptr);
    if (gtk_widget_get_mapped(w))
        popup_map(w, nullptr);
    g_signal_connect(w, "realize", G_CALLBACK(popup_realize), nullptr);
    g_signal_connect_after(w, "map", G_CALLBACK(popup_map), nullptr);
}
