// The map window: storing and marking glyphs, character mode with its
// matched colours and outlines, the view following the cursor, clicks, the
// "tileset" option and font changes.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "map.h"
#include "tile.h"
#include "test_map_support.h"
#include "surface.h"

namespace {

// Stores glyphs in the map window, flushes, and then reads back the cell store, the scroll
// adjustments and the pixels that were drawn. Storing a glyph or moving the cursor only marks
// cells, and the drawing happens in dh_map_flush, so a flush must come before pixels or the view
// are checked. Colour predicates passed to the pixel counters let a cell be judged without knowing
// the exact shape of a character. The visual, font, window size, colour table and centring
// tolerance are shared by the cases, so SetUp selects a visual and blanks the map before each one.
std::pair<int, int> map_cursor()
{
    int x, y;
    dh_map_cursor(&x, &y);
    return {x, y};
}

// Channels run from 0 to 255, as unpacked from a 0xRRGGBB value.
struct Rgb {
    int r, g, b;
};

// Pixels of a surface rectangle that satisfy pred.
int count_pixels(int x, int y, int w, int h, const std::function<bool(Rgb)> &pred)
{
    int n = 0;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++) {
            // A negative value means there is no pixel to judge, and it is left out of the count.
            // Otherwise the channels are shifted out: 0xFFA500 gives 255, 165 and 0.
            long v = surface_pixel(i, j);
            if (v >= 0 && pred({int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}))
                n++;
        }
    return n;
}

// The wide limits let the blended pixels at the edge of a stroke fail quietly while its solid core
// still counts. The gap between 90 and 150 keeps grey from passing as any of the three colours.
bool greenish(Rgb c)
{
    return c.g > 150 && c.r < 90 && c.b < 90;
}
bool reddish(Rgb c)
{
    return c.r > 150 && c.g < 90 && c.b < 90;
}
bool bluish(Rgb c)
{
    return c.b > 150 && c.r < 90 && c.g < 90;
}
// Packs the channels again and wants an exact match, for outlines and plain black or white, where
// a near colour would be wrong.
bool pure(Rgb c, long rgb)
{
    return (long(c.r) << 16 | long(c.g) << 8 | c.b) == rgb;
}

class MapTest : public MapFixture {
protected:
    void SetUp() override
    {
        // The base class has to set up the window first. The map is blanked after the visual is
        // chosen, so that a case starts with empty cells in that visual.
        MapFixture::SetUp();
        use("");
        blank();
    }
    // Glyphs whose character is 'H' (vertical strokes) in green and blue.
    static constexpr int H_GREEN = 33, H_BLUE = 59;
    // Takes column x to start at x times the cell width, so it suits only visuals that do not
    // shift their rows sideways. With cells of 10 by 20, cell (2, 3) is read from pixel (20, 60).
    int cell_pixels(int x, int y, const std::function<bool(Rgb)> &pred)
    {
        return count_pixels(x * dh_map_cell_width(), y * dh_map_cell_height(), dh_map_cell_width(),
                            dh_map_cell_height(), pred);
    }
};

TEST_F(MapTest, NearestColourOfTheTable)
{
    struct {
        uint32_t rgb;
        int index;
    } cases[] = {
        {0x000000, 0}, {0xFFFFFF, 15}, {0xFF0000, 1}, {0x00FF00, 10}, {0xFFA500, 9},
        {0x0000FF, 4}, {0xF0F010, 11}, {0x0A0AF0, 4}, {0xBEBEBE, 7},  {0x006400, 16},
    };
    for (auto &c : cases)
        EXPECT_EQ(dh_map_nearest_color(c.rgb), c.index) << std::hex << c.rgb;
}

