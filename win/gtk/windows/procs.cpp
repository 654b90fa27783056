// The window procedures: the table the service layer calls, the window table
// that gives the server's window numbers meaning, the main window, text
// windows, and the end of the game.
#include "geometry.h"
#include "keys.h"
#include "locale_conv.h"
#include "map.h"
#include "menubar.h"
#include "message.h"
#include "netwait.h"
#include "optcache.h"
#include "options.h"
#include "panic.h"
#include "platform.h"
#include "progress.h"
#include "prompts.h"
#include "proxycb.h"
#include "prxyclnt.h"
#include "radar.h"
#include "shell.h"
#include "status.h"
#include "support.h"
#include "text.h"
#include "window_table.h"
#include "winGTK.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

// Carries out the server's window calls with GTK widgets. GTK_init_dhwindows builds the main
// window and reserves the standard slots of gtkWindows; after that a menu or text window goes
// through create, putstr, display and destroy, each call finding its state by the window number.
// Blocking displays wait for a key, while non-blocking text windows leave their slot and live on
// in a list of their own. GTK_exit_dhwindows takes everything down in an order that keeps the menu
// factory and the client services alive for as long as the earlier steps use them.
const struct window_ext_procs GTK_ext_procs = {
    "gtk",
    GTK_ext_init_dhwindows,
    GTK_ext_player_selection,
    GTK_ext_askname,
    nullptr, /* get_dh_event */
    GTK_exit_dhwindows,
    nullptr, /* suspend_dhwindows */
    nullptr, /* resume_dhwindows */
    GTK_create_dhwindow,
    GTK_ext_clear_dhwindow,
    GTK_display_dhwindow,
    GTK_destroy_dhwindow,
    GTK_curs,
    GTK_putstr,
    GTK_ext_display_file,
    GTK_start_menu,
    GTK_ext_add_menu,
    GTK_end_menu,
    GTK_ext_select_menu,
    GTK_ext_message_menu,
    GTK_update_inventory,
    nullptr, /* mark_synch */
    nullptr, /* wait_synch */
    GTK_cliparound,
    nullptr, /* update_positionbar */
    GTK_ext_print_glyph,
    GTK_raw_print,
    GTK_raw_print_bold,
    GTK_dhgetch,
    GTK_dh_poskey,
    nullptr, /* dhbell */
    nullptr, /* doprev_message: the message pane keeps no separate recall */
    GTK_ext_yn_function,
    GTK_ext_getlin,
    GTK_get_ext_cmd,
    GTK_number_pad,
    GTK_delay_output,
    nullptr, /* change_color */
    nullptr, /* change_background */
    nullptr, /* set_font_name */
    nullptr, /* get_color_string */
    nullptr, /* start_screen */
    nullptr, /* end_screen */
    GTK_ext_outrip,
    GTK_ext_preference_update,
    GTK_ext_status,
    GTK_ext_print_glyph_layered,
    GTK_ext_send_config_file,
};

// Indexed by the server's window number. A slot of zeros is free, so clearing a slot is what gives
// its number back. The message, status and map windows sit at the index equal to their type.
DHWindow gtkWindows[MAXWIN];
cached_options copts;
GtkWidget *main_window;
namespace {

GtkWidget *main_vbox, *main_radar;

} // namespace
GtkItemFactory *main_item_factory;
GtkAccelGroup *accel_group;
// Set by credit_window_show; the sizes of the main window, the text windows and the menus are
// worked out from these.
int root_width, root_height;
int GTK_initialized;
namespace {

// Handed to the caller through capvp and ended by the null entry, so new names go before it.
const char *GTK_capv[] = {"color", "hilite_pet", "perm_invent", nullptr};

} // namespace

