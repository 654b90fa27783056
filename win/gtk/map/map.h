/* The map window: cells, glyphs, the cursor, fonts and visuals. */
#ifndef MAP_MAP_H
#define MAP_MAP_H

#include <stdint.h>
#include "proxycom.h"
#include "winGTK.h"

#define DH_PET_FIRST 611
#define DH_PET_LAST 1221
extern int no_glyph, map_visual, map_clip_dist2;
extern int no_rows, no_cols, no_layers;
extern int c_3dwidth, c_3dheight;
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
/* While the player is asked for a position: clicked is called on a click on
 * the map (null: no longer asked). */
void dh_map_click(void (*clicked)(void));
extern int cursm;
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
/* The character cell's size in pixels, the row shift of the pseudo-3D view,
 * and the map cursor. */
int dh_map_cell_width(void);
int dh_map_cell_height(void);
int dh_map_3d_offset(void);
void dh_map_cursor(int *x, int *y);

/* What follows the map from outside (the radar): told of every cell as it is
 * painted, of a new size and of a change worth showing. */
typedef struct dh_map_watcher {
    void (*cell)(int x, int y, const int *cell);
    void (*configure)(void);
    void (*update)(void);
} dh_map_watcher;
void dh_map_set_watcher(const dh_map_watcher *watcher);

#endif
