// The status panel: the hero's name line, level, hit point and power bars,
// attributes with fading change indicators, and the condition words. The
// server names its fields once (a reconfiguration) and then sends values by
// position; only what changed is redrawn.
#include "locale_conv.h"
#include "map.h"
#include "status.h"
#include "winGTK.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

/* ==== DhLight: a small indicator that glows white and fades back ==== */

G_DEFINE_TYPE(DhLight, dh_light, GTK_TYPE_MISC)

static gboolean dh_light_expose(GtkWidget *widget, GdkEventExpose *event);
// Declared ahead so that class_init can install it; the body stands with the other drawing code.
static void dh_light_size_request(GtkWidget *widget, GtkRequisition *requisition);

static void dh_light_class_init(DhLightClass *klass)
{
    GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
    widget_class->expose_event = dh_light_expose;
    widget_class->size_request = dh_light_size_request;
}

static void dh_light_init(DhLight *light)
{
    // Drawn on the parent's window: an indicator needs no window of its own.
    gtk_widget_set_has_window(GTK_WIDGET(light), FALSE);
    light->contrast = 0;
}

GtkWidget *dh_light_new(void)
{
    return GTK_WIDGET(g_object_new(DH_TYPE_LIGHT, nullptr));
}

// The clamp keeps contrast a valid index into the 11 shades of light_paint: 15 becomes 10, -3
// becomes 0. An unchanged value returns early and queues no redraw.
void dh_light_set_contrast(DhLight *light, int contrast)
{
    g_return_if_fail(DH_IS_LIGHT(light));
    contrast = CLAMP(contrast, 0, 10);
    if (light->contrast == contrast)
        return;
    light->contrast = contrast;
    gtk_widget_queue_draw(GTK_WIDGET(light));
}

// Asks for the 4 by 16 pixels that dh_light_expose fills, plus padding on both sides: an xpad of 3
// gives a width of 4 + 2 * 3 = 10. A new size here needs the same change in the rectangle drawn
// there.
static void dh_light_size_request(GtkWidget *widget, GtkRequisition *requisition)
{
    gint xpad, ypad;
    gtk_misc_get_padding(GTK_MISC(widget), &xpad, &ypad);
    requisition->width = 4 + 2 * xpad;
    requisition->height = 16 + 2 * ypad;
    GTK_WIDGET_CLASS(dh_light_parent_class)->size_request(widget, requisition);
}

// The background colour brightened towards white by contrast tenths.
static GdkColor dh_light_color(const GdkColor &bg, int contrast)
{
    // Each channel goes contrast tenths of its way to 65535: a red of 15535 at contrast 5 gives
    // 15535 + 50000 * 5 / 10 = 40535. The product is at most 655350, so it fits an int before the
    // cast back to 16 bits.
    GdkColor c = bg;
    c.red = (guint16)(bg.red + (65535 - bg.red) * contrast / 10);
    c.green = (guint16)(bg.green + (65535 - bg.green) * contrast / 10);
    c.blue = (guint16)(bg.blue + (65535 - bg.blue) * contrast / 10);
    return c;
}

