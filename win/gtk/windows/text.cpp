// Procedures that stand on their own: server text files in a help window
// with a chosen font, the tombstone, the permanent inventory, output pauses,
// the number pad and the player's name.
#include "keys.h"
#include "locale_conv.h"
#include "optcache.h"
#include "options.h"
#include "platform.h"
#include "profile.h"
#include "prompts.h"
#include "proxycb.h"
#include "status.h"
#include "text.h"
#include "window_table.h"
#include "winGTK.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

/* ---- help windows ---- */

namespace {

// Null until the profile, the font dialog or the first help window sets it; owned here.
char *help_font_name;
// One table with one tag serves every help buffer, so a new font on the tag restyles all text that
// carries it. The table is kept for later windows and holds the tag's reference.
GtkTextTagTable *tagtable;
GtkTextTag *tag;
// The open font dialog or null; gtk_widget_destroyed resets it when the dialog goes.
GtkWidget *SetFont;

} // namespace

// Copies the name and, once body_tag_prepare has made the tag, restyles text already on screen.
// Null drops the choice but leaves the tag's font until the next help window sets it again.
void dh_set_help_font(const char *font)
{
    g_free(help_font_name);
    help_font_name = font ? g_strdup(font) : nullptr;
    if (tag && help_font_name)
        g_object_set(tag, "font", help_font_name, nullptr);
}

// Null while no font is set, where dh_text_font gives the default. The string is freed by the next
// dh_set_help_font.
const char *dh_help_font(void)
{
    return help_font_name;
}

// Help and text windows line up columns (the movement diagram, option
// lists): a monospace font with Japanese glyphs until the player picks one.
namespace {

const char default_text_font[] = "IPAGothic,Monospace 10";

} // namespace

const char *dh_text_font(void)
{
    return help_font_name ? help_font_name : default_text_font;
}

namespace {

void help_save(gtkdelverrc *rc)
{
    if (help_font_name)
        dh_gtkdelverrc_store(rc, "help.font = \"%s\"", help_font_name);
}

void read_help_font(GScanner *scanner, GtkDelverRcValue *value)
{
    if (gtkdelverrc_check_type(scanner, value, "value", RC_STRING))
        dh_set_help_font(value->u.string);
}

} // namespace

void dh_help_register_profile(void)
{
    dh_profile_register("help.font", read_help_font, help_save);
}

