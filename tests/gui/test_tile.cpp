// Tile sets: the image layout, transparency records, which of the server's
// sets are offered, loading with and without the cached tables, bad images
// falling back, and tiles composed in each drawing mode.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <glib/gstdio.h>
#include <unistd.h>

#include "cache.h"
#include "profile.h"
#include "map.h"
#include "options.h"
#include "progress.h"
#include "tile.h"
#include "test_map_support.h"
#include "../support/screen_read.h"
#include "shell_support.h"
#include "surface.h"

namespace {

// The rows are as wide as the square root of the count rounded up, and there are as many as the
// tiles then need. For 5 tiles that is 3 per row and 2 rows; 1025 is just past 32 x 32, so 33 per
// row, and 1025 / 33 rounds up to 32 rows.
TEST(TileLayout, RowsFollowFromTheTileCount)
{
    struct {
        int tiles, per_row, per_col;
    } cases[] = {{1, 1, 1}, {4, 2, 2}, {5, 3, 2}, {1023, 32, 32}, {1024, 32, 32}, {1025, 33, 32}};
    for (auto &c : cases) {
        int r = 0, k = 0;
        x_tile_layout(c.tiles, &r, &k);
        EXPECT_EQ(r, c.per_row) << c.tiles;
        EXPECT_EQ(k, c.per_col) << c.tiles;
    }
}

// A 2 x 1 tile image of 10 x 10 tiles on the key colour (top-left pixel).
struct TwoTiles {
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 20, 10);
    // The value is 0xRRGGBBAA, so every pixel starts as the key colour. Pixel (0, 0) defines that
    // colour for the image, so a test must not set it.
    TwoTiles() { gdk_pixbuf_fill(pb, 0xFF00FFFF); }
    ~TwoTiles() { g_object_unref(pb); }
    void set(int x, int y, uint32_t rgb)
    {
        // Three bytes a pixel, as there is no alpha; rows may be padded, so the row stride is used
        // and not the width times 3.
        guchar *p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * 3;
        p[0] = guchar(rgb >> 16), p[1] = guchar(rgb >> 8), p[2] = guchar(rgb);
    }
    // Returns the runs of one tile and leaves its bounding box in t. The run data is freed before
    // returning, so a caller may read only the box fields of t afterwards. A tile with nothing
    // opaque still counts as success but has no data, which gives an empty vector.
    std::vector<int> record(int tile, tile_transp_t &t)
    {
        EXPECT_EQ(x_tile_calc_transp(pb, 10, 10, 2, tile, &t), 1);
        std::vector<int> data;
        if (t.data) {
            // Each row's runs add up to nx.
            size_t i = 0;
            // The data has no row marks: a row ends when its runs add up to nx. With nx 5, the
            // runs 0, 1, 2, 2 end the first row and 4, 1 the second.
            for (int row = 0; row < t.ny; row++)
                for (int sum = 0; sum < t.nx; sum += t.data[i++])
                    data.push_back(t.data[i]);
        }
        free(t.data);
        return data;
    }
};

TEST(TileTransparency, BoundingBoxAndRunsStartingTransparent)
{
    TwoTiles img;
    tile_transp_t t;
    EXPECT_TRUE(img.record(0, t).empty());
    EXPECT_EQ(t.ox | t.oy | t.nx | t.ny, 0) << "a tile all of the key colour";

    img.set(5, 7, 0x123456);
    // A run of 0 stands first because each row begins with its transparent run, even where the box
    // starts on an opaque pixel.
    EXPECT_EQ(img.record(0, t), (std::vector<int>{0, 1}));
    EXPECT_EQ(t.ox, 5);
    EXPECT_EQ(t.oy, 7);
    EXPECT_EQ(t.nx, 1);
    EXPECT_EQ(t.ny, 1);

    // Second tile: row 2 opaque at columns 1 and 4..5, row 3 at column 5.
    img.set(11, 2, 1);
    img.set(14, 2, 1);
    img.set(15, 2, 1);
    img.set(15, 3, 1);
    // Image columns 11, 14 and 15 are columns 1, 4 and 5 of the second tile, so the box is 5 wide
    // and starts at 1. Row 2 reads none clear, 1 opaque, 2 clear, 2 opaque; row 3 reads 4 clear, 1
    // opaque.
    EXPECT_EQ(img.record(1, t), (std::vector<int>{0, 1, 2, 2, 4, 1}));
    EXPECT_EQ(t.ox, 1);
    EXPECT_EQ(t.oy, 2);
    EXPECT_EQ(t.nx, 5);
    EXPECT_EQ(t.ny, 2);

    // With two tiles in a row, index 2 would begin at pixel row 10, just below an image 10 pixels
    // high.
    EXPECT_EQ(x_tile_calc_transp(img.pb, 10, 10, 2, 2, &t), 0) << "a tile outside the image";
}

class TileTest : public MapFixture {};

TEST_F(TileTest, OnlyUsableSetsAreOfferedAndAnUnknownOptionFallsBack)
{
    use("");
    // The first three sets have to be dropped: one for its flag value 4, one for naming no map,
    // one for a map file that is not there. Of the flags kept, 1 means transparent and 3 means
    // transparent and spread.
    peer->set_tilesets({{"future", "flat.png", "flat.txt", 4},
                        {"nomap", "flat.png", "", 0},
                        {"lost", "flat.png", "missing.txt", 0},
                        {"clear", "clear.png", "clear.txt", 1},
                        {"spread", "spread.png", "spread.txt", 3}});
    dh_option_cache_set("tileset", "nosuch");
    // The unknown name falls back to the first usable set, and the option is rewritten to match.
    EXPECT_EQ(tile_scan(), 1);
    // The count leaves out entry 0, which stands for character mode, so the sets have the indices
    // 1 to no_tileTab.
    EXPECT_EQ(no_tileTab, 2);
    EXPECT_STREQ(tileTab[1].ident, "clear");
    EXPECT_TRUE(tileTab[1].transparent);
    EXPECT_FALSE(tileTab[1].spread);
    EXPECT_TRUE(tileTab[2].transparent && tileTab[2].spread);
    EXPECT_TRUE(saw_pline("Warning: Tile set \"nosuch\" not supported."));
    EXPECT_STREQ(dh_option_cache_get("tileset"), "clear");

    dh_option_cache_set("tileset", "spread");
    EXPECT_EQ(tile_scan(), 2);
    peer->set_tilesets({});
    dh_option_cache_set("tileset", "gone");
    EXPECT_EQ(tile_scan(), 0);
    EXPECT_STREQ(dh_option_cache_get("tileset"), "") << "no sets: character mode";

    peer->set_tilesets({{"flat", "flat.png", "flat.txt", 0},
                        {"clear", "clear.png", "clear.txt", 1},
                        {"spread", "spread.png", "spread.txt", 3}});
    dh_option_cache_set("tileset", "");
    // With no name in the option the scan chooses character mode, although three sets are on
    // offer.
    EXPECT_EQ(tile_scan(), 0);
    EXPECT_EQ(no_tileTab, 3);
}

