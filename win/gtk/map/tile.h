/* Tile sets: scanning the server's list, loading one (image, tile map,
 * glyph mapping) and drawing its tiles. */
#ifndef MAP_TILE_H
#define MAP_TILE_H

#include <stdint.h>
#include "progress.h"
#include "proxycb.h"
#include "surface.h"
#include "winGTK.h"

/* The glyph of solid stone, which an empty cell shows. */
#define DH_STONE_GLYPH 3592

/* The tile sets the server offers, and the one in use (null: characters). */
typedef struct TileTab {
    char *ident;                       // its name ("" for the character display)
    char *file;                        // the server's name of its image file
    char *mapfile;                     // the server's name of its tile map
    int tilemap_width, tilemap_height; // the image's size in pixels
    int unit_width, unit_height;       // one tile's size in pixels
    int ofsetx_3d, ofsety_3d;          // how far neighbours overlap in a pseudo-3D set, else 0
    unsigned transparent : 1;          // tiles have transparent parts
    unsigned spread : 1;               // tiles overlap in a pseudo-3D view
    void *data;                        // the options dialog's radio button for the set
} TileTab;
#define MAX_TILETAB 20
extern TileTab tileTab[MAX_TILETAB + 1];
extern int no_tileTab;
extern TileTab *Tile;

extern int stone_tile; // the tile of DH_STONE_GLYPH
/* Where a tile's opaque pixels are. */
typedef struct tile_transp_t {
    unsigned char ox, oy, nx, ny; // their bounding box in the tile: left, top, width, height
    unsigned char *data;          // per row of the box, run lengths: clear, opaque, clear, ...
} tile_transp_t;
// Fills tileTab with the server's usable tile sets; the entry the option "tileset" names (0: text).
int tile_scan(void);
/* Sets the option "tileset" to a tile set name (locale encoding). */
void dh_tileset_option_set(const char *name);
/* The tile set the player last picked ("" for the character display), kept
 * in the profile; null while none was picked. The next game starts with it
 * where the server offers it. */
void dh_tileset_remember(const char *name);
// The tile set the player last picked, or null while none was picked.
const char *dh_tileset_remembered(void);
// Adds the stages that loading a tile set will go through to the progress window.
void x_tile_init_add_stages(TileTab *tileset, DhGtkProgressWindow *w);
// Loads a tile set: its glyph-to-tile table and image; the surface mode, or NONE on failure.
xshm_map_mode x_tile_init(TileTab *tileset, DhGtkProgressWindow *w);
// Releases the loaded tile set.
void x_tile_destroy(void);
// The layout of an image of tiles: the smallest square side, and the rows that fill.
void x_tile_layout(int tiles, int *per_row, int *per_col);
/* The tile of a glyph; stone_tile for a glyph the table does not hold. */
int x_tile_glyph2tile(int glyph);
/* Whether every pixel of the tile is opaque, where the set's drawing knows. */
bool x_tile_solid(int tile);
/* The glyph-to-tile table as loaded, or null, and its length: the glyph
 * count of the server's mapping, which the map takes on after a load. */
const int16_t *x_tile_glyph2tile_table(void);
// The length of the glyph-to-tile table (0 when none is loaded).
int x_tile_glyph_count(void);
/* The record of one tile of image (per_row tiles a row); 0 when the tile
 * lies outside the image. */
int x_tile_calc_transp(GdkPixbuf *image, int unit_w, int unit_h, int per_row, int tile, tile_transp_t *out);
// The glyph mapping, from the cache or else from the server (checked); null when there is none.
proxycb_get_glyph_mapping_res *dh_proxy_cache_get_glyph_mapping(DhGtkProgressWindow *w);
/* Caches a mapping from the server once it was used successfully. */
void dh_proxy_cache_keep_glyph_mapping(proxycb_get_glyph_mapping_res *mapping);
// Copies a tile whole to surface position (x, y).
void x_tile_draw_tile(int tile, int x, int y);
// Outlines a tile-sized rectangle at surface position (x, y) in a colour.
void x_tile_draw_rectangle(int x, int y, GdkColor *color);
// Clears the one-tile composition buffer.
void x_tile_tmp_clear(void);
// Draws a tile into the composition buffer at an offset, clipped (transparent pixels skipped).
void x_tile_tmp_draw_tile(int tile, int offset_x, int offset_y);
// Outlines a tile-sized rectangle in the composition buffer, at an offset, in dh_color[color].
void x_tile_tmp_draw_rectangle(int offset_x, int offset_y, int color);
// Copies the composition buffer to surface position (x, y).
void x_tile_draw_tmp(int x, int y);
/* A redraw of every cell composes straight onto an image surface, in the
 * order the per-cell buffers would: every background, then every
 * foreground, rows from the top. */
bool x_tile_surface_composable(void);
/* Around one composition: the surface's layout is read once at its begin,
 * and must not change before its end. Tiles and outlines are kept inside
 * *clip where the set's drawing can cut them; *clip becomes what they are
 * kept to (the whole surface where it cannot, and then false). Compositions
 * on several threads at once must each be kept to their own part. */
bool x_tile_surface_begin(GdkRectangle *clip);
// Ends a composition begun with x_tile_surface_begin.
void x_tile_surface_end(void);
/* What these compose is not marked for showing: the caller marks it. */
// Clears part r of the surface to black.
void x_tile_surface_clear(const GdkRectangle *r);
// Composes a tile onto the surface at (x, y), only its opaque pixels in a transparent set.
void x_tile_surface_draw_tile(int tile, int x, int y);
// Composes a tile-sized outline onto the surface at (x, y) in dh_color[color].
void x_tile_surface_draw_rectangle(int x, int y, int color);
// Draws a part of a tile into any drawable, cut at the tile's edges; 1.
int x_tile_render_to_drawable(GdkDrawable *drawable, GdkGC *gc, int tile, int src_x, int src_y, int dest_x,
                              int dest_y, int width, int height);
// Draws a horizontal or vertical line, both ends included, into an image.
void dhgtk_image_draw_line(GdkImage *img, guint32 pixel, int x1, int y1, int x2, int y2);
// Draws into an image a filled w x h rectangle, or the outline from (x, y) to (x + w, y + h).
void dhgtk_image_draw_rectangle(GdkImage *img, guint32 pixel, int filled, int x, int y, int w, int h);

#endif