namespace {

// The tag is found by name in the buffer's own table, so the buffer must have been made with
// tagtable.
void apply_body(GtkTextBuffer *buffer)
{
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gtk_text_buffer_apply_tag_by_name(buffer, "body", &start, &end);
}

void font_apply(GtkWidget *, gpointer dialog)
{
    gchar *name = gtk_font_selection_dialog_get_font_name(GTK_FONT_SELECTION_DIALOG(dialog));
    if (!name)
        return;
    dh_set_help_font(name);
    g_free(name);
    auto *buffer = static_cast<GtkTextBuffer *>(g_object_get_data(G_OBJECT(dialog), "display-file-buffer"));
    if (buffer)
        apply_body(buffer);
}

void font_ok(GtkWidget *button, gpointer dialog)
{
    font_apply(button, dialog);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void font_cancel(GtkWidget *, gpointer dialog)
{
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void font_dialog_open(GtkWidget *, gpointer buffer)
{
    if (SetFont) {
        gtk_window_present(GTK_WINDOW(SetFont));
        return;
    }
    gchar *title = g_locale_to_utf8("文書用フォント", -1, nullptr, nullptr, nullptr);
    SetFont = gtk_font_selection_dialog_new(title);
    g_free(title);
    GtkFontSelectionDialog *fsd = GTK_FONT_SELECTION_DIALOG(SetFont);
    if (help_font_name)
        gtk_font_selection_dialog_set_font_name(fsd, help_font_name);
    // The dialog can outlive the help window, so it holds its own reference on the buffer and
    // gives it up when destroyed.
    g_object_set_data_full(G_OBJECT(SetFont), "display-file-buffer", g_object_ref(buffer), g_object_unref);
    gtk_widget_show(fsd->apply_button); // the toolkit hides it by default
    g_signal_connect(fsd->apply_button, "clicked", G_CALLBACK(font_apply), SetFont);
    g_signal_connect(fsd->ok_button, "clicked", G_CALLBACK(font_ok), SetFont);
    g_signal_connect(fsd->cancel_button, "clicked", G_CALLBACK(font_cancel), SetFont);
    g_signal_connect(SetFont, "destroy", G_CALLBACK(gtk_widget_destroyed), &SetFont);
    gtk_widget_show(SetFont);
}

// Does not destroy the window itself: it queues Escape and calls quit_hook, after which
// GTK_ext_display_file cleans up.
void push_escape(GtkWidget *, gpointer)
{
    dh_key_add(27);
    quit_hook();
}

// window is the address of the local variable in GTK_ext_display_file. Nulling it tells that
// function that the widget is gone and must not be destroyed again.
void help_window_destroyed(GtkWidget *, gpointer window)
{
    *static_cast<GtkWidget **>(window) = nullptr;
    dh_key_add(27);
    quit_hook();
}

// The font is set on every call, because dh_set_help_font may have run before the tag existed, for
// instance from read_help_font.
void body_tag_prepare(void)
{
    if (!tagtable) {
        tagtable = gtk_text_tag_table_new();
        tag = gtk_text_tag_new("body");
        gtk_text_tag_table_add(tagtable, tag);
        g_object_unref(tag); // the table keeps it
    }
    // From here on the default counts as a chosen font: dh_help_font returns it and help_save
    // stores it.
    if (!help_font_name)
        help_font_name = g_strdup(default_text_font);
    g_object_set(tag, "font", help_font_name, nullptr);
}

// Reads the file line by line; a carriage return before the line end goes.
void help_text_read(GtkTextBuffer *buffer, int fh)
{
    std::vector<char> line(4096);
    while (proxy_cb_dlbh_fgets(line.data(), (int)line.size(), fh)) {
        // The + 1 moves the terminating zero along with the rest. Only the first carriage return
        // of each read is removed.
        if (char *cr = strchr(line.data(), '\r'))
            memmove(cr, cr + 1, strlen(cr + 1) + 1);
        GTK_j_text_buffer_insert_at_cursor(buffer, line.data(), -1);
    }
}

} // namespace

// The caller opens fh and closes it afterwards. If no window can be made, nothing is read.
void GTK_ext_display_file(int fh)
{
    GtkWidget *window = dh_gtk_window_dialog(FALSE);
    if (!window)
        return;
    gtk_widget_set_name(window, "fixed font");
    dh_position_popup_dialog(window);
    if (main_window)
        dh_gtk_focus_set_slave_for(GTK_WINDOW(window), GTK_WINDOW(main_window));
    gulong hid = g_signal_connect(window, "destroy", G_CALLBACK(help_window_destroyed), &window);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, root_height * 2 / 3);

    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), window, "");
    dh_gtk_new_and_pack(GTK_j_label_new("ヘルプ"), vbox, "", FALSE, FALSE, 5);
    GtkWidget *scrolled =
        dh_gtk_new_and_pack(gtk_scrolled_window_new(nullptr, nullptr), vbox, "", TRUE, TRUE, 5);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    GtkWidget *bbox = dh_gtk_new_and_pack(gtk_hbutton_box_new(), vbox, "", FALSE, FALSE, 5);
    gtk_container_set_border_width(GTK_CONTAINER(bbox), 5);
    gtk_box_set_spacing(GTK_BOX(bbox), 5);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(bbox), GTK_BUTTONBOX_END);

    body_tag_prepare();
    GtkTextBuffer *buffer = gtk_text_buffer_new(tagtable);
    GtkWidget *view = gtk_text_view_new_with_buffer(buffer);
    g_object_unref(buffer); // the view holds it
    gtk_widget_set_name(view, "help_text");
    gtk_widget_set_can_focus(view, FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    dh_gtk_new_and_add(view, scrolled, "");

    GtkWidget *font = GTK_j_button_new_with_mnemonic("フォントの選択(_S)...");
    gtk_widget_set_name(font, "help_font_button");
    g_signal_connect(font, "clicked", G_CALLBACK(font_dialog_open), buffer);
    dh_gtk_new_and_pack(font, bbox, "", FALSE, FALSE, 0);
    GtkWidget *close = gtk_button_new_from_stock(GTK_STOCK_CLOSE);
    gtk_widget_set_name(close, "help_close_button");
    g_signal_connect(close, "clicked", G_CALLBACK(push_escape), nullptr);
    dh_gtk_new_and_pack(close, bbox, "", FALSE, FALSE, 0);

    // A tag covers only the text present when it is applied, so the reading has to come first.
    help_text_read(buffer, fh);
    apply_body(buffer);
    gtk_widget_show(window);

    if (main_hook(nullptr) == 0)
        dh_key_get();
    // Still set unless the window was closed directly. The handler is taken off first, or
    // destroying the window here would queue another Escape.
    if (window) {
        g_signal_handler_disconnect(window, hid);
        gtk_widget_destroy(window);
    }
}

// Returns 0 when the file cannot be opened, 1 once it has been handed to the viewer; a handle of 0
// is valid.
int GTK_display_file(const char *name)
{
    int fh = proxy_cb_dlbh_fopen(name, "r");
    if (fh < 0)
        return 0;
    GTK_ext_display_file(fh);
    proxy_cb_dlbh_fclose(fh);
    return 1;
}

