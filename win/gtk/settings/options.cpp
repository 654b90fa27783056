// The game options dialog: the server's options as the option cache holds
// them, on three pages, sent back in one batch when the player confirms.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "keys.h"
#include "locale_conv.h"
#include "map.h"
#include "optcache.h"
#include "options.h"
#include "proxycb.h"
#include "tile.h"
#include "winGTK.h"

// One row of the game page: a yes/no option shown as two radio buttons. The texts are fixed in the
// table below, while group, radio1 and radio2 are filled by game_page each time the dialog is
// built and point at widgets that end with it. Code that walks the table must test opt_name first,
// since separator rows have neither an option name nor buttons.
typedef struct GTK_Option {
    const char *opt_name; /* caption; null for a separator row */
    const char *on, *off;
    const char *option; /* the server's name of it */
    int not_;           /* inverted sense ("not" is reserved in C++) */
    GSList *group;
    GtkWidget *radio1, *radio2;
} GTK_Option;

namespace {

// Table order is display order, and a row with a null caption draws a line between groups. A new
// yes/no option needs just a row here: building, loading, comparing and saving all loop over this
// table. The option string is also the key given to the option cache and the tail of the two
// widget names, so it must be the exact name the cache uses.
GTK_Option gtk_option[] = {
    {"(わかっているなら)ペットを攻撃するのを避ける", "はい", "いいえ", "safe_pet", 0, nullptr, nullptr,
     nullptr},
    {"ペットや友好的な怪物を攻撃する前に確認する", "はい", "いいえ", "confirm", 0, nullptr, nullptr, nullptr},
    {"ペットを強調表示する", "はい", "いいえ", "hilite_pet", 0, nullptr, nullptr, nullptr},
    {nullptr, "はい", "いいえ", nullptr, 0, nullptr, nullptr, nullptr},
    {"経験値を表示する", "はい", "いいえ", "showexp", 0, nullptr, nullptr, nullptr},
    {"ゲームの経過時間を表示する", "はい", "いいえ", "time", 0, nullptr, nullptr, nullptr},
    {nullptr, "はい", "いいえ", nullptr, 0, nullptr, nullptr, nullptr},
    {"移動したとき自動で物を拾う", "はい", "いいえ", "autopickup", 0, nullptr, nullptr, nullptr},
    {nullptr, "はい", "いいえ", nullptr, 0, nullptr, nullptr, nullptr},
    {"ゲーム最初にイントロダクションを表示する", "はい", "いいえ", "legacy", 0, nullptr, nullptr, nullptr},
    {"スタートアップ時にゲーム管理者からのメッセージを表示する．", "はい", "いいえ", "news", 0, nullptr,
     nullptr, nullptr},
    {nullptr, "はい", "いいえ", nullptr, 0, nullptr, nullptr, nullptr},
    {"スペースバーで休憩する", "はい", "いいえ", "rest_on_space", 0, nullptr, nullptr, nullptr},
    {"ゲームのコメントを詳しく表示する", "はい", "いいえ", "verbose", 0, nullptr, nullptr, nullptr},
    {nullptr, "はい", "いいえ", nullptr, 0, nullptr, nullptr, nullptr},
    {"死んだとき墓石を表示する", "はい", "いいえ", "tombstone", 0, nullptr, nullptr, nullptr},
    {nullptr, "はい", "いいえ", nullptr, 0, nullptr, nullptr, nullptr},
    {"できるだけ，同じ物は同じ文字に当てる", "はい", "いいえ", "fixinv", 0, nullptr, nullptr, nullptr},
    {"似たような種類の物をまとめる", "はい", "いいえ", "sortpack", 0, nullptr, nullptr, nullptr},
};
const int n_gtk_option = int(G_N_ELEMENTS(gtk_option));

// Non-zero greys out the names and the starting pet in player_page, and keeps dh_option_get from
// writing the three names to the cache.
int option_lock;
// Non-zero leaves just the map display usable: dh_option_new greys out the rest, and dh_option_get
// returns before it writes an option.
int viewer_only;
// The code of the last key or button in the dialog. The handlers that end the loop set it together
// with option_done, and dh_option_new then saves only if it is '\n'.
int keysym;
GtkWidget *entry_plname, *entry_catname, *entry_dogname, *entry_fruit;
GtkWidget *radio_k, *radio_d, *radio_r;
GtkWidget *radio_menu_t, *radio_menu_p, *radio_menu_c, *radio_menu_f;

// Doubles as the sign that the widgets are still alive. default_destroy clears it, so code that
// has run the main loop must test it before touching an entry or a button.
GtkWidget *option_window; /* the dialog while it exists */
bool option_done;         /* ends the dialog's loop */

} // namespace

