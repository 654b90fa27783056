// The off-screen map surface: dirty regions when it grows or shrinks, what a
// display paints, clipped copies, centring, and button presses in surface
// coordinates.
#include <gtest/gtest.h>

#include "test_map_support.h"
#include "../support/screen_read.h"
#include "surface.h"

namespace {

// One toplevel window serves the whole suite, and the surface inside it is global state behind the
// xshm_map functions. Each test therefore begins with xshm_map_init for the mode and size it
// needs, draws, calls shown() and only then reads pixels from the window.
class SurfaceTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // GoogleTest runs this again when the tests are repeated in one process; the window is not
        // destroyed in between, so the first one is kept.
        if (window)
            return;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
        // Later calls in the tests drop the returned widget, so they rely on this one staying in
        // the window.
        gtk_container_add(GTK_CONTAINER(window), xshm_map_init(XSHM_MAP_NONE, 0, 0));
        gtk_widget_show_all(window);
        wait_viewable(xshm_map_get_area());
    }
    static GtkWidget *window;

protected:
    GtkWidget *area() { return xshm_map_get_area(); }
    void shown()
    {
        // The flush comes first, because the events it leads to must be handled before the window
        // can be read.
        xshm_map_flush();
        drain_events();
    }
    long window_pixel(int x, int y)
    {
        GdkPixbuf *pb = read_screen(area(), x, y, 1, 1);
        // No colour equals -1, so a failed read makes a comparison fail instead of passing for
        // black.
        if (!pb)
            return -1;
        const guchar *p = gdk_pixbuf_get_pixels(pb);
        long v = long(p[0]) << 16 | long(p[1]) << 8 | p[2];
        g_object_unref(pb);
        return v;
    }
    long background()
    {
        const GdkColor &c = area()->style->bg[GTK_STATE_NORMAL];
        // GdkColor channels have 16 bits; the upper byte is the 8-bit value, so 0xD6D6 gives 0xD6.
        return long(c.red >> 8) << 16 | long(c.green >> 8) << 8 | (c.blue >> 8);
    }
    void fill_pixmap(long rgb)
    {
        GdkGC *gc = gdk_gc_new(xshm_map_pixmap);
        // Multiplying by 257 repeats the byte: 0x20 becomes 0x2020 and 255 becomes 65535, the full
        // range. The leading 0 is the pixel value, which gdk_gc_set_rgb_fg_color looks up itself.
        GdkColor c = {0, guint16((rgb >> 16 & 255) * 257), guint16((rgb >> 8 & 255) * 257),
                      guint16((rgb & 255) * 257)};
        gdk_gc_set_rgb_fg_color(gc, &c);
        gdk_draw_rectangle(xshm_map_pixmap, gc, TRUE, 0, 0, xshm_map_get_width(), xshm_map_get_height());
        g_object_unref(gc);
        // The rectangle above went straight into the pixmap through GDK, so the surface has to be
        // told separately which part changed.
        GdkRectangle all = {0, 0, xshm_map_get_width(), xshm_map_get_height()};
        xshm_map_draw(&all);
    }
};
GtkWidget *SurfaceTest::window;

TEST_F(SurfaceTest, ShrinkingMarksTheUncoveredStripsWhichShowTheBackground)
{
    xshm_map_init(XSHM_MAP_PIXMAP, 250, 150);
    fill_pixmap(0x102030);
    shown();
    EXPECT_EQ(window_pixel(200, 100), 0x102030);
    EXPECT_EQ(xshm_map_get_dirty(), nullptr) << "the display took the dirt";

    xshm_map_init(XSHM_MAP_PIXMAP, 150, 80);
    // Going from 250 x 150 to 150 x 80 uncovers columns 150 to 249 and rows 80 to 149. (200, 10)
    // and (10, 100) lie in those strips, (10, 10) is still map, and (260, 10) was in neither size.
    GdkRegion *dirty = xshm_map_get_dirty();
    ASSERT_NE(dirty, nullptr);
    EXPECT_TRUE(gdk_region_point_in(dirty, 200, 10));
    EXPECT_TRUE(gdk_region_point_in(dirty, 10, 100));
    EXPECT_FALSE(gdk_region_point_in(dirty, 10, 10));
    EXPECT_FALSE(gdk_region_point_in(dirty, 260, 10));
    fill_pixmap(0x102030);
    shown();
    EXPECT_EQ(window_pixel(100, 50), 0x102030);
    EXPECT_EQ(window_pixel(200, 50), background()) << "right of the map";
    EXPECT_EQ(window_pixel(50, 120), background()) << "below the map";
}