// Every light of the panel draws on the same window with the same few
// shades: the pen and the shades are made once, not on every expose (a pen
// made and freed for each redraw more than doubles the requests it sends).
// The shades are of one background on one colour map and are made again
// when either changes.
namespace {

// An entry of shade counts only while its allocated flag is true; such entries belong to cmap and
// derive from bg, so all of these change together. The struct holds a reference on gc and cmap,
// while screen is only compared.
struct LightPaint {
    GdkGC *gc = nullptr;
    GdkScreen *screen = nullptr;
    int depth = 0;
    GdkColormap *cmap = nullptr;
    GdkColor bg{};
    GdkColor shade[11]{};
    bool allocated[11]{};
};
LightPaint light_paint;

bool same_color(const GdkColor &a, const GdkColor &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The shades go back first and the map is released after them, because freeing colours needs the
// map alive. With no map and no flags set it does nothing, so it can run before any shade exists.
void light_drop_shades()
{
    for (int i = 0; i <= 10; i++) {
        if (light_paint.allocated[i])
            gdk_colormap_free_colors(light_paint.cmap, &light_paint.shade[i], 1);
        light_paint.allocated[i] = false;
    }
    if (light_paint.cmap)
        g_object_unref(light_paint.cmap);
    light_paint.cmap = nullptr;
}

// A GC works only on drawables of the screen and depth it was made for, so the cached one is
// replaced when either differs. The caller borrows the pointer and must not unref it.
GdkGC *light_gc(GdkWindow *window)
{
    GdkScreen *screen = gdk_drawable_get_screen(window);
    int depth = gdk_drawable_get_depth(window);
    if (!light_paint.gc || light_paint.screen != screen || light_paint.depth != depth) {
        if (light_paint.gc)
            g_object_unref(light_paint.gc);
        light_paint.gc = gdk_gc_new(window);
        light_paint.screen = screen;
        light_paint.depth = depth;
    }
    return light_paint.gc;
}

// The shade of contrast tenths of bg on cmap; bg itself when the map has no
// room for it.
GdkColor light_shade(GdkColormap *cmap, const GdkColor &bg, int contrast)
{
    if (light_paint.cmap != cmap || !same_color(light_paint.bg, bg)) {
        light_drop_shades();
        light_paint.cmap = GDK_COLORMAP(g_object_ref(cmap));
        light_paint.bg = bg;
    }
    // Shades are allocated on first use, one for each contrast step. A failed allocation leaves
    // the flag false, so the next expose at this step tries again.
    if (!light_paint.allocated[contrast]) {
        GdkColor c = dh_light_color(bg, contrast);
        if (!gdk_colormap_alloc_color(cmap, &c, FALSE, TRUE))
            return bg;
        light_paint.shade[contrast] = c;
        light_paint.allocated[contrast] = true;
    }
    return light_paint.shade[contrast];
}

// Resetting the whole struct also clears screen and depth, so a panel built later makes a fresh GC
// and fresh shades on its first expose.
void light_paint_release()
{
    light_drop_shades();
    if (light_paint.gc)
        g_object_unref(light_paint.gc);
    light_paint = LightPaint{};
}

} // namespace

static gboolean dh_light_expose(GtkWidget *widget, GdkEventExpose *event)
{
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    GdkRectangle overlap;
    // The light has no window, so its allocation and the event's area are both in the parent
    // window's coordinates and can be intersected as they are.
    if (!gtk_widget_get_mapped(widget) || !gdk_rectangle_intersect(&event->area, &a, &overlap))
        return FALSE;
    gfloat xalign, yalign;
    gint xpad, ypad;
    gtk_misc_get_alignment(GTK_MISC(widget), &xalign, &yalign);
    gtk_misc_get_padding(GTK_MISC(widget), &xpad, &ypad);
    if (gtk_widget_get_direction(widget) != GTK_TEXT_DIR_LTR)
        xalign = 1.0f - xalign;
    GtkRequisition r;
    gtk_widget_get_requisition(widget, &r);
    // The alignment shares out the spare room, allocation minus request. With a.x 100, a.width 24,
    // a request of 4, no padding and xalign 0.5, x is floor(100 + 0.5 + 20 * 0.5) = 110.
    int x = (int)floor(a.x + 0.5 + xpad + (a.width - r.width) * xalign);
    int y = (int)floor(a.y + 0.5 + ypad + (a.height - r.height) * yalign);

    GdkColor bg = gtk_widget_get_style(widget)->bg[GTK_STATE_NORMAL];
    GdkColormap *cmap = gtk_widget_get_colormap(widget);
    if (!cmap)
        fputs("dh_light_expose: No colormap!\n", stderr);
    GdkColor color = cmap ? light_shade(cmap, bg, CLAMP(DH_LIGHT(widget)->contrast, 0, 10)) : bg;
    GdkWindow *window = gtk_widget_get_window(widget);
    GdkGC *gc = light_gc(window);
    gdk_gc_set_foreground(gc, &color);
    gdk_draw_rectangle(window, gc, TRUE, x, y, 4, 16);
    return FALSE;
}

/* ==== the panel ==== */

struct dh_stat_tab {
    // One of the W_ values; it picks the branch in field_update and, for the two columns, the
    // column.
    int where;
    const char *label;
    // The server's name for the value, compared exactly in reconfigure. divisor names the field
    // shown after the slash, or is null.
    const char *quan;
    const char *divisor;
    // vi and dvi are the positions of value and divisor in the server's array, -1 while it does
    // not send them. row is a cell within a column and means nothing for other places.
    int vi, dvi, row;
    // The text last shown, owned by the table; null makes the next update draw the field whatever
    // its value.
    char *oldvalue;
};

// Column and bar indexes are made by subtracting W_COL1 and W_HP_BAR, so W_COL2 and W_PW_BAR must
// each directly follow their partner.
enum {
    W_COL1 = 1,
    W_COL2,
    W_HP_BAR,
    W_PW_BAR,
    W_TITLE,
    W_DLEVEL,
    W_HUNGER,
    W_ENCUMBRANCE,
    W_FLAGS,
};

// Rows in a column follow the order of this table, not that of the server's names. W_COL1 has nine
// entries for eight rows, so when the server names all nine, the last one, weight, gets no cell.
static dh_stat_tab stat_tab[] = {
    {W_TITLE, "", "player", nullptr, 0, 0, 0, nullptr},
    {W_DLEVEL, "", "dlevel", nullptr, 0, 0, 0, nullptr},
    {W_HUNGER, "", "hunger", nullptr, 0, 0, 0, nullptr},
    {W_ENCUMBRANCE, "", "encumberance", nullptr, 0, 0, 0, nullptr},
    {W_FLAGS, "", "flags", nullptr, 0, 0, 0, nullptr},
    {W_HP_BAR, "体", "hp", "hpmax", 0, 0, 0, nullptr},
    {W_PW_BAR, "魔", "pw", "pwmax", 0, 0, 0, nullptr},
    {W_COL1, "鎧", "ac", nullptr, 0, 0, 0, nullptr},
    {W_COL1, "金貨", "gold", nullptr, 0, 0, 0, nullptr},
    {W_COL1, "レベル", "elevel", nullptr, 0, 0, 0, nullptr},
    {W_COL1, "HD", "hitdice", nullptr, 0, 0, 0, nullptr},
    {W_COL1, "属性", "align", nullptr, 0, 0, 0, nullptr},
    {W_COL1, "TIME", "time", nullptr, 0, 0, 0, nullptr},
    {W_COL1, "経験", "experience", nullptr, 0, 0, 0, nullptr},
    {W_COL1, "スコア", "score", nullptr, 0, 0, 0, nullptr},
    {W_COL1, "荷重", "weight", "capacity", 0, 0, 0, nullptr},
    {W_COL2, "強", "strength", nullptr, 0, 0, 0, nullptr},
    {W_COL2, "早", "dexterity", nullptr, 0, 0, 0, nullptr},
    {W_COL2, "耐", "constitution", nullptr, 0, 0, 0, nullptr},
    {W_COL2, "知", "intelligence", nullptr, 0, 0, 0, nullptr},
    {W_COL2, "賢", "wisdom", nullptr, 0, 0, 0, nullptr},
    {W_COL2, "魅", "charisma", nullptr, 0, 0, 0, nullptr},
};
static constexpr int n_stat_tab = sizeof stat_tab / sizeof stat_tab[0];
static constexpr int stat_rows = 8;
static constexpr int bar_width = 150, bar_height = 8;

struct stat_cell {
    GtkWidget *label, *value, *light;
};
// Indexed by column, then row. The pointers are borrowed from the widget tree; null means there is
// nothing to draw on.
static stat_cell stat_widgets[2][stat_rows];

// pixmap keeps the bar's picture between exposes and gc the colour of its filled part. Both are
// references released in dh_status_destroy; the widgets belong to their containers.
struct status_bar {
    GtkWidget *hbox, *vbox, *lbl, *area;
    GdkPixmap *pixmap;
    GdkGC *gc;
};
static status_bar bar[2];

static GtkWidget *dlvl, *hung, *levi, *conf, *blin, *stun, *hall, *sick, *slim, *encu, *frame;
// Index of the hp entry in stat_tab, by which bar_update tells hit points from power; -1 until
// reconfigure meets that field.
static int stat_tab_hp = -1;
static bool in_trouble;
// True while a light_timer source is installed. A second one running beside it would fade the
// lights twice as fast.
static bool light_timer_active;

static void drop_oldvalue(dh_stat_tab &t)
{
    g_free(t.oldvalue);
    t.oldvalue = nullptr;
}

// Serves both bars and only copies the exposed rectangle; the picture itself is drawn in
// bar_update. After dh_status_destroy no area matches, so a late expose never touches a released
// pixmap.
static gboolean bar_expose_event(GtkWidget *widget, GdkEventExpose *event, gpointer)
{
    for (status_bar &b : bar) {
        if (b.area != widget)
            continue;
        const GdkRectangle &r = event->area;
        GdkGC *gc = gtk_widget_get_style(widget)->fg_gc[gtk_widget_get_state(widget)];
        gdk_draw_drawable(gtk_widget_get_window(widget), gc, b.pixmap, r.x, r.y, r.x, r.y, r.width, r.height);
        return TRUE;
    }
    return FALSE;
}

static GtkWidget *empty_label(GtkWidget *box)
{
    return dh_gtk_new_and_pack(gtk_label_new(""), box, "", FALSE, FALSE, 0);
}

static const char *bar_label(int i)
{
    for (const dh_stat_tab &t : stat_tab)
        if (t.where == W_HP_BAR + i)
            return t.label;
    return "";
}

// main_window must be realized before this runs, since its GdkWindow gives the GCs and pixmaps
// their screen and depth.
static void bars_new(GtkWidget *vbox)
{
    GtkWidget *table = dh_gtk_new_and_pack(gtk_table_new(2, 2, FALSE), vbox, "", FALSE, FALSE, 0);
    for (int i = 0; i < 2; i++) {
        status_bar &b = bar[i];
        b.hbox = dh_gtk_new_and_attach(gtk_hbox_new(FALSE, 0), table, "", 0, 1, i, i + 1);
        b.lbl = dh_gtk_new_and_pack(GTK_j_label_new(bar_label(i)), b.hbox, "", FALSE, FALSE, 0);
        b.vbox = dh_gtk_new_and_attach(gtk_vbox_new(TRUE, 0), table, "", 1, 2, i, i + 1);
        b.area = gtk_drawing_area_new();
        gtk_widget_set_name(b.area, i == 0 ? "hp_bar" : "pw_bar");
        gtk_widget_set_size_request(b.area, bar_width, bar_height);
        g_signal_connect(b.area, "expose_event", G_CALLBACK(bar_expose_event), nullptr);
        dh_gtk_new_and_pack(b.area, b.vbox, "", FALSE, FALSE, 0);
        GdkWindow *surface = gtk_widget_get_window(main_window);
        b.gc = gdk_gc_new(surface);
        b.pixmap = gdk_pixmap_new(surface, bar_width, bar_height, -1);
        // A new pixmap's contents are undefined, so it is blackened first. The GC is then left set
        // to the bar's own colour, which bar_update relies on.
        gdk_gc_set_foreground(b.gc, &dh_color[MAP_BLACK]);
        gdk_draw_rectangle(b.pixmap, b.gc, TRUE, 0, 0, bar_width, bar_height);
        gtk_widget_queue_draw_area(b.area, 0, 0, bar_width, bar_height);
        gdk_gc_set_foreground(b.gc, &dh_color[i == 0 ? 4 : 2]);
    }
}

// Each panel column takes two table columns: for j = 1 the label goes in column 2, the value and
// its light in column 3. The labels stay empty until reconfigure writes them.
static void attributes_new(GtkWidget *vbox)
{
    GtkWidget *hbox = gtk_hbox_new(FALSE, 5);
    gtk_widget_show(hbox);
    gtk_box_pack_start(GTK_BOX(vbox), hbox, TRUE, FALSE, 0);
    GtkWidget *table = gtk_table_new(stat_rows, 4, TRUE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 5);
    dh_gtk_new_and_pack(table, hbox, "", TRUE, FALSE, 0);
    dh_gtk_new_and_pack(gtk_vbox_new(FALSE, 0), hbox, "", FALSE, FALSE, 0);
    for (int j = 0; j < 2; j++) {
        for (int r = 0; r < stat_rows; r++) {
            stat_cell &c = stat_widgets[j][r];
            c.label = gtk_label_new("");
            gtk_misc_set_alignment(GTK_MISC(c.label), 1.0, 1.0);
            dh_gtk_new_and_attach2(c.label, table, "", 2 * j, 2 * j + 1, r, r + 1,
                                   (GtkAttachOptions)(GTK_EXPAND | GTK_FILL),
                                   (GtkAttachOptions)(GTK_EXPAND | GTK_FILL), 5, 0);
            GtkWidget *cell =
                dh_gtk_new_and_attach(gtk_hbox_new(FALSE, 10), table, "", 2 * j + 1, 2 * j + 2, r, r + 1);
            c.value = gtk_label_new("");
            gtk_misc_set_alignment(GTK_MISC(c.value), 1.0, 1.0);
            dh_gtk_new_and_pack(c.value, cell, "", TRUE, TRUE, 0);
            c.light = dh_gtk_new_and_pack(dh_light_new(), cell, "", FALSE, FALSE, 0);
        }
    }
}

static void conditions_new(GtkWidget *vbox)
{
    GtkWidget *row = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), vbox, "", FALSE, FALSE, 0);
    gtk_widget_set_name(row, "status_conditions");
    for (GtkWidget **l : {&hung, &levi, &conf, &blin, &stun, &hall, &sick, &slim, &encu})
        *l = empty_label(row);
}

