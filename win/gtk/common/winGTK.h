/* Records that every room of the GTK front end shares: the window types, the
 * options record, colours and the main window. A record of one room is in
 * that room's header (the window table in windows/window_table.h, the tile table in
 * map/tile.h, the surface mode in map/surface.h). */
#ifndef WINGTK_H
#define WINGTK_H

#include <gtk/gtk.h>

#include "proxycom.h"

/* Window types as the server sends them; 0 marks a free entry. */
#define DHW_FREE 0
#ifndef DHW_MESSAGE
#define DHW_MESSAGE 1
#define DHW_STATUS 2
#define DHW_MAP 3
#define DHW_MENU 4
#define DHW_TEXT 5
#endif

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

extern cached_options copts;
extern GdkColor dh_color[N_DH_COLORS];
extern GtkWidget *main_window;
extern GtkItemFactory *main_item_factory;
extern GtkAccelGroup *accel_group;
extern int root_width, root_height;
extern int GTK_initialized;

/* The profile record (one per write of the profile). */
typedef struct gtkdelverrc gtkdelverrc;

#endif
