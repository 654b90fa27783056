// Menu windows: the items the game adds, the four-column list that shows
// them, the selection dialogue with letters, group letters and counts, and
// the inventory that stays open beside the main window.
#include "geometry.h"
#include "keys.h"
#include "locale_conv.h"
#include "map.h"
#include "optcache.h"
#include "options.h"
#include "panic.h"
#include "prompts.h"
#include "proxycb.h"
#include "status.h"
#include "tile.h"
#include "window_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A menu is built in new_menu by the start, add and end calls, and GTK_ext_select_menu moves it to
// curr_menu and shows it. Its texts wait in an unshown list, row for row with the items, until
// copied to the visible one. A dialogue runs its own event loop: a key, button or closing window
// leaves a code in keysym and ends the round for run_dialogue to act on. The list's select signals
// keep the item flags that make up the answer. The field cancelled is -1 for the inventory that
// stays open, 0 for a dialogue, 1 once called off.
enum { COL_GLYPH, COL_LETTER, COL_MARK, COL_TEXT, N_COLS };

// Ends the wait in run_dialogue, which clears it before each round.
bool menu_round_done;
int inven_id = -1;        // the inventory window as the game last named it
proxy_mi *last_selection; // the service layer copies it; we free it next time

menu_info_t *info_of(DHWindow *w)
{
    return w->Win_info.Menu_info;
}

// Checks the range before touching the table, then the type and the menu data, so callers have one
// pointer to test.
DHWindow *menu_window(int id)
{
    if (id < 0 || id >= MAXWIN || gtkWindows[id].type != DHW_MENU || !gtkWindows[id].Win_info.Menu_info)
        return nullptr;
    return &gtkWindows[id];
}

// A text from the game (locale encoding) for the list (UTF-8); one that
// does not convert shows as nothing.
gchar *to_utf8(const char *s)
{
    gchar *u = g_locale_to_utf8(s, -1, nullptr, nullptr, nullptr);
    return u ? u : g_strdup("");
}

void end_round(void)
{
    menu_round_done = true;
    quit_hook();
}

// Leaves the slot zeroed, so freeing it again does nothing and a null clist marks it as holding no
// menu.
void menu_free(menu *m)
{
    if (m->clist)
        g_object_unref(m->clist);
    free(m->dhMenuItem);
    free(m->prompt);
    memset(m, 0, sizeof *m);
}

// Null means no picture, and the cell stays empty. A returned picture carries a reference that the
// caller gives up after use.
GdkPixmap *glyph_picture(int glyph)
{
    if (glyph == no_glyph || map_visual <= 0)
        return nullptr;
    return GTK_glyph_to_gdkpixmap(glyph);
}

/* ---- rows and their markers ---- */

void set_mark(GtkWidget *clist, int row, const DHMenuItem *item)
{
    char mark[8];
    // "#" stands for a selected row with a count, "-" for the rest; a count of 5 in group b gives
    // "# b". A row selected without a count reads like an unselected one, and the list's highlight
    // tells them apart.
    const char *m = item->selected ? (item->count >= 0 ? "#" : "-") : "-";
    if (item->gch)
        snprintf(mark, sizeof mark, "%s %c", m, item->gch);
    else
        snprintf(mark, sizeof mark, "%s", m);
    gchar *u = to_utf8(mark);
    gtk_clist_set_text(GTK_CLIST(clist), row, COL_MARK, u);
    g_free(u);
}

// Null for a row that cannot be picked: one outside the item array, such as the line for an empty
// inventory, or one with identifier 0.
DHMenuItem *row_item(DHWindow *w, int row)
{
    menu_info_t *mi = info_of(w);
    if (!mi || row < 0 || row >= mi->curr_menu.n_menuitem)
        return nullptr;
    DHMenuItem *item = &mi->curr_menu.dhMenuItem[row];
    return item->id ? item : nullptr;
}