GtkWidget *dh_status_new(void)
{
    GtkWidget *handle = gtk_handle_box_new();
    gtk_widget_show(handle);
    frame = dh_gtk_new_and_add(gtk_frame_new(nullptr), handle, "");
    gtk_widget_set_name(frame, "status_frame");
    gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), frame, "");
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 5);
    dlvl = empty_label(vbox);
    bars_new(vbox);
    attributes_new(vbox);
    conditions_new(vbox);
    // With every position at -1, values are ignored until a reconfiguration has named the fields.
    for (dh_stat_tab &t : stat_tab)
        t.vi = t.dvi = -1;
    stat_tab_hp = -1;
    in_trouble = false;
    return handle;
}

// Every pointer is nulled as well as released, because a timer tick can still come afterwards:
// light_timer then finds no light, clears its flag and ends.
void dh_status_destroy(void)
{
    light_paint_release();
    for (status_bar &b : bar) {
        if (b.pixmap)
            g_object_unref(b.pixmap);
        if (b.gc)
            g_object_unref(b.gc);
        b = status_bar{};
    }
    for (dh_stat_tab &t : stat_tab) {
        drop_oldvalue(t);
        t.vi = t.dvi = -1;
    }
    // The widgets go with the main window.
    for (auto &column : stat_widgets)
        for (stat_cell &c : column)
            c = stat_cell{};
    dlvl = hung = levi = conf = blin = stun = hall = sick = slim = encu = frame = nullptr;
}

