/* The Troubleshooting dialog and the connection log window. */
#ifndef SHELL_LOG_H
#define SHELL_LOG_H

#include <gtk/gtk.h>

// Opens the troubleshooting dialog, its switches as the current connection has them.
GtkWidget *GTK_troubleshooting_new(void);
// The troubleshooting dialog: the connection's switches and the button to the log.
GtkWidget *create_Troubleshooting(void);
// The connection log window, with its menu.
GtkWidget *create_ViewLog(void);
// Sets the current connection's synchronous switch (for its next session).
void on_DisableAsync_toggled(GtkToggleButton *button, gpointer data);
// Sets the current connection's log switch and starts or stops the log.
void on_EnableLogging_toggled(GtkToggleButton *button, gpointer data);
// Opens the connection log window (or raises the one open).
void on_ViewLog_clicked(GtkButton *button, gpointer data);
// Empties the connection log.
void on_viewlog_clear(GtkMenuItem *item, gpointer data);
// Opens the dialog that saves the log to a file.
void on_viewlog_save_as(GtkMenuItem *item, gpointer data);
// Saves the log to the file chosen (asking before it replaces one), closing the dialog.
void on_viewlog_saveas_ok(GtkButton *button, gpointer selection);
// Closes the connection log window.
void on_viewlog_quit(GtkMenuItem *item, gpointer data);
// Copies the selected part of the log to the clipboard.
void on_viewlog_copy(GtkMenuItem *item, gpointer data);

#endif