TEST_F(SurfaceTest, GrowingAPixbufSurfaceMarksItAllAndTheSameSizeKeepsTheContent)
{
    xshm_map_init(XSHM_MAP_PIXBUF, 100, 50);
    // Takes away the dirt of the first size, so that what is found after the next call comes from
    // growing.
    shown();
    xshm_map_init(XSHM_MAP_PIXBUF, 200, 80);
    ASSERT_NE(xshm_map_get_dirty(), nullptr);
    GdkRectangle box;
    gdk_region_get_clipbox(xshm_map_get_dirty(), &box);
    EXPECT_EQ(box.x, 0);
    EXPECT_EQ(box.y, 0);
    EXPECT_EQ(box.width, 200);
    EXPECT_EQ(box.height, 80);
    shown();

    GdkPixbuf *red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 10, 10);
    // The fill value is 0xRRGGBBAA: opaque red, read back as 0xFF0000.
    gdk_pixbuf_fill(red, 0xFF0000FF);
    xshm_map_draw_pixbuf(red, 0, 0, 30, 30, 10, 10);
    g_object_unref(red);
    shown();
    EXPECT_EQ(window_pixel(35, 35), 0xFF0000) << "uploaded and shown";
    xshm_map_init(XSHM_MAP_PIXBUF, 200, 80);
    EXPECT_EQ(surface_pixel(35, 35), 0xFF0000);
    EXPECT_EQ(xshm_map_get_dirty(), nullptr);
}

TEST_F(SurfaceTest, WhatIsDrawnOutOfViewShowsOnceScrolledTo)
{
    xshm_map_init(XSHM_MAP_PIXBUF, 1000, 800);
    GtkAdjustment *h = xshm_map_get_hadjustment(), *v = xshm_map_get_vadjustment();
    // At the origin, window and surface coordinates are the same, and (900, 700) is far outside
    // the small window.
    xshm_map_cliparound(0, 0);
    shown();
    GdkPixbuf *blue = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 10, 10);
    gdk_pixbuf_fill(blue, 0x0000FFFF);
    xshm_map_draw_pixbuf(blue, 0, 0, 900, 700, 10, 10);
    xshm_map_draw_pixbuf(blue, 0, 0, 20, 20, 10, 10);
    g_object_unref(blue);
    shown();
    EXPECT_EQ(window_pixel(25, 25), 0x0000FF);
    xshm_map_cliparound(905, 705);
    shown();
    // A window position is the surface position less the scroll value: with h at 700, surface
    // column 905 is window column 205.
    EXPECT_EQ(window_pixel(905 - int(h->value), 705 - int(v->value)), 0x0000FF);
}

