/* The connection dialogs and their handlers. */
#ifndef SHELL_CONNECT_H
#define SHELL_CONNECT_H

#include <gtk/gtk.h>

GtkWidget *create_Connections(void);
GtkWidget *create_AddConnection(void);
GtkWidget *create_RemoteMachine(void);
GtkWidget *create_LocalExecutable(void);
void GTK_add_connection(void);
void GTK_edit_connection(GtkTreeView *view);
void GTK_delete_connection(GtkTreeView *view);
void GTK_set_default_connection(GtkTreeView *view);
void GTK_revert_connections(GtkTreeView *view);
void GTK_create_connection(GtkWidget *dialog);
void GTK_browse_server_executable(GtkEntry *entry);
void GTK_add_file_server(GtkEntry *entry);
void GTK_add_tcp_server(GtkWidget *dialog);
/* The remote address dialog's TLS switch: moves a default port along. */
void GTK_remote_tls_toggled(GtkToggleButton *tls, GtkWidget *dialog);

#endif