int dh_status_in_trouble(void)
{
    return in_trouble;
}

// Returns the whole text as shown, so a field with a divisor gives 12/40 and a bar has its label
// in front. The string belongs to the table and may be freed by the next GTK_ext_status call; copy
// it to keep it.
const char *dh_status_last_displayed(const char *name)
{
    for (const dh_stat_tab &t : stat_tab)
        if (name && strcmp(t.quan, name) == 0)
            return t.oldvalue;
    return nullptr;
}

/* ---- reconfiguration ---- */

static void assign_row(int index, int *next_row)
{
    dh_stat_tab &t = stat_tab[index];
    int col = t.where - W_COL1;
    if (next_row[col] >= stat_rows) {
        // More fields than rows in this column: the rest are not shown.
        t.vi = -1;
        return;
    }
    int row = next_row[col]++;
    // A field that stays in its row keeps its old text, so a reconfiguration that does not move it
    // causes no redraw and no glow.
    if (row != t.row) {
        t.row = row;
        drop_oldvalue(t); // drawn afresh in its new row
    }
    if (stat_widgets[col][row].label)
        GTK_j_label_set_text(GTK_LABEL(stat_widgets[col][row].label), t.label);
}

// Learns at which positions the values will come. With hp at 0 and hpmax at 1, the hp entry gets
// vi 0, goes on because its divisor is still open, gets dvi 1 and stops. A null name counts as
// empty.
static void reconfigure(int nv, const char **names)
{
    int next_row[2] = {0, 0};
    for (int i = 0; i < n_stat_tab; i++) {
        dh_stat_tab &t = stat_tab[i];
        t.vi = t.dvi = -1;
        for (int k = 0; k < nv; k++) {
            const char *name = names[k] ? names[k] : "";
            if (t.divisor && t.dvi == -1 && strcmp(name, t.divisor) == 0) {
                t.dvi = k;
                if (!t.quan || t.vi != -1)
                    break;
            } else if (t.quan && t.vi == -1 && strcmp(name, t.quan) == 0) {
                t.vi = k;
                if (strcmp(t.quan, "hp") == 0)
                    stat_tab_hp = i;
                if (t.where == W_COL1 || t.where == W_COL2)
                    assign_row(i, next_row);
                if (!t.divisor || t.dvi != -1)
                    break;
            }
        }
        // Forgetting the text makes a field that returns later be drawn even if its value is the
        // same.
        if (t.vi == -1)
            drop_oldvalue(t);
    }
    // Rows beyond the last one handed out may still show fields of the former layout.
    for (int col = 0; col < 2; col++) {
        for (int r = next_row[col]; r < stat_rows; r++) {
            if (!stat_widgets[col][r].label)
                continue;
            gtk_label_set_text(GTK_LABEL(stat_widgets[col][r].label), "");
            gtk_label_set_text(GTK_LABEL(stat_widgets[col][r].value), "");
        }
    }
}

