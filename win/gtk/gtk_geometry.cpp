// Where the user put the session windows ("main", "radar", "inventory") and
// how much larger than their content the user made them, learnt from their
// configure and size-request events and kept in the profile.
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
};

session_window_info session_windows[3] = {initial[0], initial[1], initial[2]};

int find(const char *name)
{
    for (int i = 2; i >= 0; i--)
        if (name && !strcmp(session_windows[i].name, name))
            return i;
    return -1;
}

gboolean on_configure(GtkWidget *, GdkEventConfigure *ev, gpointer data)
{
    session_window_info &s = session_windows[GPOINTER_TO_INT(data)];
    if (s.flags & DH_SESSION_PLACED) {
        if (s.bounding.x != ev->x - s.ox || s.bounding.y != ev->y - s.oy)
            s.flags |= DH_SESSION_USER_POS;
        if (ev->width == s.requisition.width && ev->height == s.requisition.height)
            s.flags &= ~DH_SESSION_USER_SIZE;
        else if (ev->width != s.bounding.width || ev->height != s.bounding.height)
            s.flags |= DH_SESSION_USER_SIZE;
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

void on_size_request(GtkWidget *, GtkRequisition *req, gpointer data)
{
    session_window_info &s = session_windows[GPOINTER_TO_INT(data)];
    if (s.flags & DH_SESSION_PLACED) {
        s.bounding.width += req->width - s.requisition.width;
        s.bounding.height += req->height - s.requisition.height;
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
    char geometry[64] = "";
    size_t n = 0;
    if (s.flags & DH_SESSION_USER_SIZE)
        n = size_t(snprintf(geometry, sizeof geometry, "%ux%u", unsigned(s.bounding.width),
                            unsigned(s.bounding.height)));
    if (s.flags & DH_SESSION_USER_POS && n < sizeof geometry)
        snprintf(geometry + n, sizeof geometry - n, "+%d+%d", s.bounding.x, s.bounding.y);
    if (*geometry)
        gtk_window_parse_geometry(GTK_WINDOW(w), geometry);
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
            dh_gtkdelverrc_store(rc, "window.position(\"%s\") = {%d, %d}", s.name, s.bounding.x, s.bounding.y);
        if (s.flags & DH_SESSION_USER_SIZE)
            dh_gtkdelverrc_store(rc, "window.size(\"%s\") = {%d, %d}", s.name,
                                 s.bounding.width - s.requisition.width, s.bounding.height - s.requisition.height);
    }
}

void dh_session_reset(void)
{
    for (int i = 0; i < 3; i++)
        session_windows[i] = initial[i];
}
