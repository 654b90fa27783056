// The radar: the whole map at 4 x 4 pixels a cell, one flat colour per
// class of glyph, with a frame around what the map window shows. The frame
// is drawn on a copy, so moving the view never repaints the cells.
#include "locale_conv.h"
#include "map.h"
#include "radar.h"
#include "surface.h"
#include "tile.h"
#include "winGTK.h"

#include <initializer_list>

namespace {

// Kept apart from radar_is_created, so the choice can be set before the window exists and outlives
// its destruction.
int use_radar = 1;
int radar_is_created;
GtkWidget *radar;
GtkWidget *radar_darea;
// Holds the painted cells only. radar_pixmap2 is the copy with the frame that the expose handler
// shows. Both are null until the drawing area's first configure event.
GdkPixmap *radar_pixmap;
GdkPixmap *radar_pixmap2;

// What the view copy last showed: every wait asks for an update, most with
// no cell painted and the view where it was.
bool radar_changed = true;
GdkRectangle radar_frame = {-1, -1, -1, -1};

struct GlyphRange {
    int last; // inclusive upper end; ranges follow each other
    int colour;
};

// The search takes the first entry whose end is not below the glyph, so the ends must stay in
// ascending order. Glyph 1222 passes 536 and 1221 and gets colour 7; glyph 1000 stops at 1221 and
// gets 18.
constexpr GlyphRange radar_ranges[] = {
    {536, 11}, {1221, 18}, {1222, 7},  {1833, 18}, {2444, 4},  {3055, 18}, {3591, 4}, {3592, 0},
    {3603, 7}, {3608, 9},  {3613, 16}, {3617, 5},  {3624, 4},  {3625, 7},  {3626, 9}, {3630, 7},
    {3631, 6}, {3632, 7},  {3633, 4},  {3656, 1},  {3683, 11}, {3684, 0},  {3770, 7}, {8658, 1},
};

// On a black map background the colour table's entry 0 is turned white so the
// map's dark characters stay visible; the radar's empty squares stay black.
int radar_gc_index(int colour)
{
    return colour == 0 ? MAP_BLACK : colour;
}

// The depth of -1 is taken from the drawing area's window, so that widget must be realized. A new
// pixmap has undefined contents, hence the fill. The caller owns the result.
GdkPixmap *filled_pixmap(int w, int h)
{
    GdkPixmap *p = gdk_pixmap_new(gtk_widget_get_window(radar_darea), w, h, -1);
    GdkGC *gc = gdk_gc_new(p);
    gdk_gc_set_rgb_fg_color(gc, &dh_color[radar_gc_index(0)]);
    gdk_draw_rectangle(p, gc, TRUE, 0, 0, w, h);
    g_object_unref(gc);
    return p;
}

// Replaces both pixmaps at the new size. Cells already painted are carried over as far as they
// fit, and a larger area is black beyond them. The view copy is not carried over, since setting
// radar_changed makes the next update draw it anew.
gboolean radar_configure_event(GtkWidget *, GdkEventConfigure *event, gpointer)
{
    int w = event->width, h = event->height;
    if (radar_pixmap2)
        g_object_unref(radar_pixmap2);
    radar_pixmap2 = filled_pixmap(w, h);
    GdkPixmap *p = filled_pixmap(w, h);
    if (radar_pixmap) {
        int ow, oh;
        gdk_drawable_get_size(radar_pixmap, &ow, &oh);
        GdkGC *gc = gdk_gc_new(p);
        gdk_draw_drawable(p, gc, radar_pixmap, 0, 0, 0, 0, MIN(w, ow), MIN(h, oh));
        g_object_unref(gc);
        g_object_unref(radar_pixmap);
    }
    radar_pixmap = p;
    radar_changed = true;
    return FALSE;
}

gboolean radar_expose_event(GtkWidget *w, GdkEventExpose *event, gpointer)
{
    if (radar_pixmap2) {
        const GdkRectangle &a = event->area;
        gdk_draw_drawable(gtk_widget_get_window(w), gtk_widget_get_style(w)->fg_gc[gtk_widget_get_state(w)],
                          radar_pixmap2, a.x, a.y, a.x, a.y, a.width, a.height);
    }
    return FALSE;
}

// Closing the window only switches the radar off. Returning TRUE keeps GTK from destroying the
// window, so dh_radar_set_use can show it again.
gboolean radar_destroy_event(GtkWidget *, GdkEvent *, gpointer)
{
    dh_radar_set_use(0);
    return TRUE;
}

bool map_has_size(void)
{
    return no_cols > 0 && no_rows > 0;
}

} // namespace

int dh_radar_color(int g)
{
    if (g > 8658)
        return 7;
    for (const GlyphRange &r : radar_ranges)
        if (g <= r.last)
            return r.colour;
    return 7;
}

// The watcher is static because it has to outlive this call. Without a map size the window stays
// hidden, and dh_radar_configure shows it once there is one.
GtkWidget *dh_radar_new(GtkWidget *window)
{
    static const dh_map_watcher follow_map = {dh_print_radar, dh_radar_configure, dh_radar_update};
    dh_map_set_watcher(&follow_map);
    radar = window;
    if (accel_group)
        gtk_window_add_accel_group(GTK_WINDOW(radar), accel_group);
    radar_is_created = 1;
    gtk_window_set_title(GTK_WINDOW(radar), "Umbra Radar");
    radar_darea = dh_gtk_new_and_add(gtk_drawing_area_new(), radar, "");
    g_signal_connect(radar_darea, "expose_event", G_CALLBACK(radar_expose_event), nullptr);
    g_signal_connect(radar_darea, "configure_event", G_CALLBACK(radar_configure_event), nullptr);
    g_signal_connect(radar, "delete_event", G_CALLBACK(radar_destroy_event), nullptr);
    if (use_radar && map_has_size()) {
        gtk_widget_set_size_request(radar_darea, 4 * no_cols, 4 * no_rows);
        gtk_widget_show(radar);
    }
    return radar;
}