TEST_F(MapTest, GlyphDrawnInItsMatchedColour)
{
    GTK_ext_print_glyph(DHW_MAP, 2, 3, H_GREEN);
    GTK_ext_print_glyph(DHW_MAP, 4, 3, H_BLUE);
    dh_map_flush();
    // Only a few matching pixels are asked for, because the exact number depends on the font.
    EXPECT_GT(cell_pixels(2, 3, greenish), 2);
    EXPECT_EQ(cell_pixels(2, 3, bluish), 0);
    EXPECT_EQ(cell_pixels(2, 3, reddish), 0);
    EXPECT_GT(cell_pixels(4, 3, bluish), 2);
    EXPECT_EQ(cell_pixels(4, 3, greenish), 0);
    // The character sits in its own cell, not half in the row above.
    EXPECT_EQ(count_pixels(2 * dh_map_cell_width(), 2 * dh_map_cell_height(), dh_map_cell_width(),
                           dh_map_cell_height(), greenish),
              0);

    copts.wc_color = 0;
    // The option is changed first and the map told afterwards. The cells already stored must then
    // be drawn again in the new colours without being stored again.
    dh_map_color_changed(0);
    dh_map_flush();
    EXPECT_EQ(cell_pixels(2, 3, greenish), 0) << "without colour the style's text colour";
    EXPECT_GT(cell_pixels(2, 3, [](Rgb c) { return c.r < 80 && c.g < 80 && c.b < 80; }), 2);
    copts.wc_color = 1;
    dh_map_color_changed(1);
    dh_map_flush();
    EXPECT_GT(cell_pixels(2, 3, greenish), 2);
}

TEST_F(MapTest, StoringMarksOnlyChanges)
{
    GTK_ext_print_glyph(DHW_MAP, 5, 5, H_GREEN);
    // The first element of a cell is its mark for redrawing; the glyphs of the layers follow, with
    // the topmost at index 1. A flush clears the mark.
    EXPECT_EQ(dh_map_cell(5, 5)[0], 1);
    dh_map_flush();
    EXPECT_EQ(dh_map_cell(5, 5)[0], 0);
    GTK_ext_print_glyph(DHW_MAP, 5, 5, H_GREEN);
    // Both ways of storing must compare with what is there first, or an unchanged map would be
    // redrawn at every update.
    put(5, 5, 0, H_GREEN);
    EXPECT_EQ(dh_map_cell(5, 5)[0], 0) << "the same glyph again marks nothing";

    // Layer 1 lies below layer 0, so the glyph stored second is the one that shows.
    put(6, 5, 1, G_BLUE);
    put(6, 5, 0, G_GREEN);
    EXPECT_EQ(dh_map_cell_glyph(6, 5), G_GREEN) << "the topmost layer shows";
    dh_map_flush();
    GTK_ext_print_glyph(DHW_MAP, 6, 5, H_BLUE);
    EXPECT_EQ(dh_map_cell(6, 5)[1], H_BLUE);
    EXPECT_EQ(dh_map_cell(6, 5)[2], no_glyph) << "print_glyph clears the layers below";
    EXPECT_EQ(dh_map_cell_glyph(7, 5), STONE) << "an empty cell stands for stone";
    // Columns run from 0 to 79. Off the map the glyph lookup gives -1 and the cell lookup a null
    // pointer, so callers have to check before they index.
    EXPECT_EQ(dh_map_cell_glyph(80, 5), -1);
    EXPECT_EQ(dh_map_cell(-1, 0), nullptr);

    GTK_curs(DHW_MAP, 9, 9);
    dh_map_flush();
    // Moving the cursor marks two cells: the old one to remove its outline and the new one to draw
    // it.
    GTK_curs(DHW_MAP, 10, 9);
    EXPECT_EQ(dh_map_cell(9, 9)[0], 1);
    EXPECT_EQ(dh_map_cell(10, 9)[0], 1);
    GTK_curs(DHW_MESSAGE, 1, 1);
    EXPECT_EQ(map_cursor().first, 10) << "only the map window has this cursor";
}