/* A widget of the open windows by its name. */
GtkWidget *named(GtkWidget *w, const std::string &name)
{
    if (gtk_widget_get_name(w) == name)
        return w;
    GtkWidget *found = nullptr;
    // The search goes depth first and ends at the first match. The list is a new one and must be
    // freed, but the widgets in it stay with their container; a widget that is no container has a
    // null list, which ends the loop at once.
    GList *children = GTK_IS_CONTAINER(w) ? gtk_container_get_children(GTK_CONTAINER(w)) : nullptr;
    for (GList *l = children; l && !found; l = l->next)
        found = named(GTK_WIDGET(l->data), name);
    g_list_free(children);
    return found;
}

GtkWidget *named(const std::string &name)
{
    // A dialog is a toplevel of its own and not a child of the main window, so every toplevel is
    // searched.
    GList *tops = gtk_window_list_toplevels();
    GtkWidget *found = nullptr;
    for (GList *l = tops; l && !found; l = l->next)
        found = named(GTK_WIDGET(l->data), name);
    g_list_free(tops);
    return found;
}

/* The server's own "tileset" option, as it stands before a game. */
void server_tileset(const char *name)
{
    dh_option_cache_set("tileset", name);
    dh_option_cache_sync();
}

/* The choice made in the options dialog outlives the game: the profile
 * keeps it and the next game starts with it, telling the server, where the
 * server offers that set; without a choice the server's option counts. */
TEST_F(TileTest, TheTileSetPickedLastIsWhereTheNextGameStarts)
{
    use("");
    server_tileset("spread");
    EXPECT_STREQ(tileTab[tile_scan()].ident, "spread") << "nothing picked yet";

    /* The player picks "clear" on the dialog's last page and presses OK. */
    static int clear;
    // Static, because a lambda used as a C callback cannot capture anything.
    clear = visual_named("clear");
    // The timer is set before the dialog opens, so that it fires from the event loop while the
    // dialog is up.
    g_timeout_add(
        50,
        [](gpointer) -> gboolean {
            GtkWidget *button = named("map_visual_" + std::to_string(clear)), *ok = named("option_ok");
            if (button && ok) {
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
                gtk_button_clicked(GTK_BUTTON(ok));
            } else if (GtkWidget *dialog = named("option_dialog")) {
                ADD_FAILURE() << "no button for the tile set";
                // Closing the dialog lets the test go on and report its failure, instead of
                // waiting for an answer nobody gives.
                gtk_widget_destroy(dialog);
            }
            return FALSE;
        },
        nullptr);
    dh_option_new();
    drain_events();
    ASSERT_STREQ(tileTab[dh_get_map_visual()].ident, "clear");
    dh_write_gtkdelverrc();
    // Text values are stored with their quotes, which is why the cases below carry them too.
    EXPECT_EQ(shell_test::stored_values(shell_test::key_02)["map.tileset"], "\"clear\"");

    struct Case {
        const char *stored, *server, *shown;
    };
    const Case cases[] = {{"\"clear\"", "", "clear"},
                          {"\"\"", "spread", ""},        /* character display was the choice */
                          {"\"gone\"", "flat", "flat"}}; /* another server's set */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        // The order matters: the stored choice is read back first, then the server's option is
        // set, and tile_scan decides between the two. A stored set wins if the server offers it;
        // for "gone" the server's "flat" counts.
        shell_test::store_values(shell_test::key_02, {{"map.tileset", c.stored}});
        dh_read_gtkdelverrc();
        server_tileset(c.server);
        // Emptied first, so the check below shows that a stored set the server lacks is passed
        // over without the warning an unknown server option gets.
        plines().clear();
        EXPECT_STREQ(tileTab[tile_scan()].ident, c.shown);
        EXPECT_EQ(peer->option("tileset"), c.shown) << "the server hears of it";
        EXPECT_TRUE(plines().empty()) << plines().front();
    }
    use("");
}

// Loads set k with a progress window of its own and returns how many stages were announced. The
// stages are added before x_tile_init, which works through them, and all must be completed however
// the tables were come by. The set stays loaded, so the caller has to call x_tile_destroy before
// loading again.
int stages_for(int k)
{
    GtkWidget *w = dh_gtk_progress_window_new("t", nullptr);
    auto *pw = DH_GTK_PROGRESS_WINDOW(w);
    x_tile_init_add_stages(&tileTab[k], pw);
    int n = pw->n_stages;
    EXPECT_NE(x_tile_init(&tileTab[k], pw), XSHM_MAP_NONE);
    EXPECT_EQ(pw->current_stage, pw->n_stages) << "every stage completed";
    gtk_widget_destroy(w);
    return n;
}

TEST_F(TileTest, TablesComeFromTheCacheOnceMade)
{
    use("");
    int k = visual_named("flat");
    // The table's file name holds the digest of the tile map, so a changed map looks for a
    // different table.
    char *digest = dh_proxy_cache_dlbh_fmd5sum("flat.txt");
    char *name = g_strdup_printf("glyph2tile-%s.xdr", digest);
    char *path = dh_proxy_game_cache_file(name);
    // Removed so that the first load has to make the table, whatever an earlier run left behind.
    g_remove(path);
    char *gm_path = dh_proxy_game_cache_file("glyph_mapping.xdr");

    EXPECT_EQ(stages_for(k), 5) << "glyph mapping, tile map, matching, image, conversion";
    // A copy, since the loaded table is destroyed before the later loads are compared with it.
    std::vector<int16_t> made(x_tile_glyph2tile_table(), x_tile_glyph2tile_table() + x_tile_glyph_count());
    EXPECT_EQ(made[STONE], 1);
    EXPECT_EQ(made[G_GREEN], 2);
    EXPECT_EQ(made[G_PET], 4);
    EXPECT_EQ(made[5], 0);
    EXPECT_EQ(stone_tile, 1);
    x_tile_destroy();
    EXPECT_TRUE(g_file_test(path, G_FILE_TEST_EXISTS));
    EXPECT_TRUE(g_file_test(gm_path, G_FILE_TEST_EXISTS));

    // The recorded requests are dropped, so the count below covers this load only.
    peer->clear();
    // One stage for reading the table stands in for mapping, tile map and matching; with the image
    // and the conversion that makes 5 - 3 + 1 = 3.
    EXPECT_EQ(stages_for(k), 3) << "the cached table replaces three stages";
    EXPECT_EQ(
        std::vector<int16_t>(x_tile_glyph2tile_table(), x_tile_glyph2tile_table() + x_tile_glyph_count()),
        made);
    EXPECT_EQ(peer->count(EXT_CID_GET_GLYPH_MAPPING), 0);
    x_tile_destroy();

    // Without the table but with the cached glyph mapping: nothing from the server.
    g_remove(path);
    peer->clear();
    // The table has to be made again, so all five stages are back, but the mapping they need comes
    // from the disk.
    EXPECT_EQ(stages_for(k), 5);
    EXPECT_EQ(peer->count(EXT_CID_GET_GLYPH_MAPPING), 0);
    EXPECT_EQ(
        std::vector<int16_t>(x_tile_glyph2tile_table(), x_tile_glyph2tile_table() + x_tile_glyph_count()),
        made);
    x_tile_destroy();

    // A corrupt table is made again, whatever the progress window says.
    FILE *f = fopen(path, "wb");
    fputs("garbage that is no table", f);
    fclose(f);
    ::testing::internal::CaptureStderr();
    // Three stages are announced because the table file exists; that it is unusable comes out only
    // when it is read. Making it anew must still end with every stage completed.
    EXPECT_EQ(stages_for(k), 3);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        std::vector<int16_t>(x_tile_glyph2tile_table(), x_tile_glyph2tile_table() + x_tile_glyph_count()),
        made);
    x_tile_destroy();
    g_free(digest);
    g_free(name);
    g_free(path);
    g_free(gm_path);
}

