// Tile sets: finding the server's usable sets, loading one (glyph-to-tile
// table cached on disk, image read through the file cache), preparing it for
// its drawing mode, and the primitives that draw tiles onto the map surface
// or compose overlapping tiles in a tile-sized buffer.
#include "cache.h"
#include "dhrec.h"
#include "optcache.h"
#include "panic.h"
#include "progress.h"
#include "surface.h"
#include "tile.h"
#include "tile_spans.h"
#include "winGTK.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>


TileTab tileTab[MAX_TILETAB + 1];
int no_tileTab;
TileTab *Tile;
namespace {

int total_tiles_used, tiles_per_row, tiles_per_col;
int16_t *GTK_glyph2tile;

} // namespace
int stone_tile;
namespace {

GdkPixbuf *tile_pixbuf;
GdkPixmap *tile_pixmap;
GdkImage *tile_image;
tile_transp_t *tile_transp;
TileSpans tile_spans; // the records' opaque runs, for copying 32-bit pixels

// A pixbuf's pixels and layout, read once for many tiles.
struct Pixels {
    guchar *mem = nullptr;
    int width = 0, height = 0, stride = 0, channels = 0;
};
Pixels pixels_of(GdkPixbuf *p)
{
    if (!p)
        return {};
    return {gdk_pixbuf_get_pixels(p), gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p),
            gdk_pixbuf_get_rowstride(p), gdk_pixbuf_get_n_channels(p)};
}
Pixels tile_px; // tile_pixbuf's
// A composition's state is its thread's: the bands of a full redraw are
// composed side by side, each on its own part of the surface.
thread_local Pixels surface_px; // the map's pixbuf surface, from x_tile_surface_begin to its end
thread_local bool surface_begun;
// While composing: the part of the surface kept to, and its pixels when
// they are 32-bit words the tiles' spans can be copied into (else null).
thread_local GdkRectangle surface_clip;
thread_local uint32_t *clip_words;
thread_local ptrdiff_t clip_stride; // in words

} // namespace