void dh_option_lock(int lock)
{
    option_lock = lock;
}

void dh_option_viewer(int on)
{
    viewer_only = on;
}

namespace {

bool is_active(GtkWidget *w)
{
    return w && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
}

void activate(GtkWidget *w)
{
    if (w)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), TRUE);
}

GtkWidget *named(GtkWidget *w, const char *name)
{
    gtk_widget_set_name(w, name);
    return w;
}

// Each map display's radio button is kept in the data field of its tile table entry, so the index
// of the button is also the number of the visual. Null means no button was built for it.
GtkWidget *map_button(int visual)
{
    return static_cast<GtkWidget *>(tileTab[visual].data);
}

// The tile table outlives the dialog. Without this, its entries would go on pointing at destroyed
// buttons, and current_map_button would hand them out.
void forget_map_buttons()
{
    for (int i = 0; i <= MAX_TILETAB; i++)
        tileTab[i].data = nullptr;
}

/* The cached text of an option, in UTF-8 as the entries hold it. */
bool entry_matches(GtkWidget *entry, const char *option)
{
    // The cache holds text in the locale's encoding while GTK entries hold UTF-8, so comparing the
    // raw bytes would report a change for unedited Japanese names. If the conversion fails the
    // result is null, which counts as different.
    gchar *cached = g_locale_to_utf8(dh_option_cache_get(option), -1, nullptr, nullptr, nullptr);
    bool same = cached && !std::strcmp(cached, gtk_entry_get_text(GTK_ENTRY(entry)));
    g_free(cached);
    return same;
}

/* The buttons dh_option_set would activate, from the cache. */
GtkWidget *cached_pettype()
{
    // The first letter alone decides, so an empty or unlisted value selects the random button. The
    // cases must agree with the words dh_option_get writes: "cat", "dog" and "random".
    switch (dh_option_cache_get("pettype")[0]) {
    case 'c':
        return radio_k;
    case 'd':
        return radio_d;
    default:
        return radio_r;
    }
}

GtkWidget *cached_menustyle()
{
    switch (dh_option_cache_get("menustyle")[0]) {
    case 'c':
        return radio_menu_c;
    case 'f':
        return radio_menu_f;
    case 'p':
        return radio_menu_p;
    default:
        return radio_menu_t;
    }
}

GtkWidget *cached_yes_no(const GTK_Option &o)
{
    // The comparison works as an exclusive or. A cached true with not_ 0 gives true and picks
    // radio1 (yes); with not_ 1 it gives false and picks radio2. dh_option_get applies the same
    // inversion on the way back, so both must change together.
    bool on = dh_option_cache_get_bool(o.option) != (o.not_ != 0);
    return on ? o.radio1 : o.radio2;
}

GtkWidget *current_map_button()
{
    // Null when the current visual is out of range or got no button in other_page. activate
    // ignores a null, and dh_option_has_changed then counts the map as unchanged.
    int v = dh_get_map_visual();
    return v >= 0 && v <= no_tileTab ? map_button(v) : nullptr;
}