/* ---- tombstone ---- */

// The stone's text area: lines are centred on this column, the first
// baseline sits at this row, and the epitaph wraps at this width.
namespace {

constexpr int rip_center_x = 155, rip_first_baseline = 78, rip_text_width = 95;
constexpr int rip_lines = 7, rip_epitaph_lines = 4;

} // namespace

struct rip_line_t {
    std::u32string str; // at most 4096 characters
    // len and width, the latter in pixels, are filled in by rip_draw.
    int len;
    int width;
};
namespace {

rip_line_t rip_line[rip_lines];
GtkWidget *rip_window;

// Null or invalid UTF-8 gives an empty string. Whole characters let rip_epitaph cut at any index
// without splitting a multi-byte sequence.
std::u32string to_wide(const char *utf8)
{
    std::u32string s;
    if (!utf8)
        return s;
    glong n = 0;
    gunichar *w = g_utf8_to_ucs4(utf8, -1, nullptr, &n, nullptr);
    if (w) {
        s.assign(reinterpret_cast<char32_t *>(w), (size_t)std::min<glong>(n, 4096));
        g_free(w);
    }
    return s;
}

std::string to_utf8(const std::u32string &s)
{
    gchar *u = g_ucs4_to_utf8(reinterpret_cast<const gunichar *>(s.data()), (glong)s.size(), nullptr, nullptr,
                              nullptr);
    std::string r = u ? u : "";
    g_free(u);
    return r;
}

// Replaces the layout's text, so a caller must set its own again before drawing.
int text_width(PangoLayout *layout, const std::u32string &s)
{
    std::string u = to_utf8(s);
    pango_layout_set_text(layout, u.c_str(), -1);
    int w, h;
    pango_layout_get_pixel_size(layout, &w, &h);
    return w;
}

// Cuts the cause of death into at most four lines of the stone's width.
void rip_epitaph(PangoLayout *layout, const std::u32string &text)
{
    size_t pos = 0;
    for (int line = 2; line < 2 + rip_epitaph_lines && pos < text.size(); line++) {
        size_t n = 1; // a character wider than the stone still takes a line
        while (pos + n < text.size() && text_width(layout, text.substr(pos, n + 1)) <= rip_text_width)
            n++;
        rip_line[line].str = text.substr(pos, n);
        pos += n;
    }
}

char *locale_to_utf8(const char *s)
{
    return s ? g_locale_to_utf8(s, -1, nullptr, nullptr, nullptr) : nullptr;
}

void rip_lines_fill(PangoLayout *layout, const char *death)
{
    for (rip_line_t &l : rip_line)
        l = rip_line_t{};
    // Name and gold are taken from the status panel's remembered text, so this must run before
    // dh_status_destroy frees it; otherwise a fixed name and 0 appear.
    const char *player = dh_status_last_displayed("player");
    gchar *name = locale_to_utf8(player);
    rip_line[0].str = to_wide(name ? name : "Mordrel");
    g_free(name);
    const char *gold = dh_status_last_displayed("gold");
    gchar *au = g_strdup_printf("%s Au", gold ? gold : "0");
    gchar *au8 = locale_to_utf8(au);
    rip_line[1].str = to_wide(au8);
    g_free(au8);
    g_free(au);
    gchar *cause = locale_to_utf8(death);
    rip_epitaph(layout, to_wide(cause));
    g_free(cause);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    gchar *year = g_strdup_printf("%4d", tm.tm_year + 1900);
    rip_line[6].str = to_wide(year);
    g_free(year);
}

void rip_draw(GtkWidget *picture, GdkPixmap *pixmap, const char *death)
{
    PangoLayout *layout = gtk_widget_create_pango_layout(picture, nullptr);
    rip_lines_fill(layout, death);
    // The first pass measures, the second draws. Every line, even an empty one, steps down by the
    // tallest height, so the year keeps its place under a short epitaph.
    int line_height = 0, baseline = 0;
    for (rip_line_t &l : rip_line) {
        l.len = (int)l.str.size();
        std::string u = to_utf8(l.str);
        pango_layout_set_text(layout, u.c_str(), -1);
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        l.width = logical.width;
        line_height = std::max(line_height, logical.height);
        baseline = std::max(baseline, pango_layout_get_baseline(layout) / PANGO_SCALE);
    }
    int y = rip_first_baseline - baseline;
    for (const rip_line_t &l : rip_line) {
        std::string u = to_utf8(l.str);
        pango_layout_set_text(layout, u.c_str(), -1);
        gdk_draw_layout(pixmap, gtk_widget_get_style(picture)->black_gc, rip_center_x - l.width / 2, y,
                        layout);
        y += line_height;
    }
    g_object_unref(layout);
}

gboolean rip_button_press(GtkWidget *, GdkEventButton *, gpointer)
{
    dh_key_add('\n');
    quit_hook();
    return TRUE;
}

void rip_destroyed(GtkWidget *, gpointer)
{
    rip_window = nullptr;
    dh_key_add(27);
    quit_hook();
}

} // namespace

