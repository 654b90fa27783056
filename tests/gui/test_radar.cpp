// The radar: a colour per glyph class, its view frame following the map's
// scrolling, closing and reopening, and resizing.
#include <gtest/gtest.h>

#include "map.h"
#include "radar.h"
#include "test_map_support.h"
#include "surface.h"

namespace {

// Copies a single pixel back from the display and packs it as 0xRRGGBB: bytes 12, 34, 56 in hex
// become 0x123456. The -1 for a failed read cannot be mistaken for a colour.
long pixmap_pixel(GdkPixmap *pm, int x, int y)
{
    GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, pm, nullptr, x, y, 0, 0, 1, 1);
    if (!pb)
        return -1;
    const guchar *p = gdk_pixbuf_get_pixels(pb);
    long v = long(p[0]) << 16 | long(p[1]) << 8 | p[2];
    g_object_unref(pb);
    return v;
}

// GdkColor channels have 16 bits. Keeping the high byte of each gives the form pixmap_pixel
// returns, so the two can be compared directly.
long rgb_of(int index)
{
    const GdkColor &c = dh_color[index];
    return long(c.red >> 8) << 16 | long(c.green >> 8) << 8 | (c.blue >> 8);
}

// Matches by title whether or not the window is visible, so that it is also found after it was
// closed. g_strcmp0 copes with windows that have no title.
GtkWidget *radar_window()
{
    GList *tops = gtk_window_list_toplevels();
    GtkWidget *found = nullptr;
    for (GList *l = tops; l; l = l->next)
        if (!g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Umbra Radar"))
            found = GTK_WIDGET(l->data);
    g_list_free(tops);
    return found;
}

TEST(RadarColours, OneColourPerGlyphRange)
{
    // Mostly the two ends of each range, where an off-by-one would show: 3603 is still 7, 3604 to
    // 3608 are 9, and 3609 is already 16. Glyph 1222 has a colour of its own between neighbours
    // that share one. Negative and huge numbers must give a colour too.
    struct {
        int glyph, colour;
    } cases[] = {
        {-5, 11},  {0, 11},   {536, 11},    {537, 18},  {1221, 18}, {1222, 7}, {1223, 18}, {1833, 18},
        {1834, 4}, {2444, 4}, {2445, 18},   {3055, 18}, {3056, 4},  {3591, 4}, {3592, 0},  {3593, 7},
        {3603, 7}, {3604, 9}, {3608, 9},    {3609, 16}, {3613, 16}, {3614, 5}, {3617, 5},  {3618, 4},
        {3624, 4}, {3625, 7}, {3626, 9},    {3627, 7},  {3630, 7},  {3631, 6}, {3632, 7},  {3633, 4},
        {3634, 1}, {3656, 1}, {3657, 11},   {3683, 11}, {3684, 0},  {3685, 7}, {3770, 7},  {3771, 1},
        {8658, 1}, {8659, 7}, {1 << 30, 7},
    };
    for (auto &c : cases)
        EXPECT_EQ(dh_radar_color(c.glyph), c.colour) << c.glyph;
}

// Every test starts with a blank map and no events pending, so that earlier drawing cannot show up
// in its pixels.
class RadarTest : public MapFixture {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        use("");
        blank();
        drain_events();
    }
};

TEST_F(RadarTest, CellsArePaintedByTheirGlyph)
{
    GtkWidget *w = radar_window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(w));
    // A cell is 4 by 4 pixels on the radar: cell (3, 3) covers 12 to 15 both ways, and x = 16
    // belongs to cell 4. The checks below read two opposite corners of the first cell.
    GTK_ext_print_glyph(DHW_MAP, 3, 3, 1222);
    GTK_ext_print_glyph(DHW_MAP, 4, 3, 1221);
    GTK_ext_print_glyph(DHW_MAP, 5, 3, 3684);
    put(7, 3, 1, 100); // only a lower layer holds a glyph
    dh_map_flush();
    GdkPixmap *pm = dh_radar_get_pixmap();
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(pixmap_pixel(pm, 12, 12), rgb_of(7));
    EXPECT_EQ(pixmap_pixel(pm, 15, 15), rgb_of(7));
    EXPECT_EQ(pixmap_pixel(pm, 16, 12), rgb_of(18));
    EXPECT_EQ(pixmap_pixel(pm, 20, 12), rgb_of(0));
    // x = 24 is column 6, which this test leaves alone.
    EXPECT_EQ(pixmap_pixel(pm, 24, 12), rgb_of(0)) << "an empty cell";
    // x = 28 is column 7. Glyph 100 from the lower layer lies in the range 0 to 536, whose colour
    // is 11.
    EXPECT_EQ(pixmap_pixel(pm, 28, 12), rgb_of(11));
}

