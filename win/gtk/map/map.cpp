// The map window: our copy of the dungeon map as cells of layered glyphs,
// marked when they change and drawn at a flush onto the off-screen surface,
// in character mode or with one of the server's tile sets (flat, or spread
// into a pseudo-3D view whose tiles overlap). Also the cursor, scrolling to
// keep it in view, and clicks turned into map positions.
#include "band_pool.h"
#include "map.h"
#include "optcache.h"
#include "panic.h"
#include "progress.h"
#include "surface.h"
#include "tile.h"
#include "winGTK.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif


int no_glyph = DH_STONE_GLYPH + 1;
int map_visual = -1;
int map_clip_dist2;
int no_rows = -1, no_cols = -1, no_layers = -1;
int c_3dwidth, c_3dheight;
namespace {

int c_width, c_height, c_3dofset, c_map_width, c_map_height;
int cursx, cursy;
uint16_t *map_glyph2colsym;

} // namespace
GdkGC *map_gc, *map_color_gc[N_DH_COLORS];

// The mouse button of the last click on the map: 1 the left, 2 another.
int cursm;

namespace {

const int MAX_MAP_SIDE = 127; // coordinates travel as signed bytes
const int MAX_LAYERS = 64;

int *gtkmap;      // no_rows x no_cols cells of 1 + no_layers ints: flags, then glyphs
int tilemap_size; // bytes per cell
int map_update;
void (*map_clicked)(void); // while the player is asked to click on the map
void no_cell(int, int, const int *) {}
void no_change(void) {}
const dh_map_watcher no_watcher = {no_cell, no_change, no_change};
const dh_map_watcher *watcher = &no_watcher;
int setting_visual;
xshm_map_mode map_mode = XSHM_MAP_NONE;
GtkWidget *map;
int sx = -1, sy = -1;
int map_glyph2colsym_len;

// Character mode: the font, its metrics and one ready-made picture per
// character and colour, so that drawing a cell is a single copy: on the
// server into the surface pixmap, or, where the surface is an image shared
// with the server, of the picture's pixels kept here (a redraw is then one
// put instead of a request per cell).
PangoFontDescription *map_font;
char *map_font_name;
unsigned map_font_width;
unsigned char map_xoffsets[256];
int font_ascent, font_descent;
std::unordered_map<unsigned, GdkPixmap *> cell_pictures;
std::vector<GdkImage *> cell_images; // at character | (colour + 1) << 8, as cell_pictures

int stride(void)
{
    return 1 + no_layers;
}

int *cell_at(int x, int y)
{
    return gtkmap + (size_t(y) * no_cols + x) * stride();
}

bool on_map(int x, int y)
{
    return gtkmap && x >= 0 && y >= 0 && x < no_cols && y < no_rows;
}

int shown_glyph(const int *cell)
{
    for (int l = 0; l < no_layers; l++)
        if (cell[1 + l] != no_glyph)
            return cell[1 + l];
    return DH_STONE_GLYPH;
}

bool is_pet(int g)
{
    return g >= DH_PET_FIRST && g <= DH_PET_LAST;
}

bool any_pet(const int *cell)
{
    for (int l = 0; l < no_layers; l++)
        if (is_pet(cell[1 + l]))
            return true;
    return false;
}

void mark(int *cell)
{
    cell[0] = 1;
    map_update = 1;
}

void forget_cell_pictures(void)
{
    for (auto &[key, pm] : cell_pictures)
        g_object_unref(pm);
    cell_pictures.clear();
    for (GdkImage *img : cell_images)
        if (img)
            g_object_unref(img);
    cell_images.clear();
}

/* ---- colours of glyphs in character mode ---- */

struct Luv {
    double L, u, v;
};

// u'v' chromaticity as prepared from 8-bit sRGB values, with lightness
// taken from Y for the CIE 1976 L*u*v* difference.
Luv to_luv(int r, int g, int b)
{
    double X = 0.412453 * r + 0.357580 * g + 0.180423 * b;
    double Y = 0.212671 * r + 0.715160 * g + 0.072169 * b;
    double Z = 0.019334 * r + 0.119193 * g + 0.950227 * b;
    double up = 0, vp = 0;
    if (r == 0 && g == 0 && b == 0) {
        Y = 0.5 * 255;
    } else {
        double d = X + 15 * Y + 3 * Z;
        up = 4 * X / d;
        vp = 9 * Y / d;
    }
    double y = Y / 255.0;
    double L = y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : 24389.0 / 27 * y;
    const double un = 0.19784, vn = 0.46834; // D65 white
    return {L, 13 * L * (up - un), 13 * L * (vp - vn)};
}

double luv_distance(const Luv &a, const Luv &b)
{
    double dL = a.L - b.L, du = a.u - b.u, dv = a.v - b.v;
    return dL * dL + du * du + dv * dv;
}

void build_glyph2colsym(const proxycb_get_glyph_mapping_res *gm)
{
    uint32_t *rgbsym = proxy_map_glyph2char(gm);
    int n = gm->no_glyph > 0 ? gm->no_glyph : 0;
    free(map_glyph2colsym);
    map_glyph2colsym = static_cast<uint16_t *>(calloc(size_t(n) + 1, sizeof(uint16_t)));
    map_glyph2colsym_len = n;
    std::unordered_map<uint32_t, int> seen;
    for (int g = 0; g < n && rgbsym; g++) {
        uint32_t rgb = rgbsym[g] >> 8;
        auto it = seen.find(rgb);
        int index = it != seen.end() ? it->second : (seen[rgb] = dh_map_nearest_color(rgb));
        map_glyph2colsym[g] = uint16_t((rgbsym[g] & 0xFF) | index << 8);
    }
    free(rgbsym);
}

/* ---- the map font ---- */

PangoLayout *char_layout(unsigned ch)
{
    PangoLayout *layout = gtk_widget_create_pango_layout(map, nullptr);
    pango_layout_set_font_description(layout, map_font);
    // Map characters are single bytes; the upper half is read as Latin-1.
    char utf8[8];
    int len = g_unichar_to_utf8(gunichar(ch), utf8);
    pango_layout_set_text(layout, utf8, len);
    return layout;
}

int char_width(unsigned ch)
{
    if (ch < 32 || ch == 127)
        return 0;
    PangoLayout *layout = char_layout(ch);
    int w = 0;
    if (pango_layout_get_unknown_glyphs_count(layout) == 0)
        pango_layout_get_pixel_size(layout, &w, nullptr);
    g_object_unref(layout);
    return w;
}

bool load_map_font(void)
{
    if (!map_font && map_font_name) {
        PangoFontDescription *d = pango_font_description_from_string(map_font_name);
        PangoFont *f = d ? pango_context_load_font(gtk_widget_get_pango_context(map), d) : nullptr;
        if (f) {
            g_object_unref(f);
            map_font = d;
        } else {
            if (d)
                pango_font_description_free(d);
            g_warning("Can't load map font \"%s\"", map_font_name);
        }
    }
    if (!map_font) {
        g_return_val_if_fail(gtk_widget_get_style(map) != NULL, false);
        map_font = pango_font_description_copy(gtk_widget_get_style(map)->font_desc);
        g_free(map_font_name);
        map_font_name = pango_font_description_to_string(map_font);
    }
    g_return_val_if_fail(map_font != NULL, false);
    PangoFontMetrics *m = pango_context_get_metrics(gtk_widget_get_pango_context(map), map_font, nullptr);
    font_ascent = PANGO_PIXELS(pango_font_metrics_get_ascent(m));
    font_descent = PANGO_PIXELS(pango_font_metrics_get_descent(m));
    pango_font_metrics_unref(m);
    return true;
}

int dh_conf_map_font(void)
{
    if (!load_map_font())
        return 0;
    forget_cell_pictures();
    memset(map_xoffsets, 0, sizeof map_xoffsets);
    if (!map_glyph2colsym) {
        proxycb_get_glyph_mapping_res *gm = dh_proxy_cache_get_glyph_mapping(nullptr);
        if (!gm) {
            pline("Cannot get glyph mapping.");
            return 0;
        }
        build_glyph2colsym(gm);
        dh_map_set_no_glyph(gm->no_glyph);
        dh_proxy_cache_keep_glyph_mapping(gm);
        proxy_cb_free_glyph_mapping(gm);
    }
    int widths[256];
    for (int &w : widths)
        w = -1;
    int widest = 0, narrowest = INT32_MAX;
    for (int g = 0; g < map_glyph2colsym_len; g++) {
        unsigned ch = map_glyph2colsym[g] & 0xFF;
        if (widths[ch] < 0)
            widths[ch] = char_width(ch);
        int w = widths[ch];
        if (w > 0)
            map_xoffsets[ch] = guchar(w > 255 ? 255 : w);
        widest = w > widest ? w : widest;
        narrowest = w < narrowest ? w : narrowest;
    }
    if (widest == 0)
        widest = 1;
    map_font_width = unsigned(widest);
    if (narrowest < 1)
        pline("Warning: Not all expected glyphs present in map font \"%s\".", map_font_name);
    for (unsigned char &o : map_xoffsets)
        if (o)
            o = guchar((map_font_width - o) / 2);
    return 1;
}

/* ---- geometry ---- */

void tile_geometry(void)
{
    c_width = Tile->unit_width;
    c_height = Tile->unit_height;
    c_3dwidth = Tile->unit_width - Tile->ofsetx_3d;
    c_3dheight = Tile->unit_height - Tile->ofsety_3d;
    c_3dofset = Tile->ofsetx_3d;
    c_map_width = (no_cols - 1) * c_3dwidth + c_3dofset * no_rows + Tile->unit_width;
    c_map_height = (no_rows - 1) * c_3dheight + Tile->unit_height;
}

void cell_origin(int x, int y, int *px, int *py)
{
    *px = x * c_3dwidth + (no_rows - y) * c_3dofset;
    *py = y * c_3dheight;
}

void configure_map(GtkWidget *, gpointer);

/* ---- drawing one cell ---- */

GdkPixmap *cell_picture(unsigned ch, int colour)
{
    unsigned key = ch | unsigned(colour + 1) << 8;
    auto it = cell_pictures.find(key);
    if (it != cell_pictures.end())
        return it->second;
    GtkStateType state = GtkStateType(gtk_widget_get_state(map));
    GdkDrawable *like = xshm_map_pixmap ? GDK_DRAWABLE(xshm_map_pixmap) : gtk_widget_get_window(map);
    GdkPixmap *pm = gdk_pixmap_new(like, c_width, c_height, -1);
    gdk_draw_rectangle(pm, gtk_widget_get_style(map)->bg_gc[state], TRUE, 0, 0, c_width, c_height);
    if (ch > ' ' && ch != 127) {
        PangoLayout *layout = char_layout(ch);
        int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
        GdkGC *gc = colour >= 0 ? map_color_gc[colour] : gtk_widget_get_style(map)->fg_gc[state];
        gdk_draw_layout(pm, gc, map_xoffsets[ch], font_ascent - baseline, layout);
        g_object_unref(layout);
    }
    cell_pictures[key] = pm;
    return pm;
}

// The picture's pixels as the surface image has them; null if they cannot be had.
GdkImage *cell_image(unsigned ch, int colour)
{
    const size_t key = ch | size_t(colour + 1) << 8;
    if (key >= cell_images.size())
        cell_images.resize(size_t(N_DH_COLORS + 1) << 8, nullptr);
    if (!cell_images[key])
        cell_images[key] = gdk_drawable_get_image(cell_picture(ch, colour), 0, 0, c_width, c_height);
    return cell_images[key];
}

// A cell's row is a few dozen bytes: copied inline, a library call for
// each would cost more than the copy.
inline void copy_short(char *d, const char *s, size_t n)
{
#if defined(__SSE2__)
    if (n >= 16) { // the last 16 bytes may overlap the ones before
        for (size_t i = 0; i + 16 < n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + n - 16)));
        return;
    }
    for (; n >= 4; n -= 4, d += 4, s += 4)
        memcpy(d, s, 4);
    for (; n; n--)
        *d++ = *s++;
