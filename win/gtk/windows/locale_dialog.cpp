// The standard dialog window and the partial grab: while a non-modal
// dialog is open the main window's menus and accelerators are off, so the
// game cannot be driven underneath it.
#include "locale_conv.h"
#include "menubar.h"
#include "winGTK.h"

namespace {

const char *const grabbed_menus[] = {"/ゲーム", "/移動", "/戦闘", "/確認", "/装備品", "/状態",
                                     "/名付け", "/行動", "/信仰", "/特殊", "/ヘルプ"};

/* The grab is not counted (the first dialog closed releases it), but the
 * accelerator group is only moved when that changes something, as the
 * toolkit refuses to detach a group twice. */
bool accels_removed;

} // namespace

gboolean dh_dialog_partial_grab(GtkWidget *, gpointer data)
{
    bool take = data != nullptr;
    if (!main_window)
        return FALSE;
    if (accel_group && take != accels_removed) {
        if (take)
            gtk_window_remove_accel_group(GTK_WINDOW(main_window), accel_group);
        else
            gtk_window_add_accel_group(GTK_WINDOW(main_window), accel_group);
        accels_removed = take;
    }
    for (const char *menu : grabbed_menus)
        dh_menu_hold(menu, take);
    return FALSE;
}

GtkWidget *dh_gtk_window_dialog(int is_modal)
{
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!w)
        return nullptr;
    if (main_window)
        gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(main_window));
    gtk_window_set_modal(GTK_WINDOW(w), is_modal);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(w), TRUE);
    if (!is_modal) {
        dh_dialog_partial_grab(w, w);
        g_signal_connect(w, "destroy", G_CALLBACK(dh_dialog_partial_grab), nullptr);
    }
    return w;
}