TEST_F(RadarTest, EmptySquaresStayBlackWhenTheMapTurnsColourZeroWhite)
{
    // What a black map background does to the shared table.
    GdkColor saved = dh_color[0];
    // Changes both the table entry and the matching graphics context. Both are shared, so both are
    // put back at the end.
    dh_color[0] = dh_color[MAP_WHITE];
    gdk_gc_set_rgb_fg_color(map_color_gc[0], &dh_color[0]);
    GTK_ext_print_glyph(DHW_MAP, 5, 3, 3684);
    dh_map_flush();
    GdkPixmap *pm = dh_radar_get_pixmap();
    ASSERT_NE(pm, nullptr);
    // Compared with a literal black because rgb_of(0) would give white at this point.
    EXPECT_EQ(pixmap_pixel(pm, 20, 12), 0x000000L);
    EXPECT_EQ(pixmap_pixel(pm, 24, 12), 0x000000L) << "an empty cell";
    dh_color[0] = saved;
    gdk_gc_set_rgb_fg_color(map_color_gc[0], &dh_color[0]);
}

TEST_F(RadarTest, FrameFollowsTheView)
{
    use("flat");
    blank();
    GtkAdjustment *h = xshm_map_get_hadjustment();
    // Puts the cursor near the right edge to make the map scroll.
    GTK_curs(DHW_MAP, 79, 10);
    dh_map_flush();
    // Without scrolling, left would be 0 and the later check that the old frame is gone would mean
    // nothing.
    ASSERT_GT(h->value, 0);
    GdkPixmap *view = dh_radar_get_view();
    ASSERT_NE(view, nullptr);
    // A map column is 16 pixels wide here and 4 on the radar, so a scroll offset of 640 is column
    // 40 and puts the frame at x = 160.
    int left = int(h->value / 16 * 4), width = int(h->page_size / 16 * 4);
    const long white = rgb_of(15);
    EXPECT_EQ(pixmap_pixel(view, left, 20), white);
    EXPECT_EQ(pixmap_pixel(view, left + width, 20), white);
    EXPECT_NE(pixmap_pixel(view, left + width / 2, 20), white);
    // The last map pixel is 319; up to one cell of difference is allowed.
    EXPECT_LE(std::abs(left + width - (4 * 80 - 1)), 4) << "at the right end of the map";
    // The frame is drawn in the view pixmap, apart from the image, so moving it does not mean
    // repainting cells.
    EXPECT_NE(pixmap_pixel(dh_radar_get_pixmap(), left, 20), white) << "the image itself has no frame";

    GTK_curs(DHW_MAP, 0, 10);
    dh_map_flush();
    EXPECT_EQ(pixmap_pixel(view, 0, 20), white);
    EXPECT_NE(pixmap_pixel(view, left, 20), white) << "the old frame is gone";
    use("");
}

// Every wait for a key updates the radar: one with nothing new on the map
// and the view where it was must not draw the radar again (nor raise its
// window, which costs the window manager a round trip each time).
TEST_F(RadarTest, AnUpdateWithNothingNewDrawsNothing)
{
    use("flat");
    blank();
    GtkWidget *area = gtk_bin_get_child(GTK_BIN(radar_window()));
    ASSERT_TRUE(gtk_widget_get_realized(area));
    // Reports whether a redraw is pending. gdk_window_get_update_area hands over the region and
    // clears it from the window, so each call also resets the state for the next case. The caller
    // owns the region.
    auto queued = [&] {
        GdkRegion *r = gdk_window_get_update_area(gtk_widget_get_window(area));
        bool any = r != nullptr;
        if (r)
            gdk_region_destroy(r);
        return any;
    };
    // The cases run in order and build on each other: the view has to be moved before it can go
    // back, and the last one relies on everything being drawn already.
    struct Case {
        const char *what;
        void (*change)();
        bool drawn;
    } cases[] = {
        {"nothing new, flushed", [] { dh_map_flush(); }, false},
        {"nothing new, the waits' own updates", [] { dh_radar_update(), dh_radar_update(); }, false},
        {"a cell changed", [] { GTK_ext_print_glyph(DHW_MAP, 8, 4, 1222), dh_map_flush(); }, true},
        {"the view moved", [] { GTK_curs(DHW_MAP, 79, 10), dh_map_flush(); }, true},
        {"the view back", [] { GTK_curs(DHW_MAP, 0, 10), dh_map_flush(); }, true},
        {"then nothing new", [] { dh_radar_update(); }, false},
    };
    dh_map_flush();
    drain_events();
    // Thrown away on purpose: it clears what the set-up left pending, which the first case would
    // otherwise report.
    queued();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // Checked before events are handled, since handling them would paint the area and empty
        // the pending region.
        EXPECT_EQ(queued(), c.drawn);
    }
    use("");
}