#else
    memcpy(d, s, n);
#endif
}

// Copies a cell picture's pixels into the surface image at (px, py).
void put_cell_image(const GdkImage *cell, int px, int py)
{
    GdkImage *dst = xshm_map_image;
    const int w = std::min({c_width, cell->width, dst->width - px});
    const int h = std::min({c_height, cell->height, dst->height - py});
    if (cell->bpp == dst->bpp && cell->byte_order == dst->byte_order && cell->bits_per_pixel % 8 == 0) {
        for (int v = 0; v < h; v++)
            copy_short(static_cast<char *>(dst->mem) + size_t(py + v) * dst->bpl + size_t(px) * dst->bpp,
                       static_cast<const char *>(cell->mem) + size_t(v) * cell->bpl, size_t(w) * cell->bpp);
        return;
    }
    for (int v = 0; v < h; v++)
        for (int u = 0; u < w; u++)
            gdk_image_put_pixel(dst, px + u, py + v, gdk_image_get_pixel(const_cast<GdkImage *>(cell), u, v));
}

void outline_cell(int x, int y, int colour)
{
    if (xshm_map_image)
        dhgtk_image_draw_rectangle(xshm_map_image, dh_color[colour].pixel, 0, x * c_width, y * c_height,
                                   c_width - 1, c_height - 1);
    else
        gdk_draw_rectangle(xshm_map_pixmap, map_color_gc[colour], FALSE, x * c_width, y * c_height,
                           c_width - 1, c_height - 1);
}