// Red, green and blue run to 0xFFFF. The leading 0 is the pixel value, which allocate_colors fills
// in, so an entry is ready for drawing only after that.
GdkColor dh_color[N_DH_COLORS] = {
    {0, 0x0000, 0x0000, 0x0000}, {0, 0xFFFF, 0x0000, 0x0000}, {0, 0x9898, 0xFBFB, 0x9898},
    {0, 0xA5A5, 0x2A2A, 0x2A2A}, {0, 0x0000, 0x0000, 0xFFFF}, {0, 0xFFFF, 0x0000, 0xFFFF},
    {0, 0xE0E0, 0xFFFF, 0xFFFF}, {0, 0xBEBE, 0xBEBE, 0xBEBE}, {0, 0x0000, 0x0000, 0x0000},
    {0, 0xFFFF, 0xA5A5, 0x0000}, {0, 0x0000, 0xFFFF, 0x0000}, {0, 0xFFFF, 0xFFFF, 0x0000},
    {0, 0x4141, 0x6969, 0xE1E1}, {0, 0xEEEE, 0x8282, 0xEEEE}, {0, 0x0000, 0xFFFF, 0xFFFF},
    {0, 0xFFFF, 0xFFFF, 0xFFFF}, {0, 0x0000, 0x6464, 0x0000}, {0, 0x0000, 0x0000, 0x0000},
    {0, 0xFFFF, 0xFFFF, 0xFFFF},
};


namespace {

// Checks the range only; a number in range may still name a free slot, which the callers' switches
// leave to their default case.
bool valid_window(int window)
{
    return window >= 0 && window < MAXWIN;
}

/* ---- main window ---- */

gboolean credit_exposed(GtkWidget *, GdkEventExpose *, gpointer data)
{
    guint *handler = static_cast<guint *>(data);
    // The expose handler and the timer share this flag, so whichever comes first quits the loop
    // and the other does nothing. Without it a second quit could end a loop that is not the credit
    // window's.
    if (*handler) {
        *handler = 0;
        gtk_main_quit();
    }
    return FALSE;
}

gboolean credit_give_up(gpointer data)
{
    return credit_exposed(nullptr, nullptr, data);
}

// The credit picture is shown before the slower start-up work, so the
// player sees something at once.
GtkWidget *credit_window_show(void)
{
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(w), 2);
    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), w, "");
    // Taken here because this runs before the main window is sized.
    root_width = gdk_screen_width();
    root_height = gdk_screen_height();
    gchar *file = plat_data_file("credit.xpm");
    // A missing or unreadable picture gives null, and the window then comes up without it.
    GdkPixbuf *pic = file ? gdk_pixbuf_new_from_file(file, nullptr) : nullptr;
    g_free(file);
    if (pic) {
        dh_gtk_new_and_pack(gtk_image_new_from_pixbuf(pic), vbox, "", FALSE, FALSE, 5);
        // The image widget holds its own reference.
        g_object_unref(pic);
    }
    // Both callbacks get the address of this local, so neither may stay connected once the
    // function returns.
    guint waiting = 1;
    gulong id = g_signal_connect(w, "expose_event", G_CALLBACK(credit_exposed), &waiting);
    // Should the window never be exposed (no display, say), start anyway.
    guint timer = g_timeout_add(3000, credit_give_up, &waiting);
    gtk_widget_show(w);
    // Returns at the first expose or after 3000 ms.
    gtk_main();
    g_source_remove(timer);
    g_signal_handler_disconnect(w, id);
    return w;
}

void allocate_colors(GtkWidget *w)
{
    GdkColormap *cmap = gtk_widget_get_colormap(w);
    // By reference, so that the pixel values land in the table itself. A failure is reported and
    // the remaining colours are still tried.
    for (GdkColor &c : dh_color)
        if (!gdk_colormap_alloc_color(cmap, &c, FALSE, TRUE))
            fputs("cannot allocate color\n", stderr);
}

// The option cache is given the addresses of fields in copts, which must therefore stay in place;
// number_pad is instead read once, here.
void register_options(void)
{
    dh_option_cache_set_bool_addr("color", &copts.wc_color);
    dh_option_cache_set_bool_callback("color", dh_map_color_changed);
    dh_option_cache_set_bool_addr("hilite_pet", &copts.wc_hilite_pet);
    dh_option_cache_set_bool_callback("hilite_pet", dh_map_hilite_pet_changed);
    copts.num_pad = dh_option_cache_get_bool("number_pad") ? 1 : 0;
}