// Runs for mouse clicks and for gtk_clist_select_row alike, so the commands leave selected and
// n_select to it. They set the item's count first, because the mark is drawn from it here.
void menu_selected(GtkCList *clist, gint row, gint, GdkEvent *, gpointer data)
{
    auto *w = static_cast<DHWindow *>(data);
    DHMenuItem *item = row_item(w, row);
    if (!item)
        return;
    // A row already selected only takes its new count.
    if (!item->selected) {
        item->selected = 1;
        info_of(w)->n_select++;
    }
    set_mark(GTK_WIDGET(clist), row, item);
}

void menu_unselected(GtkCList *clist, gint row, gint, GdkEvent *, gpointer data)
{
    auto *w = static_cast<DHWindow *>(data);
    DHMenuItem *item = row_item(w, row);
    // The "-" command unselects rows without looking at their state; this test keeps n_select from
    // being lowered for a row that was not selected.
    if (!item || !item->selected)
        return;
    item->selected = 0;
    info_of(w)->n_select--;
    set_mark(GTK_WIDGET(clist), row, item);
}

/* ---- keys, buttons, closing ---- */

gboolean menu_key_press(GtkWidget *, GdkEventKey *event, gpointer data)
{
    menu_info_t *mi = info_of(static_cast<DHWindow *>(data));
    if (!mi)
        return FALSE;
    int c = dh_keysym(event);
    // Escape is dealt with before the mapping, so the player can leave whatever the server maps.
    if (c == 27) {
        mi->keysym = 27;
        mi->cancelled = 1;
    } else {
        // A key without a character is no command; the server is not asked.
        mi->keysym = c ? proxy_cb_map_menu_cmd(c) : 0;
    }
    if (mi->keysym)
        end_round();
    return FALSE;
}

// The signal's data holds the code, so the window is found by looking for the button in the table.
// The code goes into keysym without the mapping that typed keys get.
void menu_button_clicked(GtkWidget *button, gpointer code)
{
    DHWindow *owner = nullptr;
    for (DHWindow &w : gtkWindows) {
        if (w.type != DHW_MENU)
            continue;
        for (int i = 0; i < w.n_button && !owner; i++)
            if (w.button[i] == button)
                owner = &w;
    }
    if (!owner || !info_of(owner))
        panic("menu_button_clicked: Can't find window");
    menu_info_t *mi = info_of(owner);
    mi->keysym = GPOINTER_TO_INT(code);
    if (mi->keysym == 27)
        mi->cancelled = 1;
    if (mi->keysym)
        end_round();
}

// Drops the pointers without destroying the widgets. A null w->w then makes GTK_ext_select_menu
// build a new window.
void forget_widgets(DHWindow *w)
{
    w->w = nullptr;
    w->hid = 0;
    w->frame = w->vbox = w->hbox = w->hbox2 = w->hbox3 = nullptr;
    w->clist = w->scrolled = w->scrolled2 = nullptr;
    w->adj = w->adj2 = nullptr;
    w->n_button = 0;
    memset(w->button, 0, sizeof w->button);
}

// Reached when the window goes by itself, for instance when the player closes it. An open dialogue
// then counts as escaped and its wait ends; the lasting inventory, with cancelled at -1, is just
// forgotten and built again at its next showing.
void menu_destroy(GtkWidget *, gpointer data)
{
    auto *w = static_cast<DHWindow *>(data);
    menu_info_t *mi = info_of(w);
    if (mi) {
        if (mi->cancelled == 0) {
            mi->keysym = 27;
            mi->cancelled = 1;
            end_round();
        }
        mi->valid_widgets = 0;
    }
    forget_widgets(w);
}

void GTK_destroy_menu_widgets(DHWindow *w)
{
    menu_info_t *mi = info_of(w);
    if (w->w) {
        gtk_widget_hide(w->w);
        // Disconnected first, or menu_destroy would take this for the player closing the window
        // and turn an answer given with OK into a cancel.
        if (w->hid)
            g_signal_handler_disconnect(w->w, w->hid);
        gtk_widget_destroy(w->w);
    }
    forget_widgets(w);
    if (mi)
        mi->valid_widgets = 0;
}

