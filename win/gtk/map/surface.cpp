// The map's off-screen surface: the whole map in a pixmap, a client-side
// image (shared with the X server when it can be) or an RGBA pixbuf. What is
// drawn is collected as a dirty region so that a flush shows only what
// changed; the visible part is copied to a scrolled drawing area.
#include "locale_conv.h"
#include "surface.h"
#include "winGTK.h"

#include <gdk/gdkx.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

GdkImage *xshm_map_image;
GdkPixmap *xshm_map_pixmap;
GdkPixbuf *xshm_map_pixbuf;

namespace {

struct xshm_private {
    GdkPixmap *pixmap;
    GtkWidget *area;
    GdkRegion *dirty;
    GdkGC *gc;
    xshm_map_mode mode;
    int map_width, map_height;
    GtkAdjustment *hadj, *vadj;
    GtkWidget *hscrollbar, *vscrollbar;
    GtkWidget *vbox, *hbox;
    int areax, areay;
    xshm_map_button_func button_press;
    gpointer button_press_data;
    int is_pending;
    gulong button_id;
    GdkRegion *upload;                  // client-side pixels not yet copied to the pixmap
    xshm_map_expose_func before_expose; // paints what the surface still lacks
    GdkImage *rgb;                      // the pixbuf's pixels as the window's, on their way up
    GdkRectangle rgb_in_flight;         // its part put from shared memory, maybe not yet read
    unsigned long rgb_serial;           // by the last of those puts
    GdkGC *show_gc;                     // for parts shown outside an expose
    unsigned generation;                // of the buffers: new ones may reuse the old addresses
};

xshm_private xshm;

int scroll_x(void)
{
    return int(gtk_adjustment_get_value(xshm.hadj));
}

int scroll_y(void)
{
    return int(gtk_adjustment_get_value(xshm.vadj));
}

void set_upper(GtkAdjustment *adj, int size)
{
    adj->upper = size - 1;
    if (adj->value < adj->lower)
        adj->value = adj->lower;
    else if (adj->value > adj->upper - adj->page_size)
        adj->value = adj->upper - adj->page_size < adj->lower ? adj->lower : adj->upper - adj->page_size;
    gtk_adjustment_changed(adj);
}

void unite(GdkRegion *&region, const GdkRectangle &r)
{
    if (!region)
        region = gdk_region_rectangle(&r);
    else
        gdk_region_union_with_rect(region, &r);
}

void unite_dirty(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    GdkRectangle r = {x, y, w, h};
    unite(xshm.dirty, r);
    // Only pixels of the surface can be uploaded: what lies past its edge
    // (the strips a smaller surface uncovers) is painted from the background.
    GdkRectangle surface = {0, 0, xshm.map_width, xshm.map_height}, in;
    if (xshm.pixmap && (xshm_map_image || xshm_map_pixbuf) && gdk_rectangle_intersect(&r, &surface, &in))
        unite(xshm.upload, in);
}

void drop_region(GdkRegion *&r)
{
    if (r)
        gdk_region_destroy(r);
    r = nullptr;
}

// The part shown of the surface needs no flush any more.
void clean(const GdkRectangle &shown)
{
    if (!xshm.dirty)
        return;
    GdkRegion *done = gdk_region_rectangle(&shown);
    gdk_region_subtract(xshm.dirty, done);
    gdk_region_destroy(done);
    if (gdk_region_empty(xshm.dirty))
        drop_region(xshm.dirty);
}

void release_buffers(void)
{
    if (xshm.rgb)
        g_object_unref(xshm.rgb);
    xshm.rgb = nullptr;
    xshm.rgb_in_flight = {};
    if (xshm.show_gc)
        g_object_unref(xshm.show_gc);
    xshm.show_gc = nullptr;
    drop_region(xshm.dirty);
    drop_region(xshm.upload);
    if (xshm.gc)
        g_object_unref(xshm.gc);
    xshm.gc = nullptr;
    if (xshm_map_image)
        g_object_unref(xshm_map_image);
    xshm_map_image = nullptr;
    if (xshm_map_pixbuf)
        g_object_unref(xshm_map_pixbuf);
    xshm_map_pixbuf = nullptr;
    if (xshm.pixmap)
        g_object_unref(xshm.pixmap);
    xshm.pixmap = nullptr;
    xshm_map_pixmap = nullptr;
}

// n RGBA pixels (bytes R, G, B, A) as 0xRRGGBB words, four at a time where
// SSE2 is there (eight with one byte shuffle where the processor has AVX2):
// a full view is a third of a million pixels. The words go to memory the X
// server reads next and this process does not: streaming stores spare
// fetching the lines the server last read (sfence before the put).
inline guint32 xrgb_of(const guchar *p)
{
    return guint32(p[0]) << 16 | guint32(p[1]) << 8 | p[2];
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) &&                   \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define XRGB_AVX2 1
__attribute__((target("avx2"))) void rgba_to_xrgb_avx2(const guchar *s, guint32 *d, int n)
{
    int i = 0;
    for (; i < n && reinterpret_cast<uintptr_t>(d + i) % 32; i++)
        d[i] = xrgb_of(s + 4 * i);
    // Bytes R G B A to B G R 0 in each word (-1 selects a zero).
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1, 2, 1, 0,
                                           -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
    for (; i + 8 <= n; i += 8)
        _mm256_stream_si256(
            reinterpret_cast<__m256i *>(d + i),
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 4 * i)), order));
    for (; i < n; i++)
        d[i] = xrgb_of(s + 4 * i);
}
#endif