// Loads every field from the cache and so drops unsaved edits. It is used when the dialog opens,
// when the player answers no to the confirmation, and after the server's own menu has closed.
// Activating one radio button releases the others of its group, so only the chosen one is touched.
void dh_option_set()
{
    GTK_j_entry_set_text(GTK_ENTRY(entry_plname), dh_option_cache_get("name"));
    GTK_j_entry_set_text(GTK_ENTRY(entry_catname), dh_option_cache_get("catname"));
    GTK_j_entry_set_text(GTK_ENTRY(entry_dogname), dh_option_cache_get("dogname"));
    GTK_j_entry_set_text(GTK_ENTRY(entry_fruit), dh_option_cache_get("fruit"));
    activate(cached_pettype());
    activate(cached_menustyle());
    for (const GTK_Option &o : gtk_option)
        if (o.opt_name)
            activate(cached_yes_no(o));
    activate(current_map_button());
}

// Compares the widgets with what dh_option_set would show now, without keeping a copy of the
// opening state. The same cached_ helpers serve both, so a freshly loaded radio button never
// counts as an edit.
bool dh_option_has_changed()
{
    const std::pair<GtkWidget *, const char *> entries[] = {{entry_plname, "name"},
                                                            {entry_catname, "catname"},
                                                            {entry_dogname, "dogname"},
                                                            {entry_fruit, "fruit"}};
    for (const auto &[entry, option] : entries)
        if (!entry_matches(entry, option))
            return true;
    if (!is_active(cached_pettype()) || !is_active(cached_menustyle()))
        return true;
    for (const GTK_Option &o : gtk_option)
        if (o.opt_name && !is_active(cached_yes_no(o)))
            return true;
    GtkWidget *map = current_map_button();
    return map && !is_active(map);
}

void apply_map_visual()
{
    // At most one button of the group is active, so the search stops at the first. The tile set is
    // remembered only if the visual differs from the current one, the switch reports success, and
    // reading it back gives the same number. A refused switch thus leaves the remembered choice
    // alone, and so does an OK with no change. The remembered name is what the preferences code
    // writes to the profile as map.tileset.
    for (int v = 0; v <= no_tileTab; v++)
        if (is_active(map_button(v))) {
            // A switch the player made is kept for the next game.
            if (v != dh_get_map_visual() && dh_set_map_visual(v) && dh_get_map_visual() == v)
                dh_tileset_remember(tileTab[v].ident ? tileTab[v].ident : "");
            break;
        }
}

// The reverse of dh_option_set: the widgets go into the cache, and the sync comes last so that it
// covers all the values set before it. It reads live widgets, so it must run before the dialog is
// destroyed.
void dh_option_get()
{
    if (viewer_only) {
        apply_map_visual();
        return;
    }
    // The lock is tested again here, not just when the page is built. The fruit lies outside the
    // test because it stays editable while the names are locked.
    if (!option_lock) {
        dh_option_cache_set("name", gtk_entry_get_text(GTK_ENTRY(entry_plname)));
        dh_option_cache_set("catname", gtk_entry_get_text(GTK_ENTRY(entry_catname)));
        dh_option_cache_set("dogname", gtk_entry_get_text(GTK_ENTRY(entry_dogname)));
    }
    dh_option_cache_set("fruit", gtk_entry_get_text(GTK_ENTRY(entry_fruit)));
    dh_option_cache_set("pettype", is_active(radio_k) ? "cat" : is_active(radio_d) ? "dog" : "random");
    const char *style = is_active(radio_menu_t)   ? "traditional"
                        : is_active(radio_menu_c) ? "combination"
                        : is_active(radio_menu_p) ? "partial"
                                                  : "full";
    dh_option_cache_set("menustyle", style);
    for (const GTK_Option &o : gtk_option) {
        if (!o.opt_name)
            continue;
        // Both buttons are tested, so a row with neither active leaves the cached value as it was.
        // With not_ 0, yes stores 1 and no stores 0; with not_ 1 the two are swapped.
        if (is_active(o.radio1))
            dh_option_cache_set_bool(o.option, o.not_ ? 0 : 1);
        else if (is_active(o.radio2))
            dh_option_cache_set_bool(o.option, o.not_ ? 1 : 0);
    }
    apply_map_visual();
    proxy_cb_flush_screen();
    dh_option_cache_sync();
}

