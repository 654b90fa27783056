/* Reading a widget's pixels back from the screen in GUI tests: another
 * window (a dialog of the same test, the window manager's) may come over the
 * widget, and what it hides is not on the screen to read. Header-only. */
#ifndef SCREEN_READ_H
#define SCREEN_READ_H

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

/* The look behind covered(), X errors left to its caller. */
inline bool covered_unguarded(GtkWidget *w, GdkWindow *gw, GdkWindow *tw)
{
    Display *d = GDK_WINDOW_XDISPLAY(tw);
    Window root, parent, *kids = nullptr, top = GDK_WINDOW_XID(tw);
    unsigned n = 0;
    for (;;) { // up to the child of the root that holds it (a frame, under a window manager)
        if (!XQueryTree(d, top, &root, &parent, &kids, &n))
            return false;
        XFree(kids);
        if (parent == root)
            break;
        top = parent;
    }
    int ox, oy;
    gdk_window_get_origin(gw, &ox, &oy);
    if (!gtk_widget_get_has_window(w)) { // drawn on its parent's window, at its allocation
        ox += w->allocation.x;
        oy += w->allocation.y;
    }
    GdkRectangle mine = {ox, oy, w->allocation.width, w->allocation.height};
    XWindowAttributes ra;
    if (XGetWindowAttributes(d, root, &ra) &&
        (ox < 0 || oy < 0 || ox + mine.width > ra.width || oy + mine.height > ra.height))
        return true;
    if (!XQueryTree(d, root, &root, &parent, &kids, &n))
        return false;
    bool above = false, hit = false;
    for (unsigned i = 0; i < n && !hit; i++) { // bottom to top
        if (kids[i] == top) {
            above = true;
            continue;
        }
        XWindowAttributes a;
        if (!above || !XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable)
            continue;
        GdkRectangle theirs = {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width}, both;
        hit = gdk_rectangle_intersect(&mine, &theirs, &both);
    }
    XFree(kids);
    return hit;
}

/* Whether w is not shown, a viewable window stacked above w's toplevel
 * covers part of it, or part of it lies off the screen: other pixels than
 * w's would be read back. A window listed by the server may be gone by the
 * time it is looked at (one being destroyed): such errors are trapped
 * rather than left to end the test program. */
inline bool covered(GtkWidget *w)
{
    GdkWindow *gw = gtk_widget_get_window(w), *tw = gtk_widget_get_window(gtk_widget_get_toplevel(w));
    if (!gw || !tw || !gdk_window_is_viewable(gw))
        return true; // not on the screen yet
    gdk_error_trap_push();
    bool hit = covered_unguarded(w, gw, tw);
    gdk_flush();
    gdk_error_trap_pop();
    return hit;
}

/* Runs the main loop until the X server has answered everything asked so
 * far and every redraw it caused is done. */
inline void settle_screen()
{
    for (int round = 0; round < 2; round++) {
        gdk_display_sync(gdk_display_get_default());
        while (gtk_events_pending())
            gtk_main_iteration();
        gdk_window_process_all_updates();
    }
    gdk_display_sync(gdk_display_get_default());
}

/* The pixels of w's window at (x, y), width x height, read while nothing
 * lies over w: w's toplevel is kept above the others meanwhile, and a read
 * that another window may have spoiled is done again. Null if w stayed
 * covered; unref the result. */
inline GdkPixbuf *read_screen(GtkWidget *w, int x, int y, int width, int height)
{
    GtkWidget *top = gtk_widget_get_toplevel(w);
    if (GTK_IS_WINDOW(top)) {
        gtk_window_set_keep_above(GTK_WINDOW(top), TRUE);
        gdk_window_raise(gtk_widget_get_window(top));
    }
    GdkPixbuf *pb = nullptr;
    for (int attempt = 0; attempt < 5 && !pb; attempt++) {
        for (int i = 0; i < 300 && covered(w); i++) { // up to three seconds
            if (GTK_IS_WINDOW(top) && i % 10 == 9)    // a window raised after ours
                gdk_window_raise(gtk_widget_get_window(top));
            g_usleep(10000);
            settle_screen();
        }
        settle_screen(); // what the uncovering exposed is drawn again
        if (covered(w))
            continue;
        pb = gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(w), nullptr, x, y, 0, 0, width,
                                          height);
        if (pb && covered(w)) {
            g_object_unref(pb);
            pb = nullptr;
        }
    }
    if (GTK_IS_WINDOW(top))
        gtk_window_set_keep_above(GTK_WINDOW(top), FALSE);
    return pb;
}

#endif