void rgba_to_xrgb(const guchar *s, guint32 *d, int n)
{
#ifdef XRGB_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return rgba_to_xrgb_avx2(s, d, n);
#endif
    int i = 0;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i < n && reinterpret_cast<uintptr_t>(d + i) % 16; i++)
        d[i] = xrgb_of(s + 4 * i);
    const __m128i low = _mm_set1_epi32(0xFF), mid = _mm_set1_epi32(0xFF00);
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * i)); // 0xAABBGGRR words
        __m128i r = _mm_slli_epi32(_mm_and_si128(v, low), 16), g = _mm_and_si128(v, mid),
                b = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        _mm_stream_si128(reinterpret_cast<__m128i *>(d + i), _mm_or_si128(_mm_or_si128(r, g), b));
    }
#endif
    for (; i < n; i++)
        d[i] = xrgb_of(s + 4 * i);
}

// Whether the visual's pixels are 0xRRGGBB words: the pixbuf's bytes then
// become pixels by shifts, without the toolkit's general conversion.
bool direct_rgb(GdkVisual *v)
{
    return v && v->type == GDK_VISUAL_TRUE_COLOR && v->depth == 24 && v->red_mask == 0xFF0000 &&
           v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
}

// The pixbuf's parts go to the window through a reused image of the view's
// size, each at its own window place in it, so that parts put one after
// another do not overwrite each other while the server reads them.

// That image, made or grown to hold the window's part at, once the server
// is past every earlier put that at meets; null when it cannot be had.
GdkImage *rgb_image_for(GdkWindow *win, const GdkRectangle &at)
{
    if (at.x < 0 || at.y < 0)
        return nullptr;
    if (xshm.rgb && (xshm.rgb->width < at.x + at.width || xshm.rgb->height < at.y + at.height)) {
        gdk_flush();
        g_object_unref(xshm.rgb);
        xshm.rgb = nullptr;
        xshm.rgb_in_flight = {};
    }
    if (!xshm.rgb) {
        int w = std::max(at.x + at.width, int(xshm.hadj->page_size)),
            h = std::max(at.y + at.height, int(xshm.vadj->page_size));
        xshm.rgb = gdk_image_new(GDK_IMAGE_FASTEST, gdk_drawable_get_visual(win), w, h);
    }
    GdkImage *img = xshm.rgb;
    if (!img || img->bpp != 4 || img->bits_per_pixel != 32 ||
        img->byte_order != (G_BYTE_ORDER == G_LITTLE_ENDIAN ? GDK_LSB_FIRST : GDK_MSB_FIRST))
        return nullptr;
    // The server may still read earlier puts from shared memory, unless a
    // reply or an event since tells that it is past them; only a part that
    // meets theirs must wait.
    Display *dpy = GDK_WINDOW_XDISPLAY(win);
    GdkRectangle meet;
    if (xshm.rgb_in_flight.width > 0 && long(XLastKnownRequestProcessed(dpy) - xshm.rgb_serial) >= 0)
        xshm.rgb_in_flight = {};
    if (gdk_rectangle_intersect(&at, &xshm.rgb_in_flight, &meet)) {
        gdk_flush();
        xshm.rgb_in_flight = {};
    }
    return img;
}