void create_menu_bar(void)
{
    accel_group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(main_window), accel_group);
    // The name is the root of all accelerator paths of this menu; renew_accels in the player
    // selection puts the same prefix before its paths.
    main_item_factory = gtk_item_factory_new(GTK_TYPE_MENU_BAR, "<main>", accel_group);
    create_utf8_menu();
    gtk_item_factory_create_items(main_item_factory, n_mainmenu_items, mainmenu_items, nullptr);
    gtk_item_factory_create_items(main_item_factory, n_playmenu_items, playmenu_items, nullptr);
    gtk_item_factory_create_items(main_item_factory, n_helpmenu_items, helpmenu_items, nullptr);
    GtkWidget *bar = gtk_item_factory_get_widget(main_item_factory, "<main>");
    dh_gtk_new_and_pack(bar, main_vbox, "", FALSE, FALSE, 0);
    // The start entry is only of use during the player selection, which makes it sensitive for
    // that time.
    dh_menu_sensitive("/ゲーム/開始", FALSE);
}

} // namespace

// The steps depend on each other: the credit window measures the screen, the main window needs
// these sizes, and the menu bar and the panes need the main window and its box. GTK_initialized is
// set once all of them exist.
void GTK_init_dhwindows(char ***capvp)
{
    *capvp = (char **)GTK_capv;
    for (const char *name : {"extmenu", "msg_window", "menucolors", "standout", "timed_delay"})
        proxy_cb_set_option_mod_status(name, SET_IN_FILE);
    register_options();
    // Before the standard windows enter themselves below; clearing later would lose them.
    memset(gtkWindows, 0, sizeof gtkWindows);

    GtkWidget *credit = credit_window_show();

    main_window = dh_session_window_new("main");
    if (!(dh_session_window_flags("main") & 4u)) { // no size of the user's own
        // On a 1024 by 768 screen this gives 974 by 576; larger screens stop at 1000 by 700.
        int width = root_width - 50 < 1000 ? root_width - 50 : 1000;
        int height = root_height * 3 / 4 < 700 ? root_height * 3 / 4 : 700;
        gtk_window_set_default_size(GTK_WINDOW(main_window), width, height);
    }
    dh_gtk_focus_set_master(GTK_WINDOW(main_window), GTK_default_key_press, nullptr, FALSE);
    g_signal_connect(main_window, "delete_event", G_CALLBACK(dh_main_window_delete), nullptr);
    gtk_window_set_title(GTK_WINDOW(main_window), "Umbra");
    gtk_widget_set_name(main_window, "Umbra");
    gtk_widget_set_events(main_window, GDK_KEY_PRESS_MASK);
    gtk_widget_realize(main_window);
    allocate_colors(main_window);

    main_vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), main_window, "");
    create_menu_bar();
    GtkWidget *hbox = gtk_hbox_new(FALSE, 1);
    dh_gtk_new_and_pack(hbox, main_vbox, "", FALSE, FALSE, 0);
    dh_option_lock(1);

    gtk_box_pack_start(GTK_BOX(hbox), dh_message_new(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(hbox), dh_status_new(), FALSE, FALSE, 0);
    // There may be no radar window, hence the test before it is tied to the main window's focus.
    main_radar = dh_radar_new(dh_session_window_new("radar"));
    if (main_radar)
        dh_gtk_focus_set_slave_for(GTK_WINDOW(main_radar), GTK_WINDOW(main_window));
    gtk_box_pack_start(GTK_BOX(main_vbox), dh_map_new(), TRUE, TRUE, 0);

    // These three take the slots that match their types, which GTK_create_dhwindow checks before
    // it returns the type as the number. All of them share the main window as their widget.
    for (int i = DHW_MESSAGE; i <= DHW_MAP; i++) {
        gtkWindows[i].type = i;
        gtkWindows[i].w = main_window;
    }
    proxy_cb_interface_mode(EXT_IM_STATUS | EXT_IM_DISPLAY_LAYERS);

    GTK_initialized = 1;
    // Only now, since the message pane and the map must exist before output is sent to them.
    pline_set_output(dh_message_putstr, dh_map_flush);
    // The credit window stays up until the main window is ready to replace it.
    gtk_widget_hide(credit);
    gtk_widget_destroy(credit);
    gtk_widget_show_all(main_window);
}

int GTK_ext_init_dhwindows(int *argc, char **argv, char ***capv)
{
    GTK_init_gtk(argc, argv);
    GTK_init_dhwindows(capv);
    return 1;
}

/* ---- text windows ---- */

// A non-blocking text window on screen, by the digest of its text.
struct nbtw {
    GtkWidget *w;
    // Filled from the running MD5 of the strings put to the window; text_window_display compares
    // it to find a text already on screen.
    md5_byte_t digest[16];
    nbtw *next;
};