TEST_F(MapTest, PetAndCursorOutlinesInCharacterMode)
{
    const long red = 0xFF0000, white = 0xFFFFFF;
    // Counts one pixel per row of the cell, so a complete outline gives exactly the cell height
    // and a missing one gives 0.
    auto edge = [&](int x, int y, long rgb) {
        // Left column of the cell: an outline covers it wholly.
        return count_pixels(x * dh_map_cell_width(), y * dh_map_cell_height(), 1, dh_map_cell_height(),
                            [&](Rgb c) { return pure(c, rgb); });
    };
    GTK_ext_print_glyph(DHW_MAP, 3, 3, G_PET);
    // Here the pet is in the lower layer with a letter on top. The outline depends on the glyph
    // that shows, not on every glyph the cell holds.
    put(5, 3, 1, G_PET);
    put(5, 3, 0, H_GREEN);
    GTK_curs(DHW_MAP, 7, 3);
    dh_map_flush();
    EXPECT_EQ(edge(3, 3, red), dh_map_cell_height()) << "a pet is outlined";
    EXPECT_EQ(edge(5, 3, red), 0) << "a pet below what shows is not";
    EXPECT_EQ(edge(7, 3, white), dh_map_cell_height()) << "the cursor";

    GTK_curs(DHW_MAP, 3, 3);
    dh_map_flush();
    EXPECT_EQ(edge(3, 3, red), dh_map_cell_height()) << "a pet under the cursor shows the pet outline only";
    EXPECT_EQ(edge(7, 3, white), 0);
}

// Where the display shares images, a full redraw in character mode reaches
// the X server as a few requests (the view put once), not one copy per cell,
// and puts back every pixel of the cells as they were drawn before.
TEST_F(MapTest, CharacterRedrawIsOnePutOfTheCellsPixels)
{
    // Asks for a tiny shared image just to learn whether the display supports them; GDK returns
    // null when it does not.
    GdkImage *probe = gdk_image_new(GDK_IMAGE_SHARED, gdk_visual_get_system(), 8, 8);
    if (!probe) {
        GTEST_SKIP() << "the display shares no images";
    }
    g_object_unref(probe);
    // The step of 3 makes x alternate between even and odd, so outlined pets and plain letters
    // take turns, spread over the rows by the remainder.
    for (int x = 0; x < no_cols; x += 3)
        put(x, x % no_rows, 0, x % 2 ? H_GREEN : G_PET);
    GTK_curs(DHW_MAP, 4, 2);
    dh_map_flush();
    const bool shared = xshm_map_image && xshm_map_image->type == GDK_IMAGE_SHARED;
    EXPECT_TRUE(shared) << "the character map is drawn in a shared image";
    std::vector<char> drawn;
    if (shared) {
        const char *mem = static_cast<const char *>(xshm_map_image->mem);
        // One of the factors is widened before multiplying so that the size is not computed in
        // int. Bytes per line are used instead of the width, since a pixel takes several bytes.
        drawn.assign(mem, mem + size_t(xshm_map_image->bpl) * xshm_map_image->height);
        memset(xshm_map_image->mem, 0x5A, drawn.size()); // nothing left of the drawing
    }

    Display *display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Xlib numbers its requests in sequence, so the difference of two readings is the number
    // issued in between. With 21 rows of 80 cells the limit below is 168 requests for 1680 cells.
    const unsigned long before = NextRequest(display);
    dh_map_redraw();
    dh_map_flush();
    EXPECT_LT(NextRequest(display) - before, unsigned(no_cols * no_rows / 10))
        << "requests for " << no_cols * no_rows << " cells";
    if (shared) {
        EXPECT_EQ(memcmp(drawn.data(), xshm_map_image->mem, drawn.size()), 0) << "cells not drawn again";
    }
}