/* ---- the confirmation before the server's own menu ---- */

int confirm_answer; /* the key or button code that ended it; -1 while open */
bool confirm_gone;  /* the window was destroyed under us */

// Returning FALSE for a key without a character lets GTK go on with it, so Tab can still move
// between the buttons. Any other key ends the question, and dh_option_more_confirm decides what it
// means.
gboolean confirm_key(GtkWidget *, GdkEventKey *event, gpointer)
{
    int key = dh_keysym(event);
    // Keys without a character (Shift, Tab) must not throw the edits away.
    if (!key)
        return FALSE;
    confirm_answer = key;
    return TRUE;
}

void confirm_clicked(GtkButton *, gpointer code)
{
    confirm_answer = GPOINTER_TO_INT(code);
}

// Closing the window counts as Escape, that is, cancel. confirm_gone tells the waiting loop's
// cleanup that the widget must not be destroyed a second time.
void confirm_destroyed(GtkWidget *, gpointer)
{
    confirm_gone = true;
    confirm_answer = 27;
}

// Asks whether to apply the edits and waits in a nested main loop. It returns 1 to apply them, 0
// to drop them and -1 to go back to the dialog. The state is file-level, so only one such question
// can be open at a time.
int dh_option_more_confirm()
{
    GtkWidget *w = named(dh_gtk_window_dialog(TRUE), "option_more_confirm");
    dh_position_popup_dialog(w);
    dh_gtk_focus_set_master(GTK_WINDOW(w), confirm_key, nullptr, FALSE);
    gulong destroy_id = g_signal_connect(w, "destroy", G_CALLBACK(confirm_destroyed), nullptr);

    GtkWidget *frame = gtk_frame_new(nullptr);
    gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
    dh_gtk_new_and_add(frame, w, "");
    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), frame, "");
    dh_gtk_new_and_pack(GTK_j_label_new("変更を反映しますか？"), vbox, "", FALSE, FALSE, 0);
    dh_gtk_new_and_pack(gtk_vseparator_new(), vbox, "", FALSE, FALSE, 5);
    GtkWidget *row = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), vbox, "", FALSE, FALSE, 5);
    const std::pair<const char *, int> buttons[] = {
        {GTK_STOCK_YES, 'y'}, {GTK_STOCK_NO, 'n'}, {GTK_STOCK_CANCEL, 'c'}};
    const char *names[] = {"confirm_yes", "confirm_no", "confirm_cancel"};
    for (int i = 0; i < 3; i++) {
        GtkWidget *b = named(gtk_button_new_from_stock(buttons[i].first), names[i]);
        g_signal_connect(b, "clicked", G_CALLBACK(confirm_clicked), GINT_TO_POINTER(buttons[i].second));
        dh_gtk_new_and_pack(b, row, "", FALSE, FALSE, 5);
    }

    gtk_widget_show(w);
    gtk_grab_add(w);
    // The answer must be -1 before the loop starts, otherwise the reply to an earlier question
    // would end it at once.
    confirm_answer = -1;
    confirm_gone = false;
    while (confirm_answer == -1)
        gtk_main_iteration();
    int key = confirm_answer;
    if (!confirm_gone) {
        // The handler goes first, so that our own destroy is not reported as the player closing
        // the window.
        g_signal_handler_disconnect(w, destroy_id);
        gtk_grab_remove(w);
        gtk_widget_destroy(w);
    }
    // Buttons and keys share these codes: the yes button sends 'y' and gives 1, cancel sends 'c'
    // and gives -1. The no button's 'n' has no case of its own and falls to the default, as does
    // any unlisted key such as 'x', so these return 0 and the edits are dropped.
    switch (key) {
    case '\n':
    case 'A':
    case 'Y':
    case 'a':
    case 'y':
        return 1;
    case 27:
    case 'C':
    case 'c':
        return -1;
    default:
        return 0;
    }
}

