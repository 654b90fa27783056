// Where the user put the session windows ("main", "radar", "inventory", the
// connection "log") and
// how large the user made them, learnt from their configure events and kept
// in the profile.
#include "gtk_geometry.h"
#include "gtkdelverrc.h"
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
};

const session_window_info initial[] = {
    {"main", DH_SESSION_RESIZABLE, {0, 0, 0, 0}, 0, 0, {0, 0}},
    {"radar", 0, {0, 0, 0, 0}, 0, 0, {0, 0}},
    {"inventory", DH_SESSION_RESIZABLE, {0, 0, 0, 0}, 0, 0, {0, 0}},
    {"log", DH_SESSION_RESIZABLE, {0, 0, 0, 0}, 0, 0, {0, 0}},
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

// Learns the decoration offset from the frame itself once the window manager
// shows the window: the kept position is then the frame's origin, which is
// what a move with north-west gravity asks for, so a restart puts the window
// exactly where it was.
bool frame_origin(GtkWidget *w, const GdkEventConfigure *ev, session_window_info &s)
{
    if (!gtk_widget_get_mapped(w) || !gtk_widget_get_window(w) || ev->send_event)
        return false;
    int fx, fy;
    gdk_window_get_root_origin(gtk_widget_get_window(w), &fx, &fy);
    s.ox = ev->x - fx;
    s.oy = ev->y - fy;
    return true;
}

gboolean on_configure(GtkWidget *w, GdkEventConfigure *ev, gpointer data)
{
    session_window_info &s = session_windows[GPOINTER_TO_INT(data)];
    bool measured = frame_origin(w, ev, s);
    if (s.flags & DH_SESSION_PLACED) {
        if (s.bounding.x != ev->x - s.ox || s.bounding.y != ev->y - s.oy)
            s.flags |= DH_SESSION_USER_POS;
        if (ev->width == s.requisition.width && ev->height == s.requisition.height)
            s.flags &= ~DH_SESSION_USER_SIZE;
        else if (ev->width != s.bounding.width || ev->height != s.bounding.height)
            s.flags |= DH_SESSION_USER_SIZE;
    } else if (measured) {
        s.flags |= DH_SESSION_PLACED;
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

// A position off every monitor (a monitor unplugged since) comes back onto
// the first one, with at least a corner of the title bar in reach.
void bring_on_screen(GdkRectangle &b)
{
    GdkScreen *screen = gdk_screen_get_default();
    GdkRectangle corner = {b.x, b.y, 64, 32}, m, in;
    for (int i = 0, n = gdk_screen_get_n_monitors(screen); i < n; i++) {
        gdk_screen_get_monitor_geometry(screen, i, &m);
        if (gdk_rectangle_intersect(&corner, &m, &in) && in.width >= 16 && in.height >= 8)
            return;
    }
    gdk_screen_get_monitor_geometry(screen, 0, &m);
    b.x = CLAMP(b.x, m.x, m.x + m.width - 64 > m.x ? m.x + m.width - 64 : m.x);
    b.y = CLAMP(b.y, m.y, m.y + m.height - 32 > m.y ? m.y + m.height - 32 : m.y);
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
    char geometry[64] = "";
    if (s.flags & DH_SESSION_USER_POS) {
        bring_on_screen(s.bounding);
        snprintf(geometry, sizeof geometry, "+%d+%d", s.bounding.x, s.bounding.y);
        gtk_window_parse_geometry(GTK_WINDOW(w), geometry);
    }
    g_signal_connect(w, "configure_event", G_CALLBACK(on_configure), GINT_TO_POINTER(i));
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

void dh_session_save(gtkdelverrc *rc)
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

void dh_session_reset(void)
{
    for (int i = 0; i < n_windows; i++) {
        session_windows[i] = initial[i];
        restored[i] = {0, 0};
    }
}
