/* Records shared by the modules of the GTK front end. */
#ifndef WINGTK_H
#define WINGTK_H

#include <gtk/gtk.h>
#include "proxycom.h"

/* ==== window table, key buffer, focus (window procedures) ==== */
/* ==== end of window table ==== */

/* ==== application shell: connections, profile, locale wrappers ==== */
/* Locale wrappers: each converts its text argument from the locale
 * encoding to UTF-8 for the toolkit; a text that does not convert reaches
 * the toolkit as null. */
void GTK_j_text_buffer_insert(GtkTextBuffer *buffer, GtkTextIter *iter, const char *text, int len);
void GTK_j_text_buffer_insert_at_cursor(GtkTextBuffer *buffer, const char *text, int len);
void GTK_j_text_buffer_insert_with_tags_by_name(GtkTextBuffer *buffer, GtkTextIter *iter,
                                                const char *buf, int len, const char *tag);
void GTK_j_label_set_text(GtkLabel *label, const char *str);
void GTK_j_frame_set_label(GtkFrame *frame, const char *label);
void GTK_j_window_set_title(GtkWindow *parent, const char *label);
void GTK_j_entry_set_text(GtkEntry *entry, const char *text);
void GTK_j_notebook_set_tab_label_text(GtkNotebook *notebook, GtkWidget *child, const char *tab_text);
GtkWidget *GTK_j_frame_new(const char *label);
GtkWidget *GTK_j_label_new(const char *label);
GtkWidget *GTK_j_label_new_with_mnemonic(const char *label);
GtkWidget *GTK_j_button_new_with_label(const char *label);
GtkWidget *GTK_j_button_new_with_mnemonic(const char *label);
GtkWidget *GTK_j_check_button_new_with_label(const char *label);
GtkWidget *GTK_j_check_button_new_with_mnemonic(const char *label);
GtkWidget *GTK_j_radio_button_new_with_label(GSList *group, const char *label);
GtkWidget *GTK_j_radio_button_new_with_mnemonic(GSList *group, const char *label);
GtkWidget *GTK_j_menu_item_new_with_label(const char *label);
GtkWidget *GTK_j_menu_item_new_with_mnemonic(const char *label);
GtkWidget *GTK_j_file_selection_new(const char *title);

/* Menu-bar tables converted to UTF-8, between create_utf8_menu and
 * destroy_utf8_menu (the stored tables belong to the window procedures). */
GtkItemFactoryEntry *G_j_locale_to_utf8_menu(int itemsize, const GtkItemFactoryEntry *locale_items);
void create_utf8_menu(void);
void destroy_utf8_menu(void);
extern GtkItemFactoryEntry *mainmenu_items, *helpmenu_items, *playmenu_items;
extern int n_mainmenu_items, n_helpmenu_items, n_playmenu_items;

/* Show-and-pack helpers; lbl is not used. All return w. */
GtkWidget *dh_gtk_new(GtkWidget *w, GtkWidget *parent, const char *lbl);
GtkWidget *dh_gtk_new_and_add(GtkWidget *w, GtkWidget *parent, const char *lbl);
GtkWidget *dh_gtk_new_and_pack(GtkWidget *w, GtkWidget *parent, const char *lbl, gboolean expand,
                               gboolean fill, guint padding);
GtkWidget *dh_gtk_new_and_attach(GtkWidget *w, GtkWidget *parent, const char *lbl, guint left,
                                 guint right, guint top, guint bottom);
GtkWidget *dh_gtk_new_and_attach2(GtkWidget *w, GtkWidget *parent, const char *lbl, guint left,
                                  guint right, guint top, guint bottom, GtkAttachOptions xoptions,
                                  GtkAttachOptions yoptions, guint xpadding, guint ypadding);
/* A top-level transient for the main window; a non-modal one holds the
 * partial grab (menus and accelerators of the main window off) while it lives. */
GtkWidget *dh_gtk_window_dialog(int is_modal);
gboolean dh_dialog_partial_grab(GtkWidget *widget, gpointer data);

/* Connection list: name, scheme, address, flags. */
enum { CONN_COL_NAME, CONN_COL_SCHEME, CONN_COL_ADDRESS, CONN_COL_FLAGS, CONN_N_COLS };
#define GTK_CONNECTION_SYNCHRONOUS 0x00000001UL
#define GTK_CONNECTION_LOGGED 0x80000000UL
extern GtkListStore *GTK_connections;
extern GtkTreeRowReference *GTK_default_connection;
extern GtkTreeRowReference *GTK_current_connection;
extern GtkTreeView *treeview; /* the Connections dialog's view while it exists */
extern GtkTextBuffer *GTK_dhext_log;

typedef struct gtkdelverrc gtkdelverrc;
GtkListStore *GTK_connections_new(void);
GtkTreeRowReference *GTK_connection_lookup(const char *name);
void GTK_connection_add(const char *name, const char *scheme, const char *address,
                        unsigned long flags);
void GTK_connection_set_default(const char *name);
void GTK_connection_set_weak_default(const char *name);
void GTK_connection_save(gtkdelverrc *rc);

/* Start-up, the connection loop and the handlers the protocol layers call. */
void GTK_init_gtk(int *argc, char **argv);
void win_GTK_init(void);
GtkWidget *GTK_connections_dialog_new(void);
/* Runs the chooser until a session is up (0) or the user gives up (-1). */
int GTK_choose_connection(GtkWidget *dialog, int *argc, char **argv);
void GTK_proxy_clnt_errhandler(const char *text);
void GTK_dhext_errhandler(int err_class, const char *text);
int GTK_proxy_clnt_authhandler(unsigned long methods);
void gtkdelver_enable_logging(int setting);
int gtkdelver_dhext_log(void *handle, void *buf, unsigned len);
char *eos(char *s);
int getyear(void);
char highc(int c);
char lowc(int c);
int dh_strncmpi(const char *s1, const char *s2, int n);

/* Connection dialogs and their handlers. */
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
GtkWidget *lookup_widget(GtkWidget *widget, const gchar *widget_name);
/* Every modal dialog of the shell runs through here; tests may answer
 * them instead of a user (null: run for real). */
extern gint (*dh_dialog_run_hook)(GtkDialog *dialog);
gint dh_dialog_run(GtkDialog *dialog);

/* Profile: settings in the record language, kept in the user's store. */
int dh_read_gtkdelverrc(void);
void dh_write_gtkdelverrc(void);
void dh_gtkdelverrc_store(gtkdelverrc *rc, const char *fmt, ...) G_GNUC_PRINTF(2, 3);
/* ==== end of application shell ==== */

/* ==== map, tiles, surface, radar ==== */
/* ==== end of map ==== */

#endif