TEST_F(TileTest, BadImagesFallBackToTheVisualBefore)
{
    use("");
    // A sound PNG, but its 2 x 2 pixels are too few for a sheet of tiles.
    GdkPixbuf *tiny = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
    gdk_pixbuf_fill(tiny, 0);
    gchar *buf;
    gsize len;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(tiny, &buf, &len, "png", nullptr, nullptr));
    peer->set_file("tiny.png", std::string(buf, len));
    g_free(buf);
    g_object_unref(tiny);
    std::string png = png_tiles(6, 16, 16, 0);
    // Only the bytes from a third to half of the file are overwritten, so the header is still good
    // and the damage is met later.
    for (size_t i = png.size() / 3; i < png.size() / 2; i++)
        png[i] = char(i * 31);
    peer->set_file("cut.png", png);
    peer->set_file("junk.png", "this is not an image at all");
    peer->set_file("empty.png", "");
    peer->set_tilesets({{"flat", "flat.png", "flat.txt", 0},
                        {"clear", "clear.png", "clear.txt", 1},
                        {"spread", "spread.png", "spread.txt", 3},
                        {"tiny", "tiny.png", "flat.txt", 1},
                        {"cut", "cut.png", "flat.txt", 0},
                        {"junk", "junk.png", "flat.txt", 0},
                        {"empty", "empty.png", "flat.txt", 0},
                        {"nomap", "flat.png", "absent.txt", 0}});
    dh_option_cache_set("tileset", "");
    tile_scan();
    ASSERT_EQ(no_tileTab, 7) << "the set whose map the server cannot open is not offered";
    for (const char *name : {"tiny", "cut", "junk", "empty"}) {
        SCOPED_TRACE(name);
        use("");
        plines().clear();
        // A result of 1 tells that the switch failed; the visual is then the one from before, here
        // entry 0.
        EXPECT_EQ(dh_set_map_visual(visual_named(name)), 1);
        EXPECT_EQ(dh_get_map_visual(), 0);
        EXPECT_TRUE(saw_pline("Warning: Switching back to character mode."));
        bool reported = false;
        // Two messages are accepted, as an image can fail with an error of the loader or end
        // without giving any picture. Searching backwards from position 0 matches only at the
        // start of a line.
        for (const std::string &l : plines())
            reported |= l.rfind("Error loading " + std::string(name) + ".png: ", 0) == 0 ||
                        l == "No image found in tile file " + std::string(name) + ".png!";
        EXPECT_TRUE(reported) << (plines().empty() ? "" : plines()[0]);
        EXPECT_STREQ(dh_option_cache_get("tileset"), "");
    }
    // A failure while a tile set is shown goes back to that set.
    use("clear");
    plines().clear();
    // The set shown before was "clear", so the way back leads there and not to character mode.
    EXPECT_EQ(dh_set_map_visual(visual_named("junk")), 1);
    EXPECT_EQ(dh_get_map_visual(), visual_named("clear"));
    EXPECT_TRUE(saw_pline("Warning: Switching back to clear."));
    use("");
}

/* A PNG whose header declares width x height, with the first rows of
 * zeros compressed for real and then a megabyte of chunks a decoder skips:
 * what a zlib bomb looks like to the reader until its header is seen. */
void png_chunk(std::string &out, const char *type, const std::string &data)
{
    // PNG stores its numbers with the highest byte first: a length of 13 becomes 0, 0, 0, 13.
    auto be32 = [&out](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out += char(v >> s);
    };
    // The length counts the data alone, while the checksum further down covers the four type
    // letters as well.
    be32(uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    // The CRC-32 of PNG starts with all bits set and is inverted at the end.
    uint32_t crc = ~0u;
    for (unsigned char c : body) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = crc >> 1 ^ (0xEDB88320u & -(crc & 1));
    }
    out += body;
    be32(~crc);
}

std::string declared_png(uint32_t width, uint32_t height)
{
    std::string png = "\x89PNG\r\n\x1a\n", ihdr;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8)
            ihdr += char(v >> s);
    // With the two sizes of 4 bytes each this makes the 13 bytes an IHDR chunk must have.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA
    png_chunk(png, "IHDR", ihdr);
    GConverter *z = G_CONVERTER(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9));
    // One row is a filter byte and 4 bytes a pixel. The pixels are capped at 40000, so a row takes
    // at most 160001 bytes even where the header declares 999999.
    std::string raw(size_t(std::min(width, 40000u)) * 4 + 1, '\0'), packed(1 << 16, '\0');
    for (int row = 0; row < 16; row++) {
        gsize in = 0, out = 0;
        const char *p = raw.data();
        gsize left = raw.size();
        while (left) {
            // A call may take only part of the input and may give no output yet, so the loop goes
            // by what was consumed and writes a chunk only if there is something in it. The stream
            // is never finished, and no IEND chunk follows either: a decoder gets a beginning, not
            // a whole image.
            g_converter_convert(z, p, left, packed.data(), packed.size(), G_CONVERTER_NO_FLAGS, &in, &out,
                                nullptr);
            p += in;
            left -= in;
            if (out)
                png_chunk(png, "IDAT", packed.substr(0, out));
        }
    }
    g_object_unref(z);
    // The small first letter marks a chunk as one that decoders may skip. Sixteen of 65536 bytes
    // make exactly a megabyte, so with everything else the file is larger than that.
    for (int k = 0; k < 16; k++)
        png_chunk(png, "zlPd", std::string(65536, 'p'));
    return png;
}