// The pixbuf's part box as pixels at (x, y) of img; touches nothing else,
// so parts apart may be converted on several threads.
void rgb_convert(GdkImage *img, const GdkRectangle &box, int x, int y)
{
    int rs = gdk_pixbuf_get_rowstride(xshm_map_pixbuf);
    const guchar *src = gdk_pixbuf_get_pixels(xshm_map_pixbuf) + size_t(box.y) * rs + size_t(box.x) * 4;
    char *dst = static_cast<char *>(img->mem) + size_t(y) * img->bpl + size_t(x) * 4;
    for (int r = 0; r < box.height; r++)
        rgba_to_xrgb(src + size_t(r) * rs, reinterpret_cast<guint32 *>(dst + size_t(r) * img->bpl),
                     box.width);
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Puts the converted window part at of img, and notes it as in flight.
void rgb_put(GdkWindow *win, GdkGC *gc, GdkImage *img, const GdkRectangle &at)
{
    gdk_draw_image(win, gc, img, at.x, at.y, at.x, at.y, at.width, at.height);
    if (img->type == GDK_IMAGE_SHARED) {
        if (xshm.rgb_in_flight.width > 0)
            gdk_rectangle_union(&xshm.rgb_in_flight, &at, &xshm.rgb_in_flight);
        else
            xshm.rgb_in_flight = at;
        xshm.rgb_serial = XNextRequest(GDK_WINDOW_XDISPLAY(win)) - 1;
    }
}

// The pixbuf's part box put at (x, y) of the window; false when the image
// cannot be had.
bool put_rgb(GdkWindow *win, GdkGC *gc, const GdkRectangle &box, int x, int y)
{
    GdkRectangle at = {x, y, box.width, box.height};
    GdkImage *img = rgb_image_for(win, at);
    if (!img)
        return false;
    rgb_convert(img, box, x, y);
    rgb_put(win, gc, img, at);
    return true;
}

GdkPixmap *new_background_pixmap(int width, int height)
{
    GdkWindow *win = gtk_widget_get_window(xshm.area);
    GdkPixmap *p = gdk_pixmap_new(win, width, height, gdk_drawable_get_depth(win));
    gdk_draw_rectangle(p, gtk_widget_get_style(xshm.area)->bg_gc[GTK_STATE_NORMAL], TRUE, 0, 0, width,
                       height);
    return p;
}

bool buffer_of(xshm_map_mode mode)
{
    switch (mode) {
    case XSHM_MAP_PIXBUF:
        return xshm_map_pixbuf;
    case XSHM_MAP_PIXMAP:
        return xshm_map_pixmap;
    case XSHM_MAP_IMAGE:
        return xshm_map_image;
    default:
        return false;
    }
}

void xshm_map_size(xshm_map_mode mode, int width, int height)
{
    set_upper(xshm.hadj, width);
    set_upper(xshm.vadj, height);
    if (width == xshm.map_width && height == xshm.map_height && mode == xshm.mode && buffer_of(mode))
        return;
    int old_w = xshm.map_width, old_h = xshm.map_height;
    release_buffers();
    xshm.generation++;
    xshm.mode = mode;
    if (width <= 0 || height <= 0) {
        xshm.map_width = xshm.map_height = 0;
        return;
    }
    GdkWindow *win = gtk_widget_get_window(xshm.area);
    if (mode == XSHM_MAP_PIXBUF) {
        xshm_map_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
        memset(gdk_pixbuf_get_pixels(xshm_map_pixbuf), 0,
               size_t(gdk_pixbuf_get_rowstride(xshm_map_pixbuf)) * height);
        // Where the pixels convert by shifts, exposes convert what they show
        // straight to the window; elsewhere the toolkit converts what changed
        // into a pixmap once.
        if (!direct_rgb(gdk_drawable_get_visual(win)))
            xshm.pixmap = new_background_pixmap(width, height);
    } else if (mode == XSHM_MAP_PIXMAP) {
        xshm.pixmap = new_background_pixmap(width, height);
        xshm.gc = gdk_gc_new(xshm.pixmap);
        gdk_gc_set_foreground(xshm.gc, &gtk_widget_get_style(xshm.area)->bg[GTK_STATE_NORMAL]);
        xshm_map_pixmap = xshm.pixmap;
        if (width < old_w)
            unite_dirty(width, 0, old_w - width, old_h);
        if (height < old_h)
            unite_dirty(0, height, old_w, old_h - height);
        xshm.map_width = width;
        xshm.map_height = height;
        return;
    } else {
        GdkVisual *visual = gdk_drawable_get_visual(win);
        xshm_map_image = gdk_image_new(GDK_IMAGE_SHARED, visual, width, height);
        if (!xshm_map_image) {
            xshm_map_image = gdk_image_new(GDK_IMAGE_NORMAL, visual, width, height);
            xshm.pixmap = new_background_pixmap(width, height);
        }
        memset(xshm_map_image->mem, 0, size_t(xshm_map_image->bpl) * height);
    }
    xshm.map_width = width;
    xshm.map_height = height;
    unite_dirty(0, 0, width > old_w ? width : old_w, height > old_h ? height : old_h);
}

gboolean configure_event(GtkWidget *, GdkEventConfigure *event, gpointer)
{
    xshm.hadj->page_size = xshm.hadj->page_increment = event->width;
    xshm.vadj->page_size = xshm.vadj->page_increment = event->height;
    gtk_adjustment_changed(xshm.hadj);
    gtk_adjustment_changed(xshm.vadj);
    return FALSE;
}

// Every expose paints all of its area itself: a window background would
// make the X server fill the area first, for nothing.
void no_background(GtkWidget *area)
{
    if (gtk_widget_get_realized(area))
        gdk_window_set_back_pixmap(gtk_widget_get_window(area), nullptr, FALSE);
}

void style_set_event(GtkWidget *area, GtkStyle *, gpointer)
{
    no_background(area);
}

void realize_event(GtkWidget *area, gpointer)
{
    no_background(area);
    if (xshm.mode != XSHM_MAP_NONE)
        xshm_map_size(xshm.mode, xshm.map_width, xshm.map_height);
}

void scroll_event(GtkAdjustment *adj, gpointer)
{
    g_return_if_fail(adj == xshm.hadj || adj == xshm.vadj);
    if (xshm.is_pending || !xshm.area)
        return;
    gtk_widget_queue_draw_area(xshm.area, 0, 0, int(xshm.hadj->page_size), int(xshm.vadj->page_size));
}

// Copies the surface's part at (sx, sy) to the window at (x, y), clipped to
// the surface so that an image is never read past its end.
void copy_to_window(GdkWindow *win, GdkGC *gc, int sx, int sy, int x, int y, int w, int h)
{
    if (sx + w > xshm.map_width)
        w = xshm.map_width - sx;
    if (sy + h > xshm.map_height)
        h = xshm.map_height - sy;
    if (w <= 0 || h <= 0 || sx < 0 || sy < 0)
        return;
    if (xshm.pixmap)
        gdk_draw_drawable(win, gc, xshm.pixmap, sx, sy, x, y, w, h);
    else if (xshm_map_image)
        gdk_draw_image(win, gc, xshm_map_image, sx, sy, x, y, w, h);
    else if (xshm_map_pixbuf)
        put_rgb(win, gc, GdkRectangle{sx, sy, w, h}, x, y);
}

gboolean expose_event(GtkWidget *area, GdkEventExpose *event, gpointer)
{
    int sx = scroll_x(), sy = scroll_y();
    GdkGC *gc = gdk_gc_new(gtk_widget_get_window(area));
    const GdkRectangle &e = event->area;
    if (xshm.before_expose) {
        // What it paints is shown by this expose: no flush is due for it,
        // and scrolling must go on repainting the view.
        GdkRectangle shown = {sx + e.x, sy + e.y, e.width, e.height};
        int pending = xshm.is_pending;
        xshm.before_expose(&shown);
        xshm.is_pending = pending;
    }
    if (xshm.pixmap && xshm.upload && (xshm_map_image || xshm_map_pixbuf)) {
        // Only what changed and is shown now is converted and copied: the
        // clip keeps the pixels outside the region, its box bounds the work.
        // The rest waits in the region until an expose shows it.
        GdkRectangle shown = {sx + e.x, sy + e.y, e.width, e.height}, box;
        GdkRectangle surface = {0, 0, xshm.map_width, xshm.map_height};
        GdkRegion *now = gdk_region_rectangle(&shown), *inside = gdk_region_rectangle(&surface);
        gdk_region_intersect(now, xshm.upload);
        gdk_region_intersect(now, inside);
        gdk_region_destroy(inside);
        gdk_region_subtract(xshm.upload, now);
        gdk_region_get_clipbox(now, &box);
        if (box.width > 0 && box.height > 0) {
            gdk_gc_set_clip_region(gc, now);
            if (xshm_map_image)
                gdk_draw_image(xshm.pixmap, gc, xshm_map_image, box.x, box.y, box.x, box.y, box.width,
                               box.height);
            else // composed cells are opaque: the alpha byte is only padding here
                gdk_draw_rgb_32_image(
                    xshm.pixmap, gc, box.x, box.y, box.width, box.height, GDK_RGB_DITHER_NORMAL,
                    gdk_pixbuf_get_pixels(xshm_map_pixbuf) +
                        size_t(box.y) * gdk_pixbuf_get_rowstride(xshm_map_pixbuf) + box.x * 4,
                    gdk_pixbuf_get_rowstride(xshm_map_pixbuf));
            gdk_gc_set_clip_region(gc, nullptr);
        }
        gdk_region_destroy(now);
        if (gdk_region_empty(xshm.upload))
            drop_region(xshm.upload);
    }
    copy_to_window(gtk_widget_get_window(area), gc, sx + e.x, sy + e.y, e.x, e.y, e.width, e.height);
    int right = xshm.map_width - sx, bottom = xshm.map_height - sy;
    GdkGC *bg = gtk_widget_get_style(area)->bg_gc[GTK_STATE_NORMAL];
    if (right < e.x + e.width)
        gdk_draw_rectangle(gtk_widget_get_window(area), bg, TRUE, right, e.y, e.x + e.width - right,
                           e.height);
    if (bottom < e.y + e.height)
        gdk_draw_rectangle(gtk_widget_get_window(area), bg, TRUE, e.x, bottom, e.width,
                           e.y + e.height - bottom);
    xshm.areax = sx;
    xshm.areay = sy;
    // What this expose showed is clean. Dirt elsewhere in view (drawn while
    // another expose came in before the flush) waits for the flush; dirt out
    // of view needs none, since scrolling repaints the whole view.
    if (xshm.dirty) {
        GdkRectangle view = {sx, sy, int(xshm.hadj->page_size), int(xshm.vadj->page_size)};
        GdkRegion *keep = gdk_region_rectangle(&view);
        gdk_region_intersect(xshm.dirty, keep);
        gdk_region_destroy(keep);
        clean(GdkRectangle{sx + e.x, sy + e.y, e.width, e.height});
    }
    g_object_unref(gc);
    return TRUE;
}

gboolean button_press_event(GtkWidget *, GdkEventButton *event, gpointer data)
{
    if (!xshm.button_press)
        return FALSE;
    GdkEventButton copy = *event;
    copy.x += xshm.areax;
    copy.y += xshm.areay;
    gpointer surface = xshm_map_pixmap   ? gpointer(xshm_map_pixmap)
                       : xshm_map_pixbuf ? gpointer(xshm_map_pixbuf)
                                         : gpointer(xshm_map_image);
    return xshm.button_press(surface, &copy, data);
}

GtkAdjustment *new_adjustment(void)
{
    GtkObject *adj = gtk_adjustment_new(0, 0, 0, 1, 0, 0);
    g_signal_connect(adj, "value_changed", G_CALLBACK(scroll_event), nullptr);
    return GTK_ADJUSTMENT(adj);
}

void build_widgets(void)
{
    xshm.vbox = gtk_vbox_new(FALSE, 0);
    xshm.hbox = dh_gtk_new_and_pack(gtk_hbox_new(FALSE, 0), xshm.vbox, "", TRUE, TRUE, 0);
    xshm.area = dh_gtk_new_and_pack(gtk_drawing_area_new(), xshm.hbox, "", TRUE, TRUE, 0);
    g_object_ref(xshm.area);
    xshm.hadj = new_adjustment();
    xshm.vadj = new_adjustment();
    xshm.hscrollbar = dh_gtk_new_and_pack(gtk_hscrollbar_new(xshm.hadj), xshm.vbox, "", FALSE, FALSE, 0);
    xshm.vscrollbar = dh_gtk_new_and_pack(gtk_vscrollbar_new(xshm.vadj), xshm.hbox, "", FALSE, FALSE, 0);
    gtk_widget_set_double_buffered(xshm.area, FALSE);
    gtk_widget_set_events(xshm.area, GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(xshm.area, "configure_event", G_CALLBACK(configure_event), nullptr);
    g_signal_connect(xshm.area, "expose_event", G_CALLBACK(expose_event), nullptr);
    g_signal_connect(xshm.area, "realize", G_CALLBACK(realize_event), nullptr);
    g_signal_connect_after(xshm.area, "style-set", G_CALLBACK(style_set_event), nullptr);
}

// Cuts a copy to the source (size sw x sh) and to the surface.
bool clip_copy(int sw, int sh, int &sx, int &sy, int &dx, int &dy, int &w, int &h)
{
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
    if (sx + w > sw)
        w = sw - sx;
    if (sy + h > sh)
        h = sh - sy;
    if (dx < 0) {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    if (dx + w > xshm.map_width)
        w = xshm.map_width - dx;
    if (dy + h > xshm.map_height)
        h = xshm.map_height - dy;
    return w > 0 && h > 0;
}

void copy_pixels(GdkImage *src, int sx, int sy, int dx, int dy, int w, int h)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            gdk_image_put_pixel(xshm_map_image, dx + x, dy + y, gdk_image_get_pixel(src, sx + x, sy + y));
}

} // namespace

GtkWidget *xshm_map_init(xshm_map_mode mode, int width, int height)
{
    if (!xshm.area)
        build_widgets();
    if (mode == XSHM_MAP_NONE)
        return xshm.vbox;
    if (gtk_widget_get_realized(xshm.area)) {
        xshm_map_size(mode, width, height);
    } else {
        xshm.mode = mode;
        xshm.map_width = width;
        xshm.map_height = height;
    }
    return xshm.vbox;
}

void xshm_map_destroy(void)
{
    release_buffers();
    xshm_map_button_handler(nullptr, nullptr);
    if (xshm.area)
        g_object_unref(xshm.area);
    unsigned generation = xshm.generation;
    xshm = xshm_private{};
    xshm.generation = generation + 1;
}

void xshm_map_draw(GdkRectangle *rect)
{
    unite_dirty(rect->x, rect->y, rect->width, rect->height);
    xshm.is_pending = 1;
}

void xshm_map_flush(void)
{
    g_return_if_fail(xshm.area != NULL);
    xshm.is_pending = 0;
    if (!gtk_widget_get_realized(xshm.area))
        return;
    int sx = scroll_x(), sy = scroll_y();
    int pw = int(xshm.hadj->page_size), ph = int(xshm.vadj->page_size);
    GdkRectangle r;
    if (sx == xshm.areax && sy == xshm.areay) {
        if (!xshm.dirty)
            return;
        GdkRectangle visible = {sx, sy, pw, ph};
        GdkRegion *in_view = gdk_region_rectangle(&visible);
        gdk_region_intersect(in_view, xshm.dirty);
        gdk_region_get_clipbox(in_view, &r);
        gdk_region_destroy(in_view);
        if (r.width <= 0 || r.height <= 0)
            return;
        r.x -= sx;
        r.y -= sy;
    } else {
        r = {0, 0, pw, ph};
    }
    gdk_window_invalidate_rect(gtk_widget_get_window(xshm.area), &r, FALSE);
    gdk_window_process_updates(gtk_widget_get_window(xshm.area), FALSE);
}

namespace {

// The view part a full redraw's bands are shown in, from
// xshm_map_show_begin on; empty when they cannot be shown at once.
struct Showing {
    GdkRectangle part; // of the surface
    int sx, sy;        // the scroll: part's place in the window
    GdkImage *rgb;     // the pixbuf's pixels go through it, else null
} showing;

} // namespace

bool xshm_map_show_begin(const GdkRectangle *r)
{
    showing = {};
    // Where the pixels go through a server pixmap, the expose uploads them.
    if (!xshm.area || !gtk_widget_get_realized(xshm.area) || xshm.pixmap ||
        !(xshm_map_image || xshm_map_pixbuf))
        return false;
    GdkWindow *win = gtk_widget_get_window(xshm.area);
    int sx = scroll_x(), sy = scroll_y();
    // After a scroll the flush repaints the whole view anyway.
    if (!gdk_window_is_viewable(win) || sx != xshm.areax || sy != xshm.areay)
        return false;
    GdkRectangle view = {sx, sy, int(xshm.hadj->page_size), int(xshm.vadj->page_size)},
                 surface = {0, 0, xshm.map_width, xshm.map_height}, in, part;
    if (!gdk_rectangle_intersect(r, &view, &in) || !gdk_rectangle_intersect(&in, &surface, &part))
        return false;
    GdkImage *rgb = nullptr;
    if (!xshm_map_image) {
        rgb = rgb_image_for(win, GdkRectangle{part.x - sx, part.y - sy, part.width, part.height});
        if (!rgb)
            return false;
    }
    if (!xshm.show_gc)
        xshm.show_gc = gdk_gc_new(win);
    showing = {part, sx, sy, rgb};
    return true;
}

void xshm_map_show_ready(const GdkRectangle *r)
{
    GdkRectangle in;
    if (showing.rgb && gdk_rectangle_intersect(r, &showing.part, &in))
        rgb_convert(showing.rgb, in, in.x - showing.sx, in.y - showing.sy);
}

void xshm_map_show_put(const GdkRectangle *r)
{
    GdkRectangle in;
    if (showing.part.width <= 0 || !gdk_rectangle_intersect(r, &showing.part, &in))
        return;
    GdkWindow *win = gtk_widget_get_window(xshm.area);
    GdkRectangle at = {in.x - showing.sx, in.y - showing.sy, in.width, in.height};
    if (showing.rgb)
        rgb_put(win, xshm.show_gc, showing.rgb, at);
    else
        gdk_draw_image(win, xshm.show_gc, xshm_map_image, in.x, in.y, at.x, at.y, at.width, at.height);
    clean(in);
    gdk_display_flush(gdk_drawable_get_display(win)); // the server starts on it now
}

void xshm_map_show_end(void)
{
    showing = {};
}

void xshm_map_cliparound(int x, int y)
{
    if (!xshm.area)
        return;
    xshm.is_pending = 1;
    for (auto [adj, v] : {std::pair{xshm.hadj, x}, std::pair{xshm.vadj, y}}) {
        double pos = double(int(v - adj->page_size / 2));
        if (pos > adj->upper - adj->page_size)
            pos = double(int(adj->upper - adj->page_size));
        if (pos < adj->lower)
            pos = adj->lower;
        if (pos != adj->value)
            gtk_adjustment_set_value(adj, pos);
    }
}

void xshm_map_draw_image(GdkImage *src, int sx, int sy, int dx, int dy, int w, int h)
{
    g_return_if_fail(xshm_map_image != NULL || xshm_map_pixmap != NULL);
    g_return_if_fail(src != NULL);
    if (!clip_copy(src->width, src->height, sx, sy, dx, dy, w, h))
        return;
    if (xshm_map_image) {
        GdkImage *d = xshm_map_image;
        if (src->bpp == d->bpp && src->byte_order == d->byte_order) {
            for (int y = 0; y < h; y++)
                memcpy(static_cast<char *>(d->mem) + size_t(dy + y) * d->bpl + size_t(dx) * d->bpp,
                       static_cast<const char *>(src->mem) + size_t(sy + y) * src->bpl +
                           size_t(sx) * src->bpp,
                       size_t(w) * d->bpp);
        } else {
            copy_pixels(src, sx, sy, dx, dy, w, h);
        }
    } else {
        gdk_draw_image(xshm_map_pixmap, xshm.gc, src, sx, sy, dx, dy, w, h);
    }
    GdkRectangle r = {dx, dy, w, h};
    xshm_map_draw(&r);
}

void xshm_map_draw_drawable(GdkDrawable *src, int sx, int sy, int dx, int dy, int w, int h)
{
    g_return_if_fail(xshm_map_image != NULL || xshm_map_pixmap != NULL);
    g_return_if_fail(src != NULL);
    int sw, sh;
    gdk_drawable_get_size(src, &sw, &sh);
    if (!clip_copy(sw, sh, sx, sy, dx, dy, w, h))
        return;
    if (xshm_map_pixmap) {
        gdk_draw_drawable(xshm_map_pixmap, xshm.gc, src, sx, sy, dx, dy, w, h);
    } else {
        g_warning("xshm_map_draw_drawable: Not in pixmap mode");
        GdkImage *img = gdk_drawable_get_image(src, sx, sy, w, h);
        if (!img)
            return;
        copy_pixels(img, 0, 0, dx, dy, w, h);
        g_object_unref(img);
    }
    GdkRectangle r = {dx, dy, w, h};
    xshm_map_draw(&r);
}

void xshm_map_draw_pixbuf(GdkPixbuf *src, int sx, int sy, int dx, int dy, int w, int h)
{
    g_return_if_fail(xshm_map_pixbuf != NULL);
    g_return_if_fail(src != NULL);
    if (!clip_copy(gdk_pixbuf_get_width(src), gdk_pixbuf_get_height(src), sx, sy, dx, dy, w, h))
        return;
    int n = gdk_pixbuf_get_n_channels(src);
    if (n == 4) {
        int dr = gdk_pixbuf_get_rowstride(xshm_map_pixbuf), sr = gdk_pixbuf_get_rowstride(src);
        for (int y = 0; y < h; y++)
            memcpy(gdk_pixbuf_get_pixels(xshm_map_pixbuf) + size_t(dy + y) * dr + size_t(dx) * 4,
                   gdk_pixbuf_get_pixels(src) + size_t(sy + y) * sr + size_t(sx) * 4, size_t(w) * 4);
    } else {
        // An RGB source gets full alpha on the surface.
        guchar *dp = gdk_pixbuf_get_pixels(xshm_map_pixbuf);
        const guchar *sp = gdk_pixbuf_get_pixels(src);
        int dr = gdk_pixbuf_get_rowstride(xshm_map_pixbuf), sr = gdk_pixbuf_get_rowstride(src);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const guchar *s = sp + size_t(sy + y) * sr + size_t(sx + x) * n;
                guchar *d = dp + size_t(dy + y) * dr + size_t(dx + x) * 4;
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
            }
    }
    GdkRectangle r = {dx, dy, w, h};
    xshm_map_draw(&r);
}

