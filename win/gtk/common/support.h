/* Helpers for the dialog builders: every named widget is kept on its
 * top-level so that handlers find it again with lookup_widget. */
#ifndef COMMON_SUPPORT_H
#define COMMON_SUPPORT_H

#include <gtk/gtk.h>

/* Stores widget on component under name, holding a reference. */
void dh_hookup_object(GtkWidget *component, GtkWidget *widget, const char *name);
/* Stores the top-level under its own name, without a reference (it would
 * keep itself alive). */
void dh_hookup_object_no_ref(GtkWidget *component, GtkWidget *widget, const char *name);
/* The window a new dialog belongs to: the main window once the game has
 * one on screen, else the connection chooser, else none. */
GtkWindow *dh_dialog_parent(void);
// The widget stored under widget_name on the top-level of widget (a warning and null if none).
GtkWidget *lookup_widget(GtkWidget *widget, const gchar *widget_name);

/* Every modal dialog of the shell runs through here; tests may answer
 * them instead of a user (null: run for real). */
extern gint (*dh_dialog_run_hook)(GtkDialog *dialog);
// Runs a modal dialog, transient for the dialog parent; returns its response.
gint dh_dialog_run(GtkDialog *dialog);

#endif