TEST_F(MapTest, ViewFollowsTheCursorWithATolerance)
{
    use("flat");
    blank();
    GtkAdjustment *h = xshm_map_get_hadjustment(), *v = xshm_map_get_vadjustment();
    // This is a squared distance in cells: the view is centred again only when the cursor is more
    // than this away from the cell last centred.
    map_clip_dist2 = 4;
    GTK_curs(DHW_MAP, 40, 10);
    dh_map_flush();
    double hx = h->value, vy = v->value;
    // The left edge of the cell is what gets centred: column 40 starts at 640, so a page 400 wide
    // would begin at 440.
    EXPECT_EQ(int(hx), int(40 * 16 - h->page_size / 2));
    GTK_curs(DHW_MAP, 42, 10);
    dh_map_flush();
    // The distance is 2 * 2 = 4, which equals the limit and does not exceed it.
    EXPECT_EQ(h->value, hx) << "two cells away: within the tolerance";
    GTK_curs(DHW_MAP, 42, 11);
    dh_map_flush();
    EXPECT_EQ(h->value, hx + 2 * 16) << "two cells one way and one the other: distance squared 5";
    vy = v->value;
    // From (42, 11) this is 1 + 1 = 2 and the view stays. Measured from the first centre, (40,
    // 10), it would be 1 + 4 = 5 and the view would move, so this tells the two apart.
    GTK_curs(DHW_MAP, 41, 12);
    dh_map_flush();
    EXPECT_EQ(v->value, vy) << "measured from the cell last centred: 1 + 1";

    map_clip_dist2 = 0;
    GTK_curs(DHW_MAP, 0, 0);
    dh_map_flush();
    EXPECT_EQ(h->value, 0) << "near the corner the view stops at 0";
    EXPECT_EQ(v->value, 0);
    GTK_curs(DHW_MAP, 79, 20);
    dh_map_flush();
    // The largest value an adjustment can take is its upper bound less one page, so near the right
    // edge the view stops there and the cursor is not centred.
    EXPECT_EQ(int(h->value), int(h->upper - h->page_size));
    use("");
}

TEST_F(MapTest, ClicksInASpreadSet)
{
    use("spread");
    blank();
    GTK_curs(DHW_MAP, 0, 0);
    dh_map_flush();
    drain_events();
    GtkWidget *area = xshm_map_get_area();
    GtkAdjustment *h = xshm_map_get_hadjustment(), *v = xshm_map_get_vadjustment();
    // The clicks below are worked out from the map's own corner, which holds only while the view
    // is not scrolled.
    ASSERT_EQ(h->value, 0);
    ASSERT_EQ(v->value, 0);
    auto click = [&](double x, double y, guint button) {
        GdkEventButton ev{};
        ev.type = GDK_BUTTON_PRESS;
        ev.window = gtk_widget_get_window(area);
        ev.x = x;
        ev.y = y;
        ev.button = button;
        gtk_widget_event(area, reinterpret_cast<GdkEvent *>(&ev));
    };
    // Row 5 is shifted right by (21 - 5) * 8 = 128.
    click(128 + 3 * 16 + 5, 5 * 16 + 3, 1);
    EXPECT_EQ(map_cursor().first, 3);
    EXPECT_EQ(map_cursor().second, 5);
    int x, y, mod;
    dh_map_pos(&x, &y, &mod);
    EXPECT_EQ(mod, 1);
    // Relative to its row this is x = -4. Integer division would turn -4 / 16 into 0, so the sign
    // has to be tested before dividing or the click would land in column 0.
    click(128 - 4, 5 * 16 + 3, 3);
    EXPECT_EQ(map_cursor().first, 3) << "left of the shifted row: ignored";
    click(8 * 21 + 2, 200 * 16, 1);
    EXPECT_EQ(map_cursor().second, 5) << "below the map: ignored";
    // The shift is (21 - 20) * 8 = 8, so the column is (41 - 8) / 16 = 2 and the row is 321 / 16 =
    // 20.
    click(8 + 2 * 16 + 1, 20 * 16 + 1, 2); // row 20 is shifted by 8
    EXPECT_EQ(map_cursor().first, 2);
    EXPECT_EQ(map_cursor().second, 20);
    dh_map_pos(&x, &y, &mod);
    EXPECT_EQ(mod, 2);
    use("");
}