TEST_F(SurfaceTest, CopiesAreClippedToSourceAndSurface)
{
    xshm_map_init(XSHM_MAP_IMAGE, 120, 90);
    ASSERT_NE(xshm_map_image, nullptr);
    // gdk_image_put_pixel stores raw pixel values, so the source uses the visual of the map's
    // window. White and pure green read the same whether red or blue comes first in a pixel.
    GdkImage *src = gdk_image_new(GDK_IMAGE_NORMAL, gdk_drawable_get_visual(area()->window), 10, 10);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            gdk_image_put_pixel(src, x, y, 0xFFFFFF);
    gdk_image_put_pixel(src, 0, 0, 0x00FF00);
    shown();
    // The width of 10 counts from source column -3. Three columns do not exist, so source columns
    // 0 to 6 land on 23 to 29 and column 30 stays untouched.
    xshm_map_draw_image(src, -3, 0, 20, 20, 10, 10);
    EXPECT_EQ(surface_pixel(22, 20), 0) << "the part left of the source is not drawn";
    EXPECT_EQ(surface_pixel(23, 20), 0x00FF00) << "shifted right by as much";
    EXPECT_EQ(surface_pixel(29, 20), 0xFFFFFF);
    EXPECT_EQ(surface_pixel(30, 20), 0) << "cut at the source's right edge";

    // From (115, 85) only 5 x 5 of the 10 x 10 pixels fit in 120 x 90; the last lands on (119,
    // 89).
    xshm_map_draw_image(src, 0, 0, 115, 85, 10, 10);
    EXPECT_EQ(surface_pixel(115, 85), 0x00FF00);
    EXPECT_EQ(surface_pixel(119, 89), 0xFFFFFF);
    // Source pixel (5, 5) lands on (0, 0), hence white and not the green of the source's corner.
    xshm_map_draw_image(src, 0, 0, -5, -5, 10, 10);
    EXPECT_EQ(surface_pixel(0, 0), 0xFFFFFF) << "the part inside the surface";
    shown();

    // Three copies with nothing left after clipping: a source start past its 10 columns, a target
    // outside the surface, and no width. The shown() before them emptied the dirty region, so any
    // mark would be theirs.
    xshm_map_draw_image(src, 50, 0, 60, 60, 10, 10);
    xshm_map_draw_image(src, 0, 0, 500, 500, 10, 10);
    xshm_map_draw_image(src, 0, 0, 60, 60, 0, 10);
    EXPECT_EQ(surface_pixel(60, 60), 0);
    EXPECT_EQ(xshm_map_get_dirty(), nullptr) << "nothing drawn, nothing marked";
    g_object_unref(src);
}

// Every visual to every other, bigger to smaller and back: after each switch
// what waits for upload lies inside the new surface, and showing it reads no
// pixel past the surface's end (the sanitizer tree runs this too).
TEST_F(SurfaceTest, SwitchingVisualsAndSizesUploadsOnlyInsideTheSurface)
{
    struct Visual {
        xshm_map_mode mode;
        int w, h;
    };
    const Visual visuals[] = {
        {XSHM_MAP_PIXMAP, 1120, 357}, {XSHM_MAP_PIXBUF, 1120, 357}, {XSHM_MAP_IMAGE, 1120, 357},
        {XSHM_MAP_PIXBUF, 990, 176},  {XSHM_MAP_IMAGE, 990, 176},   {XSHM_MAP_PIXMAP, 990, 176},
        {XSHM_MAP_PIXBUF, 16, 16},    {XSHM_MAP_IMAGE, 16, 16},     {XSHM_MAP_PIXMAP, 16, 16},
    };
    // on screen whole: the X server keeps no pixels of a window's part off screen
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_resize(GTK_WINDOW(window), 1180, 420);
    drain_events();
    // The resize is answered by other processes, so a tenth of a second passes before the events
    // are drained again.
    g_usleep(100000);
    drain_events();
    auto paint = [&] {
        GdkRectangle all = {0, 0, xshm_map_get_width(), xshm_map_get_height()};
        xshm_map_draw(&all);
    };
    for (const Visual &from : visuals)
        for (const Visual &to : visuals) {
            // Compared by address: nine entries give 72 switches, among them those that change
            // only the mode or only the size.
            if (&from == &to)
                continue;
            SCOPED_TRACE(testing::Message() << from.mode << ' ' << from.w << 'x' << from.h << " -> "
                                            << to.mode << ' ' << to.w << 'x' << to.h);
            xshm_map_init(from.mode, from.w, from.h);
            xshm_map_cliparound(0, 0);
            paint();
            shown();
            xshm_map_init(to.mode, to.w, to.h);
            // Looked at before the next paint, while only the switch itself can have left
            // something waiting. Null means nothing waits.
            if (GdkRegion *up = xshm_map_get_upload()) {
                GdkRectangle box;
                gdk_region_get_clipbox(up, &box);
                EXPECT_GE(box.x, 0);
                EXPECT_GE(box.y, 0);
                EXPECT_LE(box.x + box.width, to.w);
                EXPECT_LE(box.y + box.height, to.h);
            }
            paint();
            shown();
            // The widest map puts this at column 1125, still inside the 1180 of the window.
            EXPECT_EQ(window_pixel(to.w + 5, 5), background()) << "right of the map";
        }
    // The window is shared, so the tests after this one get the small size back.
    gtk_window_resize(GTK_WINDOW(window), 300, 200);
    drain_events();
}