namespace {

// A record belongs to this list until its window is destroyed; nbtw_destroyed then unlinks and
// frees it.
nbtw *non_blocking_text_windows;
GtkTextTagTable *text_tag_table;

text_info_t *text_info_new(void)
{
    // Made once and shared by all the text buffers. The tag names must match those that attr_tag
    // returns, as the insertion looks tags up by name.
    if (!text_tag_table) {
        text_tag_table = gtk_text_tag_table_new();
        GtkTextTag *tag = gtk_text_tag_new("uline");
        g_object_set(tag, "underline", PANGO_UNDERLINE_SINGLE, nullptr);
        gtk_text_tag_table_add(text_tag_table, tag);
        // The table keeps its own reference to each tag, so ours is dropped.
        g_object_unref(tag);
        tag = gtk_text_tag_new("bold");
        g_object_set(tag, "weight", 700, nullptr);
        gtk_text_tag_table_add(text_tag_table, tag);
        g_object_unref(tag);
        // Has no properties, so blinking text looks like plain text.
        tag = gtk_text_tag_new("blink");
        gtk_text_tag_table_add(text_tag_table, tag);
        g_object_unref(tag);
        tag = gtk_text_tag_new("inverse");
        g_object_set(tag, "foreground", "white", "background", "black", nullptr);
        gtk_text_tag_table_add(text_tag_table, tag);
        g_object_unref(tag);
    }
    auto *info = g_new0(text_info_t, 1);
    md5_init(&info->md5_state);
    info->buffer = gtk_text_buffer_new(text_tag_table);
    return info;
}

// Accepts null. The buffer is null once a view has taken the text over, or once the same text was
// found on screen.
void text_info_free(text_info_t *info)
{
    if (!info)
        return;
    md5_abandon(&info->md5_state);
    if (info->buffer)
        g_object_unref(info->buffer);
    g_free(info);
}

// Null means plain text, inserted without a tag. Any number not listed is shown inverse.
const char *attr_tag(int attr)
{
    switch (attr) {
    case 0:
        return nullptr;
    case 1:
        return "bold";
    case 4:
        return "uline";
    case 5:
        return "blink";
    default:
        return "inverse";
    }
}

void text_putstr(text_info_t *info, int attr, const char *str)
{
    // Only the strings go into the digest, not the attributes or the line breaks.
    md5_append(&info->md5_state, (const md5_byte_t *)str, strlen(str));
    GtkTextBuffer *buffer = info->buffer;
    // The line break goes before a line rather than after it, so the text has no empty last line:
    // "a" and "b" become "a", a break and "b".
    std::string text = gtk_text_buffer_get_char_count(buffer) > 0 ? "\n" : "";
    text += str;
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    if (const char *tag = attr_tag(attr))
        GTK_j_text_buffer_insert_with_tags_by_name(buffer, &end, text.c_str(), -1, tag);
    else
        GTK_j_text_buffer_insert(buffer, &end, text.c_str(), -1);
}

void nbtw_destroyed(GtkWidget *, gpointer data)
{
    auto *rec = static_cast<nbtw *>(data);
    // Walks the links rather than the records, so the head of the list needs no case of its own.
    nbtw **p = &non_blocking_text_windows;
    while (*p && *p != rec)
        p = &(*p)->next;
    if (*p)
        *p = rec->next;
    else
        g_warning("Non-blocking text window not in linked list");
    g_free(rec);
}

void blocking_text_destroyed(GtkWidget *, gpointer data)
{
    // Runs when the window goes without the server asking, as when the player closes it. Clearing
    // the widget and the handler id keeps GTK_destroy_dhwindow from touching them later, and the
    // Escape ends the wait for a key.
    DHWindow *win = &gtkWindows[GPOINTER_TO_INT(data)];
    win->w = nullptr;
    win->hid = 0;
    dh_key_add(27);
    quit_hook();
}

// Only answers the wait; the window itself goes when its number is destroyed.
void text_close_clicked(GtkWidget *, gpointer)
{
    dh_key_add(27);
    quit_hook();
}

// Nobody waits for a non-blocking window, so its button destroys it directly, and nbtw_destroyed
// does the rest.
void text_close_destroys(GtkWidget *, gpointer window)
{
    gtk_widget_destroy(GTK_WIDGET(window));
}

// A text window takes the size of its text, up to the screen, as the help
// window does: scroll bars only for what the screen cannot hold. The text
// view knows its size only once laid out, after the window is placed.
void size_to_text(GtkWidget *scrolled, GtkWidget *view, const PangoFontDescription *font)
{
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    PangoLayout *layout = gtk_widget_create_pango_layout(view, text);
    g_free(text);
    // Must be the font the view uses, or the measured size would not fit the text.
    pango_layout_set_font_description(layout, font);
    int width, height;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    // room for attributes (bold is wider) and the view's own margins
    width += width / 16 + 8;
    height += 4;
    // A text 640 pixels wide asks for 640 + 40 + 8 = 688. On a 1024 by 768 screen the request
    // stops at 944 by 608, and the scroll bars serve the rest.
    gtk_widget_set_size_request(scrolled, std::min(width, root_width - 80),
                                std::min(height, root_height - 160));
}

const int text_window_min_width = 280; // pixels

// Puts the text and a close button into w and records the widgets in win. It uses up the text
// buffer, so it can run only once per text.
void text_window_fill(DHWindow *win, GtkWidget *w)
{
    GtkWidget *frame = dh_gtk_new_and_add(gtk_frame_new(nullptr), w, "");
    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), frame, "");
    win->scrolled = dh_gtk_new_and_pack(gtk_scrolled_window_new(nullptr, nullptr), vbox, "", TRUE, TRUE, 0);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(win->scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    text_info_t *info = win->Win_info.Text_info;
    GtkWidget *view = gtk_text_view_new_with_buffer(info->buffer);
    g_object_unref(info->buffer); // the view holds the text from now on
    // The null also marks the text as shown: text_window_display returns at once, and GTK_putstr
    // drops further lines.
    info->buffer = nullptr;
    gtk_widget_set_can_focus(view, FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_NONE);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    PangoFontDescription *font = pango_font_description_from_string(dh_text_font());
    gtk_widget_modify_font(view, font);
    dh_gtk_new_and_add(view, win->scrolled, "");
    size_to_text(win->scrolled, view, font);
    // Freed only after size_to_text has measured with it.
    pango_font_description_free(font);

    GtkWidget *hbox = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), vbox, "", FALSE, FALSE, 5);
    GtkWidget *close = gtk_button_new_from_stock(GTK_STOCK_CLOSE);
    win->button[0] = dh_gtk_new_and_pack(close, hbox, "", TRUE, TRUE, 0);
    win->frame = frame;
    win->vbox = vbox;
    win->hbox = hbox;
    // GTK lets a widget become the default only if it is allowed to be one and is already inside a
    // window.
    gtk_widget_set_can_default(close, TRUE);
    gtk_widget_grab_default(close);
}

