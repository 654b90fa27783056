// The reference of the turn figures: the least a GTK+ 2 program does for a
// move key. One window with a label and a small drawing area; each move key
// (arrows, hjkl) moves a mark, rewrites the label and redraws the area.
// Nothing else: no game, no connection, no other widgets.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace {

constexpr int area_w = 160, area_h = 84, cell = 8;

int mark_x = area_w / cell / 2, mark_y = area_h / cell / 2;
unsigned moves;
GtkWidget *label, *area;

gboolean area_expose(GtkWidget *w, GdkEventExpose *, gpointer)
{
    gdk_draw_rectangle(w->window, w->style->black_gc, TRUE, 0, 0, area_w, area_h);
    gdk_draw_rectangle(w->window, w->style->white_gc, TRUE, mark_x * cell, mark_y * cell, cell, cell);
    return TRUE;
}

bool step(guint key, int *dx, int *dy)
{
    switch (key) {
    case GDK_Left:
    case GDK_h:
        *dx = -1;
        return true;
    case GDK_Right:
    case GDK_l:
        *dx = 1;
        return true;
    case GDK_Up:
    case GDK_k:
        *dy = -1;
        return true;
    case GDK_Down:
    case GDK_j:
        *dy = 1;
        return true;
    default:
        return false;
    }
}

gboolean key_press(GtkWidget *, GdkEventKey *event, gpointer)
{
    int dx = 0, dy = 0;
    if (event->keyval == GDK_q) {
        gtk_main_quit();
        return TRUE;
    }
    if (!step(event->keyval, &dx, &dy))
        return FALSE;
    const int cols = area_w / cell, rows = area_h / cell;
    mark_x = (mark_x + dx + cols) % cols;
    mark_y = (mark_y + dy + rows) % rows;
    char text[64];
    std::snprintf(text, sizeof text, "%u: (%d, %d)", ++moves, mark_x, mark_y);
    gtk_label_set_text(GTK_LABEL(label), text);
    gtk_widget_queue_draw(area);
    return TRUE;
}

} // namespace

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    GtkWidget *box = gtk_vbox_new(FALSE, 4);
    label = gtk_label_new("0: (10, 5)");
    area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, area_w, area_h);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), area, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(area, "expose-event", G_CALLBACK(area_expose), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(key_press), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