/* ---- loading the shown list ---- */

void row_colours(GtkCList *clist, GtkStyle *style, int row, int attr)
{
    // Attribute 7 darkens the background and, matching neither test below, keeps the normal text
    // colour.
    if (attr == 7)
        gtk_clist_set_background(clist, row, &style->dark[GTK_STATE_NORMAL]);
    if (attr == 1)
        gtk_clist_set_foreground(clist, row, &style->black);
    else if (attr == 2)
        gtk_clist_set_foreground(clist, row, &style->light[GTK_STATE_NORMAL]);
    else
        gtk_clist_set_foreground(clist, row, &style->text[GTK_STATE_NORMAL]);
}

// The gold figure last shown in the status decides: null or "0" gives the line for nothing at all,
// while "57" gives the one for nothing but money.
const char *empty_inventory_line(void)
{
    const char *gold = dh_status_last_displayed("gold");
    return gold && strcmp(gold, "0") != 0 ? "お金以外何も持っていない．" : "何も持っていない．";
}

// Serves both a new window and the reload of an inventory already open, hence the reuse of
// w->clist and the clearing.
void GTK_load_menu_clist(DHWindow *w, int id)
{
    menu_info_t *mi = info_of(w);
    if (!w->clist)
        w->clist = gtk_clist_new(N_COLS);
    GtkCList *clist = GTK_CLIST(w->clist);
    GtkStyle *style = gtk_rc_get_style(w->clist);
    if (!style)
        style = gtk_widget_get_style(w->clist);
    gtk_clist_freeze(clist);
    gtk_clist_clear(clist);
    mi->pixmaps = 0;

    const menu &m = mi->curr_menu;
    int rows = m.clist ? GTK_CLIST(m.clist)->rows : 0;
    for (int row = 0; row < rows; row++) {
        gchar *text[N_COLS];
        // The texts are borrowed from the source list and copied by the append; a cell without
        // text counts as empty.
        for (int col = 0; col < N_COLS; col++)
            if (!gtk_clist_get_text(GTK_CLIST(m.clist), row, col, &text[col]))
                text[col] = const_cast<gchar *>("");
        gtk_clist_append(clist, text);
        const DHMenuItem *item = row < m.n_menuitem ? &m.dhMenuItem[row] : nullptr;
        // A row without an identifier cannot be picked, and it is the kind that takes its colours
        // from attr.
        if (!item || !item->id) {
            gtk_clist_set_selectable(clist, row, FALSE);
            row_colours(clist, style, row, item ? item->attr : 0);
        }
        if (item) {
            if (GdkPixmap *pic = glyph_picture(item->glyph)) {
                gtk_clist_set_pixmap(clist, row, COL_GLYPH, pic, nullptr);
                // The list holds its own reference to the picture, so ours is given up.
                g_object_unref(pic);
                mi->pixmaps = 1;
            }
        }
    }
    // This row goes into the visible list alone; curr_menu stays empty, and the next load clears
    // the row again.
    if (id == inven_id && rows == 0) {
        gchar *line = to_utf8(empty_inventory_line());
        gchar *text[N_COLS] = {line, const_cast<gchar *>(""), const_cast<gchar *>(""),
                               const_cast<gchar *>("")};
        gtk_clist_append(clist, text);
        gtk_clist_set_selectable(clist, 0, FALSE);
        g_free(line);
    }
    gtk_clist_thaw(clist);
}

/* ---- building the window ---- */

GtkWidget *menu_top_window(DHWindow *w, bool non_modal)
{
    GtkWidget *top;
    if (non_modal) {
        top = dh_session_window_new("inventory");
        // As a slave of the main window the inventory passes its keys to the game, which can be
        // played while the inventory has the focus.
        if (main_window)
            dh_gtk_focus_set_slave_for(GTK_WINDOW(top), GTK_WINDOW(main_window));
    } else {
        top = dh_gtk_window_dialog(TRUE);
        // The list keeps the arrows and Tab for itself; other keys come to menu_key_press.
        dh_gtk_focus_set_master(GTK_WINDOW(top), menu_key_press, w, TRUE);
        dh_position_popup_dialog(top);
    }
    gtk_widget_set_name(top, "fixed font");
    w->hid = g_signal_connect(top, "destroy", G_CALLBACK(menu_destroy), w);
    return top;
}