// What a cell shows in character mode: its character, its colour (-1 for
// the style's) and the colour of its outline (-1 for none).
struct CellLook {
    unsigned ch;
    int colour, outline;
};

CellLook look_of(int x, int y, const int *cell)
{
    int g = shown_glyph(cell);
    uint16_t cs = g >= 0 && g < map_glyph2colsym_len ? map_glyph2colsym[g] : uint16_t(' ');
    CellLook k{cs & 0xFFu, copts.wc_color ? cs >> 8 : -1, -1};
    if (k.colour >= N_DH_COLORS)
        k.colour = -1;
    if (is_pet(g) && copts.wc_hilite_pet)
        k.outline = copts.wc_color ? 1 : 15;
    else if (x == cursx && y == cursy)
        k.outline = 15;
    return k;
}

// Draws a cell in character mode; the caller marks what changed.
void draw_glyph_traditional(int x, int y, const int *cell)
{
    if ((!xshm_map_pixmap && !xshm_map_image) || !map_glyph2colsym || !map_gc)
        return;
    const CellLook k = look_of(x, y, cell);
    // The cell's top is at y * c_height and its baseline an ascent below.
    if (xshm_map_image) {
        const GdkImage *pixels = cell_image(k.ch, k.colour);
        if (!pixels)
            return;
        put_cell_image(pixels, x * c_width, y * c_height);
    } else {
        gdk_draw_drawable(xshm_map_pixmap, map_gc, cell_picture(k.ch, k.colour), 0, 0, x * c_width,
                          y * c_height, c_width, c_height);
    }
    if (k.outline >= 0)
        outline_cell(x, y, k.outline);
}

// A row of cells into the surface image a line of pixels at a time, so that
// the writes run along the image's lines; false where a picture's pixels are
// not to be had or not laid out as the image's (the caller draws the cells).
bool draw_row_by_lines(int y)
{
    static std::vector<const GdkImage *> pictures;
    static std::vector<int> outlines;
    GdkImage *dst = xshm_map_image;
    if (!dst || !map_glyph2colsym || !map_gc || dst->bits_per_pixel % 8 || (y + 1) * c_height > dst->height ||
        no_cols * c_width > dst->width)
        return false;
    pictures.resize(size_t(no_cols));
    outlines.resize(size_t(no_cols));
    for (int x = 0; x < no_cols; x++) {
        const CellLook k = look_of(x, y, cell_at(x, y));
        const GdkImage *p = cell_image(k.ch, k.colour);
        if (!p || p->bpp != dst->bpp || p->byte_order != dst->byte_order || p->width < c_width ||
            p->height < c_height)
            return false;
        pictures[size_t(x)] = p;
        outlines[size_t(x)] = k.outline;
    }
    const size_t bytes = size_t(c_width) * dst->bpp;
    for (int v = 0; v < c_height; v++) {
        char *line = static_cast<char *>(dst->mem) + size_t(y * c_height + v) * dst->bpl;
        for (int x = 0; x < no_cols; x++)
            copy_short(line + size_t(x) * bytes,
                       static_cast<const char *>(pictures[size_t(x)]->mem) +
                           size_t(v) * pictures[size_t(x)]->bpl,
                       bytes);
    }
    for (int x = 0; x < no_cols; x++)
        if (outlines[size_t(x)] >= 0)
            outline_cell(x, y, outlines[size_t(x)]);
    return true;
}

void print_glyph_traditional(int x, int y, const int *cell)
{
    draw_glyph_traditional(x, y, cell);
    GdkRectangle r = {x * c_width, y * c_height, c_width, c_height};
    xshm_map_draw(&r);
}

// Every cell in character mode, the surface marked changed once. From a
// shared image the view is put straight away: the flush would ask for an
// expose to do it, a round of the toolkit's own work.
void print_all_traditional(void)
{
    GdkRectangle all = {0, 0, no_cols * c_width, no_rows * c_height}, view;
    xshm_map_draw(&all);
    for (int y = 0; y < no_rows; y++) {
        for (int x = 0; x < no_cols; x++) {
            int *c = cell_at(x, y);
            c[0] = 0;
            watcher->cell(x, y, c);
        }
        if (!draw_row_by_lines(y))
            for (int x = 0; x < no_cols; x++)
                draw_glyph_traditional(x, y, cell_at(x, y));
    }
    xshm_map_get_view(&view);
    if (xshm_map_image && view.width > 0 && xshm_map_show_begin(&view)) {
        xshm_map_show_put(&view);
        xshm_map_show_end();
    }
}

int background_tile(const int *cell)
{
    int bottom = cell[no_layers];
    return bottom != no_glyph ? x_tile_glyph2tile(bottom) : stone_tile;
}

int simple_tile(const int *cell)
{
    for (int l = 0; l < no_layers - 1; l++)
        if (cell[1 + l] != no_glyph)
            return x_tile_glyph2tile(cell[1 + l]);
    int bottom = cell[no_layers];
    return bottom != no_glyph ? x_tile_glyph2tile(bottom) : stone_tile;
}