namespace {

int tile_bits_per_pixel;
int glyph2tile_len; // entries of GTK_glyph2tile
GdkImage *tmp_img;
GdkPixbuf *tmp_pixbuf;
GdkPixbuf *spare_pixbuf; // a composition buffer kept for the next cell
GdkGC *outline_gc;
// What the stage list learnt for the load that follows it: the set it was
// made for, where its cached glyph-to-tile table lives, and that table opened
// when there is one. The load checks that it is its own set's.
struct PendingLoad {
    const TileTab *set;
    char *table_path;
    DhExtIO *table_in;
};
PendingLoad pending;

void pending_forget(void)
{
    g_free(pending.table_path);
    if (pending.table_in)
        GTK_io_close(pending.table_in);
    pending = PendingLoad{};
}

const char STAGE_CACHED[] = "タイルセットマッピングを転送中";
const char STAGE_GLYPHS[] = "glyphを転送中";
const char STAGE_TILEMAP[] = "タイルセットを転送中";
const char STAGE_MATCH[] = "タイルをglyphに割り当て中";
const char STAGE_IMAGE[] = "タイルセット画像を転送中";
const char STAGE_CONVERT[] = "画像を変換中";

void complete(DhGtkProgressWindow *w)
{
    if (w)
        dh_gtk_progress_window_complete_stage(w);
}

void fraction(DhGtkProgressWindow *w, double f)
{
    if (w)
        dh_gtk_progress_window_stage_set_fraction(w, f);
}

void pulse(DhGtkProgressWindow *w)
{
    if (w)
        dh_gtk_progress_window_stage_pulse(w);
}

// A file's size through the cache layer, or -1 when it cannot seek.
long dlbh_size(int fh)
{
    if (dh_dlbh_fseek(fh, 0, SEEK_END) != 0)
        return -1;
    long size = dh_dlbh_ftell(fh);
    if (dh_dlbh_fseek(fh, 0, SEEK_SET) != 0)
        return -1;
    return size > 0 ? size : -1;
}

void unit_progress(DhGtkProgressWindow *w, double part, long pos, long size)
{
    if (size > 0)
        fraction(w, part * double(pos) / double(size));
    else
        pulse(w);
}

void free_tiletab(TileTab &t)
{
    g_free(t.ident);
    g_free(t.file);
    g_free(t.mapfile);
    t = TileTab{};
}

/* ---- the glyph-to-tile table ---- */

dhext_xdr_bool_t xdr_short_codec(DhExtXdr *x, void *p)
{
    return dhext_xdr_short(x, p);
}

bool read_cached_table(DhExtIO *in)
{
    DhExtXdr x;
    dhext_xdrio_create(&x, in, DHEXT_XDR_DECODE);
    int tiles = 0;
    void *table = nullptr;
    unsigned count = 0;
    bool ok = dhext_xdr_int(&x, &tiles) &&
              dhext_xdr_array(&x, &table, &count, 1u << 20, sizeof(int16_t), xdr_short_codec);
    GTK_io_close(in);
    if (ok && tiles > 0 && count > 0) {
        // A table naming tiles the set does not have is as bad as none.
        for (unsigned i = 0; ok && i < count; i++)
            ok = static_cast<int16_t *>(table)[i] >= 0 && static_cast<int16_t *>(table)[i] < tiles;
    } else {
        ok = false;
    }
    if (!ok) {
        x.x_op = DHEXT_XDR_FREE;
        dhext_xdr_array(&x, &table, &count, 1u << 20, sizeof(int16_t), xdr_short_codec);
        return false;
    }
    free(GTK_glyph2tile);
    GTK_glyph2tile = static_cast<int16_t *>(table);
    glyph2tile_len = int(count);
    total_tiles_used = tiles;
    x_tile_layout(total_tiles_used, &tiles_per_row, &tiles_per_col);
    return true;
}

void write_cached_table(const char *path)
{
    DhExtIO *out = GTK_io_open(path, DHEXT_IO_WRONLY);
    if (!out)
        return;
    DhExtXdr x;
    dhext_xdrio_create(&x, out, DHEXT_XDR_ENCODE);
    int tiles = total_tiles_used;
    void *table = GTK_glyph2tile;
    unsigned count = unsigned(glyph2tile_len);
    bool ok = dhext_xdr_int(&x, &tiles) &&
              dhext_xdr_array(&x, &table, &count, 1u << 20, sizeof(int16_t), xdr_short_codec) &&
              dhext_io_flush(out) >= 0;
    if (!ok)
        GTK_io_discard(out);
    else
        GTK_io_close(out);
}

struct MatchProgress {
    DhGtkProgressWindow *w;
    int count, length, step;
};

void match_progress(void *data)
{
    auto *p = static_cast<MatchProgress *>(data);
    if (++p->count % p->step == 0)
        fraction(p->w, double(p->count) / p->length);
}

/* Tiles a set may have, and glyph-by-entry comparisons its matching may
 * cost (a real game needs a few million; this is a second or two). */
constexpr unsigned max_tiles = 32768;
constexpr uint64_t max_matching_work = uint64_t(1) << 28;

proxy_tilemap *read_tilemap(TileTab *t, DhGtkProgressWindow *w)
{
    int fh = dh_dlbh_fopen("tilemap", t->mapfile, "rb");
    if (fh < 0) {
        pline("Cannot open tile map file %s!", t->mapfile);
        return nullptr;
    }
    long size = dlbh_size(fh);
    proxy_tilemap *tm = proxy_new_tilemap();
    char line[1024];
    long pos = 0;
    for (int n = 1; dh_dlbh_fgets(line, sizeof line, fh); n++) {
        pos += long(strlen(line));
        proxy_load_tilemap_line(tm, line);
        if (tm->no_tiles > max_tiles) {
            // No image holds more; the rest is not worth reading.
            pline("Tile map file %s has more than %u tiles!", t->mapfile, max_tiles);
            dh_dlbh_fclose(fh);
            proxy_free_tilemap(tm);
            return nullptr;
        }
        if (n % 50 == 0)
            unit_progress(w, 1.0, pos, size);
    }
    dh_dlbh_fclose(fh);
    complete(w);
    return tm;
}

bool generate_table(TileTab *t, DhGtkProgressWindow *w)
{
    proxycb_get_glyph_mapping_res *gm = dh_proxy_cache_get_glyph_mapping(w);
    if (!gm) {
        pline("Cannot get glyph mapping.");
        return false;
    }
    complete(w);
    proxy_tilemap *tm = read_tilemap(t, w);
    if (!tm) {
        proxy_cb_free_glyph_mapping(gm);
        return false;
    }
    // Without tile lines the image has no layout; such a set is refused,
    // and so is one whose matching would keep the window frozen.
    if (tm->no_tiles == 0 || gm->no_glyph <= 0) {
        pline("Cannot open tile map file %s!", t->mapfile);
        proxy_free_tilemap(tm);
        proxy_cb_free_glyph_mapping(gm);
        return false;
    }
    if (uint64_t(gm->no_glyph) * tm->no_entries > max_matching_work) {
        pline("Tile map file %s is too large for %d glyphs!", t->mapfile, gm->no_glyph);
        proxy_free_tilemap(tm);
        proxy_cb_free_glyph_mapping(gm);
        return false;
    }
    total_tiles_used = int(tm->no_tiles);
    x_tile_layout(total_tiles_used, &tiles_per_row, &tiles_per_col);
    MatchProgress mp{w, 0, proxy_glyph_map_get_length(gm), 1};
    mp.step = mp.length < 100 ? 1 : mp.length / 100;
    free(GTK_glyph2tile);
    GTK_glyph2tile = proxy_map_glyph2tile(gm, tm, match_progress, &mp);
    glyph2tile_len = gm->no_glyph;
    for (int i = 0; i < glyph2tile_len; i++)
        if (GTK_glyph2tile[i] < 0 || GTK_glyph2tile[i] >= total_tiles_used)
            GTK_glyph2tile[i] = 0;
    proxy_free_tilemap(tm);
    dh_proxy_cache_keep_glyph_mapping(gm);
    proxy_cb_free_glyph_mapping(gm);
    complete(w);
    return true;
}

bool get_glyph2tile(TileTab *t, DhGtkProgressWindow *w)
{
    // A record left by the stage list of another set says nothing of this one.
    if (pending.set != t)
        pending_forget();
    bool ok = false;
    if (DhExtIO *in = pending.table_in) {
        pending.table_in = nullptr;
        ok = read_cached_table(in);
        if (ok)
            complete(w);
    }
    if (!ok) {
        ok = generate_table(t, w);
        if (ok && pending.table_path)
            write_cached_table(pending.table_path);
    }
    pending_forget();
    return ok;
}

/* ---- the image ---- */

/* The largest image a tile set may have: a side the X server makes a pixmap
 * of, and pixels enough for every tile a set may hold at a generous size. */
constexpr int max_image_side = 32767;
constexpr long max_image_pixels = 1L << 24;

/* What the image's header declares, seen before any pixel is decoded: an
 * image beyond the limits is told to become nothing, so that no decoder
 * allocates for it, and the reading stops at the next block. */
struct DeclaredSize {
    int width = 0, height = 0;
    bool too_large = false;
};

void size_prepared(GdkPixbufLoader *loader, gint width, gint height, gpointer data)
{
    auto *d = static_cast<DeclaredSize *>(data);
    d->width = width;
    d->height = height;
    d->too_large =
        width > max_image_side || height > max_image_side || long(width) * height > max_image_pixels;
    if (d->too_large)
        gdk_pixbuf_loader_set_size(loader, 0, 0);
}

GdkPixbuf *load_image(TileTab *t, DhGtkProgressWindow *w)
{
    int fh = dh_dlbh_fopen("tileset", t->file, "rb");
    if (fh < 0) {
        pline("Cannot open tile file %s!", t->file);
        return nullptr;
    }
    long size = dlbh_size(fh);
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
    DeclaredSize declared;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(size_prepared), &declared);
    GError *err = nullptr;
    bool failed = false;
    long pos = 0;
    char block[1024];
    for (;;) {
        int n = dh_dlbh_fread(block, 1, sizeof block, fh);
        if (n < 0) {
            pline("Read error from tile file %s!", t->file);
            failed = true;
            break;
        }
        if (n == 0)
            break;
        bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar *>(block), gsize(n), &err);
        pos += n;
        if (declared.too_large) {
            pline("Error loading %s: image too large (%dx%d, refused after %ld bytes)", t->file,
                  declared.width, declared.height, pos);
            failed = true;
            break;
        }
        if (!written) {
            pline("Error loading %s: %s", t->file, err ? err->message : "");
            failed = true;
            break;
        }
        unit_progress(w, 0.9, pos, size);
    }
    GdkPixbuf *image = nullptr;
    if (err)
        g_clear_error(&err);
    // The loader is closed either way; after a failure its verdict adds nothing.
    if (!gdk_pixbuf_loader_close(loader, failed ? nullptr : &err) && !failed) {
        pline("Error loading %s: %s", t->file, err ? err->message : "");
        failed = true;
    }
    if (err)
        g_clear_error(&err);
    if (!failed) {
        if (size > 0)
            fraction(w, 1.0);
        else
            pulse(w);
        image = gdk_pixbuf_loader_get_pixbuf(loader);
        if (image)
            g_object_ref(image);
        else
            pline("No image found in tile file %s!", t->file);
    }
    g_object_unref(loader);
    dh_dlbh_fclose(fh);
    return image;
}

bool image_fits(TileTab *t, GdkPixbuf *image)
{
    int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    t->tilemap_width = w;
    t->tilemap_height = h;
    t->unit_width = w / tiles_per_row;
    t->unit_height = h / tiles_per_col;
    t->ofsetx_3d = t->spread ? t->unit_width / 3 : 0;
    t->ofsety_3d = t->spread ? t->unit_height / 2 : 0;
    const char *fault = nullptr;
    if (t->unit_width < 1 || t->unit_height < 1)
        fault = "image too small for its tiles";
    else if (gdk_pixbuf_get_bits_per_sample(image) != 8 || gdk_pixbuf_get_n_channels(image) < 3)
        fault = "unsupported pixel format";
    else if (w > 32767 || h > 32767)
        fault = "image too large"; // beyond what the X server makes a pixmap of
    else if ((t->transparent || t->spread) && !g_getenv("DELVERPIXBUF") && t->unit_width > 255)
        fault = "tiles too wide"; // the run lengths of transparent tiles are bytes
    if (fault) {
        pline("Error loading %s: %s", t->file, fault);
        return false;
    }
    return true;
}

/* ---- drawing modes ---- */

void tile_origin(int tile, int *x, int *y)
{
    *x = (tile % tiles_per_row) * Tile->unit_width;
    *y = (tile / tiles_per_row) * Tile->unit_height;
}

bool valid_tile(int tile)
{
    return Tile && tiles_per_row > 0 && tile >= 0 && tile < total_tiles_used;
}