// Waits until the player answers with a key (or asks to leave); the key is spent.
void wait_for_key(void)
{
    // Only a result of 0 comes with a key to take; on any other the queue is left alone.
    if (main_hook(nullptr) == 0)
        dh_key_get();
}

// Shows a text window once. A blocking one keeps its slot and waits for a key; a non-blocking one
// is matched by digest against those on screen and, if new, is handed over to the list.
void text_window_display(int window, int blocking)
{
    DHWindow *win = &gtkWindows[window];
    text_info_t *info = win->Win_info.Text_info;
    if (!info || !info->buffer)
        return; // already shown
    GtkWidget *w;
    nbtw *rec = nullptr;
    if (blocking) {
        w = dh_gtk_window_dialog(TRUE);
        if (!w)
            return;
    } else {
        md5_byte_t digest[16];
        // Ends the running digest. Both ways on from here set the buffer to null, so no text can
        // be added afterwards.
        md5_finish(&info->md5_state, digest);
        for (nbtw *p = non_blocking_text_windows; p; p = p->next) {
            if (memcmp(p->digest, digest, sizeof digest) == 0) {
                // The same text is never shown twice at once.
                gtk_window_present(GTK_WINDOW(p->w));
                // The text never reaches a view here, so its buffer is released at once; the slot
                // stays until the server destroys it.
                g_object_unref(info->buffer);
                info->buffer = nullptr;
                return;
            }
        }
        rec = g_new0(nbtw, 1);
        memcpy(rec->digest, digest, sizeof digest);
        rec->next = non_blocking_text_windows;
        non_blocking_text_windows = rec;
        w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(main_window));
        rec->w = w;
    }
    win->w = w;
    gtk_widget_set_name(w, "fixed font");
    // A one-line text ("Be seeing you...") would otherwise make a sliver
    // whose title the window manager cuts to a letter.
    gtk_window_set_title(GTK_WINDOW(w), "Umbra");
    gtk_window_set_default_size(GTK_WINDOW(w), text_window_min_width, -1);
    dh_gtk_focus_set_slave_for(GTK_WINDOW(w), GTK_WINDOW(main_window));
    text_window_fill(win, w);
    if (blocking) {
        // The id is kept so that GTK_destroy_dhwindow can disconnect the handler first. It gets
        // the slot's number, not a widget.
        win->hid =
            g_signal_connect(w, "destroy", G_CALLBACK(blocking_text_destroyed), GINT_TO_POINTER(window));
        g_signal_connect(win->button[0], "clicked", G_CALLBACK(text_close_clicked), nullptr);
    } else {
        g_signal_connect(w, "destroy", G_CALLBACK(nbtw_destroyed), rec);
        g_signal_connect(win->button[0], "clicked", G_CALLBACK(text_close_destroys), w);
    }
    win->flags |= DHW_FLAG_SHOWN;
    dh_position_popup_dialog(w);
    gtk_widget_show(w);
    // Lets the window be laid out at the size asked for before that request is withdrawn below.
    while (gtk_events_pending())
        gtk_main_iteration();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(win->scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(win->scrolled, -1, -1); // the window keeps its size; the player may shrink it
    // Placed once more, now that the layout has run.
    dh_position_popup_dialog(w);
    if (blocking) {
        wait_for_key();
    } else {
        // It outlives the game window; the player closes it.
        win->w = nullptr;
    }
}

} // namespace