struct button_def {
    const char *stock, *label;
    int code;
};

// The codes are those run_dialogue and apply_command act on: 10 and 27 end the dialogue, '.'
// selects all, '-' clears all, and 64 is '@', which inverts. GTK_ext_select_menu reaches the
// buttons by index, so their order counts.
const button_def menu_buttons[] = {
    {GTK_STOCK_OK, nullptr, 10}, {GTK_STOCK_CANCEL, nullptr, 27}, {nullptr, "全選択", '.'},
    {nullptr, "選択解除", '-'},  {nullptr, "選択反転", 64},
};

// Registering the button matters as much as the signal: menu_button_clicked finds the window
// through this array and panics over a button that is not in it.
GtkWidget *add_button(DHWindow *w, GtkWidget *button, int code)
{
    g_signal_connect(button, "clicked", G_CALLBACK(menu_button_clicked), GINT_TO_POINTER(code));
    w->button[w->n_button++] = button;
    return button;
}

void menu_list_widgets(DHWindow *w, int id)
{
    menu_info_t *mi = info_of(w);
    w->hbox2 = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), w->vbox, "", TRUE, TRUE, 5);
    // Comes before the rest because it creates the list and sets pixmaps, which decides the row
    // height below.
    GTK_load_menu_clist(w, id);
    GtkCList *clist = GTK_CLIST(w->clist);
    dh_gtk_new_and_pack(w->clist, w->hbox2, "", TRUE, TRUE, 5);
    // Each adjustment is shared by the list and one scrollbar, which is what makes them move
    // together.
    w->adj = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 0, 0, 0, 0));
    w->adj2 = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 0, 0, 0, 0));
    gtk_clist_set_vadjustment(clist, w->adj);
    gtk_clist_set_hadjustment(clist, w->adj2);
    gtk_clist_set_selection_mode(clist, GTK_SELECTION_MULTIPLE);
    gtk_clist_set_shadow_type(clist, GTK_SHADOW_ETCHED_IN);
    for (int col = 0; col < N_COLS; col++)
        gtk_clist_set_column_auto_resize(clist, col, TRUE);
    if (mi->pixmaps && clist->row_height < dh_tile_3dheight())
        gtk_clist_set_row_height(clist, dh_tile_3dheight());
    w->scrolled = dh_gtk_new_and_pack(gtk_vscrollbar_new(w->adj), w->hbox2, "", FALSE, FALSE, 5);
    w->scrolled2 = dh_gtk_new_and_pack(gtk_hscrollbar_new(w->adj2), w->vbox, "", FALSE, FALSE, 5);
}