int GTK_ext_outrip(int, char *str)
{
    rip_window = dh_gtk_window_dialog(TRUE);
    if (!rip_window)
        return 1;
    gtk_widget_set_name(rip_window, "tombstone");
    gtk_window_set_position(GTK_WINDOW(rip_window), GTK_WIN_POS_CENTER);
    gtk_widget_add_events(rip_window, GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(rip_window, "button_press_event", G_CALLBACK(rip_button_press), nullptr);
    if (main_window)
        dh_gtk_focus_set_slave_for(GTK_WINDOW(rip_window), GTK_WINDOW(main_window));
    g_signal_connect(rip_window, "destroy", G_CALLBACK(rip_destroyed), nullptr);
    // Realized before it is shown, because the pixmap calls below need its GdkWindow.
    gtk_widget_realize(rip_window);

    gchar *file = plat_data_file("rip.xpm");
    GdkPixmap *pixmap =
        file ? gdk_pixmap_create_from_xpm(gtk_widget_get_window(rip_window), nullptr, nullptr, file)
             : nullptr;
    g_free(file);
    // Without the picture file a plain white area is used; rip_center_x is half its width of 310.
    if (!pixmap) {
        pixmap = gdk_pixmap_new(gtk_widget_get_window(rip_window), 310, 200, -1);
        gdk_draw_rectangle(pixmap, gtk_widget_get_style(rip_window)->white_gc, TRUE, 0, 0, 310, 200);
    }
    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), rip_window, "");
    GtkWidget *picture = gtk_image_new_from_pixmap(pixmap, nullptr);
    g_object_unref(pixmap); // the image holds it
    gtk_widget_set_name(picture, "tombstone_picture");
    dh_gtk_new_and_pack(picture, vbox, "", FALSE, FALSE, 5);
    gtk_widget_ensure_style(picture);
    // Draws into the pixmap that the image displays, before the window is first shown. The pointer
    // is still valid through the image's reference.
    rip_draw(picture, pixmap, str);

    gtk_widget_show(rip_window);
    if (main_hook(nullptr) == 0)
        dh_key_get();
    return 1;
}

/* ---- inventory, pauses, number pad, name ---- */

void GTK_display_inventory(void)
{
    // Cleared before the callback, so a request raised while it runs stays pending.
    display_inventory_needed = 0;
    proxy_cb_display_inventory();
}

// Off hides the inventory window. On refreshes it at once when it is already shown; otherwise the
// hook and the flag leave the display for later.
void GTK_update_inventory(void)
{
    int id = proxy_cb_get_standard_winid("INVEN");
    copts.perm_invent = dh_option_cache_get_bool("perm_invent") ? 1 : 0;
    // Guards each use of id as an index into gtkWindows below.
    bool known = id >= 0 && id < MAXWIN;
    if (!copts.perm_invent) {
        if (known && gtkWindows[id].type == DHW_MENU)
            GTK_unmap_menu_window(&gtkWindows[id]);
        else if (known && gtkWindows[id].w)
            gtk_widget_hide(gtkWindows[id].w);
        return;
    }
    if (known && gtkWindows[id].type != DHW_FREE && (gtkWindows[id].flags & DHW_FLAG_SHOWN))
        GTK_display_inventory();
    else {
        dh_key_set_inventory_hook(GTK_display_inventory);
        display_inventory_needed = 1;
    }
}

namespace {

gboolean delay_done(gpointer finished)
{
    *static_cast<int *>(finished) = 1;
    // FALSE removes the timer, so it fires once and does not write to the flag after
    // GTK_delay_output has returned.
    return FALSE;
}

} // namespace

void GTK_delay_output(void)
{
    if (!GTK_initialized)
        return;
    // The timer writes to this local through its address, so the function must not return before
    // delay_done has run. The loop sees to that and lets redraws and other events through during
    // the 50 ms.
    int delay_finished = 0;
    g_timeout_add(50, delay_done, &delay_finished);
    while (!delay_finished)
        gtk_main_iteration();
}

void GTK_number_pad(int state)
{
    copts.num_pad = (unsigned char)state;
}

// FALSE asks for a dialog that cannot be cancelled. The malloc'd text passes on to the caller.
char *GTK_ext_askname(void)
{
    return GTK_getline("あなたは誰？ ", FALSE);
}