TEST_F(MapTest, TilesetOptionChoosesTheVisualAtClear)
{
    // Setting the option changes nothing by itself; it is acted on at the next clear. An unknown
    // name is reported there, and the option is rewritten to match the visual still in use.
    dh_option_cache_set("tileset", "nosuch");
    dh_map_clear(21, 80, 2);
    EXPECT_TRUE(saw_pline("Tileset nosuch not valid."));
    EXPECT_STREQ(dh_option_cache_get("tileset"), "") << "back to the visual in use";
    EXPECT_EQ(dh_get_map_visual(), 0);

    dh_option_cache_set("tileset", "clear");
    dh_map_clear(21, 80, 2);
    EXPECT_EQ(dh_get_map_visual(), visual_named("clear"));
    EXPECT_EQ(dh_check_map_visual(visual_named("clear")), 0);
    EXPECT_EQ(dh_check_map_visual(no_tileTab + 1), -1);
    use("");
    EXPECT_STREQ(dh_option_cache_get("tileset"), "") << "the option names the visual after a change";
}

// After a change of the map's font, visual or view size the view is centred
// on the cursor again, though the cursor has not moved.
TEST_F(MapTest, TheViewFindsTheCursorAfterAFontAVisualOrASizeChange)
{
    GtkAdjustment *h = xshm_map_get_hadjustment(), *v = xshm_map_get_vadjustment();
    auto cursor_shown = [&](const char *what) {
        SCOPED_TRACE(what);
        int px, py;
        dh_map_flush();
        drain_events();
        // In a slanted visual each row is shifted by the rows left to the bottom: with 21 rows,
        // cells 16 wide and an offset of 8, the cell begins at 70 * 16 + 6 * 8 = 1168. The whole
        // cell must lie within the page, not just its corner.
        px = 70 * c_3dwidth + (no_rows - 15) * dh_map_3d_offset();
        py = 15 * c_3dheight;
        EXPECT_LE(h->value, px);
        EXPECT_GE(h->value + h->page_size, px + c_3dwidth);
        EXPECT_LE(v->value, py);
        EXPECT_GE(v->value + v->page_size, py + c_3dheight);
    };
    drain_events();
    GTK_curs(DHW_MAP, 1, 1);
    dh_map_flush();
    EXPECT_EQ(h->value, 0) << "at the corner";
    // A tolerance this large rules out centring by a cursor move, so a view that moves later must
    // have done so because of the font, visual or size.
    map_clip_dist2 = 1000000; // only a change of the view may centre it now
    GTK_curs(DHW_MAP, 70, 15);
    dh_map_flush();
    EXPECT_EQ(h->value, 0) << "within the tolerance: the view stays";

    char *font = dh_get_map_font();
    dh_set_map_font("Monospace 30");
    cursor_shown("a larger font");
    dh_set_map_font(font);
    g_free(font);
    // Takes the view away from the cursor again, so that the next check cannot pass just because
    // nothing moved.
    xshm_map_cliparound(0, 0);
    use("flat");
    cursor_shown("a tile set");
    xshm_map_cliparound(0, 0);
    gtk_window_resize(GTK_WINDOW(window), 300, 220);
    // A resize is carried out by the window manager in its own time, so events are handled for
    // about 200 milliseconds before the view is checked.
    for (int i = 0; i < 20; i++) {
        drain_events();
        g_usleep(10000);
    }
    cursor_shown("a smaller window");
    gtk_window_resize(GTK_WINDOW(window), 400, 300);
    drain_events();
    map_clip_dist2 = 0;
    use("");
}

TEST_F(MapTest, FontChanges)
{
    char *font = dh_get_map_font();
    ASSERT_NE(font, nullptr);
    int h = dh_map_cell_height();
    // Setting the name already in use counts as success, too.
    EXPECT_EQ(dh_set_map_font(font), 0);
    EXPECT_EQ(dh_map_cell_height(), h) << "the same name changes nothing";
    EXPECT_EQ(dh_set_map_font("Monospace 30"), 0);
    EXPECT_GT(dh_map_cell_height(), h);
    EXPECT_EQ(xshm_map_get_height(), no_rows * dh_map_cell_height());
    // The caller owns the returned name and must free it with g_free.
    char *now = dh_get_map_font();
    EXPECT_STREQ(now, "Monospace 30");
    g_free(now);
    GTK_ext_print_glyph(DHW_MAP, 1, 1, H_GREEN);
    dh_map_flush();
    EXPECT_GT(cell_pixels(1, 1, greenish), 10);
    dh_set_map_font(font);
    EXPECT_EQ(dh_map_cell_height(), h);
    g_free(font);
}