TEST_F(TileTest, ImagesDeclaringTooManyPixelsAreRefusedBeforeTheyAreDecoded)
{
    use("");
    struct Case {
        const char *name;
        uint32_t width, height;
    } cases[] = {{"bomb", 30000, 30000}, {"big", 20000, 20000},  {"wide", 40000, 16},
                 {"tall", 16, 40000},    {"square", 4097, 4097}, {"vast", 999999, 999999}};
    for (const Case &c : cases) {
        std::string png = declared_png(c.width, c.height);
        ASSERT_GT(png.size(), 1u << 20);
        peer->set_file(std::string(c.name) + ".png", png);
    }
    std::vector<FilePeer::TileSet> sets = {{"flat", "flat.png", "flat.txt", 0},
                                           {"clear", "clear.png", "clear.txt", 1},
                                           {"spread", "spread.png", "spread.txt", 3}};
    for (const Case &c : cases)
        sets.push_back({c.name, std::string(c.name) + ".png", "flat.txt", 0});
    peer->set_tilesets(sets);
    dh_option_cache_set("tileset", "");
    tile_scan();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        use("");
        plines().clear();
        peer->clear();
        EXPECT_EQ(dh_set_map_visual(visual_named(c.name)), 1);
        EXPECT_EQ(dh_get_map_visual(), 0);
        // The start of the message, up to the number of bytes; atol reads that number from the
        // rest of the line. If no line fits, decoded stays -1 and the check fails.
        std::string said = std::string("Error loading ") + c.name + ".png: image too large (" +
                           std::to_string(c.width) + "x" + std::to_string(c.height) + ", refused after ";
        long decoded = -1;
        for (const std::string &l : plines())
            if (l.rfind(said, 0) == 0)
                decoded = atol(l.c_str() + said.size());
        /* Refused once the loader has seen the header (it takes 4 KB to tell
         * the format), not after the megabyte. */
        EXPECT_GT(decoded, 0) << (plines().empty() ? "" : plines()[0]);
        // Two portions of 4096 bytes at most, out of more than a million.
        EXPECT_LE(decoded, 8192);
        RecordProperty(std::string(c.name) + "_bytes_before_refusing", int(decoded));
    }
    use("");
}

std::string file_text(const char *path)
{
    gchar *text = nullptr;
    gsize len = 0;
    // A file that cannot be read gives an empty text, so comparing it with expected content fails.
    std::string s = g_file_get_contents(path, &text, &len, nullptr) ? std::string(text, len) : "";
    g_free(text);
    return s;
}

TEST_F(TileTest, GlyphMappingsReachTheCacheOnlyOnceUsedAndABadCopyIsFetchedAgain)
{
    use("");
    std::string many = "# more tiles than an image holds\n", wide = "# three entries a line\n";
    // The loop includes 32768, so there are 32769 tiles, one more than allowed. The remainder
    // keeps the glyph numbers below 3800, so that the count is the only thing wrong.
    for (int k = 0; k <= 32768; k++)
        many += "tile " + std::to_string(k) + " \"thing, all, g" + std::to_string(k % 3800) + "\"\n";
    // Here the number of tiles is just within the limit, but three names a line make 98304
    // entries, far too many for 3800 glyphs.
    for (int k = 0; k < 32768; k++)
        wide += "tile " + std::to_string(k) + " \"thing, all, */thing, */*\"\n";
    peer->set_file("many.txt", many);
    peer->set_file("wide.txt", wide);
    peer->set_tilesets({{"flat", "flat.png", "flat.txt", 0},
                        {"clear", "clear.png", "clear.txt", 1},
                        {"spread", "spread.png", "spread.txt", 3},
                        {"many", "flat.png", "many.txt", 0},
                        {"wide", "flat.png", "wide.txt", 0}});
    dh_option_cache_set("tileset", "");
    tile_scan();
    char *gm_path = dh_proxy_game_cache_file("glyph_mapping.xdr");
    // Gives the path of the cached table for a tile map, as a std::string so that callers have
    // nothing to free.
    auto table_of = [](const char *map) {
        char *digest = dh_proxy_cache_dlbh_fmd5sum(map);
        char *name = g_strdup_printf("glyph2tile-%s.xdr", digest);
        char *path = dh_proxy_game_cache_file(name);
        std::string p = path;
        g_free(digest);
        g_free(name);
        g_free(path);
        return p;
    };
    struct Case {
        const char *set, *said;
    } failing[] = {{"many", "Tile map file many.txt has more than 32768 tiles!"},
                   {"wide", "Tile map file wide.txt is too large for 3800 glyphs!"}};
    for (const Case &c : failing) {
        SCOPED_TRACE(c.set);
        // With both files gone, the load has to ask the server for the mapping. The count of 1
        // proves that it did, and so that the missing file afterwards was held back and not merely
        // never fetched.
        g_remove(gm_path);
        g_remove(table_of("flat.txt").c_str());
        peer->clear();
        plines().clear();
        EXPECT_EQ(dh_set_map_visual(visual_named(c.set)), 1);
        EXPECT_EQ(dh_get_map_visual(), 0);
        EXPECT_TRUE(saw_pline(c.said)) << (plines().empty() ? "" : plines()[0]);
        EXPECT_EQ(peer->count(EXT_CID_GET_GLYPH_MAPPING), 1);
        EXPECT_FALSE(g_file_test(gm_path, G_FILE_TEST_EXISTS)) << "cached though it was never used";
    }

    // A mapping the server has no business sending is refused and never cached.
    GlyphMapBuilder bad{0};
    int m = bad.mapping("", -1, 0, "thing");
    bad.glyph(m, bad.sub(m, 0, "all"), 0, "g0");
    // The record holds one glyph but declares a hundred million.
    peer->set_glyph_mapping(bad.build(100000000));
    plines().clear();
    EXPECT_EQ(dh_set_map_visual(visual_named("flat")), 1);
    EXPECT_EQ(dh_get_map_visual(), 0);
    EXPECT_TRUE(saw_pline("Glyph mapping refused: more glyphs than any game has."));
    EXPECT_FALSE(g_file_test(gm_path, G_FILE_TEST_EXISTS));
    // The good mapping is put back, as the cases below fetch it again.
    peer->set_glyph_mapping(game->record);

    // A cached copy that does not load, or loads as nothing usable, is
    // removed and fetched again; and links planted in the cache are
    // replaced, never written through.
    std::string victim = cache + "/../victim-" + std::to_string(getpid());
    g_file_set_contents(victim.c_str(), "keep me", -1, nullptr);
    std::string table = table_of("flat.txt");
    GlyphMapBuilder cyclic{0};
    int cm = cyclic.mapping("", -1, 0, "thing", 1);
    cyclic.glyph(cm, cyclic.sub(cm, 0, "all"), 0, "g0");
    cyclic.glyph(cm, 0, 0, "g1");
    std::string cyclic_bytes;
    {
        // The bad mapping is properly encoded, so it decodes without an error and only a look at
        // its content can refuse it. After encoding, x_pos is the number of bytes used. The
        // const_cast is needed because XDR routines take a plain pointer for reading and writing
        // alike.
        std::vector<unsigned char> buf(4096);
        DhExtXdr x;
        dhext_xdrmem_create(&x, buf.data(), unsigned(buf.size()), DHEXT_XDR_ENCODE);
        ASSERT_TRUE(proxycb_xdr_get_glyph_mapping_res(
            &x, const_cast<proxycb_get_glyph_mapping_res *>(cyclic.build())));
        cyclic_bytes.assign(reinterpret_cast<char *>(buf.data()), x.x_pos);
    }
    for (const char *how : {"garbage", "cyclic", "link"}) {
        SCOPED_TRACE(how);
        use("");
        // The table is removed as well, since with a usable table the load would not need the
        // mapping at all.
        g_remove(gm_path);
        g_remove(table.c_str());
        if (!strcmp(how, "link")) {
            // Both cache files point at the victim, so writing through either link would change
            // its text.
            ASSERT_EQ(symlink(victim.c_str(), gm_path), 0);
            ASSERT_EQ(symlink(victim.c_str(), table.c_str()), 0);
        } else {
            std::string bytes = !strcmp(how, "garbage") ? "no mapping at all" : cyclic_bytes;
            g_file_set_contents(gm_path, bytes.data(), gssize(bytes.size()), nullptr);
        }
        peer->clear();
        use("flat");
        EXPECT_EQ(peer->count(EXT_CID_GET_GLYPH_MAPPING), 1);
        // The regular-file test follows links and would be true for a link to the victim too; the
        // second test tells the two apart.
        EXPECT_TRUE(g_file_test(gm_path, G_FILE_TEST_IS_REGULAR) &&
                    !g_file_test(gm_path, G_FILE_TEST_IS_SYMLINK));
        EXPECT_TRUE(g_file_test(table.c_str(), G_FILE_TEST_IS_REGULAR) &&
                    !g_file_test(table.c_str(), G_FILE_TEST_IS_SYMLINK));
        EXPECT_EQ(file_text(victim.c_str()), "keep me");
    }
    // The cached copy now serves the next start.
    use("");
    // Without the table the mapping is needed again, and a count of 0 shows that the copy just
    // written was good enough to use.
    g_remove(table.c_str());
    peer->clear();
    use("flat");
    EXPECT_EQ(peer->count(EXT_CID_GET_GLYPH_MAPPING), 0);
    use("");
    g_remove(victim.c_str());
    g_free(gm_path);
}