/* ---- values ---- */

static gboolean light_timer(gpointer)
{
    // Each tick takes one step off every lit light, so one set to 10 is dark after ten ticks of
    // 200 ms, about two seconds. The tick that darkens the last light returns FALSE, which removes
    // the source.
    bool glowing = false;
    for (int r = 0; r < stat_rows; r++) {
        for (int j = 0; j < 2; j++) {
            GtkWidget *w = stat_widgets[j][r].light;
            if (!w || DH_LIGHT(w)->contrast <= 0)
                continue;
            dh_light_set_contrast(DH_LIGHT(w), DH_LIGHT(w)->contrast - 1);
            if (DH_LIGHT(w)->contrast > 0)
                glowing = true;
        }
    }
    if (!glowing)
        light_timer_active = false;
    return glowing;
}

static void parse_int(const char *text, int *value)
{
    sscanf(text, "%d", value); // unparsable text leaves the value as it was
}

// GTK lays a label out afresh and queues a resize on every set, even of
// the text it shows: most fields keep their text most turns.
static void set_label(GtkWidget *label, const char *text)
{
    if (!label)
        return;
    gchar *utf8 = GTK_locale_to_utf8(text, -1);
    const char *want = utf8 ? utf8 : "";
    if (strcmp(gtk_label_get_text(GTK_LABEL(label)), want) != 0)
        gtk_label_set_text(GTK_LABEL(label), want);
    g_free(utf8);
}

