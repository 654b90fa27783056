/* Test data for the map: a game of 3800 glyphs, tile images drawn in
 * memory, tile maps, and reading pixels of the map surface. Free of the test
 * framework, so the benchmarks use it too. Header-only; link with gtkfront. */
#ifndef TEST_MAP_DATA_H
#define TEST_MAP_DATA_H

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/glyphmap_fixture.h"
#include "winGTK.h"
#include "surface.h"

inline void drain_events()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

/* Waits (up to two seconds) until the window manager has put w on screen. */
inline void wait_viewable(GtkWidget *w)
{
    for (int i = 0; i < 200; i++) {
        drain_events();
        if (gtk_widget_get_window(w) && gdk_window_is_viewable(gtk_widget_get_window(w)))
            break;
        g_usleep(10000);
    }
    gdk_flush();
    g_usleep(50000);
    drain_events();
}

inline std::string md5_hex(const std::string &data)
{
    gchar *s = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar *>(data.data()),
                                           data.size());
    std::string r = s;
    g_free(s);
    return r;
}

/* The test game: 3800 glyphs in one mapping "thing", sub-mapping "all",
 * glyph g's description "gN". Glyph colours and characters come from
 * colour_of and char_of. */
struct TestGame {
    static constexpr int glyphs = 3800;
    GlyphMapBuilder map{0};
    const proxycb_get_glyph_mapping_res *record = nullptr;

    static constexpr int BLACK_GLYPH = 3100, WHITE_GLYPH = 3101;
    static uint32_t colour_of(int g)
    {
        if (g == BLACK_GLYPH)
            return 0;
        if (g == WHITE_GLYPH)
            return 0xFFFFFF00u;
        switch (g % 4) {
        case 0:
            return 0xFF000000u; /* red */
        case 1:
            return 0x00FF0000u; /* green */
        case 2:
            return 0xFFFF0000u; /* yellow */
        default:
            return 0x0000FF00u; /* blue */
        }
    }
    static char char_of(int g) { return char('A' + g % 26); }

    TestGame()
    {
        int m = map.mapping("", -1, 0, "thing");
        int s = map.sub(m, 0, "all");
        for (int g = 0; g < glyphs; g++) {
            char d[16];
            snprintf(d, sizeof d, "g%d", g);
            map.glyph(m, s, colour_of(g) | uint8_t(char_of(g)), d);
        }
        record = map.build(glyphs);
    }
};

/* Tile art: tile 0 shows every glyph not named; tile k (1 to n - 1) is
 * named for one glyph each by the caller. Tile k is a square of colour
 * tile_colour(k) inset by `inset` pixels (2 more for odd k) on the key
 * colour (magenta). */
inline uint32_t tile_colour(int k)
{
    static const uint32_t c[] = {0x808080, 0x800080, 0x00FF00, 0x0000FF, 0xFFFF00,
                                 0x00FFFF, 0xFFFFFF, 0xFF8000, 0x804000, 0x008080};
    return c[k % 10];
}
constexpr uint32_t KEY_COLOUR = 0xFF00FF;

inline std::string png_tiles(int n, int tw, int th, int inset, int odd_inset = 2)
{
    int r = 1;
    while (r * r < n)
        r++;
    int rows = (r + n - 1) / r;
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, r * tw, rows * th);
    gdk_pixbuf_fill(pb, KEY_COLOUR << 8 | 0xFF);
    for (int k = 0; k < n; k++) {
        int in = inset + (k % 2 ? odd_inset : 0);
        GdkPixbuf *sub =
            gdk_pixbuf_new_subpixbuf(pb, (k % r) * tw + in, (k / r) * th + in, tw - 2 * in, th - 2 * in);
        gdk_pixbuf_fill(sub, tile_colour(k) << 8 | 0xFF);
        g_object_unref(sub);
    }
    gchar *buf = nullptr;
    gsize len = 0;
    if (!gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr))
        abort();
    std::string data(buf, len);
    g_free(buf);
    g_object_unref(pb);
    return data;
}

/* A catch-all tile 0, then one line per named glyph, tiles 1, 2, ... */
inline std::string tile_map(const std::vector<int> &named)
{
    std::string s = "# test tiles\ntile 0 \"thing, all, *\"\n";
    for (size_t i = 0; i < named.size(); i++)
        s += "tile " + std::to_string(i + 1) + " \"thing, all, g" + std::to_string(named[i]) + "\"\n";
    return s;
}

/* Paints what an expose of the part r of the map surface would show, as the
 * surface keeps only what was in view up to date. */
inline void expose_surface(GdkRectangle r)
{
    if (xshm_map_expose_func f = xshm_map_get_expose_handler())
        f(&r);
}

/* RGB of a pixel of the map surface, whatever its mode, as shown; -1 outside. */
inline long surface_pixel(int x, int y)
{
    if (x < 0 || y < 0 || x >= xshm_map_get_width() || y >= xshm_map_get_height())
        return -1;
    expose_surface({x, y, 1, 1});
    GdkPixbuf *pb = nullptr;
    if (xshm_map_pixbuf) {
        const guchar *p =
            gdk_pixbuf_get_pixels(xshm_map_pixbuf) + y * gdk_pixbuf_get_rowstride(xshm_map_pixbuf) + x * 4;
        return long(p[0]) << 16 | long(p[1]) << 8 | p[2];
    }
    if (xshm_map_pixmap)
        pb = gdk_pixbuf_get_from_drawable(nullptr, xshm_map_pixmap, nullptr, x, y, 0, 0, 1, 1);
    else if (xshm_map_image)
        pb = gdk_pixbuf_get_from_image(nullptr, xshm_map_image, gdk_rgb_get_colormap(), x, y, 0, 0, 1, 1);
    if (!pb)
        return -1;
    const guchar *p = gdk_pixbuf_get_pixels(pb);
    long v = long(p[0]) << 16 | long(p[1]) << 8 | p[2];
    g_object_unref(pb);
    return v;
}


#endif
