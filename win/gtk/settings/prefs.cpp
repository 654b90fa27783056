// The preferences dialog: the client's own display settings (radar, map
// scrolling tolerance, map font), kept in the profile rather than the game,
// as is the tile set the player last picked.
#include <cmath>

#include "keys.h"
#include "locale_conv.h"
#include "map.h"
#include "options.h"
#include "profile.h"
#include "radar.h"
#include "tile.h"
#include "winGTK.h"

namespace {

// The three widgets GTK_pref_apply reads. The page builders set them and forget_widgets clears
// them together when the window is destroyed, so testing one is enough to know whether all are
// alive.
GtkWidget *radar_button;
GtkWidget *font_selection_map;
GtkWidget *map_clip_spinbutton;

} // namespace

namespace {

GtkWidget *frame(GtkWidget *page, const char *title, bool expand)
{
    return dh_gtk_new_and_pack(GTK_j_frame_new(title), page, "", expand, TRUE, 5);
}

GtkWidget *general_page()
{
    GtkWidget *page = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(page), 5);
    radar_button = GTK_j_check_button_new_with_label("レーダー表示を行う");
    gtk_widget_set_name(radar_button, "radar_button");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radar_button), dh_radar_get_use() != 0);
    dh_gtk_new_and_pack(radar_button, page, "", FALSE, FALSE, 5);
    return page;
}

GtkWidget *map_page()
{
    GtkWidget *page = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(page), 5);

    GtkWidget *row = gtk_hbox_new(FALSE, 0);
    dh_gtk_new_and_add(row, frame(page, "自動スクロール", false), "");
    dh_gtk_new_and_pack(GTK_j_label_new("最大許容値:"), row, "", FALSE, FALSE, 5);
    // The spin button works in whole distances from 0 to 255, while map_clip_dist2 holds the
    // square. The largest square is 65025, which fits an int.
    auto *adj = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 255, 1, 10, 0));
    map_clip_spinbutton = gtk_spin_button_new(adj, 1, 0);
    gtk_widget_set_name(map_clip_spinbutton, "map_clip_spinbutton");
    // Round to the nearest whole distance: a stored 50 shows as 7.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(map_clip_spinbutton),
                              int(std::sqrt(double(map_clip_dist2)) + 0.5));
    dh_gtk_new_and_pack(map_clip_spinbutton, row, "", FALSE, FALSE, 5);

    font_selection_map = gtk_font_selection_new();
    gtk_widget_set_name(font_selection_map, "font_selection_map");
    GtkWidget *box = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), frame(page, "フォント", true), "");
    dh_gtk_new_and_pack(font_selection_map, box, "", TRUE, TRUE, 5);
    return page;
}

void add_page(GtkWidget *notebook, GtkWidget *page, const char *tab)
{
    gtk_widget_show_all(page);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, nullptr);
    GTK_j_notebook_set_tab_label_text(GTK_NOTEBOOK(notebook), page, tab);
}

// The data is what the handler receives as its last argument: OK and Cancel need the window to
// destroy, Apply takes nothing.
GtkWidget *button(GtkWidget *row, const char *stock, const char *name, GCallback handler, gpointer data)
{
    GtkWidget *b = gtk_button_new_from_stock(stock);
    gtk_widget_set_name(b, name);
    g_signal_connect(b, "clicked", handler, data);
    return dh_gtk_new_and_pack(b, row, "", FALSE, FALSE, 5);
}

void forget_widgets(GtkWidget *, gpointer)
{
    radar_button = font_selection_map = map_clip_spinbutton = nullptr;
}

} // namespace

void GTK_pref_apply(GtkButton *, gpointer)
{
    // With no dialog open the pointers are null and there is nothing to read.
    if (!font_selection_map)
        return;
    // The string is newly allocated and belongs to us. It is null when no font is selected; the
    // map font is then left alone, and g_free accepts the null.
    gchar *font = gtk_font_selection_get_font_name(GTK_FONT_SELECTION(font_selection_map));
    if (font)
        dh_set_map_font(font);
    g_free(font);
    dh_radar_set_use(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radar_button)));
    // Squares the distance for storage: 7 is stored as 49. The visibility check has to follow the
    // assignment, so that it works with the new tolerance.
    int d = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(map_clip_spinbutton));
    map_clip_dist2 = d * d;
    dh_map_check_visibility();
}

void GTK_pref_ok(GtkButton *button, gpointer window)
{
    // Apply must come first: destroying the window runs forget_widgets, after which GTK_pref_apply
    // would find no widgets and do nothing.
    GTK_pref_apply(button, nullptr);
    gtk_widget_destroy(GTK_WIDGET(window));
}