void text_destroy_all(void)
{
    // The head is read afresh each time round, because its record is freed along with its window.
    while (non_blocking_text_windows)
        gtk_widget_destroy(non_blocking_text_windows->w); // the destroy handler unlinks it
}

/* ---- window procedures ---- */

int GTK_create_dhwindow(int type)
{
    // The standard windows exist already, so creating one only confirms its slot and returns the
    // type as its number.
    if (type >= DHW_MESSAGE && type <= DHW_MAP) {
        if (gtkWindows[type].type != type)
            panic("GTK_create_dhwindow: standard window (%d) not valid", type);
        return type;
    }
    if (type != DHW_MENU && type != DHW_TEXT)
        panic("GTK_create_dhwindow: Unknown type (%d)!", type);
    int i = 0;
    // Takes the lowest free slot, so a destroyed window's number is used again.
    while (i < MAXWIN && gtkWindows[i].type != DHW_FREE)
        i++;
    if (i == MAXWIN)
        panic("GTK_create_dhwindow: no free windows!");
    memset(&gtkWindows[i], 0, sizeof gtkWindows[i]);
    gtkWindows[i].type = type;
    if (type == DHW_MENU) {
        GTK_create_menu_window(&gtkWindows[i]);
    } else {
        gtkWindows[i].Win_info.Text_info = text_info_new();
    }
    return i;
}

void GTK_putstr(int window, int attr, const char *str)
{
    if (!valid_window(window))
        return;
    DHWindow *win = &gtkWindows[window];
    // A null string counts as an empty line.
    if (!str)
        str = "";
    switch (win->type) {
    case DHW_MESSAGE:
        dh_message_putstr(str);
        break;
    case DHW_STATUS:
    case DHW_MAP:
        panic("bad window");
    case DHW_MENU:
        // Text put to a menu makes it a text window.
        GTK_destroy_menu_window(win);
        win->Win_info.Menu_info = nullptr;
        // The number stays the same, so the server's later calls reach the text window without
        // knowing of the change.
        win->type = DHW_TEXT;
        win->Win_info.Text_info = text_info_new();
        text_putstr(win->Win_info.Text_info, attr, str);
        break;
    case DHW_TEXT:
        // Lines that come after the text was displayed are dropped.
        if (win->Win_info.Text_info && win->Win_info.Text_info->buffer)
            text_putstr(win->Win_info.Text_info, attr, str);
        break;
    default:
        break;
    }
}

