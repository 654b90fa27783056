// The one-key question: yes/no and other answer sets, directions, and
// questions that take any key. Its window only appears when the player has
// not answered within half a second, so fast typists never see it.
#include "keys.h"
#include "locale_conv.h"
#include "prompts.h"

#include <cstring>
#include <string>

namespace {

// Holds one question at a time: GTK_ext_yn_function fills it, and the timer, key and destroy
// callbacks work on it while main_hook runs. A second question started before the first returns
// would overwrite it. query and resp are borrowed, so the caller's strings must stay valid until
// the call returns.
struct yn_params {
    const char *query;
    const char *resp;
    char def;
    int *count;
    int isdir;
    // Reset to 0 for each question that has to wait, and raised when its window is destroyed;
    // main_hook is given its address.
    int watch;
    GtkWidget *w;
};

yn_params params;
// Id of the pending timer, or 0 when there is none to remove.
guint show_timer;

struct dir_button {
    const char *label;
    char key;
};

const dir_button dirstr[4][3] = {
    {{"Y", 'y'}, {"K", 'k'}, {"U", 'u'}},
    {{"H", 'h'}, {".", '.'}, {"L", 'l'}},
    {{"B", 'b'}, {"J", 'j'}, {"N", 'n'}},
    {{"Up", '<'}, {"", 0}, {"Down", '>'}},
};

const dir_button np_dirstr[4][3] = {
    {{"7", '7'}, {"8", '8'}, {"9", '9'}},
    {{"4", '4'}, {".", '.'}, {"6", '6'}},
    {{"1", '1'}, {"2", '2'}, {"3", '3'}},
    {{"Up", '<'}, {"", 0}, {"Down", '>'}},
};

// Return, Space and Escape take the default, even when there is none (0):
// the player must be able to get out of a question without an answer.
bool yn_valid_response(int c, int *answer)
{
    // strchr also finds the terminating zero, so without this test a key of 0 would pass as a
    // member of any answer set.
    if (c == 0)
        return false;
    // An empty set takes any other key as itself, even Return or Escape; the default below is
    // reached only with a non-empty set that does not list the key.
    if (!*params.resp || strchr(params.resp, c)) {
        *answer = c;
        return true;
    }
    if (c == '\n' || c == ' ' || c == 27) {
        *answer = params.def;
        return true;
    }
    return false;
}

gboolean yn_key_press(GtkWidget *, GdkEventKey *event, gpointer)
{
    // Directions try the movement translation first; 0 from it falls back to the plain key.
    int c = params.isdir ? dh_dir_keysym(event) : 0;
    if (!c)
        c = dh_keysym(event);
    int answer;
    if (yn_valid_response(c, &answer)) {
        dh_key_add(answer);
        quit_hook();
    }
    // Refused keys are swallowed too, and the question stays open.
    return TRUE;
}

gboolean yn_window_key(GtkWidget *w, GdkEventKey *event, gpointer data)
{
    return yn_key_press(w, event, data);
}

void yn_clicked(GtkWidget *, gpointer key)
{
    dh_key_add(GPOINTER_TO_INT(key));
    quit_hook();
}

void yn_destroy(GtkWidget *, gpointer)
{
    // Clearing the pointer keeps GTK_ext_yn_function from destroying the window a second time.
    params.w = nullptr;
    params.watch++;
}

GtkWidget *yn_button(GtkWidget *button, GtkWidget *row, int key)
{
    g_signal_connect(button, "clicked", G_CALLBACK(yn_clicked), GINT_TO_POINTER(key));
    return dh_gtk_new_and_pack(button, row, "", FALSE, FALSE, 5);
}

std::string yn_title(void)
{
    std::string title = params.query;
    if (!*params.resp)
        return title + " ";
    // Answers listed after an Escape are accepted but not shown. A set of "ynq" with default 'n'
    // adds " [ynq](n) " to the query.
    const char *esc = strchr(params.resp, 27);
    title += " [";
    title.append(params.resp, esc ? size_t(esc - params.resp) : strlen(params.resp));
    title += "]";
    if (params.def) {
        title += "(";
        title += params.def;
        title += ") ";
    } else {
        title += " ";
    }
    return title;
}

bool resp_is(const char *const *sets)
{
    for (; *sets; sets++)
        if (strcmp(params.resp, *sets) == 0)
            return true;
    return false;
}

void yn_fill_buttons(GtkWidget *row)
{
    static const char *const yes_no[] = {"yn", "ynq", "ynaq", "yn#aq", nullptr};
    static const char *const all[] = {"ynaq", "yn#aq", nullptr};
    static const char *const quit[] = {"ynq", "ynaq", "yn#aq", nullptr};
    // Sets are compared whole: "ynq" gives Yes, No and Cancel, "yn#aq" adds All but has no button
    // for '#', and an unlisted set such as "abc" gets no buttons, only keys.
    if (resp_is(yes_no)) {
        yn_button(gtk_button_new_from_stock(GTK_STOCK_YES), row, 'y');
        yn_button(gtk_button_new_from_stock(GTK_STOCK_NO), row, 'n');
    }
    if (resp_is(all))
        yn_button(gtk_button_new_with_label("All"), row, 'a');
    if (resp_is(quit))
        yn_button(gtk_button_new_from_stock(GTK_STOCK_CANCEL), row, 'q');
    if (*params.resp)
        return;
    if (strchr(params.query, '*')) {
        yn_button(gtk_button_new_with_label("List"), row, '?');
        yn_button(gtk_button_new_with_label("All List"), row, '*');
    }
    if (params.isdir) {
        const dir_button(*pad)[3] = copts.num_pad ? np_dirstr : dirstr;
        GtkWidget *table = dh_gtk_new_and_pack(gtk_table_new(4, 3, TRUE), row, "", FALSE, FALSE, 5);
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 3; c++) {
                const dir_button &b = pad[r][c];
                GtkWidget *button = *b.label ? gtk_button_new_with_label(b.label) : gtk_button_new();
                g_signal_connect(button, "clicked", G_CALLBACK(yn_clicked), GINT_TO_POINTER(b.key));
                dh_gtk_new_and_attach(button, table, "", c, c + 1, r, r + 1);
            }
        }
    }
}