uint32_t pixel_rgb(const guchar *p)
{
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

GdkPixbuf *with_key_alpha(GdkPixbuf *rgb)
{
    const guchar *p = gdk_pixbuf_get_pixels(rgb);
    return gdk_pixbuf_add_alpha(rgb, TRUE, p[0], p[1], p[2]);
}

GdkDrawable *depth_source(void)
{
    if (main_window && gtk_widget_get_window(main_window))
        return gtk_widget_get_window(main_window);
    return gdk_get_default_root_window();
}

GdkPixmap *render_pixmap(GdkPixbuf *image)
{
    int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    GdkPixmap *pm = gdk_pixmap_new(depth_source(), w, h, -1);
    if (!pm)
        panic("Not enough memory to load tiles!");
    GdkGC *gc = gdk_gc_new(pm);
    gdk_draw_rectangle(pm, gc, TRUE, 0, 0, w, h);
    gdk_draw_pixbuf(pm, gc, image, 0, 0, 0, 0, w, h, GDK_RGB_DITHER_NORMAL, 0, 0);
    g_object_unref(gc);
    return pm;
}

xshm_map_mode pixbuf_mode(GdkPixbuf *&image, DhGtkProgressWindow *w)
{
    GdkPixbuf *rgb = image;
    if (gdk_pixbuf_get_has_alpha(image)) {
        rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, gdk_pixbuf_get_width(image),
                             gdk_pixbuf_get_height(image));
        if (!rgb) {
            pline("Warning: Not enough memory: Tiles may be degraded");
            fraction(w, 0);
            return XSHM_MAP_IMAGE;
        }
        fraction(w, 0.25);
        // Drop the image's own alpha: the key colour decides what is clear.
        int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
        for (int y = 0; y < height; y++) {
            const guchar *s = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
            guchar *d = gdk_pixbuf_get_pixels(rgb) + y * gdk_pixbuf_get_rowstride(rgb);
            for (int x = 0; x < width; x++)
                memcpy(d + 3 * x, s + 4 * x, 3);
        }
        fraction(w, 0.5);
    }
    fraction(w, 0.75);
    GdkPixbuf *keyed = with_key_alpha(rgb);
    if (rgb != image)
        g_object_unref(rgb);
    if (!keyed) {
        pline("Warning: Not enough memory: Tiles may be degraded");
        fraction(w, 0);
        return XSHM_MAP_IMAGE;
    }
    g_object_unref(image);
    image = keyed;
    return XSHM_MAP_PIXBUF;
}

void calc_records(GdkPixbuf *image, DhGtkProgressWindow *w)
{
    tile_transp = static_cast<tile_transp_t *>(calloc(size_t(total_tiles_used), sizeof(tile_transp_t)));
    if (!tile_transp)
        panic("Not enough memory to load tiles!");
    if (Tile->unit_width > 255)
        panic("gtktile: Unit width too large (%d)", Tile->unit_width);
    int step = total_tiles_used / 100 > 1 ? total_tiles_used / 100 : 1;
    for (int t = 0; t < total_tiles_used; t++) {
        x_tile_calc_transp(image, Tile->unit_width, Tile->unit_height, tiles_per_row, t, &tile_transp[t]);
        if (t % step == 0)
            fraction(w, 0.8 * t / total_tiles_used + 0.1);
    }
    tile_spans.clear();
    for (int t = 0; t < total_tiles_used; t++) {
        const tile_transp_t &tr = tile_transp[t];
        tile_spans.add(tr.ox, tr.oy, tr.nx, tr.ny, tr.data);
    }
}

// The tile image as pixels of a 24-bit true-colour visual, made on the
// client: what drawing it over black on the server and reading it back
// gives, for pixels solid or clear. Null for other visuals and images.
GdkImage *client_tile_image(GdkPixbuf *image)
{
    GdkVisual *v = gdk_drawable_get_visual(depth_source());
    int n = gdk_pixbuf_get_n_channels(image);
    if (!v || v->type != GDK_VISUAL_TRUE_COLOR || v->depth != 24 || v->red_mask != 0xFF0000 ||
        v->green_mask != 0xFF00 || v->blue_mask != 0xFF || gdk_pixbuf_get_bits_per_sample(image) != 8 ||
        gdk_pixbuf_get_colorspace(image) != GDK_COLORSPACE_RGB || (n != 3 && n != 4))
        return nullptr;
    int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    int rs = gdk_pixbuf_get_rowstride(image);
    const guchar *pix = gdk_pixbuf_get_pixels(image);
    if (n == 4)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                guchar a = pix[size_t(y) * rs + size_t(x) * 4 + 3];
                if (a != 0 && a != 255)
                    return nullptr; // blending is the server's to do
            }
    GdkImage *img = gdk_image_new(GDK_IMAGE_NORMAL, v, width, height);
    if (!img)
        return nullptr;
    if (img->bpp != 4 || img->bits_per_pixel != 32 ||
        img->byte_order != (G_BYTE_ORDER == G_LITTLE_ENDIAN ? GDK_LSB_FIRST : GDK_MSB_FIRST)) {
        g_object_unref(img);
        return nullptr;
    }
    for (int y = 0; y < height; y++) {
        const guchar *s = pix + size_t(y) * rs;
        guint32 *d = reinterpret_cast<guint32 *>(static_cast<char *>(img->mem) + size_t(y) * img->bpl);
        for (int x = 0; x < width; x++, s += n)
            d[x] = n == 4 && !s[3] ? 0 : guint32(s[0]) << 16 | guint32(s[1]) << 8 | s[2];
    }
    return img;
}

void image_mode(GdkPixbuf *image, DhGtkProgressWindow *w)
{
    fraction(w, 0.1);
    calc_records(image, w);
    fraction(w, 0.9);
    tile_image = client_tile_image(image);
    if (!tile_image) {
        GdkPixmap *pm = render_pixmap(image);
        tile_image = gdk_drawable_get_image(pm, 0, 0, Tile->tilemap_width, Tile->tilemap_height);
        g_object_unref(pm);
    }
    fraction(w, 0.975);
    tmp_img = gdk_image_new(GDK_IMAGE_NORMAL, gdk_visual_get_system(), Tile->unit_width, Tile->unit_height);
    if (!tile_image || !tmp_img)
        panic("Not enough memory to load tiles!");
    tile_bits_per_pixel = tile_image->bits_per_pixel;
}

xshm_map_mode x_tile_set_map_mode(GdkPixbuf *image, DhGtkProgressWindow *w)
{
    xshm_map_mode mode = XSHM_MAP_PIXMAP;
    if (Tile->transparent || Tile->spread)
        mode = g_getenv("DELVERPIXBUF") ? XSHM_MAP_PIXBUF : XSHM_MAP_IMAGE;
    if (mode == XSHM_MAP_PIXBUF)
        mode = pixbuf_mode(image, w);
    if (mode == XSHM_MAP_PIXBUF) {
        tile_pixbuf = image;
        tile_px = pixels_of(tile_pixbuf);
        if (Tile->unit_width <= 255)
            calc_records(image, w);
    } else {
        fraction(w, mode == XSHM_MAP_IMAGE ? 0.025 : 0.3);
        if (mode == XSHM_MAP_IMAGE)
            image_mode(image, w);
        else
            tile_pixmap = render_pixmap(image);
        g_object_unref(image);
    }
    fraction(w, 1.0);
    return mode;
}

/* ---- composing ---- */

