// Where the user put the session windows ("main", "radar", "inventory", the
// connection "log") and
// how large the user made them, learnt from their configure events and kept
// in the profile.
#include "geometry.h"
#include "profile.h"
#include "winGTK.h"

#include <cstdio>
#include <cstring>

namespace {

struct session_window_info {
    const char *name;
    unsigned flags;
    GdkRectangle bounding;
    int ox, oy;
    GtkRequisition requisition;
    bool shown; // mapped by the window manager: its frame can be read back
};

const session_window_info initial[] = {
    {"main", DH_SESSION_RESIZABLE, {0, 0, 0, 0}, 0, 0, {0, 0}, false},
    {"radar", 0, {0, 0, 0, 0}, 0, 0, {0, 0}, false},
    {"inventory", DH_SESSION_RESIZABLE, {0, 0, 0, 0}, 0, 0, {0, 0}, false},
    {"log", DH_SESSION_RESIZABLE, {0, 0, 0, 0}, 0, 0, {0, 0}, false},
};
constexpr int n_windows = int(sizeof initial / sizeof initial[0]);

session_window_info session_windows[n_windows] = {initial[0], initial[1], initial[2], initial[3]};

int find(const char *name)
{
    for (int i = n_windows - 1; i >= 0; i--)
        if (name && !strcmp(session_windows[i].name, name))
            return i;
    return -1;
}

void learn_size(session_window_info &s, int width, int height)
{
    if (width == s.requisition.width && height == s.requisition.height)
        s.flags &= ~DH_SESSION_USER_SIZE;
    else if (width != s.bounding.width || height != s.bounding.height)
        s.flags |= DH_SESSION_USER_SIZE;
}

// A window that is not shown has the screen for its parent: the position an
// event reports is its place, and a profile position is taken as placed once
// the window is where it was asked to be, give or take a decoration.
void learn_reported(session_window_info &s, const GdkEventConfigure *ev)
{
    if (s.flags & DH_SESSION_PLACED) {
        if (s.bounding.x != ev->x - s.ox || s.bounding.y != ev->y - s.oy)
            s.flags |= DH_SESSION_USER_POS;
        learn_size(s, ev->width, ev->height);
    } else if (s.flags & DH_SESSION_USER_POS) {
        int dx = ev->x - s.bounding.x, dy = ev->y - s.bounding.y;
        if (dx >= 0 && dx <= 8 && dy >= 0 && dy <= 48) {
            s.ox = dx;
            s.oy = dy;
            s.flags |= DH_SESSION_PLACED;
        } else {
            s.ox = s.oy = 0; // not where we asked yet; the next event tries again
        }
    } else {
        s.ox = s.oy = 0;
        s.flags |= DH_SESSION_PLACED;
    }
    if (s.flags & DH_SESSION_PLACED)
        s.bounding = {ev->x - s.ox, ev->y - s.oy, ev->width, ev->height};
}

int area(const GdkRectangle &r)
{
    return r.width * r.height;
}

// Where a frame has to go to be reachable: nowhere else when more than half
// of it is on a monitor and its title bar (title high, at its top) lies on
// one with at least half its width; else fully on the monitor nearest to it.
bool reachable_place(GdkRectangle frame, int title, int &x, int &y)
{
    GdkScreen *screen = gdk_screen_get_default();
    GdkRectangle bar = {frame.x, frame.y, frame.width, title > 0 ? title : 1}, m, in;
    bool half_on = false, bar_on = false;
    for (int i = 0, n = gdk_screen_get_n_monitors(screen); i < n; i++) {
        gdk_screen_get_monitor_geometry(screen, i, &m);
        if (gdk_rectangle_intersect(&frame, &m, &in) && 2 * area(in) >= area(frame))
            half_on = true;
        if (gdk_rectangle_intersect(&bar, &m, &in) && in.height == bar.height && 2 * in.width >= bar.width)
            bar_on = true;
    }
    if (half_on && bar_on)
        return true;
    int at = gdk_screen_get_monitor_at_point(screen, frame.x + frame.width / 2, frame.y + frame.height / 2);
    gdk_screen_get_monitor_geometry(screen, at, &m);
    x = MAX(m.x, MIN(frame.x, m.x + m.width - frame.width));
    y = MAX(m.y, MIN(frame.y, m.y + m.height - frame.height));
    return false;
}

// Once the window manager has shown the window, its frame is read back from
// the server rather than taken from the event: a real configure event's x, y
// are relative to the frame, or screen coordinates from before the window
// manager moved the frame into place, and counting them against the frame's
// origin would double the position. The kept position is the frame's
// origin, what a move with north-west gravity asks for. The first placement
// also brings a window that would be out of reach onto the screen.
void learn_shown(GtkWidget *w, session_window_info &s, int width, int height)
{
    GdkWindow *window = gtk_widget_get_window(w);
    GdkRectangle frame;
    int x, y;
    gdk_window_get_frame_extents(window, &frame);
    gdk_window_get_origin(window, &x, &y);
    s.ox = x - frame.x;
    s.oy = y - frame.y;
    if (!(s.flags & DH_SESSION_PLACED)) {
        int to_x, to_y;
        if (!reachable_place(frame, s.oy, to_x, to_y)) {
            gtk_window_move(GTK_WINDOW(w), to_x, to_y); // placed when it is there
            return;
        }
        s.flags |= DH_SESSION_PLACED;
    } else {
        if (s.bounding.x != frame.x || s.bounding.y != frame.y)
            s.flags |= DH_SESSION_USER_POS;
        learn_size(s, width, height);
    }
    s.bounding = {frame.x, frame.y, width, height};
}

// The last configure event of each kind (from the server, from the window
// manager) a shown window had: a window raised or lowered hears one again
// with nothing changed, each turn for the radar, and reading its frame
// back costs two round trips to the server.
struct SeenConfigure {
    bool valid;
    int x, y, width, height;
};
SeenConfigure seen_configure[n_windows][2];

bool configure_changed(int i, const GdkEventConfigure *ev)
{
    SeenConfigure &c = seen_configure[i][ev->send_event ? 1 : 0];
    const bool same =
        c.valid && c.x == ev->x && c.y == ev->y && c.width == ev->width && c.height == ev->height;
    c = {true, ev->x, ev->y, ev->width, ev->height};
    return !same;
}

gboolean on_configure(GtkWidget *w, GdkEventConfigure *ev, gpointer data)
{
    const int i = GPOINTER_TO_INT(data);
    session_window_info &s = session_windows[i];
    if (!gtk_widget_get_mapped(w))
        learn_reported(s, ev);
    else if (s.shown && configure_changed(i, ev))
        learn_shown(w, s, ev->width, ev->height);
    // else the window manager has not placed the window yet
    return FALSE;
}

// The window manager maps the window once it has placed its frame; there may
// be no configure event after that.
gboolean on_map(GtkWidget *w, GdkEvent *, gpointer data)
{
    session_window_info &s = session_windows[GPOINTER_TO_INT(data)];
    int width, height;
    s.shown = true;
    seen_configure[GPOINTER_TO_INT(data)][0].valid = seen_configure[GPOINTER_TO_INT(data)][1].valid = false;
    gdk_drawable_get_size(gtk_widget_get_window(w), &width, &height);
    learn_shown(w, s, width, height);
    return FALSE;
}

gboolean on_unmap(GtkWidget *, GdkEvent *, gpointer data)
{
    session_windows[GPOINTER_TO_INT(data)].shown = false;
    return FALSE;
}

// The size to give a new window, kept until it is placed: the content's size
// is known only at its first request.
GtkRequisition restored[n_windows];

// A saved size is the window's own. One smaller than the content asks for
// can only come from an older profile, which kept the extra beyond the
// request: it is added to the request then.
int restored_size(int saved, int request)
{
    return saved < request ? request + saved : saved;
}

void on_size_request(GtkWidget *w, GtkRequisition *req, gpointer data)
{
    int i = GPOINTER_TO_INT(data);
    session_window_info &s = session_windows[i];
    if (!(s.flags & DH_SESSION_PLACED) && s.flags & DH_SESSION_USER_SIZE) {
        int dw, dh, want_w = restored_size(restored[i].width, req->width),
                    want_h = restored_size(restored[i].height, req->height);
        gtk_window_get_default_size(GTK_WINDOW(w), &dw, &dh);
        if (dw != want_w || dh != want_h)
            gtk_window_set_default_size(GTK_WINDOW(w), want_w, want_h);
    }
    s.requisition = *req;
}

} // namespace