void xshm_map_button_handler(xshm_map_button_func func, gpointer data)
{
    if (xshm.button_id && xshm.area)
        g_signal_handler_disconnect(xshm.area, xshm.button_id);
    xshm.button_id = 0;
    xshm.button_press = func;
    xshm.button_press_data = data;
    if (func && xshm.area)
        xshm.button_id =
            g_signal_connect(xshm.area, "button_press_event", G_CALLBACK(button_press_event), data);
}

void xshm_map_expose_handler(xshm_map_expose_func func)
{
    xshm.before_expose = func;
}

void xshm_map_get_view(GdkRectangle *view)
{
    GdkRectangle all = {0, 0, xshm.map_width, xshm.map_height};
    *view = all;
    if (!xshm.area || !gtk_widget_get_realized(xshm.area) || xshm.hadj->page_size < 1 ||
        xshm.vadj->page_size < 1)
        return;
    GdkRectangle shown = {scroll_x(), scroll_y(), int(xshm.hadj->page_size), int(xshm.vadj->page_size)};
    if (!gdk_rectangle_intersect(&shown, &all, view))
        *view = GdkRectangle{0, 0, 0, 0};
}

GtkAdjustment *xshm_map_get_hadjustment(void)
{
    return xshm.hadj;
}
GtkAdjustment *xshm_map_get_vadjustment(void)
{
    return xshm.vadj;
}
GtkWidget *xshm_map_get_area(void)
{
    return xshm.area;
}
GdkRegion *xshm_map_get_dirty(void)
{
    return xshm.dirty;
}
GdkRegion *xshm_map_get_upload(void)
{
    return xshm.upload;
}
unsigned xshm_map_get_generation(void)
{
    return xshm.generation;
}
int xshm_map_get_width(void)
{
    return xshm.map_width;
}
int xshm_map_get_height(void)
{
    return xshm.map_height;
}
xshm_map_expose_func xshm_map_get_expose_handler(void)
{
    return xshm.before_expose;
}
