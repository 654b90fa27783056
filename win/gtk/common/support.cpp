// Named-widget lookup shared by every dialog, and the one place where the
// shell's modal dialogs are run.
#include "support.h"
#include "winGTK.h"

#include <cstring>

gint (*dh_dialog_run_hook)(GtkDialog *dialog);

GtkWindow *dh_dialog_parent(void)
{
    if (GTK_initialized && main_window && gtk_widget_get_visible(main_window))
        return GTK_WINDOW(main_window);
    GtkWindow *found = nullptr;
    GList *all = gtk_window_list_toplevels();
    for (GList *l = all; l && !found; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
            !std::strcmp(gtk_widget_get_name(GTK_WIDGET(l->data)), "Connections"))
            found = GTK_WINDOW(l->data);
    g_list_free(all);
    return found;
}

/* A dialog run without a parent would open anywhere and could fall behind
 * the window it blocks: it goes over the window it belongs to. */
gint dh_dialog_run(GtkDialog *dialog)
{
    GtkWindow *parent = dh_dialog_parent();
    if (!gtk_window_get_transient_for(GTK_WINDOW(dialog)) && parent && parent != GTK_WINDOW(dialog))
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    if (dh_dialog_run_hook)
        return dh_dialog_run_hook(dialog);
    return gtk_dialog_run(dialog);
}

void dh_hookup_object(GtkWidget *component, GtkWidget *widget, const char *name)
{
    g_object_set_data_full(G_OBJECT(component), name, g_object_ref(widget), g_object_unref);
    gtk_widget_set_name(widget, name);
}

void dh_hookup_object_no_ref(GtkWidget *component, GtkWidget *widget, const char *name)
{
    g_object_set_data(G_OBJECT(component), name, widget);
    gtk_widget_set_name(widget, name);
}

GtkWidget *lookup_widget(GtkWidget *widget, const gchar *widget_name)
{
    for (;;) {
        GtkWidget *parent;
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