void GTK_init_menu_widgets(DHWindow *w, int id)
{
    menu_info_t *mi = info_of(w);
    bool non_modal = mi->cancelled == -1;
    w->w = menu_top_window(w, non_modal);
    w->frame = dh_gtk_new_and_add(gtk_frame_new(nullptr), w->w, "");
    w->vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), w->frame, "");
    w->hbox = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), w->vbox, "", FALSE, FALSE, 5);
    w->n_button = 0;
    if (non_modal) {
        // Lets the main window's shortcuts work from the inventory too.
        if (accel_group)
            gtk_window_add_accel_group(GTK_WINDOW(w->w), accel_group);
    } else {
        for (const button_def &b : menu_buttons) {
            GtkWidget *button =
                b.stock ? gtk_button_new_from_stock(b.stock) : GTK_j_button_new_with_label(b.label);
            dh_gtk_new_and_pack(add_button(w, button, b.code), w->hbox, "", FALSE, FALSE, 5);
        }
    }
    menu_list_widgets(w, id);
    if (!non_modal) {
        // Connected for dialogues alone, as nothing is picked from the lasting inventory.
        g_signal_connect(w->clist, "select_row", G_CALLBACK(menu_selected), w);
        g_signal_connect(w->clist, "unselect_row", G_CALLBACK(menu_unselected), w);
        w->hbox3 = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), w->vbox, "", FALSE, FALSE, 5);
        // This is the code of OK, so Close accepts the selection rather than calling it off.
        GtkWidget *close = add_button(w, gtk_button_new_from_stock(GTK_STOCK_CLOSE), 10);
        dh_gtk_new_and_pack(close, w->hbox3, "", TRUE, FALSE, 0);
        // The flag has to be set before the button can become the default.
        GTK_WIDGET_SET_FLAGS(close, GTK_CAN_DEFAULT);
        gtk_widget_grab_default(close);
    }
    if (mi->curr_menu.prompt)
        GTK_j_frame_set_label(GTK_FRAME(w->frame), mi->curr_menu.prompt);
    mi->valid_widgets = 1;
}

/* ---- the dialogue ---- */

void toggle(GtkCList *clist, int row, DHMenuItem *item)
{
    // The item's flag changes in the signal handlers, not here. The count is cleared before
    // selecting so that the new mark shows none.
    if (item->selected) {
        gtk_clist_unselect_row(clist, row, 0);
    } else {
        item->count = -1;
        gtk_clist_select_row(clist, row, 0);
    }
}

// One command on every item; true when a pick-one menu is answered.
bool apply_command(DHWindow *w, int how)
{
    menu_info_t *mi = info_of(w);
    GtkCList *clist = GTK_CLIST(w->clist);
    int key = mi->keysym;
    for (int i = 0; i < mi->curr_menu.n_menuitem; i++) {
        DHMenuItem *item = &mi->curr_menu.dhMenuItem[i];
        // Bulk commands and group letters work in pick-any menus and pass over rows without an
        // identifier. The command characters are tested first, so a group letter equal to one of
        // them does not act as a group.
        if (how == 2 && item->id) {
            if (key == '~' || key == '@') {
                toggle(clist, i, item);
            } else if (key == '\\' || key == '-') {
                gtk_clist_unselect_row(clist, i, 0);
            } else if (key == ',' || key == '.') {
                item->count = -1;
                gtk_clist_select_row(clist, i, 0);
            } else if (item->gch && item->gch == key) {
                toggle(clist, i, item);
            }
        }
        // An item's own letter flips it when no count was typed. With a count it selects, even if
        // the item is selected already: 1, 2, b gives item b the count 12.
        if (item->ch && item->ch == key) {
            if (item->selected && mi->count < 0) {
                gtk_clist_unselect_row(clist, i, 0);
            } else {
                item->count = mi->count;
                gtk_clist_select_row(clist, i, 0);
            }
            if (how == 1)
                return true;
        }
    }
    return false;
}

// Builds the count digit by digit: 1, then 2 gives 12. A zero at the start leaves it at -1, which
// means no count. Another key clears it, after apply_command has used it, so a count serves just
// the key that follows it.
void typed_count(menu_info_t *mi)
{
    int key = mi->keysym;
    if (key >= '0' && key <= '9') {
        long n = (mi->count < 1 ? 0 : mi->count * 10) + (key - '0');
        // Beyond this the count means nothing to the game; keep the last one.
        mi->count = n > 0 && n <= INT32_MAX ? n : (n > 0 ? mi->count : -1);
    } else {
        mi->count = -1;
    }
}

void run_dialogue(DHWindow *w, int how)
{
    menu_info_t *mi = info_of(w);
    gtk_grab_add(w->w);
    gtk_widget_grab_focus(w->clist);
    for (;;) {
        // Both are cleared before the wait, or what the last round left would be acted on again.
        mi->keysym = 0;
        menu_round_done = false;
        while (!menu_round_done)
            gtk_main_iteration();
        int key = mi->keysym;
        // Escape, OK's code and space end a menu of whatever kind. A click on a row ends no round,
        // so in a pick-one menu the next key does, and the clicked row is the answer.
        if (key == 27 || key == 10 || key == 32 || (how == 1 && mi->n_select == 1))
            break;
        if (!w->w)
            break;
        if (how == 0)
            continue;
        if (apply_command(w, how))
            break;
        typed_count(mi);
    }
}