TEST_F(MapTest, HostileSizesLeaveNoMapAndNoCrash)
{
    // That would be 2 to the power of 40 cells. The size is refused, -1 rows marks that there is
    // no map, and the calls below must then do nothing.
    dh_map_clear(1 << 20, 1 << 20, 1);
    EXPECT_EQ(no_rows, -1);
    GTK_ext_print_glyph(DHW_MAP, 0, 0, 1);
    put(0, 0, 0, 1);
    dh_map_flush();
    EXPECT_EQ(dh_map_cell(0, 0), nullptr);
    dh_map_clear(-5, 10, 1);
    EXPECT_EQ(no_rows, -1);
    dh_map_clear(21, 80, 2);
    EXPECT_EQ(no_rows, 21);
    EXPECT_EQ(no_layers, 2);

    // Runs that start near the end of int: nothing stored, no overflow.
    int glyphs[3] = {1, 2, 3};
    // Adding the run's length of 3 to this start would overflow an int, so the range has to be
    // checked without forming that sum.
    proxy_glyph_row row{INT32_MAX - 1, 3, glyphs};
    proxy_glyph_layer layer{INT32_MAX - 1, 1, &row};
    GTK_ext_print_glyph_layered(DHW_MAP, 1, &layer);
    // The run covers columns 78, 79 and 80; the first two are stored and the third falls off the
    // map.
    proxy_glyph_row near{78, 3, glyphs};
    proxy_glyph_layer edge{20, 1, &near};
    GTK_ext_print_glyph_layered(DHW_MAP, 1, &edge);
    EXPECT_EQ(dh_map_cell(78, 20)[1], 1);
    EXPECT_EQ(dh_map_cell(79, 20)[1], 2) << "the part on the map is stored";
    GTK_cliparound(INT32_MAX, INT32_MIN);
    GTK_curs(DHW_MAP, INT32_MIN, INT32_MAX);
    dh_map_flush();
    // Brings the cursor back onto the map after the extreme positions.
    GTK_curs(DHW_MAP, 0, 0);
}

// Last: it changes the colour table for the rest of the program.
TEST_F(MapTest, ZBackgroundSwapsBlackAndWhite)
{
    GdkColor saved[N_DH_COLORS];
    // The swap changes the table itself. Each pass therefore starts from the saved copy, or the
    // second would begin with the colours the first one had exchanged.
    memcpy(saved, dh_color, sizeof saved);
    GtkWidget *map = gtk_bin_get_child(GTK_BIN(window));
    GdkColor black = {0, 0, 0, 0}, white = {0, 65535, 65535, 65535};
    // Each entry holds a background, a glyph of that same colour and the colour it must be drawn
    // in. Black on black has to come out white, and white on white has to come out black.
    for (auto [bg, glyph, drawn] : {std::tuple{black, TestGame::BLACK_GLYPH, 0xFFFFFFL},
                                    std::tuple{white, TestGame::WHITE_GLYPH, 0x000000L}}) {
        memcpy(dh_color, saved, sizeof saved);
        gtk_widget_modify_bg(map, GTK_STATE_NORMAL, &bg);
        gtk_widget_modify_bg(xshm_map_get_area(), GTK_STATE_NORMAL, &bg);
        drain_events();
        // Clearing to the size already in use would not configure the map again, so it goes to 79
        // columns first and then back to 80.
        dh_map_clear(21, 79, 2); // a new size configures the map again
        dh_map_clear(21, 80, 2);
        GTK_ext_print_glyph(DHW_MAP, 2, 2, glyph);
        dh_map_flush();
        EXPECT_GT(cell_pixels(2, 2, [&](Rgb c) { return pure(c, drawn); }), 2) << glyph;
    }
    gtk_widget_modify_bg(map, GTK_STATE_NORMAL, nullptr);
    memcpy(dh_color, saved, sizeof saved);
}

} // namespace