void GTK_pref_cancel(GtkButton *, gpointer window)
{
    gtk_widget_destroy(GTK_WIDGET(window));
}

// Unlike the game options dialog this one runs no loop of its own. It returns the shown window at
// once, and the button handlers do the rest from the caller's main loop.
GtkWidget *GTK_preferences_new(void)
{
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(w, "preferences");
    GTK_j_window_set_title(GTK_WINDOW(w), "Umbra カスタマイズ");
    if (main_window)
        gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(main_window));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(w), TRUE);
    gtk_container_set_border_width(GTK_CONTAINER(w), 5);
    dh_position_popup_dialog(w);
    // Connected before the pages are built, so the pointers they set are cleared however the
    // window ends: by a button, by the window manager or along with its parent.
    g_signal_connect(w, "destroy", G_CALLBACK(forget_widgets), nullptr);

    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), w, "");
    GtkWidget *notebook = dh_gtk_new_and_pack(gtk_notebook_new(), vbox, "", TRUE, TRUE, 5);
    add_page(notebook, general_page(), "一般");
    add_page(notebook, map_page(), "マップ");
    GtkWidget *row = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), vbox, "", FALSE, FALSE, 5);
    button(row, GTK_STOCK_OK, "pref_ok", G_CALLBACK(GTK_pref_ok), w);
    button(row, GTK_STOCK_APPLY, "pref_apply", G_CALLBACK(GTK_pref_apply), nullptr);
    button(row, GTK_STOCK_CANCEL, "pref_cancel", G_CALLBACK(GTK_pref_cancel), w);
    // The selection takes a font only once it is inside a window.
    if (char *font = dh_get_map_font()) {
        // dh_get_map_font gives a string the caller must free, here and in preferences_save. When
        // it gives null, the selection keeps its own default.
        gtk_font_selection_set_font_name(GTK_FONT_SELECTION(font_selection_map), font);
        g_free(font);
    }
    gtk_widget_show_all(w);
    return w;
}

namespace {

// Writes the lines of all four settings from the live values, not from the dialog, so it works
// whether or not the dialog was ever opened. The font and tile set lines are left out when there
// is no value for them.
void preferences_save(gtkdelverrc *rc)
{
    // The font name goes out as it is, without escaping.
    if (char *font = dh_get_map_font()) {
        dh_gtkdelverrc_store(rc, "map.font = \"%s\"", font);
        g_free(font);
    }
    dh_gtkdelverrc_store(rc, "radar = %d", dh_radar_get_use() ? 1 : 0);
    dh_gtkdelverrc_store(rc, "map.clip_dist2 = %d", map_clip_dist2);
    if (const char *tileset = dh_tileset_remembered()) {
        // Quotes and backslashes get a backslash, so a name such as a"b is written as a\"b and
        // does not end the string early. Bytes outside ASCII become octal escapes. The result is a
        // new string to free.
        gchar *escaped = g_strescape(tileset, nullptr);
        dh_gtkdelverrc_store(rc, "map.tileset = \"%s\"", escaped);
        g_free(escaped);
    }
}

// The readers here share one pattern: a value of the wrong type is not used, and the setting keeps
// what it had.
void read_map_font(GScanner *scanner, GtkDelverRcValue *value)
{
    if (gtkdelverrc_check_type(scanner, value, "value", RC_STRING))
        dh_set_map_font(value->u.string);
}

void read_tileset(GScanner *scanner, GtkDelverRcValue *value)
{
    if (gtkdelverrc_check_type(scanner, value, "value", RC_STRING))
        dh_tileset_remember(value->u.string);
}

void read_clip_dist2(GScanner *scanner, GtkDelverRcValue *value)
{
    if (!gtkdelverrc_check_type(scanner, value, "value", RC_NUMBER))
        return;
    // The profile holds the squared distance, so it is stored as read, without the squaring done
    // in GTK_pref_apply.
    map_clip_dist2 = int(value->u.number);
    dh_map_check_visibility();
}

void read_radar(GScanner *scanner, GtkDelverRcValue *value)
{
    if (gtkdelverrc_check_type(scanner, value, "value", RC_NUMBER))
        dh_radar_set_use(int(value->u.number));
}

} // namespace

void GTK_preferences_register_profile(void)
{
    // Each key must match the one preferences_save writes, or a saved setting would not find its
    // reader at the next start. All four entries share that one save function.
    dh_profile_register("map.font", read_map_font, preferences_save);
    dh_profile_register("map.clip_dist2", read_clip_dist2, preferences_save);
    dh_profile_register("radar", read_radar, preferences_save);
    dh_profile_register("map.tileset", read_tileset, preferences_save);
}
