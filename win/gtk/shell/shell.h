/* The application shell: the connection list, start-up, the connection loop
 * and the handlers the protocol layers call. */
#ifndef SHELL_SHELL_H
#define SHELL_SHELL_H

#include "winGTK.h"

/* Connection list: name, scheme, address, flags, and the remembered user
 * name (saved as a "user=..." word among the flags). */
enum { CONN_COL_NAME, CONN_COL_SCHEME, CONN_COL_ADDRESS, CONN_COL_FLAGS, CONN_COL_USER, CONN_N_COLS };
#define GTK_CONNECTION_SYNCHRONOUS 0x00000001UL
/* The user let passwords go over this plain "tcp" connection. */
#define GTK_CONNECTION_PLAIN_PASSWORD 0x00000002UL
#define GTK_CONNECTION_RECORDED 0x00000004UL /* every session is recorded to a file */
#define GTK_CONNECTION_LOGGED 0x80000000UL
extern GtkListStore *GTK_connections;
extern GtkTreeRowReference *GTK_default_connection;
extern GtkTreeRowReference *GTK_current_connection;
extern GtkTreeView *treeview; /* the Connections dialog's view while it exists */
extern GtkTextBuffer *GTK_dhext_log;

GtkListStore *GTK_connections_new(void);
GtkTreeRowReference *GTK_connection_lookup(const char *name);
void GTK_connection_add(const char *name, const char *scheme, const char *address, unsigned long flags);
/* Sets all four columns of the row that row refers to, a new name included;
 * the row keeps its place and stays the default if it was. Without that row
 * it adds the connection. */
void GTK_connection_update(GtkTreeRowReference *row, const char *name, const char *scheme,
                           const char *address, unsigned long flags);
void GTK_connection_set_default(const char *name);
/* Sets the user name kept with the row called name (empty: none). */
void GTK_connection_set_user(const char *name, const char *user);
void GTK_connection_set_weak_default(const char *name);
void GTK_connection_save(gtkdelverrc *rc);

void GTK_init_gtk(int *argc, char **argv);
void win_GTK_init(void);
GtkWidget *GTK_connections_dialog_new(void);
/* Runs the chooser until a session is up (0) or the user gives up (-1). */
int GTK_choose_connection(GtkWidget *dialog, int *argc, char **argv);
void GTK_proxy_clnt_errhandler(const char *text);
void GTK_dhext_errhandler(int err_class, const char *text);
void GTK_errors_reset(void); /* a new session: no error seen yet */
/* Keeps the connection log within its limit, dropping the oldest lines. */
void GTK_log_trim(GtkTextBuffer *buffer);
int GTK_proxy_clnt_authhandler(unsigned long methods);
void gtkdelver_enable_logging(int setting);
int gtkdelver_dhext_log(void *handle, void *buf, unsigned len);
char *eos(char *s);
int getyear(void);
char highc(int c);
char lowc(int c);
int dh_strncmpi(const char *s1, const char *s2, int n);

#endif