// Copies the opaque runs of a tile's record from src (rows of sbpl bytes)
// to the buffer dst (rows of dbpl bytes), pixels of bpp bytes, clipped to
// the buffer; put copies one pixel where pixels are not whole bytes.
template <typename Put> void copy_runs(int tile, int offset_x, int offset_y, const char *src, int sbpl,
                                       char *dst, int dbpl, int bpp, Put put, int uw, int uh)
{
    int tx, ty;
    tile_origin(tile, &tx, &ty);
    const tile_transp_t &tr = tile_transp[tile];
    const unsigned char *run = tr.data;
    for (int row = 0; row < tr.ny; row++) {
        int v = tr.oy + row, dy = offset_y + v;
        bool visible = dy >= 0 && dy < uh;
        int u = tr.ox, end = tr.ox + tr.nx;
        bool opaque = false;
        while (u < end) {
            int len = *run++;
            if (opaque && len && visible) {
                int a = u, b = u + len; // tile columns [a, b)
                if (offset_x + a < 0)
                    a = -offset_x;
                if (offset_x + b > uw)
                    b = uw - offset_x;
                if (b > a && src)
                    memcpy(dst + size_t(dy) * dbpl + size_t(offset_x + a) * bpp,
                           src + size_t(ty + v) * sbpl + size_t(tx + a) * bpp, size_t(b - a) * bpp);
                else
                    for (int c = a; c < b; c++)
                        put(offset_x + c, dy, tx + c, ty + v);
            }
            u += len;
            opaque = !opaque;
        }
    }
}

// The opaque runs of a tile into dst (the buffer or the surface image) at
// (offset_x, offset_y), clipped to dst.
// Whether two buffers of these bytes per pixel and rows can be copied by
// the spans: whole 32-bit pixels, rows a whole number of them apart.
bool by_spans(int bpp, int sbpl, int dbpl)
{
    return bpp == 4 && sbpl % 4 == 0 && dbpl % 4 == 0 && tile_spans.tiles() == total_tiles_used;
}

// The tile's opaque pixels from src (the tile image, rows sbpl bytes) into
// dst (rows dbpl bytes, w x h pixels) at (x, y), clipped to dst.
void copy_spans(int tile, const void *src, int sbpl, void *dst, int dbpl, int w, int h, int x, int y)
{
    int tx, ty;
    tile_origin(tile, &tx, &ty);
    tile_spans.copy(tile, static_cast<const uint32_t *>(src) + size_t(ty) * (sbpl / 4) + tx, sbpl / 4,
                    static_cast<uint32_t *>(dst), dbpl / 4, w, h, x, y);
}

void image_copy_opaque(GdkImage *dst, int tile, int offset_x, int offset_y)
{
    bool bytes = tile_bits_per_pixel % 8 == 0 && tile_image->bpp == dst->bpp &&
                 tile_image->byte_order == dst->byte_order;
    if (bytes && by_spans(dst->bpp, tile_image->bpl, dst->bpl)) {
        copy_spans(tile, tile_image->mem, tile_image->bpl, dst->mem, dst->bpl, dst->width, dst->height,
                   offset_x, offset_y);
        return;
    }
    copy_runs(
        tile, offset_x, offset_y, bytes ? static_cast<const char *>(tile_image->mem) : nullptr,
        tile_image->bpl, static_cast<char *>(dst->mem), dst->bpl, dst->bpp,
        [dst](int dx, int dy, int sx, int sy) {
            gdk_image_put_pixel(dst, dx, dy, gdk_image_get_pixel(tile_image, sx, sy));
        },
        dst->width, dst->height);
}

// The whole tile into dst at (offset_x, offset_y), clipped to dst.
void image_copy_whole(GdkImage *dst, int tile, int offset_x, int offset_y)
{
    int uw = Tile->unit_width, uh = Tile->unit_height;
    int u0 = offset_x < 0 ? -offset_x : 0, v0 = offset_y < 0 ? -offset_y : 0;
    int u1 = offset_x + uw > dst->width ? dst->width - offset_x : uw,
        v1 = offset_y + uh > dst->height ? dst->height - offset_y : uh;
    if (u1 <= u0 || v1 <= v0)
        return;
    int tx, ty;
    tile_origin(tile, &tx, &ty);
    bool bytes = tile_image->bpp == dst->bpp && tile_image->byte_order == dst->byte_order;
    for (int v = v0; v < v1; v++) {
        if (bytes) {
            memcpy(static_cast<char *>(dst->mem) + size_t(offset_y + v) * dst->bpl +
                       size_t(offset_x + u0) * dst->bpp,
                   static_cast<const char *>(tile_image->mem) + size_t(ty + v) * tile_image->bpl +
                       size_t(tx + u0) * tile_image->bpp,
                   size_t(u1 - u0) * dst->bpp);
        } else {
            for (int u = u0; u < u1; u++)
                gdk_image_put_pixel(dst, offset_x + u, offset_y + v,
                                    gdk_image_get_pixel(tile_image, tx + u, ty + v));
        }
    }
}

// The tile over the buffer by its alpha, one to one: what the toolkit's
// compositing does at scale 1 with nearest sampling, without its set-up
// cost for every small rectangle. Key-coloured tiles are all 0 or 255.
void blend_over(const Pixels &src, int sx, int sy, const Pixels &dst, int dx, int dy, int w, int h)
{
    int sn = src.channels, dn = dst.channels;
    for (int y = 0; y < h; y++) {
        const guchar *s = src.mem + size_t(sy + y) * src.stride + size_t(sx) * sn;
        guchar *d = dst.mem + size_t(dy + y) * dst.stride + size_t(dx) * dn;
        for (int x = 0; x < w; x++, s += sn, d += dn) {
            unsigned a = sn == 4 ? s[3] : 255;
            if (a == 255) {
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            } else if (a) {
                for (int c = 0; c < 3; c++)
                    d[c] = guchar((s[c] * a + d[c] * (255 - a) + 127) / 255);
            }
            if (dn == 4 && a)
                d[3] = guchar(a + d[3] * (255 - a) / 255);
        }
    }
}

// A tile over RGBA pixels dst at (offset_x, offset_y), clipped to dst: its solid
// runs (the alpha came from the key colour, so every pixel is clear or
// solid), or blended by its alpha when the runs are missing.
void pixbuf_draw_tile(const Pixels &dst, int tile, int offset_x, int offset_y)
{
    int dw = dst.width, dh = dst.height;
    if (tile_transp && tile_px.channels == 4 && dst.channels == 4) {
        if (by_spans(4, tile_px.stride, dst.stride)) {
            copy_spans(tile, tile_px.mem, tile_px.stride, dst.mem, dst.stride, dw, dh, offset_x, offset_y);
            return;
        }
        copy_runs(
            tile, offset_x, offset_y, reinterpret_cast<const char *>(tile_px.mem), tile_px.stride,
            reinterpret_cast<char *>(dst.mem), dst.stride, 4, [](int, int, int, int) {}, dw, dh);
        return;
    }
    int uw = Tile->unit_width, uh = Tile->unit_height;
    int u0 = offset_x < 0 ? -offset_x : 0, v0 = offset_y < 0 ? -offset_y : 0;
    int u1 = offset_x + uw > dw ? dw - offset_x : uw, v1 = offset_y + uh > dh ? dh - offset_y : uh;
    if (u1 <= u0 || v1 <= v0)
        return;
    int tx, ty;
    tile_origin(tile, &tx, &ty);
    blend_over(tile_px, tx + u0, ty + v0, dst, offset_x + u0, offset_y + v0, u1 - u0, v1 - v0);
}

