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
/* The log window's view of the connection log, while the window is open;
 * null otherwise (the log itself is kept compact, see GTK_log_text). */
extern GtkTextBuffer *GTK_dhext_log;

// A new, empty list of connections with the CONN_COL_* columns.
GtkListStore *GTK_connections_new(void);
// A reference to the first row called name, or null.
GtkTreeRowReference *GTK_connection_lookup(const char *name);
// Adds a connection, or sets the row of that name; the default when there is none yet.
void GTK_connection_add(const char *name, const char *scheme, const char *address, unsigned long flags);
/* Sets all four columns of the row that row refers to, a new name included;
 * the row keeps its place and stays the default if it was. Without that row
 * it adds the connection. */
void GTK_connection_update(GtkTreeRowReference *row, const char *name, const char *scheme,
                           const char *address, unsigned long flags);
// Makes the row called name the default (none when there is no such row).
void GTK_connection_set_default(const char *name);
/* Sets the user name kept with the row called name (empty: none). */
void GTK_connection_set_user(const char *name, const char *user);
// Makes the row called name the default unless there is one already.
void GTK_connection_set_weak_default(const char *name);
// Registers the profile lines of the connections and the default one.
void GTK_connection_register_profile(void);

// Reads the profile and starts the toolkit (taking its options; exits on a wrong one).
void GTK_init_gtk(int *argc, char **argv);
// The init hook given to the protocol services with the window procedures: nothing to do.
void win_GTK_init(void);
// The connection chooser, its list filled and the default selected.
GtkWidget *GTK_connections_dialog_new(void);
/* Runs the chooser until a session is up (0) or the user gives up (-1). */
int GTK_choose_connection(GtkWidget *dialog, int *argc, char **argv);
/* The notice that a connection to name is being made, shown at once; its
 * Cancel gives the attempt up (proxy_clnt_cancel). The caller destroys it. */
GtkWidget *GTK_connecting_notice_show(const char *name);
// Shows the first error of each kind; too many in one session end the program.
void GTK_proxy_clnt_errhandler(const char *text);
// Shows a lost connection and ends the program (after the game's end: ignored); others as errors.
void GTK_dhext_errhandler(int err_class, const char *text);
// Forgets the errors seen, for a new session.
void GTK_errors_reset(void); /* a new session: no error seen yet */
// The whole connection log as UTF-8 (g_free it), its dropped-lines marker included.
gchar *GTK_log_text(void);
// The bytes the connection log holds in memory, its text kept compact.
size_t GTK_log_held_bytes(void);
// Empties the connection log (and its view), and forgets how much of it was dropped.
void GTK_log_clear(void);
// GTK_dhext_log, made from the log now if no view is open, following the log until closed.
GtkTextBuffer *GTK_log_view_open(void);
// Drops the view of the log (its window is gone); the log goes on.
void GTK_log_view_close(void);
// Starts or stops logging the connection.
void gtkdelver_enable_logging(int setting);
/* Adds len bytes of the connection to the log (shown as UTF-8), keeping it
 * within its limit; len. The handle is not used. */
int gtkdelver_dhext_log(void *handle, void *buf, unsigned len);

#endif
