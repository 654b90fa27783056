/* The map window: cells, glyphs, the cursor, fonts and visuals. */
#ifndef MAP_MAP_H
#define MAP_MAP_H

#include <stdint.h>
#include "proxycom.h"
#include "winGTK.h"

#define DH_PET_FIRST 611
#define DH_PET_LAST 1221
// The glyph count (an empty layer holds no_glyph), the visual (-1 none, 0 text, n tileTab[n]), and the
// squared distance in cells the cursor may move from the cell last centred before the map scrolls.
extern int no_glyph, map_visual, map_clip_dist2;
// The map's size in cells and glyph layers (-1 while it has none).
extern int no_rows, no_cols, no_layers;
// The pitch of the cell grid in pixels (of a 3D tile set: its tiles less their overlap).
extern int c_3dwidth, c_3dheight;
// The map's drawing context, and one per dh_color entry.
extern GdkGC *map_gc, *map_color_gc[N_DH_COLORS];
// The map widget, in the visual the server's tile sets and the profile pick.
GtkWidget *dh_map_new(void);
// Releases the map, its visual, fonts and colours.
void dh_map_destroy(void);
// Empties every cell for a new size, first taking on the tile set the option "tileset" names.
void dh_map_clear(int rows, int cols, int layers);
// Resizes the cell grid (keep: old cells stay where they fit; layers < 0: none); 0 or -1.
int dh_conf_map_dimens(int rows, int cols, int layers, int keep);
// Puts a glyph in the bottom layer of a cell and empties its other layers.
void GTK_ext_print_glyph(int window, int x, int y, int glyph);
// Puts the glyphs of nl layer records into their cells (positions off the map ignored).
void GTK_ext_print_glyph_layered(int window, int nl, proxy_glyph_layer *layers);
// Moves the map cursor (other windows ignored).
void GTK_curs(int window, int x, int y);
// Scrolls the map to keep a cell in view, once it moved past map_clip_dist2.
void GTK_cliparound(int x, int y);
// Draws every cell changed since the last flush.
void dh_map_flush(void);
// Marks every cell for drawing at the next flush.
void dh_map_redraw(void);
// Scrolls the map to keep the cursor in view.
void dh_map_check_visibility(void);
/* While the player is asked for a position: clicked is called on a click on
 * the map (null: no longer asked). */
void dh_map_click(void (*clicked)(void));
// How the last position was picked: 0 by key, 1 a left click on the map, 2 another button.
extern int cursm;
// The cursor position and cursm.
void dh_map_pos(int *x, int *y, int *mod);
// Switches the visual, back to the previous one when the new one fails to load; 0 when it failed.
int dh_set_map_visual(int visual);
// The visual in use.
int dh_get_map_visual(void);
// 0 when visual names text or a tile set the server offers, else -1.
int dh_check_map_visual(int visual);
// Sets the text visual's font by its Pango name and redraws with it.
int dh_set_map_font(const char *name);
// The text visual's font name (the style's when none was set), or null.
char *dh_get_map_font(void); /* g_free */
// Follows the option "color": redraws the text visual.
void dh_map_color_changed(unsigned char value);
// Follows the option "hilite_pet": redraws the cells that show a pet.
void dh_map_hilite_pet_changed(unsigned char value);
// The height of a row of the cell grid in pixels (c_3dheight).
int dh_tile_3dheight(void);
// A glyph's tile as a new pixmap for menus; null in the text visual.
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
/* A cell's size in pixels (a whole tile's in a tile visual), the row shift
 * of the pseudo-3D view, and the map cursor. */
// A cell's width in pixels.
int dh_map_cell_width(void);
// A cell's height in pixels.
int dh_map_cell_height(void);
// The row shift of the pseudo-3D view in pixels.
int dh_map_3d_offset(void);
// The map cursor's cell.
void dh_map_cursor(int *x, int *y);

/* What follows the map from outside (the radar): told of every cell as it is
 * painted, of a new size and of a change worth showing. */
typedef struct dh_map_watcher {
    void (*cell)(int x, int y, const int *cell);
    void (*configure)(void);
    void (*update)(void);
} dh_map_watcher;
// Registers the one watcher (null: none).
void dh_map_set_watcher(const dh_map_watcher *watcher);

#endif