void tmp_pixbuf_tile(int tile, int offset_x, int offset_y)
{
    if (!tmp_pixbuf) {
        // A fresh buffer, the last one reused when it fits. It starts solid
        // black, as the image mode's buffer does: the first tile's clear
        // pixels never show its key colour.
        if (spare_pixbuf && gdk_pixbuf_get_width(spare_pixbuf) == Tile->unit_width &&
            gdk_pixbuf_get_height(spare_pixbuf) == Tile->unit_height) {
            tmp_pixbuf = spare_pixbuf;
        } else {
            if (spare_pixbuf)
                g_object_unref(spare_pixbuf);
            tmp_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, Tile->unit_width, Tile->unit_height);
        }
        spare_pixbuf = nullptr;
        g_return_if_fail(gdk_pixbuf_get_bits_per_sample(tmp_pixbuf) == 8 &&
                         gdk_pixbuf_get_colorspace(tmp_pixbuf) == GDK_COLORSPACE_RGB);
        gdk_pixbuf_fill(tmp_pixbuf, 0x000000FF);
    }
    pixbuf_draw_tile(pixels_of(tmp_pixbuf), tile, offset_x, offset_y);
}

void tmp_put(int x, int y, guint32 pixel, const GdkColor &c)
{
    if (x < 0 || y < 0 || x >= Tile->unit_width || y >= Tile->unit_height)
        return;
    if (tmp_img) {
        gdk_image_put_pixel(tmp_img, x, y, pixel);
    } else {
        guchar *p = gdk_pixbuf_get_pixels(tmp_pixbuf) + y * gdk_pixbuf_get_rowstride(tmp_pixbuf) +
                    x * gdk_pixbuf_get_n_channels(tmp_pixbuf);
        p[0] = guchar(c.red / 257);
        p[1] = guchar(c.green / 257);
        p[2] = guchar(c.blue / 257);
        if (gdk_pixbuf_get_n_channels(tmp_pixbuf) == 4)
            p[3] = 255;
    }
}

void put_image_pixel(GdkImage *img, int x, int y, guint32 pixel)
{
    if (x < 0 || y < 0 || x >= img->width || y >= img->height)
        return;
    char *row = static_cast<char *>(img->mem) + size_t(y) * img->bpl;
    switch (img->bits_per_pixel % 8 == 0 ? img->bpp : 0) {
    case 4:
        if (img->byte_order == (G_BYTE_ORDER == G_LITTLE_ENDIAN ? GDK_LSB_FIRST : GDK_MSB_FIRST)) {
            reinterpret_cast<guint32 *>(row)[x] = pixel;
            return;
        }
        break;
    case 2:
        if (img->byte_order == (G_BYTE_ORDER == G_LITTLE_ENDIAN ? GDK_LSB_FIRST : GDK_MSB_FIRST)) {
            reinterpret_cast<guint16 *>(row)[x] = guint16(pixel);
            return;
        }
        break;
    case 1:
        reinterpret_cast<guint8 *>(row)[x] = guint8(pixel);
        return;
    default:
        break;
    }
    gdk_image_put_pixel(img, x, y, pixel);
}

} // namespace

/* ---- layout and transparency ---- */

void x_tile_layout(int tiles, int *per_row, int *per_col)
{
    int r = 1;
    while (r * r < tiles)
        r++;
    *per_row = r;
    *per_col = (r + tiles - 1) / r;
}

int x_tile_calc_transp(GdkPixbuf *image, int uw, int uh, int per_row, int tile, tile_transp_t *out)
{
    *out = tile_transp_t{};
    if (per_row < 1 || tile < 0)
        return 0;
    int n = gdk_pixbuf_get_n_channels(image), rs = gdk_pixbuf_get_rowstride(image);
    const guchar *pix = gdk_pixbuf_get_pixels(image);
    uint32_t key = pixel_rgb(pix);
    int tx = (tile % per_row) * uw, ty = (tile / per_row) * uh;
    if (tx + uw > gdk_pixbuf_get_width(image) || ty + uh > gdk_pixbuf_get_height(image) || uw > 255)
        return 0;
    auto opaque = [&](int u, int v) {
        return pixel_rgb(pix + size_t(ty + v) * rs + size_t(tx + u) * n) != key;
    };
    int top = -1, bottom = -1, left = uw, right = -1;
    for (int v = 0; v < uh; v++)
        for (int u = 0; u < uw; u++)
            if (opaque(u, v)) {
                if (top < 0)
                    top = v;
                bottom = v;
                left = u < left ? u : left;
                right = u > right ? u : right;
            }
    if (top < 0)
        return 1;
    out->ox = guchar(left);
    out->oy = guchar(top);
    out->nx = guchar(right - left + 1);
    out->ny = guchar(bottom - top + 1);
    std::vector<unsigned char> runs;
    for (int v = top; v <= bottom; v++) {
        bool want_opaque = false;
        int len = 0;
        for (int u = left; u <= right; u++) {
            if (opaque(u, v) != want_opaque) {
                runs.push_back(guchar(len));
                want_opaque = !want_opaque;
                len = 0;
            }
            len++;
        }
        runs.push_back(guchar(len));
    }
    out->data = static_cast<unsigned char *>(alloc(unsigned(runs.size())));
    memcpy(out->data, runs.data(), runs.size());
    return 1;
}

/* ---- finding the tile sets ---- */

void dh_tileset_option_set(const char *name)
{
    // Tile set names are the server's text, in the locale encoding; the
    // option cache takes text as the toolkit has it.
    gchar *utf8 = g_locale_to_utf8(name, -1, nullptr, nullptr, nullptr);
    dh_option_cache_set("tileset", utf8 ? utf8 : "");
    g_free(utf8);
}

namespace {

std::string picked_tileset;
bool tileset_picked;

bool offered(const char *name)
{
    for (int k = 1; k <= no_tileTab; k++)
        if (!strcmp(tileTab[k].ident, name))
            return true;
    return !*name;
}

/* The player's last pick wins over what the server has, and the server is
 * told at once, so that both agree (and a recording holds the pick). A
 * replay shows what was recorded and asks nothing that was not. */
void apply_remembered(char **option)
{
    const char *name = dh_tileset_remembered();
    if (!name || proxy_replay_protocol() || !offered(name) || !strcmp(name, *option))
        return;
    dh_tileset_option_set(name);
    dh_option_cache_sync();
    g_free(*option);
    *option = g_strdup(name);
}

} // namespace

void dh_tileset_remember(const char *name)
{
    picked_tileset = name ? name : "";
    tileset_picked = true;
}

const char *dh_tileset_remembered(void)
{
    return tileset_picked ? picked_tileset.c_str() : nullptr;
}