/* ---- the dialog's keys and buttons ---- */

gboolean default_key_press(GtkWidget *, GdkEventKey *event, gpointer)
{
    // Only Return and Escape are consumed. For other keys FALSE lets the event go on, which typing
    // in the entries depends on.
    keysym = dh_keysym(event);
    if (keysym == '\n' || keysym == 27) {
        option_done = true;
        return TRUE;
    }
    return FALSE;
}

/* Return in an entry is taken by the entry; it still means OK. */
void entry_activated(GtkEntry *, gpointer)
{
    keysym = '\n';
    option_done = true;
}

// Runs only when the window goes away from outside, since dh_option_new disconnects it before its
// own destroy. It ends the loop as Escape would, so nothing is read from widgets that no longer
// exist.
void default_destroy(GtkWidget *, gpointer)
{
    option_window = nullptr;
    forget_map_buttons();
    keysym = 27;
    option_done = true;
}

/* The server's own options menu; changed fields are settled first. */
void more_options()
{
    // Without edits the question is skipped. Yes writes the edits to the cache before the server's
    // menu opens, no puts the cached values back into the widgets, and cancel returns with the
    // dialog still open and the edits in place.
    if (dh_option_has_changed()) {
        int answer = dh_option_more_confirm();
        if (answer < 0) {
            keysym = 0;
            return;
        }
        if (answer > 0)
            dh_option_get();
        else
            dh_option_set();
    }
    // The cache is off only while the server's menu runs. It has to be on again before
    // dh_option_set reads from it, and the reload is needed because that menu may have changed
    // options shown here.
    dh_option_cache_disable();
    proxy_cb_doset();
    dh_option_cache_enable();
    // The dialog may have been closed while the server's menu was up, and its entries are then
    // gone.
    if (option_window)
        dh_option_set();
}

void default_clicked(GtkButton *, gpointer data)
{
    int code = GPOINTER_TO_INT(data);
    // A zero code stands for OK. The 'm' button alone leaves option_done unset, so the dialog
    // stays open after more_options returns.
    keysym = code ? code : '\n';
    if (keysym != 'm') {
        option_done = true;
        return;
    }
    more_options();
}

/* ---- building ---- */

GtkWidget *caption(const char *text, bool locked)
{
    GtkWidget *label = GTK_j_label_new(text);
    gtk_widget_set_sensitive(label, !locked);
    return label;
}

/* A row "caption entry" in box; the entry holds at most 32 characters. */
GtkWidget *entry_row(GtkWidget *box, const char *text, const char *name, bool locked)
{
    GtkWidget *row = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), box, "", FALSE, FALSE, 5);
    dh_gtk_new_and_pack(caption(text, locked), row, "", FALSE, FALSE, 5);
    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), 32);
    gtk_editable_set_editable(GTK_EDITABLE(entry), !locked);
    gtk_widget_set_sensitive(entry, !locked);
    gtk_widget_set_name(entry, name);
    g_signal_connect(entry, "activate", G_CALLBACK(entry_activated), nullptr);
    return dh_gtk_new_and_pack(entry, row, "", TRUE, TRUE, 5);
}

// Returns the box inside the frame, not the frame itself, so callers can pack rows straight into
// it.
GtkWidget *framed(GtkWidget *box, const char *title, bool expand = FALSE)
{
    GtkWidget *frame = dh_gtk_new_and_pack(GTK_j_frame_new(title), box, "", expand, TRUE, 5);
    return dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), frame, "");
}