// Counts first, so that the array has the exact size, then fills it in menu order. With nothing
// selected it returns null and sets n to 0; otherwise the caller owns the array. A count of -1 is
// passed on as it is.
proxy_mi *selection_of(menu_info_t *mi, int *n)
{
    *n = 0;
    const menu &m = mi->curr_menu;
    for (int i = 0; i < m.n_menuitem; i++)
        *n += m.dhMenuItem[i].selected && m.dhMenuItem[i].id;
    if (!*n)
        return nullptr;
    auto *list = static_cast<proxy_mi *>(alloc(*n * sizeof(proxy_mi)));
    int k = 0;
    for (int i = 0; i < m.n_menuitem; i++) {
        const DHMenuItem &item = m.dhMenuItem[i];
        if (item.selected && item.id)
            list[k++] = {item.id, int32_t(item.count)};
    }
    return list;
}

void size_window(DHWindow *w, bool non_modal)
{
    if (non_modal) {
        // The small request allows the window to be made as low as a single row.
        gtk_widget_set_size_request(w->clist, 0, GTK_CLIST(w->clist)->row_height);
        unsigned flags = dh_session_window_flags("inventory");
        if (!(flags & 4u))
            gtk_window_set_default_size(GTK_WINDOW(w->w), root_width / 3, root_height * 2 / 3);
        gtk_widget_queue_resize(w->w);
    } else {
        // A dialogue takes the list's natural height up to two thirds of root_height: with 900 the
        // limit is 600. A shorter list needs no scrollbar; a taller one is held at the limit.
        GtkRequisition req;
        gtk_widget_size_request(w->clist, &req);
        if (req.height < root_height * 2 / 3)
            gtk_widget_hide(w->scrolled);
        else
            gtk_widget_set_size_request(w->clist, -1, root_height * 2 / 3);
    }
    gtk_widget_hide(w->scrolled2);
}

} // namespace

/* ---- window table hooks ---- */

void GTK_create_menu_window(DHWindow *w)
{
    // Zeroed, so that both slots start without a menu.
    w->Win_info.Menu_info = static_cast<menu_info_t *>(alloc(sizeof(menu_info_t)));
    memset(w->Win_info.Menu_info, 0, sizeof(menu_info_t));
}

void GTK_destroy_menu_window(DHWindow *w)
{
    // The widgets go first, as removing them still writes to the menu data.
    GTK_destroy_menu_widgets(w);
    if (menu_info_t *mi = info_of(w)) {
        menu_free(&mi->curr_menu);
        menu_free(&mi->new_menu);
        free(mi);
    }
    w->Win_info.Menu_info = nullptr;
}

void GTK_unmap_menu_window(DHWindow *w)
{
    // Widgets and items are kept, so a later selection can reload and show the same window.
    if (w->w)
        gtk_widget_hide(w->w);
}

/* ---- building a menu ---- */