void print_glyph_simple_tile(int x, int y, const int *cell)
{
    x_tile_draw_tile(simple_tile(cell), x * c_width, y * c_height);
    if (x == cursx && y == cursy)
        x_tile_draw_rectangle(x * c_width, y * c_height, &dh_color[MAP_WHITE]);
    else if (copts.wc_hilite_pet && any_pet(cell))
        x_tile_draw_rectangle(x * c_width, y * c_height, &dh_color[1]);
}

// Where composed drawing goes: the tile-sized buffer (positions relative to
// it) or, for a redraw of every cell, the surface image itself.
struct Sink {
    void (*tile)(int tile, int x, int y);
    void (*rect)(int x, int y, int colour);
};
const Sink to_buffer = {x_tile_tmp_draw_tile, x_tile_tmp_draw_rectangle};
const Sink to_surface = {x_tile_surface_draw_tile, x_tile_surface_draw_rectangle};

void print_glyph_tmp(int x, int y, int offset_x, int offset_y, bool background, const Sink &sink = to_buffer)
{
    const int *cell = cell_at(x, y);
    if (Tile->transparent) {
        if (background) {
            sink.tile(background_tile(cell), offset_x, offset_y);
        } else {
            for (int l = no_layers - 2; l >= 0; l--)
                if (cell[1 + l] != no_glyph)
                    sink.tile(x_tile_glyph2tile(cell[1 + l]), offset_x, offset_y);
        }
    } else if (!background) {
        sink.tile(simple_tile(cell), offset_x, offset_y);
    }
    if (background)
        return;
    if (x == cursx && y == cursy)
        sink.rect(offset_x, offset_y, MAP_WHITE);
    else if (copts.wc_hilite_pet && any_pet(cell))
        sink.rect(offset_x, offset_y, 1);
}

// Set on a cell a full redraw left out because it was out of view: its
// pixels are painted when an expose is about to show them.
const int UNPAINTED = 2;

bool composing(void)
{
    return map_visual > 0 && Tile && (Tile->transparent || Tile->spread) && x_tile_surface_composable();
}

bool cell_meets(int x, int y, const GdkRectangle &r)
{
    int px, py;
    cell_origin(x, y, &px, &py);
    return px < r.x + r.width && px + c_width > r.x && py < r.y + r.height && py + c_height > r.y;
}