// Tests that draw tiles and read the surface, in image mode and in pixbuf mode. TearDown also runs
// when an ASSERT ends a test early, so the variable, the window's place above others and the tile
// set do not carry over into the next test.
class TileDrawing : public MapFixture {
protected:
    void TearDown() override
    {
        g_unsetenv("DELVERPIXBUF");
        gtk_window_set_keep_above(GTK_WINDOW(window), FALSE);
        use("");
    }
    /* Switches to the set drawn through the pixbuf or the image path. */
    static void use_path(const char *set, bool pixbuf)
    {
        // The old visual is left first, so that the set is loaded afresh even if it is the one in
        // use. The variable has to be there only while the switch runs and is removed right after
        // it.
        use("");
        if (pixbuf)
            g_setenv("DELVERPIXBUF", "1", TRUE);
        use(set);
        g_unsetenv("DELVERPIXBUF");
    }
};

TEST_F(TileDrawing, LayersComposeInTheTransparentSet)
{
    for (bool pixbuf : {false, true}) {
        SCOPED_TRACE(pixbuf ? "pixbuf mode" : "image mode");
        use_path("clear", pixbuf);
        // The mode shows in which of the two surfaces exists: one is set and the other is null.
        EXPECT_EQ(pixbuf, xshm_map_pixbuf != nullptr);
        EXPECT_EQ(!pixbuf, xshm_map_image != nullptr);
        blank();
        put(3, 4, 1, G_GREEN); // bottom layer: inset 3
        put(3, 4, 0, G_BLUE);  // top layer: inset 5, over it
        put(6, 4, 0, G_BLUE);  // bottom empty: over the stone (inset 5)
        dh_map_flush();
        int px, py;
        origin(3, 4, &px, &py);
        // Pixel (3, 3) is inside the green tile's inset of 3 but outside the blue one's inset of
        // 5, so the lower layer shows. Pixel (8, 8) is inside both, and there the top layer wins.
        EXPECT_EQ(surface_pixel(px + 3, py + 3), long(tile_colour(2))) << "green ring of the bottom tile";
        EXPECT_EQ(surface_pixel(px + 8, py + 8), long(tile_colour(3))) << "blue over it";
        origin(6, 4, &px, &py);
        EXPECT_EQ(surface_pixel(px + 8, py + 8), long(tile_colour(3)));
        // Pixel (4, 4) is one short of the stone's inset of 5, so the stone is clear there.
        EXPECT_NE(surface_pixel(px + 4, py + 4), long(tile_colour(1))) << "stone has inset 5";
        origin(8, 4, &px, &py);
        EXPECT_EQ(surface_pixel(px + 8, py + 8), long(tile_colour(1))) << "an empty cell shows stone";
    }
}

TEST_F(TileDrawing, SpreadTilesOverlapLowerRowsLast)
{
    for (bool pixbuf : {false, true}) {
        SCOPED_TRACE(pixbuf ? "pixbuf mode" : "image mode");
        use_path("spread", pixbuf);
        // The tiles are 24 x 32 but the cells are only 16 apart, so each tile reaches 8 pixels
        // over its neighbour column and 16 over the next row.
        EXPECT_EQ(c_3dwidth, 16);
        EXPECT_EQ(c_3dheight, 16);
        EXPECT_EQ(dh_map_3d_offset(), 8);
        EXPECT_EQ(Tile->ofsety_3d, 16);
        blank();
        put(10, 5, 0, G_GREEN);
        put(10, 6, 0, G_BLUE);
        put(11, 5, 0, G_PET);
        dh_map_flush();
        int px, py;
        origin(10, 5, &px, &py);
        EXPECT_EQ(surface_pixel(px + 8, py + 8), long(tile_colour(2))) << "green alone";
        // Row 24 of the upper tile is row 8 of the cell below, and column 20 is already past the
        // 16 of the cell itself.
        EXPECT_EQ(surface_pixel(px + 8, py + 24), long(tile_colour(3))) << "the row below covers it";
        EXPECT_EQ(surface_pixel(px + 20, py + 10), long(tile_colour(4))) << "the right neighbour covers it";

        // Redrawing only the upper cell must not lose what lies over it.
        put(10, 5, 0, G_PET + 1);
        dh_map_flush();
        EXPECT_EQ(surface_pixel(px + 8, py + 24), long(tile_colour(3)));
    }
}