void GTK_start_menu(int id)
{
    DHWindow *w = menu_window(id);
    if (!w) {
        int type = id >= 0 && id < MAXWIN ? gtkWindows[id].type : 0;
        panic("GTK_start_menu: Window id (%d) is not a menu (type %d)", id, type);
    }
    menu &m = info_of(w)->new_menu;
    // Starting over reuses the item array and drops a menu that was built but not shown;
    // curr_menu, which may be on the screen, is not touched.
    m.n_menuitem = 0;
    if (!m.dhMenuItem) {
        m.alloc_menuitem = 32;
        m.dhMenuItem = static_cast<DHMenuItem *>(malloc(32 * sizeof(DHMenuItem)));
        if (!m.dhMenuItem) {
            // A single slot is enough to begin with, as grow_items enlarges the array when needed.
            m.alloc_menuitem = 1;
            m.dhMenuItem = static_cast<DHMenuItem *>(malloc(sizeof(DHMenuItem)));
        }
        if (!m.dhMenuItem)
            panic("GTK_start_menu: Memory allocation failure; cannot get %u bytes",
                  (unsigned)sizeof(DHMenuItem));
    }
    m.c_menuitem = 'a';
    if (m.clist)
        g_object_unref(m.clist);
    m.clist = gtk_clist_new(N_COLS);
    // This list is not packed into a window that would own it, so its floating reference is taken
    // here and given up in menu_free or at the next start.
    g_object_ref_sink(m.clist);
}

namespace {

// Doubles the array, 32 to 64 and so on, and tries for one more slot if that fails. A failed
// realloc leaves the old block in place, so the menu is updated after success.
void grow_items(menu &m)
{
    int want = m.alloc_menuitem > 0 ? m.alloc_menuitem * 2 : 32;
    auto *p = static_cast<DHMenuItem *>(realloc(m.dhMenuItem, want * sizeof(DHMenuItem)));
    if (!p) {
        want = m.alloc_menuitem + 1;
        p = static_cast<DHMenuItem *>(realloc(m.dhMenuItem, want * sizeof(DHMenuItem)));
    }
    if (!p)
        panic("GTK_add_menu: Memory allocation failure; cannot get %u bytes", (unsigned)sizeof(DHMenuItem));
    m.dhMenuItem = p;
    m.alloc_menuitem = want;
}

// Hands out a to z, then A to Z; from the 53rd call on it returns 0, which means no letter.
int next_letter(menu &m)
{
    int ch = m.c_menuitem;
    if (ch == 'z')
        m.c_menuitem = 'A';
    else if (ch == 'Z' || ch == 0)
        m.c_menuitem = 0;
    else
        m.c_menuitem++;
    return ch;
}

} // namespace

// Appends the item and its row in the same call, so that index i means the same entry in both; the
// loading and the selection handlers rely on that.
void GTK_ext_add_menu(int id, int glyph, int identifier, int ch, int gch, int attr, const char *str, int)
{
    DHWindow *w = menu_window(id);
    if (!w || !str || !*str)
        return;
    menu &m = info_of(w)->new_menu;
    if (!m.clist)
        return; // no menu was started
    // Taken as signed characters, so 200 becomes -56.
    ch = (signed char)ch;
    gch = (signed char)gch;
    // A row with identifier 0 uses up no letter, nor does an item that brings its own.
    if (identifier && !ch)
        ch = next_letter(m);
    if (m.n_menuitem >= m.alloc_menuitem)
        grow_items(m);
    m.dhMenuItem[m.n_menuitem++] = {ch, gch, 0, -1, identifier, attr, glyph};

    char letter[4] = "", mark[8] = "";
    if (ch)
        snprintf(letter, sizeof letter, "%c", ch);
    // The same form as set_mark writes for an unselected row, so unselecting brings this text
    // back.
    if (gch)
        snprintf(mark, sizeof mark, "- %c", gch);
    else if (identifier)
        snprintf(mark, sizeof mark, "-");
    gchar *text[N_COLS] = {g_strdup(""), to_utf8(letter), to_utf8(mark), to_utf8(str)};
    gtk_clist_append(GTK_CLIST(m.clist), text);
    for (gchar *t : text)
        g_free(t);
}

void GTK_end_menu(int id, const char *prompt)
{
    DHWindow *w = menu_window(id);
    if (!w)
        return;
    menu &m = info_of(w)->new_menu;
    // An empty menu gives up its array here, which avoids a realloc to size 0. Its clist stays and
    // still marks it as a new menu.
    if (m.n_menuitem == 0) {
        free(m.dhMenuItem);
        m.dhMenuItem = nullptr;
        m.alloc_menuitem = 0;
    } else if (auto *p =
                   static_cast<DHMenuItem *>(realloc(m.dhMenuItem, m.n_menuitem * sizeof(DHMenuItem)))) {
        m.dhMenuItem = p;
        m.alloc_menuitem = m.n_menuitem;
    }
    free(m.prompt);
    m.prompt = nullptr;
    if (prompt) {
        size_t n = strlen(prompt) + 1;
        m.prompt = static_cast<char *>(alloc(n));
        memcpy(m.prompt, prompt, n);
    }
}