GtkWidget *radio(GSList **group, GtkWidget *box, const char *label, const char *name)
{
    // The group list gets a new head with each button added, so it is read back for the next call.
    // Start a group with a null pointer: a leftover one would join the new buttons to the old
    // group.
    GtkWidget *b = named(GTK_j_radio_button_new_with_label(*group, label), name);
    *group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(b));
    return dh_gtk_new_and_pack(b, box, "", FALSE, FALSE, 5);
}

GtkWidget *player_page()
{
    bool locked = option_lock != 0;
    GtkWidget *page = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(page), 5);
    entry_plname = entry_row(framed(page, "プレイヤー"), "名前:", "entry_plname", locked);

    GtkWidget *pets = framed(page, "ペット");
    GtkWidget *names = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), pets, "", FALSE, FALSE, 0);
    entry_catname = entry_row(framed(names, "子猫", TRUE), "名前:", "entry_catname", locked);
    entry_dogname = entry_row(framed(names, "仔犬", TRUE), "名前:", "entry_dogname", locked);
    GtkWidget *type = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), pets, "", FALSE, FALSE, 0);
    dh_gtk_new_and_pack(caption("初期ペット:", locked), type, "", FALSE, FALSE, 5);
    GSList *group = nullptr;
    radio_k = radio(&group, type, "子猫", "radio_k");
    radio_d = radio(&group, type, "仔犬", "radio_d");
    radio_r = radio(&group, type, "ランダム", "radio_r");
    for (GtkWidget *b : {radio_k, radio_d, radio_r})
        gtk_widget_set_sensitive(b, !locked);

    entry_fruit = entry_row(framed(page, "好きな果物"), "名称:", "entry_fruit", false);
    return page;
}

GtkWidget *game_page()
{
    // Each table entry takes two grid rows: a caption and its buttons span both, a separator only
    // the lower one, which leaves a gap above the line. Entry 3, the first separator, has top 6
    // and is attached from row 7 to row 8.
    GtkWidget *table = gtk_table_new(2 * n_gtk_option, 3, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(table), 5);
    for (int i = 0; i < n_gtk_option; i++) {
        GTK_Option &o = gtk_option[i];
        guint top = guint(2 * i);
        if (!o.opt_name) {
            o.radio1 = o.radio2 = nullptr;
            dh_gtk_new_and_attach(gtk_hseparator_new(), table, "", 0, 3, top + 1, top + 2);
            continue;
        }
        GtkWidget *label = GTK_j_label_new(o.opt_name);
        gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
        dh_gtk_new_and_attach2(label, table, "", 0, 1, top, top + 2, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                               GTK_FILL, 5, 0);
        // The table survives the dialog, so the group still holds the list of the previous
        // opening's destroyed buttons and must be cleared before the first button is made.
        o.group = nullptr;
        gchar *on = g_strconcat("gtk_option_on_", o.option, nullptr);
        gchar *off = g_strconcat("gtk_option_off_", o.option, nullptr);
        o.radio1 = named(GTK_j_radio_button_new_with_label(o.group, o.on), on);
        o.group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(o.radio1));
        o.radio2 = named(GTK_j_radio_button_new_with_label(o.group, o.off), off);
        g_free(on);
        g_free(off);
        dh_gtk_new_and_attach(o.radio1, table, "", 1, 2, top, top + 2);
        dh_gtk_new_and_attach(o.radio2, table, "", 2, 3, top, top + 2);
    }
    return table;
}