int tile_scan(void)
{
    const char *opt = dh_option_cache_get("tileset");
    char *option = g_strdup(opt ? opt : "");
    proxycb_get_tilesets_res *list = proxy_cb_get_tilesets();
    for (TileTab &t : tileTab)
        free_tiletab(t);
    tileTab[0].ident = g_strdup("");
    tileTab[0].file = g_strdup("");
    no_tileTab = 0;
    for (unsigned i = 0; list && i < list->n_tilesets && no_tileTab < MAX_TILETAB; i++) {
        const proxycb_get_tilesets_res_tileset &s = list->tilesets[i];
        if (s.flags & ~3 || !s.name || !s.file)
            continue;
        if (!s.mapfile || !*s.mapfile) {
            fprintf(stderr, "No map file specified for tileset %s\n", s.name);
            continue;
        }
        int fh = proxy_cb_dlbh_fopen(s.mapfile, "r");
        if (fh < 0) {
            fprintf(stderr, "%s: %s\n", s.mapfile, g_strerror(ENOENT));
            continue;
        }
        proxy_cb_dlbh_fclose(fh);
        fh = dh_dlbh_fopen("tileset", s.file, "r");
        if (fh < 0) {
            fprintf(stderr, "%s: %s\n", s.file, g_strerror(ENOENT));
            continue;
        }
        dh_dlbh_fclose(fh);
        TileTab &t = tileTab[++no_tileTab];
        t.ident = g_strdup(s.name);
        t.file = g_strdup(s.file);
        t.mapfile = g_strdup(s.mapfile);
        t.transparent = s.flags & 1;
        t.spread = (s.flags >> 1) & 1;
    }
    apply_remembered(&option);
    int result = 0;
    if (*option) {
        for (int k = 1; k <= no_tileTab && !result; k++)
            if (!strcmp(tileTab[k].ident, option))
                result = k;
        if (!result) {
            pline("Warning: Tile set \"%s\" not supported.", option);
            if (no_tileTab > 0) {
                dh_tileset_option_set(tileTab[1].ident);
                result = 1;
            } else {
                dh_tileset_option_set("");
            }
        }
    }
    proxy_cb_free_tilesets(list);
    g_free(option);
    return result;
}

/* ---- loading ---- */

void x_tile_init_add_stages(TileTab *tileset, DhGtkProgressWindow *w)
{
    pending_forget();
    pending.set = tileset;
    if (char *digest = dh_proxy_cache_dlbh_fmd5sum(tileset->mapfile)) {
        // The digest comes from the server: it must stay one file name.
        char *safe = GTK_regularize(digest);
        char *name = g_strdup_printf("glyph2tile-%s.xdr", safe);
        pending.table_path = dh_proxy_game_cache_file(name);
        // A recording needs what the table is made from (the glyph mapping
        // and the tile map), so it is made afresh while recording.
        pending.table_in = proxy_rec_active() ? nullptr : GTK_io_open(pending.table_path, DHEXT_IO_RDONLY);
        g_free(name);
        g_free(safe);
        g_free(digest);
    }
    if (pending.table_in) {
        dh_gtk_progress_window_add_stage(w, STAGE_CACHED);
    } else {
        dh_gtk_progress_window_add_stage(w, STAGE_GLYPHS);
        dh_gtk_progress_window_add_stage(w, STAGE_TILEMAP);
        dh_gtk_progress_window_add_stage(w, STAGE_MATCH);
    }
    dh_gtk_progress_window_add_stage(w, STAGE_IMAGE);
    dh_gtk_progress_window_add_stage(w, STAGE_CONVERT);
}

xshm_map_mode x_tile_init(TileTab *tileset, DhGtkProgressWindow *w)
{
    Tile = tileset;
    if (!get_glyph2tile(tileset, w))
        return XSHM_MAP_NONE;
    GdkPixbuf *image = load_image(tileset, w);
    if (!image)
        return XSHM_MAP_NONE;
    if (!image_fits(tileset, image)) {
        g_object_unref(image);
        return XSHM_MAP_NONE;
    }
    complete(w);
    stone_tile = glyph2tile_len > DH_STONE_GLYPH ? GTK_glyph2tile[DH_STONE_GLYPH] : 0;
    xshm_map_mode mode = x_tile_set_map_mode(image, w);
    complete(w);
    return mode;
}

void x_tile_destroy(void)
{
    auto unref = [](auto *&p) {
        if (p)
            g_object_unref(p);
        p = nullptr;
    };
    unref(tmp_img);
    unref(tile_pixmap);
    unref(tmp_pixbuf);
    unref(spare_pixbuf);
    unref(tile_pixbuf);
    tile_px = {};
    unref(tile_image);
    unref(outline_gc);
    if (tile_transp) {
        for (int t = 0; t < total_tiles_used; t++)
            free(tile_transp[t].data);
        free(tile_transp);
    }
    tile_transp = nullptr;
    tile_spans.clear();
    free(GTK_glyph2tile);
    GTK_glyph2tile = nullptr;
    glyph2tile_len = 0;
}

int x_tile_glyph2tile(int glyph)
{
    if (glyph < 0 || glyph >= glyph2tile_len)
        return stone_tile;
    return GTK_glyph2tile[glyph];
}

const int16_t *x_tile_glyph2tile_table(void)
{
    return GTK_glyph2tile;
}

int x_tile_glyph_count(void)
{
    return glyph2tile_len;
}

/* A mapping fetched from the server waits here until it was used; only
 * then does it go to the cache, so a mapping that fails (or a hostile
 * session claiming another game's name) never outlives its session. */
namespace {

proxycb_get_glyph_mapping_res *unsaved_mapping;

proxycb_get_glyph_mapping_res *cached_glyph_mapping(const char *path)
{
    DhExtIO *in = GTK_io_open(path, DHEXT_IO_RDONLY);
    if (!in)
        return nullptr;
    auto *gm = static_cast<proxycb_get_glyph_mapping_res *>(calloc(1, sizeof(proxycb_get_glyph_mapping_res)));
    DhExtXdr x;
    dhext_xdrio_create(&x, in, DHEXT_XDR_DECODE);
    bool ok = gm && proxycb_xdr_get_glyph_mapping_res(&x, gm) && !proxy_glyph_mapping_fault(gm);
    GTK_io_close(in);
    if (!ok) {
        // Whatever is wrong with it, the server still has the real one.
        proxy_cb_free_glyph_mapping(gm);
        g_remove(path);
        return nullptr;
    }
    return gm;
}

} // namespace

proxycb_get_glyph_mapping_res *dh_proxy_cache_get_glyph_mapping(DhGtkProgressWindow *w)
{
    pulse(w);
    char *path = dh_proxy_game_cache_file("glyph_mapping.xdr");
    proxycb_get_glyph_mapping_res *gm = cached_glyph_mapping(path);
    if (gm)
        proxy_rec_note_cached_result(EXT_CID_GET_GLYPH_MAPPING, path);
    g_free(path);
    if (gm)
        return gm;
    pulse(w);
    gm = proxy_cb_get_glyph_mapping();
    if (!gm)
        return nullptr;
    if (const char *fault = proxy_glyph_mapping_fault(gm)) {
        pline("Glyph mapping refused: %s.", fault);
        proxy_cb_free_glyph_mapping(gm);
        return nullptr;
    }
    pulse(w);
    unsaved_mapping = gm;
    return gm;
}

void dh_proxy_cache_keep_glyph_mapping(proxycb_get_glyph_mapping_res *mapping)
{
    if (!mapping || mapping != unsaved_mapping)
        return;
    unsaved_mapping = nullptr;
    char *path = dh_proxy_game_cache_file("glyph_mapping.xdr");
    if (DhExtIO *out = GTK_io_open(path, DHEXT_IO_WRONLY)) {
        DhExtXdr x;
        dhext_xdrio_create(&x, out, DHEXT_XDR_ENCODE);
        bool ok = proxycb_xdr_get_glyph_mapping_res(&x, mapping) && dhext_io_flush(out) >= 0;
        if (!ok)
            GTK_io_discard(out);
        else
            GTK_io_close(out);
    }
    g_free(path);
}

/* ---- drawing ---- */