gboolean yn_show_window(gpointer)
{
    // Returning FALSE removes this timer, so its id is forgotten first; otherwise the caller would
    // remove a source that is gone.
    show_timer = 0;
    if (dh_key_check() || !params.w)
        return FALSE;
    GtkWidget *frame = dh_gtk_new_and_add(GTK_j_frame_new(yn_title().c_str()), params.w, "");
    gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
    g_signal_connect(params.w, "destroy", G_CALLBACK(yn_destroy), nullptr);
    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), frame, "");
    GtkWidget *row = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), vbox, "", FALSE, FALSE, 5);
    yn_fill_buttons(row);
    gtk_widget_show_all(params.w);
    return FALSE;
}

} // namespace

char GTK_ext_yn_function(const char *query, const char *resp, int def, int *count)
{
    params.query = query ? query : "";
    params.resp = resp ? resp : "";
    params.def = (char)def;
    params.count = count;

    bool typed = false;
    int answer = 0;
    // Keys typed ahead are all used up, and only the last one decides: with "yn", 'x' then 'y'
    // answers at once, while 'y' then 'x' still asks.
    while (dh_key_check())
        typed = yn_valid_response(dh_key_get(), &answer);
    if (typed)
        return (char)answer;

    params.watch = 0;
    // Only a question without an answer set can be a direction question.
    params.isdir = !*params.resp && strstr(params.query, "In what direction") ? 1 : 0;
    params.w = dh_gtk_window_dialog(FALSE);
    if (params.w) {
        gtk_widget_set_name(params.w, "yn_function");
        dh_position_popup_dialog(params.w);
        dh_gtk_focus_set_master(GTK_WINDOW(params.w), yn_key_press, nullptr, FALSE);
        // Ahead of the window's own bindings, which would take Return and
        // Space for its buttons.
        g_signal_connect(params.w, "key_press_event", G_CALLBACK(yn_window_key), nullptr);
    }
    show_timer = g_timeout_add(500, yn_show_window, nullptr);

    int ended = main_hook(&params.watch);
    // Answered within the half second: the timer must go, or it would fire after this question is
    // over.
    if (show_timer) {
        g_source_remove(show_timer);
        show_timer = 0;
    }
    // Queues the default when the wait ended without a key, for example because the window was
    // closed, so that the dh_key_get below finds something to return.
    if (ended != 0 || params.watch || !dh_key_check())
        dh_key_add(params.def);
    if (params.w)
        gtk_widget_destroy(params.w);
    params.w = nullptr;
    return (char)dh_key_get();
}