int floor_div(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The columns [*x0, *x1] of row y whose pictures may meet r (a few more).
void row_meeting(const GdkRectangle &r, int y, int *x0, int *x1)
{
    int base = (no_rows - y) * c_3dofset;
    *x0 = std::max(0, floor_div(r.x - base - c_width, c_3dwidth));
    *x1 = std::min(no_cols - 1, floor_div(r.x + r.width - 1 - base, c_3dwidth));
}

// Calls f(x, y) for the cells whose picture meets r, rows from the top:
// found by arithmetic, since a large map holds many times the cells in view.
template <typename F> void for_cells_meeting(const GdkRectangle &r, F f)
{
    if (r.width <= 0 || r.height <= 0 || c_3dwidth <= 0 || c_3dheight <= 0)
        return;
    int y0 = std::max(0, floor_div(r.y - c_height, c_3dheight)),
        y1 = std::min(no_rows - 1, floor_div(r.y + r.height - 1, c_3dheight));
    for (int y = y0; y <= y1; y++) {
        int x0, x1;
        row_meeting(r, y, &x0, &x1);
        for (int x = x0; x <= x1; x++)
            if (cell_meets(x, y, r))
                f(x, y);
    }
}

// Clears the pixels of box that no solid background tile of a cell meeting
// view covers: only those can show what lay there before. Strips of pixel
// rows covered by the same cell rows share their solid spans.
void clear_uncovered(const GdkRectangle &view, const GdkRectangle &box)
{
    std::vector<std::pair<int, int>> solid; // [from, to) columns of the surface
    for (int r = box.y, bottom = box.y + box.height; r < bottom;) {
        int yhi = floor_div(r, c_3dheight), ylo = floor_div(r - c_height, c_3dheight) + 1;
        int end = std::min({bottom, (yhi + 1) * c_3dheight, ylo * c_3dheight + c_height});
        solid.clear();
        for (int y = std::max(ylo, 0); y <= std::min(yhi, no_rows - 1); y++) {
            int x0, x1;
            row_meeting(view, y, &x0, &x1);
            for (int x = x0; x <= x1; x++)
                if (cell_meets(x, y, view) && x_tile_solid(background_tile(cell_at(x, y)))) {
                    int px, py;
                    cell_origin(x, y, &px, &py);
                    solid.emplace_back(px, px + c_width);
                }
        }
        std::sort(solid.begin(), solid.end());
        int from = box.x;
        auto clear_to = [&](int to) {
            if (to > from) {
                GdkRectangle gap = {from, r, to - from, end - r};
                x_tile_surface_clear(&gap);
            }
        };
        for (auto [a, b] : solid) {
            clear_to(std::min(a, box.x + box.width));
            from = std::max(from, b);
        }
        clear_to(box.x + box.width);
        r = end;
    }
}

// What a full redraw composed last: for which surface and layout, and the
// part of the surface it kept to. Cells reaching out of that part stay
// unpainted outside it.
using Layout = std::array<intptr_t, 8>;
Layout layout_now(void)
{
    return {intptr_t(xshm_map_get_generation()),
            xshm_map_get_width(),
            xshm_map_get_height(),
            c_width,
            c_height,
            c_3dwidth,
            c_3dheight,
            c_3dofset};
}
Layout composed_for;
GdkRectangle composed_part;

bool contains(const GdkRectangle &outer, const GdkRectangle &r)
{
    return r.x >= outer.x && r.y >= outer.y && r.x + r.width <= outer.x + outer.width &&
           r.y + r.height <= outer.y + outer.height;
}

bool same_rect(const GdkRectangle &a, const GdkRectangle &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Rows of the view composed and shown at a time: the X server reads one band
// while the next is composed, and a band is still in the processor's cache
// when it is converted and put. Taller bands cut fewer tiles in two and cost
// fewer flushes (measured on one thread: 48 rows 9-16 % slower than 96, 192
// rows 3-7 % faster, 288 no better); with helper threads a view is cut into
// at least two bands for each thread that composes.
const int MAX_BAND_ROWS = 192, MIN_BAND_ROWS = 64;

int band_rows(int height)
{
    int threads = 1 + band_pool_helpers();
    int rows = (height + 2 * threads - 1) / (2 * threads);
    return std::clamp(rows, MIN_BAND_ROWS, MAX_BAND_ROWS);
}

// Clears in box what the cells' pictures leave uncovered (the whole of it when
// the set has no see-through tiles to leave gaps under) and draws the cells
// meeting area over it, backgrounds first, then foregrounds, in row order.
void compose_part(const GdkRectangle &view, const GdkRectangle &area, const GdkRectangle *box)
{
    if (box) {
        if (Tile->transparent)
            clear_uncovered(view, *box);
        else
            x_tile_surface_clear(box);
    }
    for (bool background : {true, false})
        for_cells_meeting(area, [&](int x, int y) {
            int px, py;
            cell_origin(x, y, &px, &py);
            print_glyph_tmp(x, y, px, py, background, to_surface);
        });
}

// Every cell in view at once: what the per-cell buffers would give, since a
// pixel of a cell's buffer is covered only by the neighbours composed into
// it and both go through backgrounds, then foregrounds, in row order. Every
// cell covering a pixel in view is drawn, cut to the view where the set's
// drawing allows, so the pixels in view come out whole; the rest of the
// cells wait for an expose. Where the drawing can be cut to any part, the
// view is composed and shown in bands of rows.
void print_all_composed(void)
{
    GdkRectangle view;
    xshm_map_get_view(&view);
    if (view.width <= 0 || view.height <= 0)
        return;
    for (int y = 0; y < no_rows; y++)
        for (int x = 0; x < no_cols; x++) {
            int *c = cell_at(x, y);
            watcher->cell(x, y, c);
            c[0] = UNPAINTED;
        }
    GdkRectangle part = view;
    const bool banded = x_tile_surface_begin(&part) && same_rect(part, view) && view.height > MIN_BAND_ROWS;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN; // of the cells drawn
    for_cells_meeting(view, [&](int x, int y) {
        GdkRectangle r;
        cell_origin(x, y, &r.x, &r.y);
        r.width = c_width, r.height = c_height;
        if (contains(part, r))
            cell_at(x, y)[0] = 0;
        left = std::min(left, r.x), top = std::min(top, r.y);
        right = std::max(right, r.x + r.width), bottom = std::max(bottom, r.y + r.height);
    });
    GdkRectangle cells = {left, top, right - left, bottom - top}, box;
    // The pixels no cell covers are cleared once for a surface and layout:
    // nothing draws there afterwards.
    Layout layout = layout_now();
    bool whole = layout != composed_for;
    composed_for = layout;
    composed_part = part;
    if (whole) {
        box = {0, 0, xshm_map_get_width(), xshm_map_get_height()};
        x_tile_surface_clear(&box);
    } else if (!gdk_rectangle_intersect(&cells, &part, &box)) {
        box = {0, 0, 0, 0};
    }
    if (box.width <= 0 || box.height <= 0) {
        x_tile_surface_end();
        return;
    }
    xshm_map_draw(&box);
    if (!banded) {
        compose_part(view, view, whole ? nullptr : &box);
        x_tile_surface_end();
        return;
    }
    x_tile_surface_end();
    const bool show = xshm_map_show_begin(&view);
    const int rows = band_rows(view.height), n = (view.height + rows - 1) / rows;
    auto band_at = [&](int i) {
        int y = view.y + i * rows;
        return GdkRectangle{view.x, y, view.width, std::min(rows, view.y + view.height - y)};
    };
    band_pool_run(
        n,
        [&](int i) { // on any thread: each band keeps to its rows
            GdkRectangle band = band_at(i), clip = band, in;
            x_tile_surface_begin(&clip);
            if (gdk_rectangle_intersect(&band, &box, &in))
                compose_part(view, band, whole ? nullptr : &in);
            x_tile_surface_end();
            if (show)
                xshm_map_show_ready(&band);
        },
        [&](int i) {
            GdkRectangle band = band_at(i);
            if (show)
                xshm_map_show_put(&band);
        });
    xshm_map_show_end();
}

void print_glyph_tile(int x, int y);

// Before an expose shows part of the surface: the cells a full redraw left
// out there, each through its buffer, which composes its neighbours too.
void paint_unpainted(const GdkRectangle *area)
{
    if (!gtkmap || !composing())
        return;
    bool same = layout_now() == composed_for;
    for_cells_meeting(*area, [&](int x, int y) {
        int *c = cell_at(x, y);
        if (!(c[0] & UNPAINTED))
            return;
        GdkRectangle r, shown;
        cell_origin(x, y, &r.x, &r.y);
        r.width = c_width, r.height = c_height;
        if (same && gdk_rectangle_intersect(&r, area, &shown) && contains(composed_part, shown))
            return; // what is shown of it was composed
        c[0] &= ~UNPAINTED;
        print_glyph_tile(x, y);
    });
}

bool all_marked(void)
{
    for (int y = 0; y < no_rows; y++)
        for (int x = 0; x < no_cols; x++)
            if (!(cell_at(x, y)[0] & 1))
                return false;
    return no_rows > 0 && no_cols > 0;
}

void print_glyph_tile(int x, int y)
{
    x_tile_tmp_clear();
    for (bool background : {true, false}) {
        if (!Tile->spread) {
            print_glyph_tmp(x, y, 0, 0, background);
            continue;
        }
        const struct {
            int dx, dy, ox, oy;
        } around[] = {
            {-1, -1, c_3dofset - c_3dwidth, -c_3dheight},
            {0, -1, c_3dofset, -c_3dheight},
            {-1, 0, -c_3dwidth, 0},
            {0, 0, 0, 0},
            {1, 0, c_3dwidth, 0},
            {0, 1, -c_3dofset, c_3dheight},
            {1, 1, c_3dwidth - c_3dofset, c_3dheight},
        };
        for (const auto &a : around)
            if (on_map(x + a.dx, y + a.dy))
                print_glyph_tmp(x + a.dx, y + a.dy, a.ox, a.oy, background);
    }
    int px, py;
    cell_origin(x, y, &px, &py);
    x_tile_draw_tmp(px, py);
}

void dh_map_print_glyph(int x, int y, const int *cell)
{
    watcher->cell(x, y, cell);
    if (map_visual == 0)
        print_glyph_traditional(x, y, cell);
    else if (map_visual > 0 && Tile && (Tile->transparent || Tile->spread))
        print_glyph_tile(x, y);
    else if (map_visual > 0 && Tile)
        print_glyph_simple_tile(x, y, cell);
}

/* ---- scrolling, clicks ---- */

void dh_map_cliparound(int x, int y, int force)
{
    if (!map)
        return;
    // A position far off the map is kept in view like the map's edge; that
    // also keeps the distance and pixel arithmetic within int.
    x = std::clamp(x, -1, no_cols);
    y = std::clamp(y, -1, no_rows);
    if (!force && sx >= 0 && (x - sx) * (x - sx) + (y - sy) * (y - sy) <= map_clip_dist2)
        return;
    sx = x;
    sy = y;
    int px, py;
    cell_origin(x, y, &px, &py);
    xshm_map_cliparound(px, py);
}

gint map_button_event(gpointer, GdkEventButton *event, gpointer)
{
    if (c_3dheight <= 0 || c_3dwidth <= 0)
        return FALSE;
    double fy = event->y / c_3dheight;
    if (fy < 0 || fy >= no_rows)
        return FALSE;
    int row = int(fy);
    double fx = (event->x - double(no_rows - row) * c_3dofset) / c_3dwidth;
    if (fx < 0 || fx >= no_cols)
        return FALSE;
    GTK_curs(DHW_MAP, int(fx), row);
    cursm = event->button == 1 ? 1 : 2;
    if (map_clicked)
        map_clicked();
    return FALSE;
}

/* ---- the window ---- */

void set_color_gcs(void)
{
    GdkColor bg = gtk_widget_get_style(map)->bg[GTK_STATE_NORMAL];
    if (bg.red == 0 && bg.green == 0 && bg.blue == 0)
        dh_color[0] = dh_color[MAP_WHITE];
    else if (bg.red == 65535 && bg.green == 65535 && bg.blue == 65535)
        dh_color[15] = dh_color[MAP_BLACK];
    GdkColormap *cmap = gtk_widget_get_colormap(map);
    for (int i = 0; i < N_DH_COLORS; i++) {
        gdk_rgb_find_color(cmap, &dh_color[i]);
        if (!map_color_gc[i])
            map_color_gc[i] = gdk_gc_new(gtk_widget_get_window(map));
        gdk_gc_set_rgb_fg_color(map_color_gc[i], &dh_color[i]);
        gdk_gc_set_rgb_bg_color(map_color_gc[i], &bg);
    }
}

void configure_map(GtkWidget *, gpointer)
{
    if (!map || !gtk_widget_get_realized(map))
        return;
    if (map_visual == 0) {
        dh_conf_map_font();
        c_width = int(map_font_width);
        c_height = font_ascent + font_descent;
        c_3dwidth = c_width;
        c_3dheight = c_height;
        c_3dofset = 0;
        c_map_width = no_cols * c_width;
        c_map_height = no_rows * c_height;
        // An image the server shares takes a redraw in one put; without one
        // (a display elsewhere) the pictures stay on the server, each cell a
        // small copy there instead of its pixels over the wire.
        map = xshm_map_init(XSHM_MAP_IMAGE, c_map_width, c_map_height);
        if (xshm_map_image && xshm_map_image->type == GDK_IMAGE_SHARED)
            dhgtk_image_draw_rectangle(xshm_map_image, gtk_widget_get_style(map)->bg[GTK_STATE_NORMAL].pixel,
                                       1, 0, 0, c_map_width, c_map_height);
        else
            map = xshm_map_init(XSHM_MAP_PIXMAP, c_map_width, c_map_height);
    }
    if (!map_gc)
        map_gc = gdk_gc_new(gtk_widget_get_window(map));
    // The glyph colours were matched against the table before this change.
    set_color_gcs();
    forget_cell_pictures();
    // Cells moved on the surface: the next check centres on the cursor again.
    sx = sy = -1;
}

// The view changed size: the cursor may be out of it now.
void map_resized(GtkWidget *, GtkAllocation *, gpointer)
{
    if (sx >= 0)
        dh_map_cliparound(cursx, cursy, 1);
}

void process_events(void)
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

GtkWidget *open_progress(int v)
{
    char *title = g_strdup_printf("Selecting %s", tileTab[v].ident);
    GtkWidget *w = dh_gtk_progress_window_new(title, main_window ? GTK_WINDOW(main_window) : nullptr);
    g_free(title);
    return w;
}

void show_progress(GtkWidget *w)
{
    gtk_widget_realize(w);
    GdkCursor *watch = gdk_cursor_new(GDK_WATCH);
    gdk_window_set_cursor(gtk_widget_get_window(w), watch);
    gdk_cursor_unref(watch);
    // No waiting for the map event: a key handled meanwhile could take the
    // window away and the wait would never end.
    gtk_widget_show(w);
    process_events();
}

int set_map_visual(int v)
{
    if (v < -1 || v > no_tileTab)
        panic("Bad visual!\n");
    if (v == map_visual)
        return 1;
    int prev = map_visual;
    if (map)
        gtk_widget_hide(map);
    if (prev > 0)
        x_tile_destroy();
    for (;;) {
        if (v < 0) {
            map_visual = v;
            return 1;
        }
        if (v == 0) {
            map_mode = XSHM_MAP_PIXMAP;
            break;
        }
        GtkWidget *progress = open_progress(v);
        auto *pw = DH_GTK_PROGRESS_WINDOW(progress);
        bool named = tileTab[v].ident && *tileTab[v].ident;
        if (named) {
            Tile = &tileTab[v];
            x_tile_init_add_stages(Tile, pw);
        }
        show_progress(progress);
        map_mode = named ? x_tile_init(Tile, pw) : XSHM_MAP_NONE;
        if (map_mode != XSHM_MAP_NONE)
            dh_map_set_no_glyph(x_tile_glyph_count());
        process_events();
        if (map_mode != XSHM_MAP_NONE) {
            tile_geometry();
            map = xshm_map_init(map_mode, c_map_width, c_map_height);
            process_events();
            gtk_widget_destroy(progress);
            break;
        }
        gtk_widget_destroy(progress);
        x_tile_destroy();
        if (prev == 0 || (prev > 0 && tileTab[prev].ident && *tileTab[prev].ident)) {
            pline("Warning: Switching back to %s.", prev == 0 ? "character mode" : tileTab[prev].ident);
            v = prev;
            prev = -1;
            continue;
        }
        if (map_visual > 0)
            panic("Failed to switch back to previous mode.");
        return 0;
    }
    map_visual = v;
    if (v > 0)
        Tile = &tileTab[v];
    if (map && gtk_widget_get_realized(map))
        configure_map(map, nullptr);
    dh_map_check_visibility();
    watcher->update();
    dh_tileset_option_set(tileTab[v].ident ? tileTab[v].ident : "");
    dh_map_redraw();
    dh_map_flush();
    if (map)
        gtk_widget_show(map);
    return 1;
}

} // namespace

int dh_map_nearest_color(uint32_t rgb)
{
    Luv want = to_luv(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF));
    int best = 0;
    double best_d = 0;
    for (int i = 0; i < N_DH_COLORS; i++) {
        const GdkColor &c = dh_color[i];
        double d = luv_distance(want, to_luv(c.red / 257, c.green / 257, c.blue / 257));
        if (i == 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

int dh_map_cell_glyph(int x, int y)
{
    return on_map(x, y) ? shown_glyph(cell_at(x, y)) : -1;
}

void dh_map_set_no_glyph(int n)
{
    // Layers left empty under the old count stay empty under the new one.
    for (int y = 0; gtkmap && y < no_rows; y++)
        for (int x = 0; x < no_cols; x++)
            for (int l = 0; l < no_layers; l++)
                if (cell_at(x, y)[1 + l] == no_glyph)
                    cell_at(x, y)[1 + l] = n;
    no_glyph = n;
}

const int *dh_map_cell(int x, int y)
{
    return on_map(x, y) ? cell_at(x, y) : nullptr;
}

GtkWidget *dh_map_new(void)
{
    int start = tile_scan();
    dh_conf_map_dimens(21, 80, 1, 0);
    map = xshm_map_init(XSHM_MAP_NONE, 0, 0);
    gtk_widget_set_name(map, "map");
    xshm_map_button_handler(map_button_event, nullptr);
    xshm_map_expose_handler(paint_unpainted);
    g_signal_connect_after(map, "realize", G_CALLBACK(configure_map), nullptr);
    g_signal_connect_after(xshm_map_get_area(), "size-allocate", G_CALLBACK(map_resized), nullptr);
    if (!dh_set_map_visual(start)) {
        bool ok = false;
        for (int v = 0; v <= no_tileTab && !ok; v++)
            ok = v != start && dh_set_map_visual(v);
        if (!ok)
            panic("No valid map modes!");
    }
    dh_map_clear(no_rows, no_cols, no_layers);
    return map;
}

int dh_conf_map_dimens(int rows, int cols, int layers, int keep)
{
    if (rows == no_rows && cols == no_cols && layers == no_layers)
        return 0;
    int result = 0;
    if (layers < 0) {
        free(gtkmap);
        gtkmap = nullptr;
        no_rows = no_cols = no_layers = -1;
        tilemap_size = 0;
    } else {
        int *grid = nullptr;
        if (rows >= 0 && cols >= 0 && rows <= MAX_MAP_SIDE && cols <= MAX_MAP_SIDE && layers <= MAX_LAYERS)
            grid = static_cast<int *>(malloc((size_t(rows) * cols + 1) * (1 + layers) * sizeof(int)));
        if (!grid) {
            free(gtkmap);
            gtkmap = nullptr;
            no_rows = no_cols = no_layers = -1;
            tilemap_size = 0;
            result = -1;
        } else {
            for (int y = 0; y < rows; y++)
                for (int x = 0; x < cols; x++) {
                    int *c = grid + (size_t(y) * cols + x) * (1 + layers);
                    c[0] = 1;
                    for (int l = 0; l < layers; l++)
                        c[1 + l] = keep && on_map(x, y) && l < no_layers ? cell_at(x, y)[1 + l] : no_glyph;
                }
            free(gtkmap);
            gtkmap = grid;
            map_update = 1;
            no_rows = rows;
            no_cols = cols;
            no_layers = layers;
            tilemap_size = 4 + 4 * layers;
            if (map_visual > 0 && Tile) {
                tile_geometry();
                map = xshm_map_init(map_mode, c_map_width, c_map_height);
            } else if (map_visual < 0) {
                map = xshm_map_init(map_mode, c_map_width, c_map_height);
            }
            if (map && gtk_widget_get_realized(map))
                configure_map(map, nullptr);
        }
    }
    watcher->configure();
    return result;
}

void dh_map_clear(int rows, int cols, int layers)
{
    const char *opt = dh_option_cache_get("tileset");
    char *t = g_strdup(opt ? opt : "");
    dh_conf_map_dimens(rows, cols, layers, 0);
    const char *current = map_visual >= 0 && tileTab[map_visual].ident ? tileTab[map_visual].ident : "";
    if (map_visual >= 0 && strcmp(t, current)) {
        int k = -1;
        for (int i = 0; i <= no_tileTab && k < 0; i++)
            if (tileTab[i].ident && !strcmp(tileTab[i].ident, t))
                k = i;
        if (k >= 0) {
            dh_set_map_visual(k);
        } else {
            pline("Tileset %s not valid.", t);
            dh_tileset_option_set(current);
        }
    }
    g_free(t);
    for (int y = 0; y < no_rows; y++)
        for (int x = 0; x < no_cols; x++) {
            int *c = cell_at(x, y);
            for (int l = 0; l < no_layers; l++)
                if (c[1 + l] != no_glyph) {
                    c[1 + l] = no_glyph;
                    mark(c);
                }
        }
}

void GTK_ext_print_glyph(int, int x, int y, int glyph)
{
    if (!on_map(x, y) || no_layers < 1)
        return;
    int *c = cell_at(x, y);
    if (c[1] != glyph || c[0]) {
        c[1] = glyph;
        mark(c);
    }
    for (int l = 1; l < no_layers; l++)
        if (c[1 + l] != no_glyph) {
            c[1 + l] = no_glyph;
            mark(c);
        }
}

void GTK_ext_print_glyph_layered(int, int nl, proxy_glyph_layer *layers)
{
    for (int i = 0; i < nl && i < no_layers; i++) {
        const proxy_glyph_layer &layer = layers[i];
        for (int r = 0; r < layer.nr; r++) {
            const proxy_glyph_row &row = layer.rows[r];
            long long y = (long long)layer.start + r; // hostile starts must not overflow
            for (int k = 0; k < row.ng; k++) {
                long long x = (long long)row.start + k;
                if (x < 0 || y < 0 || x >= no_cols || y >= no_rows || !gtkmap)
                    continue;
                int *c = cell_at(x, y);
                if (c[1 + i] != row.glyphs[k]) {
                    c[1 + i] = row.glyphs[k];
                    mark(c);
                }
            }
        }
    }
}

void GTK_curs(int window, int x, int y)
{
    if (window != DHW_MAP || (x == cursx && y == cursy))
        return;
    map_update = 1;
    if (on_map(x, y))
        mark(cell_at(x, y));
    if (on_map(cursx, cursy))
        mark(cell_at(cursx, cursy));
    cursx = x;
    cursy = y;
}

void GTK_cliparound(int x, int y)
{
    dh_map_cliparound(x, y, 0);
}

void dh_map_flush(void)
{
    if (!xshm_map_pixmap && !xshm_map_image && !xshm_map_pixbuf)
        return;
    if (!map_update)
        return;
    map_update = 0;
    if (composing() && all_marked()) {
        print_all_composed();
    } else if (map_visual == 0 && all_marked()) {
        print_all_traditional();
    } else {
        for (int y = 0; y < no_rows; y++)
            for (int x = 0; x < no_cols; x++) {
                int *c = cell_at(x, y);
                if (c[0] & 1) {
                    c[0] = 0;
                    dh_map_print_glyph(x, y, c);
                }
            }
    }
    dh_map_check_visibility();
    xshm_map_flush();
    watcher->update();
}

void dh_map_redraw(void)
{
    map_update = 1;
    for (int y = 0; y < no_rows; y++)
        for (int x = 0; x < no_cols; x++)
            cell_at(x, y)[0] |= 1;
}

void dh_map_check_visibility(void)
{
    dh_map_cliparound(cursx, cursy, 0);
}

void dh_map_set_watcher(const dh_map_watcher *w)
{
    watcher = w ? w : &no_watcher;
}

void dh_map_click(void (*clicked)(void))
{
    map_clicked = clicked;
}

void dh_map_pos(int *x, int *y, int *mod)
{
    *x = cursx;
    *y = cursy;
    *mod = cursm;
}

int dh_set_map_visual(int visual)
{
    if (setting_visual)
        return 0;
    setting_visual = 1;
    int r = set_map_visual(visual);
    setting_visual = 0;
    return r;
}

int dh_get_map_visual(void)
{
    return map_visual;
}

int dh_check_map_visual(int visual)
{
    if (visual < 0 || visual > no_tileTab)
        return -1;
    return visual == 0 || (tileTab[visual].ident && *tileTab[visual].ident) ? 0 : -1;
}

int dh_set_map_font(const char *name)
{
    g_return_val_if_fail(name != NULL, 0);
    if (map_font_name && !strcmp(name, map_font_name))
        return 0;
    g_free(map_font_name);
    map_font_name = g_strdup(name);
    if (map_font) {
        pango_font_description_free(map_font);
        map_font = nullptr;
        if (map_visual >= 0) {
            configure_map(map, nullptr);
            dh_map_redraw();
        }
    }
    return 0;
}

char *dh_get_map_font(void)
{
    if (map_font_name)
        return g_strdup(map_font_name);
    if (map && gtk_widget_get_style(map) && gtk_widget_get_style(map)->font_desc)
        return pango_font_description_to_string(gtk_widget_get_style(map)->font_desc);
    return nullptr;
}

void dh_map_color_changed(unsigned char)
{
    if (map_visual == 0)
        dh_map_redraw();
}

void dh_map_hilite_pet_changed(unsigned char)
{
    map_update = 1;
    for (int y = 0; y < no_rows; y++)
        for (int x = 0; x < no_cols; x++)
            if (any_pet(cell_at(x, y)))
                cell_at(x, y)[0] |= 1;
}

int dh_tile_3dheight(void)
{
    return c_3dheight;
}

GdkPixmap *GTK_glyph_to_gdkpixmap(int glyph)
{
    if (map_visual <= 0 || !Tile)
        return nullptr;
    int w = Tile->unit_width - Tile->ofsetx_3d, h = Tile->unit_height - Tile->ofsety_3d;
    if (w <= 0 || h <= 0)
        return nullptr;
    GdkPixmap *pm = gdk_pixmap_new(gdk_get_default_root_window(), w, h, -1);
    if (!pm)
        return nullptr;
    int tile = glyph == no_glyph ? stone_tile : x_tile_glyph2tile(glyph);
    GdkGC *gc = gdk_gc_new(pm);
    int ok = x_tile_render_to_drawable(pm, gc, tile, Tile->ofsetx_3d / 2, Tile->ofsety_3d / 2, 0, 0, w, h);
    g_object_unref(gc);
    if (!ok) {
        g_object_unref(pm);
        return nullptr;
    }
    return pm;
}

void dh_map_destroy(void)
{
    dh_conf_map_dimens(-1, -1, -1, 0);
    dh_set_map_visual(-1);
    forget_cell_pictures();
    if (map_font)
        pango_font_description_free(map_font);
    map_font = nullptr;
    memset(map_xoffsets, 0, sizeof map_xoffsets);
    free(map_glyph2colsym);
    map_glyph2colsym = nullptr;
    map_glyph2colsym_len = 0;
    if (map_gc)
        g_object_unref(map_gc);
    map_gc = nullptr;
    for (GdkGC *&gc : map_color_gc) {
        if (gc)
            g_object_unref(gc);
        gc = nullptr;
    }
    x_tile_destroy();
    xshm_map_destroy();
    map = nullptr;
    map_mode = XSHM_MAP_NONE;
    sx = sy = -1;
    cursx = cursy = 0;
}

int dh_map_cell_width(void)
{
    return c_width;
}

int dh_map_cell_height(void)
{
    return c_height;
}

int dh_map_3d_offset(void)
{
    return c_3dofset;
}

void dh_map_cursor(int *x, int *y)
{
    *x = cursx;
    *y = cursy;
}
