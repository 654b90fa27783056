// The text-line prompt: the player's name and every line the game asks for.
#include "keys.h"
#include "locale_conv.h"
#include "panic.h"
#include "prompts.h"

#include <gdk/gdkkeysyms.h>

#include <cstring>

namespace {

GtkWidget *window;
// Decides what GTK_getline returns: once this is set, the entry is not read.
int cancelled;
bool done;

void getlin_end(void)
{
    done = true;
    quit_hook();
}

gboolean entry_key_press(GtkWidget *, GdkEventKey *event, gpointer)
{
    if (event->keyval == GDK_Return || event->keyval == GDK_KP_Enter) {
        getlin_end();
    } else if (event->keyval == GDK_Escape) {
        cancelled = 1;
        getlin_end();
    }
    // FALSE lets the toolkit handle the key as well. The focus code can call this both before and
    // after the window's own handling; a second call only sets the same flags again.
    return FALSE;
}

void getlin_ok(GtkWidget *, gpointer)
{
    getlin_end();
}

void getlin_cancel(GtkWidget *, gpointer)
{
    cancelled = 1;
    getlin_end();
}

// Counts as a cancel, because the entry is destroyed along with the window and its text can no
// longer be read.
void getlin_destroy(GtkWidget *, gpointer)
{
    window = nullptr;
    cancelled = 1;
    getlin_end();
}

// The caller owns the copy. Every path of GTK_getline returns memory from alloc, so all its
// results can be released the same way.
char *copy_of(const char *s)
{
    size_t n = strlen(s) + 1;
    auto *p = static_cast<char *>(alloc(n));
    memcpy(p, s, n);
    return p;
}

// The entry's text in the locale encoding; a text that does not convert
// gives an empty line rather than bytes the game cannot read.
char *entry_text(GtkWidget *entry)
{
    gchar *local = g_locale_from_utf8(gtk_entry_get_text(GTK_ENTRY(entry)), -1, nullptr, nullptr, nullptr);
    char *line = copy_of(local ? local : "");
    g_free(local);
    return line;
}

} // namespace

// Runs its own event loop until the prompt ends, then returns a fresh line. Cancelling, losing the
// window and an empty entry all give "", so the caller cannot tell them apart.
char *GTK_getline(const char *query, int cancelable)
{
    cancelled = 0;
    done = false;
    window = dh_gtk_window_dialog(TRUE);
    if (!window)
        return copy_of("");
    gtk_widget_set_name(window, "getlin");
    dh_position_popup_dialog(window);
    dh_gtk_focus_set_master(GTK_WINDOW(window), entry_key_press, nullptr, TRUE);
    GtkWidget *frame = dh_gtk_new_and_add(GTK_j_frame_new(query ? query : ""), window, "");
    gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
    GtkWidget *vbox = dh_gtk_new_and_add(gtk_vbox_new(FALSE, 0), frame, "");
    GtkWidget *entry = dh_gtk_new_and_pack(gtk_entry_new(), vbox, "", FALSE, FALSE, 5);
    gtk_widget_set_name(entry, "getlin_entry");
    // Return in the entry presses the window's default button, which is OK below.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget *row = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), vbox, "", FALSE, FALSE, 5);

    if (cancelable) {
        GtkWidget *cancel = gtk_button_new_from_stock(GTK_STOCK_CANCEL);
        g_signal_connect(cancel, "clicked", G_CALLBACK(getlin_cancel), nullptr);
        gtk_widget_show(cancel);
        gtk_box_pack_end(GTK_BOX(row), cancel, FALSE, FALSE, 5);
    }
    GtkWidget *ok = gtk_button_new_from_stock(GTK_STOCK_OK);
    g_signal_connect(ok, "clicked", G_CALLBACK(getlin_ok), nullptr);
    gtk_widget_show(ok);
    gtk_box_pack_end(GTK_BOX(row), ok, FALSE, FALSE, 5);
    GTK_WIDGET_SET_FLAGS(ok, GTK_CAN_DEFAULT);
    gtk_widget_grab_default(ok);
    gulong hid = g_signal_connect(window, "destroy", G_CALLBACK(getlin_destroy), nullptr);

    gtk_widget_grab_focus(entry);
    gtk_grab_add(window);
    gtk_widget_show(window);
    // The decorations are set on the GdkWindow, which exists only once the widget is realized.
    gtk_widget_realize(window);
    gdk_window_set_decorations(gtk_widget_get_window(window),
                               GdkWMDecoration(GDK_DECOR_BORDER | GDK_DECOR_TITLE));
    while (!done)
        gtk_main_iteration();

    // The text has to be taken before the window is destroyed below, since the entry goes with it.
    char *line = cancelled ? copy_of("") : entry_text(entry);
    if (window) {
        // With the handler gone, getlin_destroy no longer clears window, so it is set to null by
        // hand.
        g_signal_handler_disconnect(window, hid);
        gtk_widget_unmap(window);
        gtk_widget_destroy(window);
        window = nullptr;
    }
    return line;
}

char *GTK_ext_getlin(const char *query)
{
    return GTK_getline(query, TRUE);
}
