/* Records that the modules of the GTK front end share as one: the window
 * table, the options record, colours, the main window, the tile table, the
 * surface mode and the menu record; and the window-procedure names. Each
 * module's own interface is in its header in win/gtk/. */
#ifndef WINGTK_H
#define WINGTK_H

#include <gtk/gtk.h>
#include "proxycom.h"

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
    md5_state_t md5_state; /* over every string written, no separators */
    GtkTextBuffer *buffer; /* the text until the window is shown */
} text_info_t;

typedef struct DHWindow {
    int type;
    unsigned flags;
    unsigned long hid; /* "destroy" handler of a blocking text window */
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
extern GtkWidget *main_window;
extern GtkItemFactory *main_item_factory;
extern GtkAccelGroup *accel_group;
extern int root_width, root_height;
extern int GTK_initialized;

/* The profile record (one per write of the profile). */
typedef struct gtkdelverrc gtkdelverrc;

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

/* Drawing modes of the off-screen map surface. */
typedef enum {
    XSHM_MAP_NONE = 0,
    XSHM_MAP_IMAGE = 1,
    XSHM_MAP_PIXMAP = 2,
    XSHM_MAP_PIXBUF = 3
} xshm_map_mode;

/* The tile sets the server offers, and the one in use (null: characters). */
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

#endif