GtkWidget *other_page()
{
    GtkWidget *page = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(page), 5);
    GtkWidget *style = framed(page, "メニュースタイル");
    GSList *group = nullptr;
    radio_menu_t = radio(&group, style, "Traditional", "radio_menu_t");
    radio_menu_p = radio(&group, style, "Partial", "radio_menu_p");
    radio_menu_c = radio(&group, style, "Combination", "radio_menu_c");
    radio_menu_f = radio(&group, style, "Full", "radio_menu_f");

    GtkWidget *map = framed(page, "マップ表示");
    group = nullptr;
    forget_map_buttons();
    for (int v = 0; v <= no_tileTab && v <= MAX_TILETAB; v++) {
        // Visuals for which the check returns non-zero get no button. Their data stays null from
        // the reset above, and the helpers that look for a button skip them.
        if (dh_check_map_visual(v) != 0)
            continue;
        gchar *name = g_strdup_printf("map_visual_%d", v);
        tileTab[v].data = radio(&group, map, v == 0 ? "文字表示" : tileTab[v].ident, name);
        g_free(name);
    }
    return page;
}

void add_page(GtkWidget *notebook, GtkWidget *page, const char *tab)
{
    gtk_widget_show_all(page);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, nullptr);
    GTK_j_notebook_set_tab_label_text(GTK_NOTEBOOK(notebook), page, tab);
}

GtkWidget *dialog_button(GtkWidget *row, GtkWidget *b, const char *name, int code)
{
    g_signal_connect(b, "clicked", G_CALLBACK(default_clicked), GINT_TO_POINTER(code));
    return dh_gtk_new_and_pack(named(b, name), row, "", FALSE, FALSE, 5);
}

} // namespace

void dh_option_new(void)
{
    // One dialog at a time: its fields are file-level state.
    if (option_window) {
        gtk_window_present(GTK_WINDOW(option_window));
        return;
    }
    // The address is kept in w as well because default_destroy may clear option_window during the
    // loop. After the loop, w may be used only if option_window is still set.
    GtkWidget *w = named(dh_gtk_window_dialog(FALSE), "option_dialog");
    option_window = w;
    gtk_container_set_border_width(GTK_CONTAINER(w), 5);
    dh_gtk_focus_set_master(GTK_WINDOW(w), default_key_press, nullptr, FALSE);
    gulong destroy_id = g_signal_connect(w, "destroy", G_CALLBACK(default_destroy), nullptr);
    dh_position_popup_dialog(w);

    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), w, "");
    GtkWidget *notebook = dh_gtk_new_and_pack(gtk_notebook_new(), vbox, "", TRUE, TRUE, 5);
    GtkWidget *player = player_page(), *game = game_page();
    add_page(notebook, player, "プレイヤー");
    add_page(notebook, game, "ゲーム");
    add_page(notebook, other_page(), "その他");
    GtkWidget *row = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), vbox, "", FALSE, FALSE, 5);
    dialog_button(row, gtk_button_new_from_stock(GTK_STOCK_OK), "option_ok", 10);
    GtkWidget *more = dialog_button(row, GTK_j_button_new_with_label("追加オプション"), "option_more", 'm');
    dialog_button(row, gtk_button_new_from_stock(GTK_STOCK_CANCEL), "option_cancel", 27);
    dh_option_set();
    // The map display buttons on the third page are deliberately not in this list: they are what a
    // viewer may still change. Cancel and OK stay usable too.
    if (viewer_only)
        for (GtkWidget *game_part :
             {player, game, more, radio_menu_t, radio_menu_p, radio_menu_c, radio_menu_f})
            gtk_widget_set_sensitive(game_part, FALSE);

    gtk_widget_show(w);
    keysym = 0;
    option_done = false;
    // Runs a nested main loop, so the call returns only when the dialog is over. Other handlers
    // run meanwhile, among them one that might open the dialog again, which the test at the top
    // catches.
    while (!option_done)
        gtk_main_iteration();
    // The values are read before the window is destroyed, and only for OK or Return. Escape,
    // cancel and a closed window leave the cache untouched.
    if (keysym == '\n' && option_window)
        dh_option_get();
    if (option_window) {
        // With the handler disconnected, default_destroy does not run for this destroy, so its
        // cleanup is repeated here.
        g_signal_handler_disconnect(w, destroy_id);
        option_window = nullptr;
        forget_map_buttons();
        gtk_widget_destroy(w);
    }
}