// The caller has checked that values has entries at t.vi and, when set, t.dvi. Without a maximum
// the number itself is the width in pixels.
static void bar_update(int index, int which, const char **values, const std::string &shown)
{
    const dh_stat_tab &t = stat_tab[index];
    status_bar &b = bar[which];
    int cur = 0, max = 0;
    long long width;
    parse_int(values[t.vi], &cur);
    if (t.dvi != -1) {
        parse_int(values[t.dvi], &max);
        // Low means 5 or less, or at most a seventh of the maximum: 10 of 70 counts because 7 * 10
        // <= 70, 11 does not. The products are taken in 64 bits so that large values cannot
        // overflow.
        if (index == stat_tab_hp && (cur <= 5 || 7LL * cur <= max))
            in_trouble = true;
        // 30 of 40 fills 30 * 150 / 40 = 112 of the 150 pixels. A maximum of 0 gives an empty bar
        // instead of a division by zero.
        width = max ? (long long)cur * bar_width / max : 0;
    } else {
        width = cur;
    }
    width = CLAMP(width, 0, bar_width);
    if (b.pixmap) {
        if (width > 0)
            gdk_draw_rectangle(b.pixmap, b.gc, TRUE, 0, 0, (int)width, bar_height);
        // The pixmap still holds the previous bar, so the part beyond the new width has to be
        // painted over.
        if (width < bar_width)
            gdk_draw_rectangle(b.pixmap, gtk_widget_get_style(b.area)->black_gc, TRUE, (int)width, 0,
                               bar_width - (int)width, bar_height);
        gtk_widget_queue_draw_area(b.area, 0, 0, bar_width, bar_height);
    }
    set_label(b.lbl, shown.c_str());
}

