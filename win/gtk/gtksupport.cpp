// Named-widget lookup shared by every dialog, and the one place where the
// shell's modal dialogs are run.
#include "gtksupport.h"
#include "winGTK.h"

// Names are stored as object data on a component, and lookup_widget climbs from a widget to the
// top of its chain and reads the name only there, so a name must be hooked up on that topmost
// widget.
gint (*dh_dialog_run_hook)(GtkDialog *dialog);

gint dh_dialog_run(GtkDialog *dialog)
{
    if (dh_dialog_run_hook)
        return dh_dialog_run_hook(dialog);
    return gtk_dialog_run(dialog);
}

void dh_hookup_object(GtkWidget *component, GtkWidget *widget, const char *name)
{
    g_object_set_data_full(G_OBJECT(component), name, g_object_ref(widget), g_object_unref);
    gtk_widget_set_name(widget, name);
}

// Takes no reference, so a component can be entered in its own data without keeping itself alive;
// the widget must outlive the entry.
void dh_hookup_object_no_ref(GtkWidget *component, GtkWidget *widget, const char *name)
{
    g_object_set_data(G_OBJECT(component), name, widget);
    gtk_widget_set_name(widget, name);
}

GtkWidget *lookup_widget(GtkWidget *widget, const gchar *widget_name)
{
    for (;;) {
        GtkWidget *parent;
        // A menu's parent is its own popup window, so the climb continues through the widget it is
        // attached to.
        if (GTK_IS_MENU(widget))
            parent = gtk_menu_get_attach_widget(GTK_MENU(widget));
        else
            parent = gtk_widget_get_parent(widget);
        if (!parent)
            parent = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(widget), "GladeParentKey"));
        if (!parent)
            break;
        widget = parent;
    }
    auto *found = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(widget), widget_name));
    if (!found)
        g_warning("Widget not found: %s", widget_name);
    return found;
}