GtkWidget *dh_session_window_new(const char *name)
{
    int i = find(name);
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (i < 0)
        return w;
    session_window_info &s = session_windows[i];
    if (!(s.flags & DH_SESSION_RESIZABLE))
        gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
    // The size waits for the content's request (on_size_request); the
    // geometry takes the position.
    restored[i] = {s.bounding.width, s.bounding.height};
    s.flags &= ~DH_SESSION_PLACED;
    s.shown = false;
    char geometry[64] = "";
    if (s.flags & DH_SESSION_USER_POS) {
        snprintf(geometry, sizeof geometry, "+%d+%d", s.bounding.x, s.bounding.y);
        gtk_window_parse_geometry(GTK_WINDOW(w), geometry);
    }
    g_signal_connect(w, "configure_event", G_CALLBACK(on_configure), GINT_TO_POINTER(i));
    g_signal_connect(w, "map_event", G_CALLBACK(on_map), GINT_TO_POINTER(i));
    g_signal_connect(w, "unmap_event", G_CALLBACK(on_unmap), GINT_TO_POINTER(i));
    g_signal_connect_after(w, "size_request", G_CALLBACK(on_size_request), GINT_TO_POINTER(i));
    return w;
}

unsigned dh_session_window_flags(const char *name)
{
    int i = find(name);
    return i < 0 ? 0 : session_windows[i].flags;
}