// The text is a hexadecimal mask: 21 sets 0x20 and 0x01, so stun and levi show and the other
// labels are emptied. sick serves two bits, of which 0x04 wins. Text that does not parse counts as
// 0.
static void flags_update(const char *text)
{
    unsigned long flags = 0;
    sscanf(text, "%lx", &flags);
    set_label(levi, flags & 0x01 ? " 浮遊 " : "");
    set_label(conf, flags & 0x02 ? " 混乱 " : "");
    set_label(sick, flags & 0x04 ? " 食毒 " : flags & 0x08 ? " 病気 " : "");
    set_label(blin, flags & 0x10 ? " Blind " : "");
    set_label(stun, flags & 0x20 ? " 眩暈 " : "");
    set_label(hall, flags & 0x40 ? " 幻覚 " : "");
    set_label(slim, flags & 0x80 ? " 溶解 " : "");
}

// The result is both shown and compared with oldvalue, so a change of the maximum alone also
// counts. Hunger and encumbrance get a space on each side because their row packs its labels
// without gaps; empty text stays empty.
static std::string shown_text(const dh_stat_tab &t, const char **values)
{
    std::string text = values[t.vi];
    if (t.dvi != -1)
        text = text + "/" + values[t.dvi];
    bool is_bar = t.where == W_HP_BAR || t.where == W_PW_BAR;
    bool is_word = t.where == W_HUNGER || t.where == W_ENCUMBRANCE;
    if (is_bar && *t.label)
        return std::string(t.label) + " " + text;
    if (is_word && !text.empty())
        return " " + text + " ";
    return text;
}

// Shows one field's new text; returns true when an attribute value changed.
static bool field_update(int index, const char **values, const std::string &shown)
{
    dh_stat_tab &t = stat_tab[index];
    switch (t.where) {
    case W_COL1:
    case W_COL2: {
        stat_cell &c = stat_widgets[t.where - W_COL1][t.row];
        set_label(c.value, shown.c_str());
        // A wider text in an unchanged cell is placed by the label's size
        // request; take it now, or a draw before the next resize pass
        // places the new text by the old request and cuts it off.
        if (c.value) {
            GtkRequisition req;
            gtk_widget_size_request(c.value, &req);
        }
        if (c.light)
            dh_light_set_contrast(DH_LIGHT(c.light), 10);
        // Only the two columns have lights, so only they make update_values start the timer.
        return true;
    }
    case W_HP_BAR:
    case W_PW_BAR:
        bar_update(index, t.where - W_HP_BAR, values, shown);
        break;
    case W_TITLE:
        if (frame)
            GTK_j_frame_set_label(GTK_FRAME(frame), shown.c_str());
        break;
    case W_DLEVEL:
        set_label(dlvl, shown.c_str());
        break;
    case W_HUNGER:
        set_label(hung, shown.c_str());
        break;
    case W_ENCUMBRANCE:
        set_label(encu, shown.c_str());
        break;
    case W_FLAGS:
        flags_update(values[t.vi]);
        break;
    default:
        break;
    }
    return false;
}

// Relies on the positions set by the last reconfiguration. A field is drawn only when its text
// differs from oldvalue, and the new text is then copied, so nothing here points into values after
// the return.
static void update_values(int nv, const char **values)
{
    in_trouble = false;
    int changed = 0;
    for (int i = 0; i < n_stat_tab; i++) {
        dh_stat_tab &t = stat_tab[i];
        // A short update leaves the fields it does not carry as they were.
        if (t.vi == -1 || t.vi >= nv || t.dvi >= nv || !values[t.vi] || (t.dvi != -1 && !values[t.dvi]))
            continue;
        std::string shown = shown_text(t, values);
        if (t.oldvalue && shown == t.oldvalue)
            continue;
        if (field_update(i, values, shown))
            changed++;
        g_free(t.oldvalue);
        t.oldvalue = g_strdup(shown.c_str());
    }
    // A timer already running also fades the lights just set to 10.
    if (changed && !light_timer_active) {
        g_timeout_add(200, light_timer, nullptr);
        light_timer_active = true;
    }
}

// values holds field names when reconfig is set and field values otherwise. A null array has no
// entries: as names it drops every field, as values it leaves all shown texts alone.
void GTK_ext_status(int reconfig, int nv, const char **values)
{
    if (!values)
        nv = 0;
    if (reconfig)
        reconfigure(nv, values);
    else
        update_values(nv, values);
}