TEST_F(RadarTest, ClosingHidesAndReopeningRepaints)
{
    GtkWidget *w = radar_window();
    ASSERT_NE(w, nullptr);
    // A hand-made delete event takes the same handler as the window manager's close button. The
    // window must be hidden, not destroyed, as w is used again below.
    GdkEventAny ev{};
    ev.type = GDK_DELETE;
    ev.window = gtk_widget_get_window(w);
    gtk_widget_event(w, reinterpret_cast<GdkEvent *>(&ev));
    drain_events();
    EXPECT_FALSE(gtk_widget_get_visible(w));
    EXPECT_EQ(dh_radar_get_use(), 0);

    GTK_ext_print_glyph(DHW_MAP, 6, 6, 1222);
    dh_map_flush(); // painted while the radar is off
    GdkGC *gc = gdk_gc_new(dh_radar_get_pixmap());
    // The first field is the pixel value, which the rgb call works out itself; the others are
    // 16-bit channels.
    GdkColor spoil = {0, 0x1234, 0x5678, 0x9ABC};
    gdk_gc_set_rgb_fg_color(gc, &spoil);
    gdk_draw_rectangle(dh_radar_get_pixmap(), gc, TRUE, 0, 0, 4 * 80, 4 * 21); // spoil it
    g_object_unref(gc);
    dh_radar_set_use(1);
    drain_events();
    EXPECT_TRUE(gtk_widget_get_visible(w));
    // Pixel 25 lies in cell 6, the one changed while the radar was closed.
    EXPECT_EQ(pixmap_pixel(dh_radar_get_pixmap(), 25, 25), rgb_of(7));
    // Cell (0, 0) was not touched by the test, so losing the spoiling colour there takes a full
    // repaint, not just one of changed cells.
    EXPECT_EQ(pixmap_pixel(dh_radar_get_pixmap(), 1, 1), rgb_of(0)) << "every cell painted again";
}

TEST_F(RadarTest, ResizingKeepsTheImage)
{
    GTK_ext_print_glyph(DHW_MAP, 2, 2, 1222);
    dh_map_flush();
    GtkWidget *area = gtk_bin_get_child(GTK_BIN(radar_window()));
    gtk_widget_set_size_request(area, 4 * 80 + 40, 4 * 21 + 40);
    drain_events();
    // Sent by hand so the handler runs with a known size, 40 pixels more each way than the map
    // needs.
    GdkEventConfigure ev{};
    ev.type = GDK_CONFIGURE;
    ev.window = gtk_widget_get_window(area);
    ev.width = 4 * 80 + 40;
    ev.height = 4 * 21 + 40;
    gtk_widget_event(area, reinterpret_cast<GdkEvent *>(&ev));
    int w, h;
    gdk_drawable_get_size(dh_radar_get_pixmap(), &w, &h);
    EXPECT_EQ(w, 4 * 80 + 40);
    // Pixel 9 lies in cell 2, so the old image was carried over to the new pixmap.
    EXPECT_EQ(pixmap_pixel(dh_radar_get_pixmap(), 9, 9), rgb_of(7));
    // x = 340 lies beyond the 320 pixels of the map, where the added space has to be black.
    EXPECT_EQ(pixmap_pixel(dh_radar_get_pixmap(), 4 * 80 + 20, 10), rgb_of(0));
    // Back to the normal size, so the tests that follow do not inherit the larger pixmap.
    gtk_widget_set_size_request(area, 4 * 80, 4 * 21);
    drain_events();
}

} // namespace
