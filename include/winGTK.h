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
void GTK_errors_reset(void); /* a new session: no error seen yet */
/* Locale text to UTF-8 (g_free); UTF-8 as it is when the locale cannot convert it. */
char *GTK_locale_to_utf8(const char *text, gssize len);
void GTK_dhext_errhandler(int err_class, const char *text);
int GTK_proxy_clnt_authhandler(unsigned long methods);
void gtkdelver_enable_logging(int setting);
/* Keeps the connection log within its limit, dropping the oldest lines. */
void GTK_log_trim(GtkTextBuffer *buffer);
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
#include <stdint.h>
#include "dhxdr.h"
#include "proxycb.h"

/* Server-file cache: server files kept under their digests. */
extern char *dh_proxy_cache_dir;
extern int dh_proxy_cache_dir_set;
extern char *dh_proxy_game_cache_subdir;
void dh_proxy_cache_set_dir(const char *dir);
void dh_proxy_cache_save(gtkdelverrc *rc);
char *dh_proxy_cache_file(const char *subdir, const char *name); /* g_free */
void dh_proxy_cache_mkdir(const char *subdir);
char *GTK_regularize(const char *str);                           /* g_free */
void dh_proxy_game_cache_set_dir(void);
char *dh_proxy_game_cache_file(const char *name);                /* g_free */
char *dh_proxy_cache_dlbh_fmd5sum(const char *name);             /* g_free, or null */
/* Forgets the digests and the game subdirectory (a new session). */
void dh_proxy_cache_forget(void);
int dh_dlbh_fopen(const char *subdir, const char *name, const char *mode);
char *dh_dlbh_fgets(char *buf, int size, int handle);
int dh_dlbh_fread(void *buf, int size, int nmemb, int handle);
int dh_dlbh_fseek(int handle, long offset, int whence);
long dh_dlbh_ftell(int handle);
int dh_dlbh_fclose(int handle);
int n_dh_dlbh_nodes_in_use(void); /* length of the handle array */
DhExtIO *GTK_io_open(const char *path, int flags);
int GTK_io_close(DhExtIO *io); /* a written file takes its name only here */
void GTK_io_discard(DhExtIO *io); /* closes, and a written file is never seen */
FILE *dh_proxy_cache_create(const char *path, char **temp);

/* Off-screen map surface. */
typedef enum {
    XSHM_MAP_NONE = 0,
    XSHM_MAP_IMAGE = 1,
    XSHM_MAP_PIXMAP = 2,
    XSHM_MAP_PIXBUF = 3
} xshm_map_mode;
extern GdkImage *xshm_map_image;
extern GdkPixmap *xshm_map_pixmap;
extern GdkPixbuf *xshm_map_pixbuf;
typedef gint (*xshm_map_button_func)(gpointer surface, GdkEventButton *event, gpointer data);
GtkWidget *xshm_map_init(xshm_map_mode mode, int width, int height);
void xshm_map_destroy(void);
void xshm_map_draw(GdkRectangle *rect);
void xshm_map_flush(void);
void xshm_map_cliparound(int x, int y);
void xshm_map_draw_image(GdkImage *src, int sx, int sy, int dx, int dy, int w, int h);
void xshm_map_draw_drawable(GdkDrawable *src, int sx, int sy, int dx, int dy, int w, int h);
void xshm_map_draw_pixbuf(GdkPixbuf *src, int sx, int sy, int dx, int dy, int w, int h);
void xshm_map_button_handler(xshm_map_button_func func, gpointer data);
GtkAdjustment *xshm_map_get_hadjustment(void);
GtkAdjustment *xshm_map_get_vadjustment(void);
/* For tests and the map: the surface's drawing area, size, pending dirt. */
GtkWidget *xshm_map_get_area(void);
GdkRegion *xshm_map_get_dirty(void);
int xshm_map_get_width(void);
int xshm_map_get_height(void);

/* Progress window. */
typedef enum {
    DH_GTK_PROGRESS_CHECK_TODO = 0,
    DH_GTK_PROGRESS_CHECK_CURRENT = 1,
    DH_GTK_PROGRESS_CHECK_COMPLETE = 2
} DhGtkProgressCheckState;