// Over other content first, so that what the redraw clears (only what no
// solid background covers) is seen too: "solid" is spread with every other
// tile solid (green among them) and the others inset so far that their
// neighbours leave gaps between them (stone and blue).
std::string with_key_corner(const std::string &png)
{
    // The key colour is the image's first pixel: tile 0 gives it up.
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(png.data()), png.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns its pixbuf, so a copy is changed and outlives the loader.
    GdkPixbuf *pb = gdk_pixbuf_copy(gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    guchar *p = gdk_pixbuf_get_pixels(pb);
    p[0] = KEY_COLOUR >> 16, p[1] = KEY_COLOUR >> 8 & 0xFF, p[2] = KEY_COLOUR & 0xFF;
    gchar *buf = nullptr;
    gsize len = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr));
    std::string out(buf, len);
    g_free(buf);
    g_object_unref(pb);
    return out;
}

TEST_F(TileDrawing, RedrawingEveryCellAtOnceMatchesCellByCell)
{
    peer->set_file("solid.png", with_key_corner(png_tiles(6, 24, 32, 0, 6)));
    peer->set_file("solid.txt", tile_map({STONE, G_GREEN, G_BLUE, G_PET, G_CYAN}));
    peer->set_tilesets({{"flat", "flat.png", "flat.txt", 0},
                        {"clear", "clear.png", "clear.txt", 1},
                        {"spread", "spread.png", "spread.txt", 3},
                        {"solid", "solid.png", "solid.txt", 3}});
    tile_scan();
    for (auto [set, pixbuf] :
         {std::pair{"clear", false}, std::pair{"spread", false}, std::pair{"solid", false},
          std::pair{"clear", true}, std::pair{"spread", true}, std::pair{"solid", true}}) {
        SCOPED_TRACE(std::string(set) + (pixbuf ? " pixbuf" : " image"));
        use_path(set, pixbuf);
        ASSERT_TRUE(pixbuf ? xshm_map_pixbuf != nullptr : xshm_map_image != nullptr);
        blank();
        for (int y = 0; y < no_rows; y++)
            for (int x = 0; x < no_cols; x++) {
                // A first scene that fills both layers everywhere, so that anything the second
                // redraw fails to clear remains as a visible difference.
                put(x, y, 1, (x * 3 + y) % 4 ? G_CYAN : G_PET);
                put(x, y, 0, G_GREEN);
            }
        dh_map_redraw();
        dh_map_flush();
        blank();
        for (int y = 0; y < no_rows; y++)
            for (int x = 0; x < no_cols; x++) {
                // The second scene leaves some lower cells empty and fills about one upper cell in
                // five, so that stone, single tiles and stacked tiles all lie next to each other.
                if ((x + 2 * y) % 7)
                    put(x, y, 1, (x / 4 + y / 3) % 2 ? G_GREEN : G_BLUE); // else stone
                if ((x * 7 + y) % 5 == 0)
                    put(x, y, 0, (x + y) % 2 ? G_PET : G_CYAN);
            }
        // The cursor is given a fixed place, as its outline is part of both pictures that are
        // compared.
        GTK_curs(DHW_MAP, 10, 10);
        dh_map_redraw();
        dh_map_flush(); // every cell marked: composed straight onto the surface
        GdkRectangle view;
        xshm_map_get_view(&view);
        EXPECT_LT(view.width * view.height, xshm_map_get_width() * xshm_map_get_height())
            << "part of the map lies out of view, composed only when shown";
        // Scrolled over page by page: the exposes paint the rest.
        GtkAdjustment *ha = xshm_map_get_hadjustment(), *va = xshm_map_get_vadjustment();
        for (int top = 0; top < xshm_map_get_height(); top += view.height)
            for (int left = 0; left < xshm_map_get_width(); left += view.width) {
                // Stepping by whole views can pass the end, so the last step is held at the
                // largest scroll value.
                gtk_adjustment_set_value(va, std::min(double(top), va->upper - va->page_size));
                gtk_adjustment_set_value(ha, std::min(double(left), ha->upper - ha->page_size));
                drain_events();
            }
        // What the scrolling has not shown (the last pixel column and row
        // never scroll into view, and a window manager may resize the window
        // meanwhile) is read as an expose showing all of it would show it.
        GdkRectangle all = {0, 0, xshm_map_get_width(), xshm_map_get_height()};
        xshm_map_get_expose_handler()(&all);
        char *mem = pixbuf ? reinterpret_cast<char *>(gdk_pixbuf_get_pixels(xshm_map_pixbuf))
                           : static_cast<char *>(xshm_map_image->mem);
        // Both surfaces are read as raw bytes: rows are bpl apart, padding included, and a pixbuf
        // pixel takes 4 bytes because of its alpha.
        int bpl = pixbuf ? gdk_pixbuf_get_rowstride(xshm_map_pixbuf) : xshm_map_image->bpl;
        int bpp = pixbuf ? 4 : xshm_map_image->bpp;
        size_t size = size_t(bpl) * xshm_map_get_height();
        // A copy, because the surface is cleared and composed a second time in the same memory.
        std::string all_at_once(mem, size);

        // As a new surface (no buffer covers the edges of a spread map).
        if (pixbuf)
            gdk_pixbuf_fill(xshm_map_pixbuf, 0x000000FF);
        else
            memset(mem, 0, size);
        dh_map_redraw();
        // One cell left unmarked sends the flush through the cell buffers; the
        // neighbours' buffers compose that cell too.
        const_cast<int *>(dh_map_cell(no_cols - 1, no_rows - 1))[0] = 0;
        dh_map_flush();
        std::string cell_by_cell(mem, size);
        int w = xshm_map_get_width(), h = xshm_map_get_height(), differ = 0;
        // The unmarked last cell is not drawn for itself, so its own area is left out of the
        // comparison; its neighbours' areas are not.
        int last_x = (no_cols - 1) * c_3dwidth + dh_map_3d_offset(), last_y = (no_rows - 1) * c_3dheight;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                bool in_last = x >= last_x && y >= last_y;
                size_t at = size_t(y) * bpl + size_t(x) * bpp;
                if (!in_last && memcmp(&all_at_once[at], &cell_by_cell[at], bpp))
                    differ++;
            }
        EXPECT_EQ(differ, 0);
        if (!strcmp(set, "solid")) {
            // Makes sure the set puts solid and not solid tiles to the test; if all were of one
            // kind, the comparison would prove less.
            EXPECT_TRUE(x_tile_solid(2) && !x_tile_solid(1) && !x_tile_solid(3))
                << "green solid, stone and blue not";
        }
    }
    // The usual three sets again, as this test added a fourth.
    peer->set_tilesets({{"flat", "flat.png", "flat.txt", 0},
                        {"clear", "clear.png", "clear.txt", 1},
                        {"spread", "spread.png", "spread.txt", 3}});
    use("");
    tile_scan();
}