/* ---- selecting ---- */

int GTK_ext_select_menu(int id, int how, proxy_mi **menu_list)
{
    // The result is -1 for an id that is no menu or a menu called off, 0 when nothing was picked,
    // and otherwise the number of entries in menu_list. That list lives until the next call, which
    // frees it here.
    free(last_selection);
    last_selection = nullptr;
    if (menu_list)
        *menu_list = nullptr;
    DHWindow *w = menu_window(id);
    if (!w)
        return -1;
    menu_info_t *mi = info_of(w);
    inven_id = proxy_cb_get_standard_winid("INVEN");
    mi->n_select = 0;
    mi->selmode = how;
    mi->count = -1;

    if (id == inven_id) {
        int mode = copts.perm_invent && how == 0 ? -1 : 0;
        // The two kinds of window are built differently, so a change of mode removes the old one
        // and has it built anew below. After a cancelled dialogue the field is 1, and this sets it
        // back as well.
        if (mode != mi->cancelled) {
            mi->cancelled = mode;
            GTK_destroy_menu_widgets(w);
        }
    } else {
        mi->cancelled = 0;
    }
    // A menu built since the last selection replaces the shown one, even
    // when it has no items: an inventory that emptied must show as empty.
    if (mi->new_menu.clist) {
        menu_free(&mi->curr_menu);
        // The copy hands over the list, items and prompt; zeroing new_menu keeps them from being
        // freed twice.
        mi->curr_menu = mi->new_menu;
        memset(&mi->new_menu, 0, sizeof mi->new_menu);
    }
    // A menu shown again without being rebuilt starts with nothing selected.
    for (int i = 0; i < mi->curr_menu.n_menuitem; i++) {
        mi->curr_menu.dhMenuItem[i].selected = 0;
        mi->curr_menu.dhMenuItem[i].count = -1;
    }

    bool non_modal = mi->cancelled == -1;
    // A window still exists when the inventory stayed open; then its rows are reloaded in place.
    if (!w->w)
        GTK_init_menu_widgets(w, id);
    else
        GTK_load_menu_clist(w, id);
    gtk_window_set_title(GTK_WINDOW(w->w),
                         id == inven_id && copts.perm_invent ? "Umbra Inventory" : "Umbra Menu");
    if (how != 2) {
        // In single mode a newly clicked row replaces the old one, so n_select does not pass 1.
        gtk_clist_set_selection_mode(GTK_CLIST(w->clist), GTK_SELECTION_SINGLE);
        if (w->n_button > 3)
            for (int i = 1; i <= 4; i++)
                gtk_widget_set_sensitive(w->button[i], FALSE);
    }
    size_window(w, non_modal);
    w->flags |= DHW_FLAG_SHOWN;
    gtk_widget_show(w->w);
    if (non_modal) {
        gtk_window_present(GTK_WINDOW(w->w));
        return 0;
    }

    run_dialogue(w, how);
    // The answer is kept in the items, not the widgets, so the window can go before it is
    // gathered.
    GTK_destroy_menu_widgets(w);
    if (mi->cancelled)
        return -1;
    // Nothing is picked from a menu that only shows.
    if (how == 0)
        return 0;
    int n;
    last_selection = selection_of(mi, &n);
    if (menu_list)
        *menu_list = last_selection;
    return n;
}

int GTK_ext_message_menu(int, int, const char *mesg)
{
    // The text is passed as an argument, so percent signs in it are not read as formats.
    pline("%s", mesg ? mesg : "");
    return 0;
}