#define DH_GTK_TYPE_PROGRESS_CHECK (dh_gtk_progress_check_get_type())
#define DH_GTK_PROGRESS_CHECK(o) (G_TYPE_CHECK_INSTANCE_CAST((o), DH_GTK_TYPE_PROGRESS_CHECK, DhGtkProgressCheck))
#define DH_GTK_IS_PROGRESS_CHECK(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), DH_GTK_TYPE_PROGRESS_CHECK))
typedef struct _DhGtkProgressCheck {
    GtkMisc parent_instance;
    DhGtkProgressCheckState state;
} DhGtkProgressCheck;
typedef struct _DhGtkProgressCheckClass {
    GtkMiscClass parent_class;
} DhGtkProgressCheckClass;

typedef struct _DhGtkProgresStage {
    GtkWidget *check;
    GtkWidget *text;
} DhGtkProgresStage;

#define DH_GTK_TYPE_PROGRESS_WINDOW (dh_gtk_progress_window_get_type())
#define DH_GTK_PROGRESS_WINDOW(o) (G_TYPE_CHECK_INSTANCE_CAST((o), DH_GTK_TYPE_PROGRESS_WINDOW, DhGtkProgressWindow))
#define DH_GTK_IS_PROGRESS_WINDOW(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), DH_GTK_TYPE_PROGRESS_WINDOW))
typedef struct _DhGtkProgressWindow {
    GtkDialog parent_instance;
    GtkWidget *checklist;
    GtkWidget *bar;
    GtkWidget *status;
    int current_stage;
    int n_stages;
    GArray *stages; /* of DhGtkProgresStage */
    unsigned long last_updated;
} DhGtkProgressWindow;
typedef struct _DhGtkProgressWindowClass {
    GtkDialogClass parent_class;
} DhGtkProgressWindowClass;

GType dh_gtk_progress_check_get_type(void);
GtkWidget *dh_gtk_progress_check_new(void);
void dh_gtk_progress_check_set(DhGtkProgressCheck *check, DhGtkProgressCheckState state);
GType dh_gtk_progress_window_get_type(void);
GtkWidget *dh_gtk_progress_window_new(const char *title, GtkWindow *parent);
void dh_gtk_progress_window_add_stage(DhGtkProgressWindow *w, const char *text);
void dh_gtk_progress_window_set_stage(DhGtkProgressWindow *w, int stage, DhGtkProgressCheckState state);
void dh_gtk_progress_window_complete_stage(DhGtkProgressWindow *w);
void dh_gtk_progress_window_stage_pulse(DhGtkProgressWindow *w);
void dh_gtk_progress_window_stage_set_fraction(DhGtkProgressWindow *w, double fraction);

/* Tile sets. */
typedef struct TileTab {
    char *ident;
    char *file;
    char *mapfile;
    int tilemap_width, tilemap_height;
    int unit_width, unit_height;
    int ofsetx_3d, ofsety_3d;
    unsigned transparent : 1;
    unsigned spread : 1;
    void *data;
} TileTab;
#define MAX_TILETAB 20
extern TileTab tileTab[MAX_TILETAB + 1];
extern int no_tileTab;
extern TileTab *Tile;
extern int total_tiles_used, tiles_per_row, tiles_per_col;
extern int16_t *GTK_glyph2tile;
extern int stone_tile;
extern GdkPixbuf *tile_pixbuf;
extern GdkPixmap *tile_pixmap;
extern GdkImage *tile_image;
typedef struct tile_transp_t {
    unsigned char ox, oy, nx, ny;
    unsigned char *data;
} tile_transp_t;
extern tile_transp_t *tile_transp;
int tile_scan(void);
/* Sets the option "tileset" to a tile set name (locale encoding). */
void dh_tileset_option_set(const char *name);
void x_tile_init_add_stages(TileTab *t, DhGtkProgressWindow *w);
xshm_map_mode x_tile_init(TileTab *t, DhGtkProgressWindow *w);
void x_tile_destroy(void);
void x_tile_layout(int tiles, int *per_row, int *per_col);
/* The tile of a glyph; stone_tile for a glyph the table does not hold. */
int x_tile_glyph2tile(int glyph);
/* The record of one tile of image (per_row tiles a row); 0 when the tile
 * lies outside the image. */