void x_tile_draw_tile(int tile, int x, int y)
{
    g_return_if_fail(tile_image != NULL || tile_pixmap != NULL);
    if (!valid_tile(tile))
        return;
    int tx, ty;
    tile_origin(tile, &tx, &ty);
    if (tile_image)
        xshm_map_draw_image(tile_image, tx, ty, x, y, Tile->unit_width, Tile->unit_height);
    else
        xshm_map_draw_drawable(tile_pixmap, tx, ty, x, y, Tile->unit_width, Tile->unit_height);
}

void x_tile_draw_rectangle(int x, int y, GdkColor *color)
{
    g_return_if_fail(color != NULL);
    g_return_if_fail(Tile != NULL);
    g_return_if_fail(xshm_map_pixmap != NULL || xshm_map_image != NULL);
    int uw = Tile->unit_width, uh = Tile->unit_height;
    if (xshm_map_pixmap) {
        if (!outline_gc)
            outline_gc = gdk_gc_new(xshm_map_pixmap);
        gdk_gc_set_foreground(outline_gc, color);
        gdk_draw_rectangle(xshm_map_pixmap, outline_gc, FALSE, x, y, uw - 1, uh - 1);
    } else {
        dhgtk_image_draw_rectangle(xshm_map_image, color->pixel, 0, x, y, uw - 1, uh - 1);
    }
    GdkRectangle r = {x, y, uw, uh};
    xshm_map_draw(&r);
}

void x_tile_tmp_clear(void)
{
    g_return_if_fail(tile_image != NULL || tile_pixbuf != NULL);
    if (tmp_img)
        memset(tmp_img->mem, 0, size_t(tmp_img->bpl) * tmp_img->height);
    if (tmp_pixbuf) {
        if (spare_pixbuf)
            g_object_unref(spare_pixbuf);
        spare_pixbuf = tmp_pixbuf;
    }
    tmp_pixbuf = nullptr;
}

void x_tile_tmp_draw_tile(int tile, int offset_x, int offset_y)
{
    g_return_if_fail(tile_image != NULL || tile_pixbuf != NULL);
    g_return_if_fail(tile_pixbuf || tmp_img != NULL);
    if (!valid_tile(tile))
        return;
    if (tile_pixbuf)
        tmp_pixbuf_tile(tile, offset_x, offset_y);
    else if (!Tile->transparent || !tile_transp)
        image_copy_whole(tmp_img, tile, offset_x, offset_y);
    else
        image_copy_opaque(tmp_img, tile, offset_x, offset_y);
}

void x_tile_tmp_draw_rectangle(int offset_x, int offset_y, int color)
{
    g_return_if_fail(tmp_img != NULL || tmp_pixbuf != NULL);
    g_return_if_fail(color >= 0 && color < N_DH_COLORS);
    if (tmp_pixbuf)
        g_return_if_fail(gdk_pixbuf_get_bits_per_sample(tmp_pixbuf) == 8 &&
                         gdk_pixbuf_get_colorspace(tmp_pixbuf) == GDK_COLORSPACE_RGB);
    const GdkColor &col = dh_color[color];
    int right = offset_x + Tile->unit_width - 1, bottom = offset_y + Tile->unit_height - 1;
    for (int x = offset_x; x <= right; x++) {
        tmp_put(x, offset_y, col.pixel, col);
        tmp_put(x, bottom, col.pixel, col);
    }
    for (int y = offset_y; y <= bottom; y++) {
        tmp_put(offset_x, y, col.pixel, col);
        tmp_put(right, y, col.pixel, col);
    }
}

void x_tile_draw_tmp(int x, int y)
{
    g_return_if_fail(tmp_img != NULL || tmp_pixbuf != NULL);
    if (tmp_pixbuf)
        xshm_map_draw_pixbuf(tmp_pixbuf, 0, 0, x, y, Tile->unit_width, Tile->unit_height);
    else
        xshm_map_draw_image(tmp_img, 0, 0, x, y, Tile->unit_width, Tile->unit_height);
}

int x_tile_render_to_drawable(GdkDrawable *drawable, GdkGC *gc, int tile, int sx, int sy, int dx, int dy,
                              int w, int h)
{
    if (!valid_tile(tile))
        return 1;
    if (sx < 0) {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        h += sy;
        sy = 0;
    }
    if (sx + w > Tile->unit_width)
        w = Tile->unit_width - sx;
    if (sy + h > Tile->unit_height)
        h = Tile->unit_height - sy;
    if (w <= 0 || h <= 0)
        return 1;
    int tx, ty;
    tile_origin(tile, &tx, &ty);
    if (tile_image)
        gdk_draw_image(drawable, gc, tile_image, tx + sx, ty + sy, dx, dy, w, h);
    else if (tile_pixbuf)
        gdk_draw_pixbuf(drawable, gc, tile_pixbuf, tx + sx, ty + sy, dx, dy, w, h, GDK_RGB_DITHER_NORMAL, 0,
                        0);
    else if (tile_pixmap)
        gdk_draw_drawable(drawable, gc, tile_pixmap, tx + sx, ty + sy, dx, dy, w, h);
    return 1;
}

/* ---- composing straight onto an image surface ---- */

namespace {

// The surface's pixels: as taken at the start of a composition, else now.
Pixels surface_pixels(void)
{
    return surface_begun ? surface_px : pixels_of(xshm_map_pixbuf);
}

} // namespace

bool x_tile_surface_composable(void)
{
    if (!Tile)
        return false;
    if (tile_pixbuf)
        return xshm_map_pixbuf && gdk_pixbuf_get_n_channels(xshm_map_pixbuf) == 4;
    return xshm_map_image && tile_image;
}

bool x_tile_surface_begin(GdkRectangle *clip)
{
    surface_px = pixels_of(xshm_map_pixbuf);
    surface_begun = true;
    GdkRectangle all = {0, 0, xshm_map_get_width(), xshm_map_get_height()};
    clip_words = nullptr;
    // Spans clip to any part; the other ways of drawing to the surface's edges.
    char *mem = nullptr;
    int stride = 0;
    if (tile_pixbuf && surface_px.channels == 4 && tile_px.channels == 4 &&
        by_spans(4, tile_px.stride, surface_px.stride)) {
        mem = reinterpret_cast<char *>(surface_px.mem), stride = surface_px.stride;
    } else if (!tile_pixbuf && xshm_map_image && tile_image && tile_bits_per_pixel == 32 &&
               xshm_map_image->bits_per_pixel == 32 && tile_image->byte_order == xshm_map_image->byte_order &&
               by_spans(xshm_map_image->bpp, tile_image->bpl, xshm_map_image->bpl)) {
        mem = static_cast<char *>(xshm_map_image->mem), stride = xshm_map_image->bpl;
    }
    if (!mem || !Tile->transparent || !tile_transp || !gdk_rectangle_intersect(clip, &all, &surface_clip))
        surface_clip = all;
    else
        clip_words = reinterpret_cast<uint32_t *>(mem + size_t(surface_clip.y) * stride) + surface_clip.x;
    clip_stride = stride / 4;
    *clip = surface_clip;
    return clip_words != nullptr;
}

void x_tile_surface_end(void)
{
    surface_px = {};
    surface_begun = false;
    clip_words = nullptr;
}

