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

extern int stone_tile;
typedef struct tile_transp_t {
    unsigned char ox, oy, nx, ny;
    unsigned char *data;
} tile_transp_t;
int tile_scan(void);
/* Sets the option "tileset" to a tile set name (locale encoding). */
void dh_tileset_option_set(const char *name);
/* The tile set the player last picked ("" for the character display), kept
 * in the profile; null while none was picked. The next game starts with it
 * where the server offers it. */
void dh_tileset_remember(const char *name);
const char *dh_tileset_remembered(void);
void x_tile_init_add_stages(TileTab *t, DhGtkProgressWindow *w);
xshm_map_mode x_tile_init(TileTab *t, DhGtkProgressWindow *w);
void x_tile_destroy(void);
void x_tile_layout(int tiles, int *per_row, int *per_col);
/* The tile of a glyph; stone_tile for a glyph the table does not hold. */
int x_tile_glyph2tile(int glyph);
/* Whether every pixel of the tile is opaque, where the set's drawing knows. */
bool x_tile_solid(int tile);
/* The glyph-to-tile table as loaded, or null, and its length: the glyph
 * count of the server's mapping, which the map takes on after a load. */
const int16_t *x_tile_glyph2tile_table(void);
int x_tile_glyph_count(void);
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
/* Around one composition: the surface's layout is read once at its begin,
 * and must not change before its end. Tiles and outlines are kept inside
 * *clip where the set's drawing can cut them; *clip becomes what they are
 * kept to (the whole surface where it cannot, and then false). Compositions
 * on several threads at once must each be kept to their own part. */
bool x_tile_surface_begin(GdkRectangle *clip);
void x_tile_surface_end(void);
/* What these compose is not marked for showing: the caller marks it. */
void x_tile_surface_clear(const GdkRectangle *r);
void x_tile_surface_draw_tile(int tile, int x, int y);
void x_tile_surface_draw_rectangle(int x, int y, int c);
int x_tile_render_to_drawable(GdkDrawable *drawable, GdkGC *gc, int tile, int src_x, int src_y, int dest_x,
                              int dest_y, int width, int height);
void dhgtk_image_draw_line(GdkImage *img, guint32 pixel, int x1, int y1, int x2, int y2);
void dhgtk_image_draw_rectangle(GdkImage *img, guint32 pixel, int filled, int x, int y, int w, int h);

#endif