int x_tile_calc_transp(GdkPixbuf *image, int unit_w, int unit_h, int per_row, int tile, tile_transp_t *out);
proxycb_get_glyph_mapping_res *dh_proxy_cache_get_glyph_mapping(DhGtkProgressWindow *w);
/* Caches a mapping from the server once it was used successfully. */
void dh_proxy_cache_keep_glyph_mapping(proxycb_get_glyph_mapping_res *gm);
void x_tile_draw_tile(int tile, int x, int y);
void x_tile_draw_rectangle(int x, int y, GdkColor *c);
void x_tile_tmp_clear(void);
void x_tile_tmp_draw_tile(int tile, int ofsx, int ofsy);
void x_tile_tmp_draw_rectangle(int ofsx, int ofsy, int c);
void x_tile_draw_tmp(int x, int y);
/* A redraw of every cell composes straight onto an image surface, in the
 * order the per-cell buffers would: every background, then every
 * foreground, rows from the top. */
bool x_tile_surface_composable(void);
void x_tile_surface_clear(void);
void x_tile_surface_draw_tile(int tile, int x, int y);
void x_tile_surface_draw_rectangle(int x, int y, int c);
int x_tile_render_to_drawable(GdkDrawable *drawable, GdkGC *gc, int tile, int src_x, int src_y,
                              int dest_x, int dest_y, int width, int height);
void dhgtk_image_draw_line(GdkImage *img, guint32 pixel, int x1, int y1, int x2, int y2);
void dhgtk_image_draw_rectangle(GdkImage *img, guint32 pixel, int filled, int x, int y, int w, int h);

/* Map window. */
#define DH_STONE_GLYPH 3592
#define DH_PET_FIRST 611
#define DH_PET_LAST 1221
extern int no_glyph, map_visual, map_clip_dist2;
extern int no_rows, no_cols, no_layers;
extern int c_width, c_height, c_3dwidth, c_3dheight, c_3dofset, c_map_width, c_map_height;
extern int cursx, cursy;
extern uint16_t *map_glyph2colsym;
extern GdkGC *map_gc, *map_color_gc[N_DH_COLORS];
GtkWidget *dh_map_new(void);
void dh_map_destroy(void);
void dh_map_clear(int rows, int cols, int layers);
int dh_conf_map_dimens(int rows, int cols, int layers, int keep);
void GTK_ext_print_glyph(int window, int x, int y, int glyph);
void GTK_ext_print_glyph_layered(int window, int nl, proxy_glyph_layer *layers);
void GTK_curs(int window, int x, int y);
void GTK_cliparound(int x, int y);
void dh_map_flush(void);
void dh_map_redraw(void);
void dh_map_check_visibility(void);
void dh_map_click(int waiting);
void dh_map_pos(int *x, int *y, int *mod);
int dh_set_map_visual(int visual);
int dh_get_map_visual(void);
int dh_check_map_visual(int visual);
int dh_set_map_font(const char *name);
char *dh_get_map_font(void); /* g_free */
void dh_map_color_changed(unsigned char value);
void dh_map_hilite_pet_changed(unsigned char value);
int dh_tile_3dheight(void);
GdkPixmap *GTK_glyph_to_gdkpixmap(int glyph);
/* The glyph that stands for a cell (DH_STONE_GLYPH when it is empty); -1
 * outside the map. */
int dh_map_cell_glyph(int x, int y);
/* A cell as stored (flags, then no_layers glyphs); null outside the map. */
const int *dh_map_cell(int x, int y);
/* A new glyph count: empty layers are kept empty. */
void dh_map_set_no_glyph(int n);
/* The nearest dh_color entry to a 24-bit colour (0xRRGGBB). */
int dh_map_nearest_color(uint32_t rgb);

/* Radar. */
GtkWidget *dh_radar_new(void);
void dh_radar_destroy(void);
void dh_radar_configure(void);
void dh_print_radar(int x, int y, const int *cell);
void dh_radar_redraw(void);
void dh_radar_update(void);
int dh_radar_get_use(void);
void dh_radar_set_use(int on);
int dh_radar_color(int glyph);
GdkPixmap *dh_radar_get_pixmap(void);
GdkPixmap *dh_radar_get_view(void);

/* Window geometry of the session windows "main", "radar", "inventory". */
#define DH_SESSION_RESIZABLE 1u
#define DH_SESSION_USER_POS 2u
#define DH_SESSION_USER_SIZE 4u
#define DH_SESSION_PLACED 8u
GtkWidget *dh_session_window_new(const char *name);
unsigned dh_session_window_flags(const char *name);
int dh_session_set_geometry(const char *name, int x, int y, int width, int height);
void dh_session_save(gtkdelverrc *rc);
/* Back to the start-up state (tests). */
void dh_session_reset(void);
/* ==== end of map ==== */

#endif