int dh_session_set_geometry(const char *name, int x, int y, int width, int height)
{
    int i = find(name);
    if (i < 0)
        return -1;
    session_window_info &s = session_windows[i];
    if (x >= 0 && y >= 0) {
        s.bounding.x = x;
        s.bounding.y = y;
        s.flags |= DH_SESSION_USER_POS;
    }
    if (width >= 0 && height >= 0 && s.flags & DH_SESSION_RESIZABLE) {
        s.bounding.width = width;
        s.bounding.height = height;
        s.flags |= DH_SESSION_USER_SIZE;
    }
    return 0;
}

namespace {

void session_save(gtkdelverrc *rc)
{
    for (const session_window_info &s : session_windows) {
        if (s.flags & DH_SESSION_USER_POS)
            dh_gtkdelverrc_store(rc, "window.position(\"%s\") = {%d, %d}", s.name, s.bounding.x,
                                 s.bounding.y);
        if (s.flags & DH_SESSION_USER_SIZE)
            dh_gtkdelverrc_store(rc, "window.size(\"%s\") = {%d, %d}", s.name, s.bounding.width,
                                 s.bounding.height);
    }
}

/* Both lines are f(name) = {a, b}. Fills a and b or says why not. */
bool read_pair(GScanner *scanner, GtkDelverRcVList *params, GtkDelverRcValue *value, const char *what_a,
               const char *what_b, long *a, long *b)
{
    if (!gtkdelverrc_check_no(scanner, params, "arguments", 1, 1) ||
        !gtkdelverrc_check_type(scanner, params->values[0], "argument 1", RC_STRING) ||
        !gtkdelverrc_check_type(scanner, value, "value", RC_RECORD) ||
        !gtkdelverrc_check_no(scanner, &value->u.record, "fields in value", 2, 2) ||
        !gtkdelverrc_check_type(scanner, value->u.record.values[0], what_a, RC_NUMBER) ||
        !gtkdelverrc_check_type(scanner, value->u.record.values[1], what_b, RC_NUMBER))
        return false;
    *a = value->u.record.values[0]->u.number;
    *b = value->u.record.values[1]->u.number;
    return true;
}

void read_position(GScanner *scanner, GtkDelverRcVList *params, GtkDelverRcValue *value)
{
    long x, y;
    if (read_pair(scanner, params, value, "x- value", "y- value", &x, &y))
        dh_session_set_geometry(params->values[0]->u.string, int(x), int(y), -1, -1);
}

void read_size(GScanner *scanner, GtkDelverRcVList *params, GtkDelverRcValue *value)
{
    long w, h;
    if (read_pair(scanner, params, value, "width- value", "height- value", &w, &h))
        dh_session_set_geometry(params->values[0]->u.string, -1, -1, int(w), int(h));
}

} // namespace

void dh_session_register_profile(void)
{
    dh_profile_register("window.position", read_position, session_save);
    dh_profile_register("window.size", read_size, session_save);
}

void dh_session_reset(void)
{
    for (int i = 0; i < n_windows; i++) {
        session_windows[i] = initial[i];
        restored[i] = {0, 0};
    }
}