// A full redraw puts the view on the window in parts while it composes: the
// window must show what the surface holds, at every scroll position.
TEST_F(TileDrawing, AFullRedrawShowsOnTheWindowWhatItComposed)
{
    for (bool pixbuf : {false, true}) {
        SCOPED_TRACE(pixbuf ? "pixbuf" : "image");
        use_path("spread", pixbuf);
        ASSERT_TRUE(pixbuf ? xshm_map_pixbuf != nullptr : xshm_map_image != nullptr);
        // Read back from the screen: a window closed just now (the progress of
        // the loading) may still be shown over the map for a moment, and the
        // windows of tests running beside this one may come over it.
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
        gdk_window_raise(gtk_widget_get_window(window));
        // Handles events for up to 200 x 10 ms, two seconds, until nothing covers the map, and
        // tells whether that was reached.
        auto uncovered = [] {
            for (int i = 0; i < 200 && covered(xshm_map_get_area()); i++) {
                g_usleep(10000);
                drain_events();
            }
            return !covered(xshm_map_get_area());
        };
        GtkAdjustment *ha = xshm_map_get_hadjustment(), *va = xshm_map_get_vadjustment();
        // Shares of the scroll range: the top left, somewhere in the middle, and the bottom right
        // end.
        for (auto [fx, fy] : {std::pair{0.0, 0.0}, std::pair{0.4, 0.6}, std::pair{1.0, 1.0}}) {
            SCOPED_TRACE("scrolled to " + std::to_string(fx) + ", " + std::to_string(fy));
            gtk_adjustment_set_value(ha, fx * (ha->upper - ha->page_size));
            gtk_adjustment_set_value(va, fy * (va->upper - va->page_size));
            drain_events();
            for (int y = 0; y < no_rows; y++)
                for (int x = 0; x < no_cols; x++) {
                    put(x, y, 1, (x + y + int(10 * fx)) % 3 ? G_GREEN : G_BLUE);
                    put(x, y, 0, (x * 3 + y) % 4 ? G_CYAN : G_PET);
                }
            GdkRectangle view;
            GdkWindow *win = gtk_widget_get_window(xshm_map_get_area());
            GdkPixbuf *shown = nullptr;
            // Redrawn and read while no other window lies over the map (what a
            // window over it hid is not on the screen to read).
            for (int attempt = 0; attempt < 5 && !shown; attempt++) {
                ASSERT_TRUE(uncovered());
                dh_map_redraw();
                dh_map_flush();
                xshm_map_get_view(&view);
                // A lower view would go to the window in a single part, and the joins between
                // parts would not be tested.
                ASSERT_GT(view.height, 200) << "taller than what a redraw puts at once";
                shown =
                    gdk_pixbuf_get_from_drawable(nullptr, win, nullptr, 0, 0, 0, 0, view.width, view.height);
                ASSERT_NE(shown, nullptr);
                // Checked again after reading, since a window may have come up in between. That
                // picture is then thrown away and the redraw repeated, five times at most.
                if (covered(xshm_map_get_area())) {
                    g_object_unref(shown);
                    shown = nullptr;
                }
            }
            ASSERT_NE(shown, nullptr) << "the map stayed covered";
            GdkVisual *v = gdk_drawable_get_visual(win);
            auto surface_rgb = [&](int x, int y) -> long {
                if (pixbuf) {
                    const guchar *p = gdk_pixbuf_get_pixels(xshm_map_pixbuf) +
                                      size_t(y) * gdk_pixbuf_get_rowstride(xshm_map_pixbuf) + size_t(x) * 4;
                    return long(p[0]) << 16 | long(p[1]) << 8 | p[2];
                }
                guint32 px = gdk_image_get_pixel(xshm_map_image, x, y);
                auto part = [&](guint32 mask, int shift, int prec) {
                    // Moves a channel to the upper end of 8 bits: with 5 bits, 31 becomes 31 << 3
                    // = 248. With 8 bits the value stays as it is.
                    return long(((px & mask) >> shift) << (8 - prec) & 0xFF);
                };
                return part(v->red_mask, v->red_shift, v->red_prec) << 16 |
                       part(v->green_mask, v->green_shift, v->green_prec) << 8 |
                       part(v->blue_mask, v->blue_shift, v->blue_prec);
            };
            int differ = 0, first_x = -1, first_y = -1;
            const guchar *w = gdk_pixbuf_get_pixels(shown);
            int ws = gdk_pixbuf_get_rowstride(shown), wn = gdk_pixbuf_get_n_channels(shown);
            for (int y = 0; y < view.height; y++)
                for (int x = 0; x < view.width; x++) {
                    const guchar *p = w + size_t(y) * ws + size_t(x) * wn;
                    long on_window = long(p[0]) << 16 | long(p[1]) << 8 | p[2];
                    // The counter is raised only for a pixel that differs, and the position is
                    // stored only while it was still 0: all differences are counted but just the
                    // first is named.
                    if (on_window != surface_rgb(view.x + x, view.y + y) && !differ++)
                        first_x = x, first_y = y;
                }
            g_object_unref(shown);
            EXPECT_EQ(differ, 0) << "first at " << first_x << ", " << first_y << " of the window";
        }
    }
}

