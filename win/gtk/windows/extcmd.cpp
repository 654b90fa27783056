// The extended command chooser: the game's command names as buttons, a
// first-letter key rule, and presets from the main menu that answer the
// game's next question without showing anything.
#include "keys.h"
#include "locale_conv.h"
#include "prompts.h"
#include "proxycb.h"
#include "strutil.h"

#include <climits>
#include <string>
#include <vector>

namespace {

struct ext_cmd_map {
    const char *txt;
};

// The callers of GTK_extcmd_set count in this order, 0 to 25. The server's list may hold the names
// at other places, so the two are matched by name.
const ext_cmd_map extcmdmap[26] = {
    {"adjust"},    {"borrow"}, {"chat"},    {"conduct"}, {"dip"},     {"enhance"},   {"explore"},
    {"force"},     {"invoke"}, {"jump"},    {"loot"},    {"monster"}, {"name"},      {"offer"},
    {"pray"},      {"quit"},   {"ride"},    {"rub"},     {"sit"},     {"technique"}, {"turn"},
    {"twoweapon"}, {"untrap"}, {"version"}, {"wipe"},    {"youpoly"},
};

std::vector<std::string> extcmds;
bool extcmds_fetched;
// Holds the preset as well as the dialog's answer, as an index into extcmds: 0 means no preset is
// waiting, -1 means no command.
int extcmd;
bool done;

void extcmd_init(void)
{
    if (extcmds_fetched)
        return;
    // Set before the request, so a failed one is not repeated and the list stays empty.
    extcmds_fetched = true;
    proxycb_get_extended_commands_res *list = proxy_cb_get_extended_commands();
    if (!list)
        return;
    // A missing name becomes an empty string, so the later entries keep their index in the
    // server's list.
    for (unsigned i = 0; i < list->n_commands; i++)
        extcmds.emplace_back(list->commands && list->commands[i] ? list->commands[i] : "");
    proxy_cb_free_extended_commands(list);
}

void extcmd_end(void)
{
    done = true;
    quit_hook();
}

void extcmd_clicked(GtkWidget *, gpointer answer)
{
    extcmd = GPOINTER_TO_INT(answer);
    extcmd_end();
}

// The last command that starts with the key wins, as the list is searched
// to its end.
gboolean extcmd_key_press(GtkWidget *, GdkEventKey *event, gpointer)
{
    int c = dh_keysym(event);
    if (!c)
        return FALSE;
    // A key that matches nothing leaves -1 here, and the dialog stays open unless it was Escape
    // (27).
    extcmd = -1;
    for (size_t i = 0; i < extcmds.size(); i++)
        if ((signed char)extcmds[i][0] == c)
            extcmd = int(i);
    if (extcmd >= 0 || c == 27) {
        extcmd_end();
        return TRUE;
    }
    return FALSE;
}

// Runs when something other than GTK_get_ext_cmd destroys the dialog; clearing the caller's
// pointer keeps it from touching the dead widget.
void extcmd_destroy(GtkWidget *, gpointer data)
{
    *static_cast<GtkWidget **>(data) = nullptr;
    extcmd = -1;
    extcmd_end();
}

void extcmd_fill(GtkWidget *table)
{
    int n = int(extcmds.size());
    for (int i = 0; i < n; i++) {
        int row = i / 3, col = i % 3;
        GtkWidget *button;
        int answer = i;
        if (extcmds[i] == "?") {
            button = gtk_button_new_from_stock(GTK_STOCK_CANCEL);
            answer = -1;
            // A cancel button alone in the last row goes to the middle: with 7 entries, i = 6
            // gives row 2, column 0, which becomes column 1.
            if (i == n - 1 && col == 0)
                col = 1;
        } else {
            button = GTK_j_button_new_with_label(extcmds[i].c_str());
        }
        g_signal_connect(button, "clicked", G_CALLBACK(extcmd_clicked), GINT_TO_POINTER(answer));
        dh_gtk_new_and_attach(button, table, "", col, col + 1, row, row + 1);
    }
}

} // namespace

int GTK_get_ext_cmd(void)
{
    extcmd_init();
    // A preset answers one question. The -1 that GTK_extcmd_set leaves when it finds no name also
    // returns here, without a dialog.
    if (extcmd != 0) {
        int preset = extcmd;
        extcmd = 0;
        return preset;
    }
    done = false;
    GtkWidget *w = dh_gtk_window_dialog(TRUE);
    if (!w)
        return -1;
    gtk_widget_set_name(w, "ext_cmd");
    dh_position_popup_dialog(w);
    dh_gtk_focus_set_master(GTK_WINDOW(w), extcmd_key_press, nullptr, TRUE);
    gulong hid = g_signal_connect(w, "destroy", G_CALLBACK(extcmd_destroy), &w);
    GtkWidget *frame = dh_gtk_new_and_add(gtk_frame_new(nullptr), w, "");
    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), frame, "");
    GtkWidget *row = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), vbox, "", FALSE, FALSE, 5);
    guint rows = guint(extcmds.size() + 2) / 3;
    GtkWidget *table = gtk_table_new(rows ? rows : 1, 3, TRUE);
    gtk_table_set_row_spacings(GTK_TABLE(table), 5);
    gtk_table_set_col_spacings(GTK_TABLE(table), 5);
    gtk_widget_set_name(table, "ext_cmd_table");
    dh_gtk_new_and_pack(table, row, "", FALSE, FALSE, 0);
    extcmd_fill(table);

    gtk_grab_add(w);
    gtk_widget_show(w);
    while (!done)
        gtk_main_iteration();
    if (w) {
        gtk_widget_unmap(w);
        // Otherwise destroying the window would run extcmd_destroy, which replaces the chosen
        // answer by -1 before it is read below.
        g_signal_handler_disconnect(w, hid);
        gtk_widget_destroy(w);
    }
    int answer = extcmd;
    // A leftover answer would pass for a preset at the next question.
    extcmd = 0;
    return answer;
}

int GTK_extcmd_set(int cmd)
{
    extcmd_init();
    extcmd = -1;
    if (cmd < 0 || cmd > 25)
        return 0;
    size_t i = 0;
    for (; i < extcmds.size(); i++) {
        // INT_MAX makes this compare whole names, not prefixes. If "loot" (cmd 10) is at index 12
        // of the server's list, the preset becomes 12.
        if (dh_strncmpi(extcmdmap[cmd].txt, extcmds[i].c_str(), INT_MAX) == 0) {
            extcmd = int(i);
            break;
        }
    }
    return int(i);
}