// The watcher stays registered, but its functions return early once the pixmaps are null and
// radar_is_created is 0. Destroying the window takes the drawing area with it.
void dh_radar_destroy(void)
{
    for (GdkPixmap **p : {&radar_pixmap, &radar_pixmap2}) {
        if (*p)
            g_object_unref(*p);
        *p = nullptr;
    }
    if (radar)
        gtk_widget_destroy(radar);
    radar = nullptr;
    radar_darea = nullptr;
    radar_is_created = 0;
    radar_changed = true;
}

// An 80 by 21 map asks for 320 by 84 pixels; the configure event that follows a resize makes the
// matching pixmaps. Without a size the pixmaps are dropped, which turns painting and updating into
// no-ops.
void dh_radar_configure(void)
{
    if (!radar_is_created)
        return;
    if (map_has_size()) {
        gtk_widget_set_size_request(radar_darea, 4 * no_cols, 4 * no_rows);
        dh_radar_update();
        if (use_radar)
            gtk_widget_show(radar);
    } else {
        for (GdkPixmap **p : {&radar_pixmap, &radar_pixmap2}) {
            if (*p)
                g_object_unref(*p);
            *p = nullptr;
        }
    }
}

// Element 0 of a cell holds its flags, so layer l is at 1 + l. The first layer that is not empty
// wins, and a cell with none counts as stone. Cell (10, 5) fills the square at (40, 20). The
// screen changes only with the next dh_radar_update.
void dh_print_radar(int x, int y, const int *cell)
{
    if (!radar_pixmap || !cell)
        return;
    int g = DH_STONE_GLYPH;
    for (int l = 0; l < no_layers; l++)
        if (cell[1 + l] != no_glyph) {
            g = cell[1 + l];
            break;
        }
    GdkGC *gc = map_color_gc[radar_gc_index(dh_radar_color(g))];
    if (gc) {
        gdk_draw_rectangle(radar_pixmap, gc, TRUE, 4 * x, 4 * y, 4, 4);
        radar_changed = true;
    }
}

void dh_radar_redraw(void)
{
    for (int y = 0; y < no_rows; y++)
        for (int x = 0; x < no_cols; x++)
            dh_print_radar(x, y, dh_map_cell(x, y));
    dh_radar_update();
}

void dh_radar_update(void)
{
    if (!use_radar || !radar_pixmap2 || !radar_pixmap || !xshm_map_get_area() || !map_gc || !map_has_size() ||
        c_3dwidth <= 0 || c_3dheight <= 0)
        return;
    GdkGC *gc = map_color_gc[15];
    if (!gc)
        return;
    GtkAdjustment *h = xshm_map_get_hadjustment(), *v = xshm_map_get_vadjustment();
    // Scroll positions are pixels in floating point, so part of a cell counts: with cells 16
    // pixels wide, a value of 24 gives 24 / 16 * 4 = 6. A page of 640 pixels gives a frame 160
    // wide.
    int x = int(h->value / c_3dwidth * 4), y = int(v->value / c_3dheight * 4);
    int w = int(h->page_size / c_3dwidth * 4), ht = int(v->page_size / c_3dheight * 4);
    GdkRectangle frame = {x, y, w, ht};
    if (!radar_changed && frame.x == radar_frame.x && frame.y == radar_frame.y &&
        frame.width == radar_frame.width && frame.height == radar_frame.height)
        return;
    radar_changed = false;
    radar_frame = frame;
    // Copying all the cells first wipes the old frame.
    gdk_draw_drawable(radar_pixmap2, gc, radar_pixmap, 0, 0, 0, 0, 4 * no_cols, 4 * no_rows);
    gdk_draw_rectangle(radar_pixmap2, gc, FALSE, x, y, w, ht);
    gtk_widget_queue_draw_area(radar_darea, 0, 0, 4 * no_cols, 4 * no_rows);
    if (gtk_widget_get_window(radar))
        gdk_window_raise(gtk_widget_get_window(radar));
}

int dh_radar_get_use(void)
{
    return use_radar;
}

// While the radar is off, cells are still painted but the view copy is not updated, so switching
// it on redraws everything. use_radar must be set before that, because dh_radar_update returns at
// once when it is 0.
void dh_radar_set_use(int on)
{
    int was = use_radar;
    use_radar = on;
    if (!radar_is_created)
        return;
    if (!on) {
        gtk_widget_hide(radar);
    } else {
        gtk_window_present(GTK_WINDOW(radar));
        if (!was)
            dh_radar_redraw();
    }
}

// The radar keeps ownership, and a configure event replaces the pixmap, so fetch it anew for each
// use. It can be null.
GdkPixmap *dh_radar_get_pixmap(void)
{
    return radar_pixmap;
}

GdkPixmap *dh_radar_get_view(void)
{
    return radar_pixmap2;
}