namespace {

void menu_window_display(DHWindow *win)
{
    if (!win->w)
        return;
    // A long list is held to two thirds of the screen, 512 pixels of 768; a width of -1 leaves the
    // width to the list.
    if (win->clist) {
        GtkRequisition req;
        gtk_widget_size_request(win->clist, &req);
        if (req.height >= root_height * 2 / 3)
            gtk_widget_set_size_request(win->clist, -1, root_height * 2 / 3);
    }
    win->flags |= DHW_FLAG_SHOWN;
    gtk_widget_show_all(win->w);
    wait_for_key();
}

} // namespace

// Only map and text windows heed blocking; a menu with a widget waits for a key in any case.
// Message and status need no display call.
void GTK_display_dhwindow(int window, int blocking)
{
    if (!valid_window(window))
        return;
    switch (gtkWindows[window].type) {
    case DHW_MAP:
        dh_map_flush();
        if (blocking)
            wait_for_key();
        break;
    case DHW_MENU:
        menu_window_display(&gtkWindows[window]);
        break;
    case DHW_TEXT:
        text_window_display(window, blocking);
        break;
    default:
        break;
    }
}

void GTK_destroy_dhwindow(int window)
{
    if (!valid_window(window))
        return;
    DHWindow *win = &gtkWindows[window];
    switch (win->type) {
    case DHW_MESSAGE:
    case DHW_STATUS:
    case DHW_MAP:
        // Returns before the slot is cleared, so these numbers stay valid.
        return; // the standard windows stay for the session
    case DHW_MENU:
        GTK_destroy_menu_window(win);
        break;
    case DHW_TEXT:
        // Null if the player closed the window, or if it was a non-blocking one, which stays on
        // screen.
        if (win->w) {
            gtk_widget_hide(win->w);
            if (win->hid)
                g_signal_handler_disconnect(win->w, win->hid); // no Escape from the server's close
            gtk_widget_destroy(win->w);
        }
        text_info_free(win->Win_info.Text_info);
        break;
    default:
        break;
    }
    // Marks the slot as free and forgets the pointers released above.
    memset(win, 0, sizeof *win);
}

void GTK_ext_clear_dhwindow(int window, int rows, int cols, int layers)
{
    if (valid_window(window) && gtkWindows[window].type == DHW_MAP)
        dh_map_clear(rows, cols, layers);
}

void GTK_raw_print(const char *str)
{
    // Writes to standard output and needs no window, so it also works before the start and after
    // the end. The flush brings the line out even if the program stops right after.
    fputs(str ? str : "", stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void GTK_raw_print_bold(const char *str)
{
    GTK_raw_print(str);
}

void GTK_exit_dhwindows(const char *str)
{
    // Comes before the closing message, whose wait for a key may outlast the server's connection.
    GTK_session_over();
    if (str && *str) {
        // Made as a menu, but the first GTK_putstr turns it into a text window, and the blocking
        // display then holds it until a key comes.
        int w = GTK_create_dhwindow(DHW_MENU);
        GTK_putstr(w, 0, str);
        GTK_display_dhwindow(w, TRUE);
        GTK_destroy_dhwindow(w);
    }
    // Needs the menu factory to take the cascade out and the client services to release the
    // choices, so it runs ahead of both being dropped.
    init_select_player(false);
    destroy_utf8_menu();
    text_destroy_all();
    // Clears away the menu and text windows still open; the standard ones ignore the call, and
    // their slots are cleared further down.
    for (int i = 0; i < MAXWIN; i++)
        if (gtkWindows[i].type != DHW_FREE)
            GTK_destroy_dhwindow(i);

    // Messages from here on go to standard output again.
    pline_set_output(nullptr, nullptr);
    GTK_initialized = 0;
    dh_map_destroy();
    dh_status_destroy();
    dh_radar_destroy();
    main_radar = nullptr;
    dh_message_destroy();
    // After the panes have been taken down one by one, the window that held them goes.
    if (main_window)
        gtk_widget_destroy(main_window);
    main_window = nullptr;
    main_vbox = nullptr;
    // The menu bar went with the window; nothing may reach it through these.
    // The factory itself is still ours to drop.
    if (main_item_factory)
        g_object_unref(main_item_factory);
    main_item_factory = nullptr;
    if (accel_group)
        g_object_unref(accel_group);
    accel_group = nullptr;
    memset(gtkWindows, 0, sizeof gtkWindows);
    // Last, as the steps above may still call the service layer.
    proxy_exit_client_services();
}
