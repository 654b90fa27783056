/* The connection dialogs and their handlers. */
#ifndef SHELL_CONNECT_H
#define SHELL_CONNECT_H

#include <gtk/gtk.h>

// The connection chooser: the list of connections and its buttons.
GtkWidget *create_Connections(void);
// The dialog that asks a new connection's name, kind and switches.
GtkWidget *create_AddConnection(void);
// The dialog that asks a remote server's host and port (and TLS).
GtkWidget *create_RemoteMachine(void);
// The dialog that asks which local server program to run.
GtkWidget *create_LocalExecutable(void);
// Opens the dialog that adds a connection.
void GTK_add_connection(void);
// Opens the add dialog filled with the selected connection, to change it.
void GTK_edit_connection(GtkTreeView *view);
// Removes the selected connection from the list.
void GTK_delete_connection(GtkTreeView *view);
// Makes the selected connection the default.
void GTK_set_default_connection(GtkTreeView *view);
// Reloads the list from the profile ("local" when it holds none).
void GTK_revert_connections(GtkTreeView *view);
// Takes the add dialog's answers and goes on to the dialog of the address.
void GTK_create_connection(GtkWidget *dialog);
// Lets the user pick a server program into entry.
void GTK_browse_server_executable(GtkEntry *entry);
// Saves the connection with the local program in entry, closing its dialog.
void GTK_add_file_server(GtkEntry *entry);
// Saves the connection with the dialog's host and port (checked), closing the dialog.
void GTK_add_tcp_server(GtkWidget *dialog);
/* The remote address dialog's TLS switch: moves a default port along. */
void GTK_remote_tls_toggled(GtkToggleButton *tls, GtkWidget *dialog);

#endif
