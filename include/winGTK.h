/* Records shared by the modules of the GTK front end. */
#ifndef WINGTK_H
#define WINGTK_H

#include <gtk/gtk.h>
#include "proxycom.h"

/* ==== window table, key buffer, focus (window procedures) ==== */
#include "md5.h"

/* Window types as the server sends them; 0 marks a free entry. */
#define DHW_FREE 0
#ifndef DHW_MESSAGE
#define DHW_MESSAGE 1
#define DHW_STATUS 2
#define DHW_MAP 3
#define DHW_MENU 4
#define DHW_TEXT 5
#endif

#define MAXWIN 20
#define DHW_FLAG_SHOWN 1u /* flags bit 0: shown by GTK_display_dhwindow */

/* The menu state belongs to the menu windows; it is a struct of this name. */
struct menu_info_t;

typedef struct text_info_t {
    md5_state_t md5_state;  /* over every string written, no separators */
    GtkTextBuffer *buffer;  /* the text until the window is shown */
} text_info_t;

typedef struct DHWindow {
    int type;
    unsigned flags;
    unsigned long hid;      /* "destroy" handler of a blocking text window */
    GtkWidget *w;
    GtkWidget *hbox, *hbox2, *hbox3, *vbox;
    GtkWidget *clist;
    GtkWidget *scrolled, *scrolled2;
    GtkWidget *frame;
    GtkAdjustment *adj, *adj2;
    int n_button;
    GtkWidget *button[20];
    union {
        struct menu_info_t *Menu_info;
        text_info_t *Text_info;
    } Win_info;
} DHWindow;

typedef struct cached_options {
    unsigned char num_pad;
    unsigned char wc_color;
    unsigned char wc_hilite_pet;
    unsigned char perm_invent;
} cached_options;

/* dh_color indexes past the game's 16 colours. */
#define MAP_DARK_GREEN 16
#define MAP_BLACK 17
#define MAP_WHITE 18
#define N_DH_COLORS 19

extern DHWindow gtkWindows[MAXWIN];
extern cached_options copts;
extern GdkColor dh_color[N_DH_COLORS];
extern GtkWidget *main_window, *main_vbox, *main_radar;
extern GtkItemFactory *main_item_factory;
extern GtkAccelGroup *accel_group;
extern int root_width, root_height;
extern int GTK_initialized;
extern const char *GTK_capv[];

/* Window procedures (slots of GTK_ext_procs). */
int GTK_ext_init_dhwindows(int *argc, char **argv, char ***capv);
void GTK_init_dhwindows(char ***capvp);
void GTK_exit_dhwindows(const char *str);
int GTK_create_dhwindow(int type);
void GTK_destroy_dhwindow(int window);
void GTK_display_dhwindow(int window, int blocking);
void GTK_ext_clear_dhwindow(int window, int rows, int cols, int layers);
void GTK_putstr(int window, int attr, const char *str);
void GTK_raw_print(const char *str);
void GTK_raw_print_bold(const char *str);
void text_destroy_all(void);

/* Key buffer and waiting: every key the game reads passes through here. */
#define DH_KEY_BUFFER_SIZE 32
void dh_key_add(int c);
int dh_key_check(void);
int dh_key_get(void);
int main_hook(int *watch);
void quit_hook(void);
int GTK_dhgetch(void);
int GTK_dh_poskey(int *x, int *y, int *mod);
gboolean GTK_default_key_press(GtkWidget *widget, GdkEventKey *event, gpointer data);
int dh_keysym(GdkEventKey *event);
int dh_dir_keysym(GdkEventKey *event);
extern int exiting, cursm, in_player_selection, in_topten, display_inventory_needed, focus_game;
extern const char dir_keys[8][2];

/* Focus hierarchy: keys go to the newest master's handler while it lives. */
typedef gboolean (*dh_focus_key_handler)(GtkWidget *master, GdkEventKey *event, gpointer data);
void dh_gtk_focus_set_master(GtkWindow *w, dh_focus_key_handler func, gpointer data,
                             gboolean use_focus_keys);
void dh_gtk_focus_set_slave_for(GtkWindow *w, GtkWindow *slave_for);
void dh_position_popup_dialog(GtkWidget *w);
void dh_menu_sensitive(const char *menu, int f);
void default_button_press(GtkWidget *widget, GdkEvent *event, gpointer data);
gboolean dh_main_window_delete(GtkWidget *widget, GdkEvent *event, gpointer data);
void game_quit(GtkWidget *widget, gpointer data);

/* Menu bar tables as stored (locale encoding); converted copies in the shell. */
extern GtkItemFactoryEntry locale_mainmenu_items[11];
extern GtkItemFactoryEntry locale_playmenu_items[98];
extern GtkItemFactoryEntry locale_helpmenu_items[8];

/* Message pane. */
GtkWidget *dh_message_new(void);
void dh_message_putstr(const char *str);
void dh_message_destroy(void);

/* Status panel and its indicator widget. */
GtkWidget *dh_status_new(void);
void dh_status_destroy(void);
int dh_status_in_trouble(void);
const char *dh_status_last_displayed(const char *name);
void GTK_ext_status(int reconfig, int nv, const char **values);

#define DH_TYPE_LIGHT (dh_light_get_type())
#define DH_LIGHT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), DH_TYPE_LIGHT, DhLight))
#define DH_IS_LIGHT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), DH_TYPE_LIGHT))
typedef struct _DhLight {
    GtkMisc misc;
    int contrast; /* 0 (background) to 10 (white) */
} DhLight;
typedef struct _DhLightClass {
    GtkMiscClass parent_class;
} DhLightClass;
GType dh_light_get_type(void);
GtkWidget *dh_light_new(void);
void dh_light_set_contrast(DhLight *light, int contrast);

/* Text files, tombstone and small procedures. */
int GTK_display_file(const char *name);
void GTK_ext_display_file(int fh);
void dh_set_help_font(const char *font);
const char *dh_help_font(void);
int GTK_ext_outrip(int window, char *str);
void GTK_update_inventory(void);
void GTK_display_inventory(void);
void GTK_delay_output(void);
void GTK_number_pad(int state);
char *GTK_ext_askname(void);
struct gtkdelverrc;
void dh_help_save(struct gtkdelverrc *rc); /* "help.font" when one is set */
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