// The image mode's tiles, made on the client, against the server drawing
// the same art over black: an RGB image and one clear by its alpha.
TEST_F(TileDrawing, ImageModeTilesMatchTheServerDrawingThem)
{
    std::string keyed = png_tiles(6, 16, 16, 3);
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(keyed.data()), keyed.size(),
                                        nullptr));
    gdk_pixbuf_loader_close(loader, nullptr);
    // The pixbuf belongs to the loader; the extra reference keeps it beyond the loader's end.
    GdkPixbuf *rgb = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);
    // The same art in two forms: "clear" has its clear pixels in the key colour, "alpha" has them
    // clear by alpha 0.
    GdkPixbuf *alpha = gdk_pixbuf_add_alpha(rgb, TRUE, 0xFF, 0x00, 0xFF); // the key colour clear
    gchar *buf;
    gsize len;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(alpha, &buf, &len, "png", nullptr, nullptr));
    peer->set_file("alpha.png", std::string(buf, len));
    g_free(buf);
    peer->set_tilesets({{"flat", "flat.png", "flat.txt", 0},
                        {"clear", "clear.png", "clear.txt", 1},
                        {"spread", "spread.png", "spread.txt", 3},
                        {"alpha", "alpha.png", "clear.txt", 1}});
    dh_option_cache_set("tileset", "");
    tile_scan();
    for (auto [set, art] : {std::pair{"clear", rgb}, std::pair{"alpha", alpha}}) {
        SCOPED_TRACE(set);
        use("");
        use(set);
        ASSERT_TRUE(xshm_map_image != nullptr);
        int w = gdk_pixbuf_get_width(art), h = gdk_pixbuf_get_height(art);
        GdkPixmap *ours = gdk_pixmap_new(gtk_widget_get_window(window), w, h, -1),
                  *theirs = gdk_pixmap_new(gtk_widget_get_window(window), w, h, -1);
        GdkGC *gc = gdk_gc_new(ours);
        // A new pixmap has undefined content and the server draws nothing where the alpha is 0, so
        // the black has to be there first. The other pixmap needs none, as the six tiles cover it
        // completely.
        gdk_draw_rectangle(theirs, gc, TRUE, 0, 0, w, h); // black
        gdk_draw_pixbuf(theirs, gc, art, 0, 0, 0, 0, w, h, GDK_RGB_DITHER_NORMAL, 0, 0);
        // The sheet has 3 tiles in each of 2 rows: tile 4 goes to (16, 16), its place in the
        // image.
        for (int t = 0; t < 6; t++)
            x_tile_render_to_drawable(ours, gc, t, 0, 0, (t % 3) * 16, (t / 3) * 16, 16, 16);
        GdkPixbuf *a = gdk_pixbuf_get_from_drawable(nullptr, ours, nullptr, 0, 0, 0, 0, w, h);
        GdkPixbuf *b = gdk_pixbuf_get_from_drawable(nullptr, theirs, nullptr, 0, 0, 0, 0, w, h);
        int differ = 0, key = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const guchar *p = gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a) + x * 3;
                const guchar *q = gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b) + x * 3;
                differ += memcmp(p, q, 3) != 0;
                // The server knows nothing of a key colour and draws it like any other. As both
                // pictures must agree, the tiles of the RGB image have to show it as well.
                key += (long(q[0]) << 16 | q[1] << 8 | q[2]) == long(KEY_COLOUR);
            }
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(key > 0, art == rgb) << "the alpha image's key pixels are clear, so black";
        g_object_unref(a);
        g_object_unref(b);
        g_object_unref(gc);
        g_object_unref(ours);
        g_object_unref(theirs);
    }
    use("");
    peer->set_tilesets({{"flat", "flat.png", "flat.txt", 0},
                        {"clear", "clear.png", "clear.txt", 1},
                        {"spread", "spread.png", "spread.txt", 3}});
    tile_scan();
    g_object_unref(rgb);
    g_object_unref(alpha);
}

TEST_F(TileDrawing, CursorAndPetOutlines)
{
    const long white = 0xFFFFFF, red = 0xFF0000;
    for (const char *set : {"flat", "clear", "spread"}) {
        SCOPED_TRACE(set);
        use(set);
        blank();
        put(5, 5, 1, G_PET); // a pet below something else still counts
        put(5, 5, 0, G_GREEN);
        GTK_curs(DHW_MAP, 7, 5);
        dh_map_flush();
        int px, py;
        origin(5, 5, &px, &py);
        int uw = Tile->unit_width, uh = Tile->unit_height;
        // Spread tiles of the row above cover the top edge: look at the sides.
        EXPECT_EQ(surface_pixel(px, py + uh / 2), red);
        // The last column of the tile, so both upright sides of the outline are checked at half
        // height.
        EXPECT_EQ(surface_pixel(px + uw - 1, py + uh / 2), red);
        origin(7, 5, &px, &py);
        EXPECT_EQ(surface_pixel(px, py + uh / 2), white);
        EXPECT_EQ(surface_pixel(px + uw - 1, py + uh / 2), white);
        // The centre must not be white: the cursor is a frame and not a filled box.
        EXPECT_NE(surface_pixel(px + uw / 2, py + uh / 2), white);

        copts.wc_hilite_pet = 0;
        // Setting the option alone repaints nothing; this call and the flush bring the change to
        // the surface. It is switched on again at the end for the next set in the loop.
        dh_map_hilite_pet_changed(0);
        dh_map_flush();
        origin(5, 5, &px, &py);
        EXPECT_NE(surface_pixel(px, py + uh / 2), red);
        copts.wc_hilite_pet = 1;
        dh_map_hilite_pet_changed(1);
        dh_map_flush();
    }
}

TEST_F(TileDrawing, GlyphsAndPlacesOutsideTheMapDrawNothing)
{
    use("clear");
    blank();
    // One below the range, far below, the first number past the last glyph, and one far above.
    // Each is put in the same cell, which must end up showing stone.
    for (int g : {-1, -100000, TestGame::glyphs, 1 << 30})
        put(2, 2, 0, g);
    // The first places beyond the left, lower and right edge, then one far away in both
    // directions.
    GTK_ext_print_glyph(DHW_MAP, -1, 0, G_GREEN);
    GTK_ext_print_glyph(DHW_MAP, 0, 21, G_GREEN);
    GTK_ext_print_glyph(DHW_MAP, 80, 0, G_GREEN);
    GTK_ext_print_glyph(DHW_MAP, 1 << 20, 1 << 20, G_GREEN);
    put(3, 2, 5, G_GREEN); // a layer beyond the map's
    dh_map_flush();
    int px, py;
    origin(2, 2, &px, &py);
    EXPECT_EQ(surface_pixel(px + 8, py + 8), long(tile_colour(1))) << "an unknown glyph shows stone";
    // Taken after the flush: the calls below go to the drawing functions directly, without a map
    // cell, so this pixel would show any tile they let through.
    long before = surface_pixel(8, 8);
    x_tile_draw_tile(-1, 0, 0);
    x_tile_draw_tile(1000, 0, 0);
    x_tile_tmp_clear();
    x_tile_tmp_draw_tile(-5, 0, 0);
    // The image has six tiles, 0 to 5, so this is the first index past the end.
    x_tile_tmp_draw_tile(6, 0, 0);
    x_tile_draw_tmp(-100000, 100000);
    EXPECT_EQ(surface_pixel(8, 8), before);
}

TEST_F(TileDrawing, GlyphPicturesForMenus)
{
    use("spread");
    GdkPixmap *pm = GTK_glyph_to_gdkpixmap(G_GREEN);
    ASSERT_NE(pm, nullptr);
    int w, h;
    gdk_drawable_get_size(pm, &w, &h);
    // A menu picture has the size of the cell and not of the tile: the 8 columns and 16 rows that
    // reach over the neighbours are left out, which gives 16 x 16.
    EXPECT_EQ(w, 24 - 8);
    EXPECT_EQ(h, 32 - 16);
    // Only the middle pixel is fetched, (8, 8), into a pixbuf of one pixel.
    GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, pm, nullptr, w / 2, h / 2, 0, 0, 1, 1);
    const guchar *p = gdk_pixbuf_get_pixels(pb);
    EXPECT_EQ(long(p[0]) << 16 | long(p[1]) << 8 | p[2], long(tile_colour(2)));
    g_object_unref(pb);
    // The pixmap is handed over to the caller, who has to release it.
    g_object_unref(pm);
    use("");
    EXPECT_EQ(GTK_glyph_to_gdkpixmap(G_GREEN), nullptr) << "no pictures in character mode";
}

} // namespace