TEST_F(SurfaceTest, CentringStopsAtTheEdges)
{
    xshm_map_init(XSHM_MAP_PIXMAP, 1000, 800);
    shown();
    GtkAdjustment *h = xshm_map_get_hadjustment(), *v = xshm_map_get_vadjustment();
    ASSERT_GT(h->page_size, 0);
    xshm_map_cliparound(500, 400);
    // The position is cut to a whole pixel: a page of 301 gives 500 - 150.5 = 349.5, so 349.
    EXPECT_EQ(h->value, double(int(500 - h->page_size / 2)));
    EXPECT_EQ(v->value, double(int(400 - v->page_size / 2)));
    xshm_map_cliparound(3, 3);
    EXPECT_EQ(h->value, 0);
    EXPECT_EQ(v->value, 0);
    xshm_map_cliparound(995, 795);
    // Scrolling ends one pixel short of the surface's edge: with a page of 300 the largest value
    // is 699, not 700.
    EXPECT_EQ(h->value, double(int(999 - h->page_size)));
    EXPECT_EQ(v->value, double(int(799 - v->page_size)));
    shown();
}

TEST_F(SurfaceTest, ButtonPressesArriveInSurfaceCoordinates)
{
    xshm_map_init(XSHM_MAP_PIXMAP, 1000, 800);
    struct Seen {
        // Neither expected coordinate is negative, so -1 tells that the handler did not run.
        double x = -1, y = -1;
        gpointer data = nullptr;
        gpointer surface = nullptr;
    } seen;
    xshm_map_button_handler(
        [](gpointer surface, GdkEventButton *ev, gpointer data) -> gint {
            auto *s = static_cast<Seen *>(data);
            s->x = ev->x;
            s->y = ev->y;
            s->surface = surface;
            s->data = data;
            return TRUE;
        },
        &seen);
    // Scrolled by 300 and 40, a press at window position (10, 20) has to arrive as (310, 60).
    gtk_adjustment_set_value(xshm_map_get_hadjustment(), 300);
    gtk_adjustment_set_value(xshm_map_get_vadjustment(), 40);
    shown();
    GdkEventButton ev{};
    ev.type = GDK_BUTTON_PRESS;
    ev.window = area()->window;
    ev.x = 10;
    ev.y = 20;
    ev.button = 1;
    gtk_widget_event(area(), reinterpret_cast<GdkEvent *>(&ev));
    EXPECT_EQ(seen.x, 310);
    EXPECT_EQ(seen.y, 60);
    EXPECT_EQ(seen.data, &seen);
    EXPECT_EQ(seen.surface, xshm_map_pixmap);

    // The handler holds a pointer to the local seen, so it must be taken out before the test
    // returns.
    xshm_map_button_handler(nullptr, nullptr);
    seen.x = -1;
    gtk_widget_event(area(), reinterpret_cast<GdkEvent *>(&ev));
    EXPECT_EQ(seen.x, -1) << "the handler is gone";
}

} // namespace