// Clears the part r of the surface, clipped to it, to solid black; as the
// tiles composed, it is not marked for showing.
void x_tile_surface_clear(const GdkRectangle *r)
{
    g_return_if_fail(x_tile_surface_composable());
    GdkRectangle all = {0, 0, xshm_map_get_width(), xshm_map_get_height()}, in;
    if (!gdk_rectangle_intersect(r, &all, &in))
        return;
    if (tile_pixbuf) {
        Pixels sp = surface_pixels();
        guchar *row = sp.mem + size_t(in.y) * sp.stride + size_t(in.x) * 4;
        const guchar black[4] = {0, 0, 0, 255};
        uint32_t word;
        memcpy(&word, black, 4);
        bool words = sp.stride % 4 == 0 && reinterpret_cast<uintptr_t>(sp.mem) % 4 == 0;
        for (int y = 0; y < in.height; y++, row += sp.stride) {
            if (words)
                fill_pixels(reinterpret_cast<uint32_t *>(row), word, size_t(in.width));
            else
                for (int x = 0; x < in.width; x++)
                    memcpy(row + 4 * x, black, 4);
        }
    } else {
        char *mem = static_cast<char *>(xshm_map_image->mem);
        int bpp = xshm_map_image->bpp, bpl = xshm_map_image->bpl;
        bool bytes = xshm_map_image->bits_per_pixel % 8 == 0; // else whole rows
        bool words = bytes && bpp == 4 && bpl % 4 == 0 && reinterpret_cast<uintptr_t>(mem) % 4 == 0;
        for (int y = in.y; y < in.y + in.height; y++) {
            char *row = mem + size_t(y) * bpl;
            if (words)
                fill_pixels(reinterpret_cast<uint32_t *>(row) + in.x, 0, size_t(in.width));
            else
                memset(row + (bytes ? size_t(in.x) * bpp : 0), 0,
                       bytes ? size_t(in.width) * bpp : size_t(bpl));
        }
    }
}

bool x_tile_solid(int tile)
{
    return valid_tile(tile) && tile_spans.tiles() == total_tiles_used &&
           tile_spans.opaque_pixels(tile) == Tile->unit_width * Tile->unit_height;
}

void x_tile_surface_draw_tile(int tile, int x, int y)
{
    if (!surface_begun)
        g_return_if_fail(x_tile_surface_composable());
    if (!valid_tile(tile))
        return;
    if (clip_words)
        copy_spans(tile, tile_pixbuf ? static_cast<const void *>(tile_px.mem) : tile_image->mem,
                   tile_pixbuf ? tile_px.stride : tile_image->bpl, clip_words, int(clip_stride * 4),
                   surface_clip.width, surface_clip.height, x - surface_clip.x, y - surface_clip.y);
    else if (tile_pixbuf)
        pixbuf_draw_tile(surface_pixels(), tile, x, y);
    else if (!Tile->transparent || !tile_transp)
        image_copy_whole(xshm_map_image, tile, x, y);
    else
        image_copy_opaque(xshm_map_image, tile, x, y);
}

void x_tile_surface_draw_rectangle(int x, int y, int color)
{
    if (!surface_begun)
        g_return_if_fail(x_tile_surface_composable());
    g_return_if_fail(color >= 0 && color < N_DH_COLORS);
    int w = Tile->unit_width - 1, h = Tile->unit_height - 1;
    const GdkColor &col = dh_color[color];
    guchar rgba[4] = {guchar(col.red / 257), guchar(col.green / 257), guchar(col.blue / 257), 255};
    if (clip_words) {
        // The outline cut to the clip: its top and bottom rows, then both
        // columns in one pass over the rows between.
        uint32_t word = col.pixel;
        if (tile_pixbuf)
            memcpy(&word, rgba, 4);
        const int cx = surface_clip.x, cy = surface_clip.y, cr = cx + surface_clip.width,
                  cb = cy + surface_clip.height;
        const int l = std::max(x, cx), r = std::min(x + w + 1, cr);
        auto fill_row = [&](int row) {
            if (row >= cy && row < cb && r > l)
                fill_pixels(clip_words + ptrdiff_t(row - cy) * clip_stride + (l - cx), word, size_t(r - l));
        };
        fill_row(y);
        if (h > 0)
            fill_row(y + h);
        const bool left = x >= cx && x<cr, right = w> 0 && x + w >= cx && x + w < cr;
        const int top = std::max(y + 1, cy), bottom = std::min(y + h, cb);
        if (!left && !right)
            return;
        uint32_t *p = clip_words + ptrdiff_t(top - cy) * clip_stride;
        for (int row = top; row < bottom; row++, p += clip_stride) {
            if (left)
                p[x - cx] = word;
            if (right)
                p[x + w - cx] = word;
        }
        return;
    }
    if (!tile_pixbuf) {
        dhgtk_image_draw_rectangle(xshm_map_image, dh_color[color].pixel, 0, x, y, w, h);
        return;
    }
    Pixels sp = surface_pixels();
    auto put = [&](int px, int py) {
        if (px >= 0 && py >= 0 && px < sp.width && py < sp.height)
            memcpy(sp.mem + size_t(py) * sp.stride + size_t(px) * 4, rgba, 4);
    };
    for (int i = 0; i <= w; i++)
        put(x + i, y), put(x + i, y + h);
    for (int j = 0; j <= h; j++)
        put(x, y + j), put(x + w, y + j);
}

/* ---- lines and rectangles in an image ---- */

void dhgtk_image_draw_line(GdkImage *img, guint32 pixel, int x1, int y1, int x2, int y2)
{
    g_return_if_fail(x1 == x2 || y1 == y2);
    g_return_if_fail(x1 <= x2 && y1 <= y2);
    g_return_if_fail(img != NULL);
    if (img->bits_per_pixel == 32 && img->bpp == 4 && img->bpl % 4 == 0 &&
        img->byte_order == (G_BYTE_ORDER == G_LITTLE_ENDIAN ? GDK_LSB_FIRST : GDK_MSB_FIRST)) {
        // The common case, without a call and a bounds check per pixel.
        x1 = std::max(x1, 0), y1 = std::max(y1, 0);
        x2 = std::min(x2, img->width - 1), y2 = std::min(y2, img->height - 1);
        if (x1 > x2 || y1 > y2)
            return;
        size_t stride = size_t(img->bpl / 4);
        guint32 *p = static_cast<guint32 *>(img->mem) + size_t(y1) * stride + x1;
        if (x1 == x2)
            for (int y = y1; y <= y2; y++, p += stride)
                *p = pixel;
        else
            for (int y = y1; y <= y2; y++, p += stride)
                std::fill(p, p + (x2 - x1 + 1), pixel);
        return;
    }
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            put_image_pixel(img, x, y, pixel);
}

void dhgtk_image_draw_rectangle(GdkImage *img, guint32 pixel, int filled, int x, int y, int w, int h)
{
    if (filled) {
        for (int i = 0; i < h; i++)
            if (w > 0)
                dhgtk_image_draw_line(img, pixel, x, y + i, x + w - 1, y + i);
        return;
    }
    if (w == 0 && h >= 0) {
        dhgtk_image_draw_line(img, pixel, x, y, x, y + h);
    } else if (h == 0 && w > 0) {
        dhgtk_image_draw_line(img, pixel, x, y, x + w, y);
    } else if (w > 0 && h > 0) {
        dhgtk_image_draw_line(img, pixel, x, y, x + w, y);
        dhgtk_image_draw_line(img, pixel, x, y + h, x + w, y + h);
        if (h > 1) {
            dhgtk_image_draw_line(img, pixel, x, y + 1, x, y + h - 1);
            dhgtk_image_draw_line(img, pixel, x + w, y + 1, x + w, y + h - 1);
        }
    }
}
