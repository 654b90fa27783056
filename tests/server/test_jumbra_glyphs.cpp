/* Umbra's glyph mapping as a client sees it, and the tile maps drawn for
 * it: numbers the client relies on, one packet on the wire, and a sensible
 * tile for every glyph. */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "game.h"
#include "glyphs.h"
#include "proxycb.h"
#include "wire.h"

using namespace jumbra;

namespace {
// A slot past the end of the descriptions reads as an empty string, so a glyph with too few of
// them fails a comparison instead of indexing out of range.
std::string slot(int glyph, size_t k)
{
    GlyphInfo gi = glyph_info(glyph);
    return k < gi.descs.size() ? gi.descs[k] : "";
}
} // namespace

TEST(GlyphMapping, KeepsTheNumbersTheClientUses)
{
    EXPECT_EQ(glyph_mapping_length(), NO_GLYPH);
    EXPECT_GT(NO_GLYPH, 3700);
    // Most rows sit at the two ends of a glyph range, so a shifted offset shows up at once. For
    // example, 610 is the last living monster and 611 the first pet, and the pets run on to 1221,
    // 611 of them again, just before the invisible glyph at 1222.
    struct {
        int glyph;
        size_t slot;
        const char *text;
    } cases[] = {
        {0, 0, "monster"},
        {610, 1, "living"},
        {611, 1, "pet"},
        {1221, 1, "pet"},
        {1222, 0, "invisible"},
        {1223, 1, "detected"},
        {1834, 1, "corpse"},
        {2444, 4, "corpse"},
        {2445, 1, "ridden"},
        {3056, 0, "object"},
        {3591, 0, "object"},
        {3592, 3, "stone"},
        {3593, 3, "vertical wall"},
        {3603, 3, "tee wall right"},
        {3604, 3, "doorway"},
        {3608, 3, "closed door in horizontal wall"},
        {3634, 2, "trap"},
        {3657, 2, "effect"},
        {NO_GLYPH - 1, 2, "engulfing"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(slot(c.glyph, c.slot), c.text) << "glyph " << c.glyph;
    /* a pet is its monster, seen through the pet mapping */
    int kitten = monster_index("kitten");
    // Stops here if the name is unknown, since a negative index added to an offset would compare a
    // glyph from the preceding range.
    ASSERT_GE(kitten, 0);
    EXPECT_EQ(slot(GLYPH_PET_OFF + kitten, 3), "kitten");
    EXPECT_EQ(glyph_info(GLYPH_PET_OFF + kitten).rgbsym, glyph_info(kitten).rgbsym);
    // The low byte of rgbsym is the character drawn, and a body is drawn as '%' whatever the
    // monster's own letter.
    EXPECT_EQ(glyph_info(GLYPH_BODY_OFF + kitten).rgbsym & 0xff, unsigned('%'));
}

TEST(GlyphMapping, TheClientWalksItToTheSameGlyphsAndItFitsOneReply)
{
    proxycb_get_glyph_mapping_res *m = wire_glyph_mapping();
    ASSERT_EQ(proxy_glyph_map_get_length(m), NO_GLYPH);
    proxy_glyph_map_info info;
    int n = 0;
    // The walk carries no glyph number of its own here, so n supplies it; the client's order must
    // therefore match glyph_info from 0 upwards.
    for (auto *i = proxy_glyph_map_first(&info, m); i; i = proxy_glyph_map_next(i), ++n) {
        GlyphInfo mine = glyph_info(n);
        ASSERT_EQ(i->current.rgbsym, mine.rgbsym) << "glyph " << n;
        for (size_t k = 0; k < PROXY_GLYPH_MAX_DESCS; ++k) {
            // The client may report fewer descriptions or a null one; both count as empty, the
            // same as a slot our side lacks.
            std::string theirs = k < i->current.no_descs && i->current.descs[k] ? i->current.descs[k] : "";
            std::string ours = k < mine.descs.size() ? mine.descs[k] : "";
            ASSERT_EQ(theirs, ours) << "glyph " << n << " slot " << k;
        }
    }
    EXPECT_EQ(n, NO_GLYPH);
    unsigned bytes = wire_size(proxycb_xdr_get_glyph_mapping_res, m);
    // XDR data comes in four-byte units, so this compares words: the largest reply that passes is
    // 32766 words, or 131064 bytes.
    EXPECT_LT(bytes / 4, 32767u) << bytes << " bytes do not fit a sub-protocol 2 reply";
}

TEST(ValidSelections, MasksReadBackAsTheRulesWithSingleChoiceLevels)
{
    std::vector<uint32_t> masks = valid_selection_masks();
    int ns = int(races().size()), na = int(aligns().size()), ng = int(genders().size());
    int per_word = 32 / ng;
    for (int r = 0; r < int(roles().size()); ++r)
        for (int s = 0; s < ns; ++s)
            for (int a = 0; a < na; ++a)
                for (int g = 0; g < ng; ++g) {
                    // Combinations are numbered with alignment varying fastest, then race, then
                    // role, and each owns ng neighbouring bits, one per gender. With ng = 2 a word
                    // holds 16 of them, so index 17 lies in word 1 at bits 2 and 3.
                    int index = (r * ns + s) * na + a;
                    bool bit = masks[index / per_word] >> ((index % per_word) * ng + g) & 1;
                    // valid_choice takes gender before alignment, the reverse of the loop nesting.
                    ASSERT_EQ(bit, valid_choice(r, s, g, a)) << r << s << g << a;
                }
    /* a Knight is human and lawful: the client shows single-option levels */
    int races_ok = 0, aligns_ok = 0;
    // A race counts once if either gender is allowed with alignment 0.
    for (int s = 0; s < ns; ++s)
        races_ok += valid_choice(3, s, 0, 0) || valid_choice(3, s, 1, 0);
    for (int a = 0; a < na; ++a)
        aligns_ok += valid_choice(3, 0, 0, a);
    EXPECT_EQ(races_ok, 1);
    EXPECT_EQ(aligns_ok, 1);
    EXPECT_FALSE(valid_choice(5, 0, 0, 0)) << "no male Valkyries";
}

// The parameter is the base name shared by a set's .txt tile map and .png image.
class TileMap : public ::testing::TestWithParam<const char *> {};

TEST_P(TileMap, EveryGlyphGetsTheTileThatShowsIt)
{
    std::string base = GetParam();
    std::ifstream in(std::string(JUMBRA_DATA) + "/" + base + ".txt");
    ASSERT_TRUE(in) << base;
    proxy_tilemap *tm = proxy_new_tilemap();
    std::vector<std::string> text;
    // getline strips the newline, so it is put back for the loader. Only lines it returns 0 for
    // are kept, which makes an index into text the tile number; the count check below guards that
    // pairing.
    for (std::string line; std::getline(in, line);)
        if (proxy_load_tilemap_line(tm, (line + "\n").c_str()) == 0)
            text.push_back(line);
    ASSERT_EQ(tm->no_tiles, text.size());
    int16_t *g2t = proxy_map_glyph2tile(wire_glyph_mapping(), tm, nullptr, nullptr);
    // at() throws for a tile number outside the map, negative ones included, because the cast
    // turns those into huge values.
    auto line_of = [&](int glyph) { return text.at(size_t(g2t[glyph])); };
    auto shows = [&](int glyph, const std::string &part) {
        return line_of(glyph).find(part) != std::string::npos;
    };
    for (const char *name : {"giant ant", "kitten", "little dog", "newt", "jackal", "knight", "grid bug"}) {
        int m = monster_index(name);
        // The comma and slash around the name force a whole-name match, so a longer name that
        // merely contains it does not pass.
        EXPECT_TRUE(shows(m, std::string(",") + name + "/")) << name << ": " << line_of(m);
        EXPECT_EQ(g2t[GLYPH_PET_OFF + m], g2t[m]) << name;
        EXPECT_EQ(g2t[GLYPH_DETECT_OFF + m], g2t[m]) << name;
        EXPECT_TRUE(shows(GLYPH_BODY_OFF + m, "monster,corpse,")) << name;
    }
    // This monster is expected on its class's wildcard line, not on a line with its own name.
    EXPECT_TRUE(shows(monster_index("ant 3"), "ants and other insects,*"));
    for (const char *name : {"dagger", "long sword", "ring mail", "food ration", "apple", "gold piece"})
        EXPECT_TRUE(shows(GLYPH_OBJ_OFF + object_index(name), std::string(",") + name + "\"")) << name;
    EXPECT_TRUE(shows(GLYPH_OBJ_OFF + object_index("wand 2"), "object,wands,*"));
    EXPECT_TRUE(shows(cmap_glyph(S_stone), "map feature,stone\""));
    EXPECT_TRUE(shows(cmap_glyph(S_dnstair), "map feature,staircase down\""));
    EXPECT_TRUE(shows(cmap_glyph(S_trap_first + 4), "dungeon,trap,*"));
    EXPECT_TRUE(shows(GLYPH_INVISIBLE, "unseen monster"));
    // Counts the glyphs that land on each tile, to catch a tile that no glyph ever reaches.
    std::vector<int> used(text.size());
    for (int g = 0; g < NO_GLYPH; ++g)
        ++used.at(size_t(g2t[g]));
    for (size_t t = 0; t < used.size(); ++t)
        EXPECT_GT(used[t], 0) << "tile " << t << " shows nothing: " << text[t];
    // The glyph-to-tile array belongs to the caller and is released with free, separately from the
    // tile map.
    std::free(g2t);
    proxy_free_tilemap(tm);
}

TEST_P(TileMap, ImageHoldsTheTilesInTheLayoutTheClientComputes)
{
    std::string base = GetParam();
    std::ifstream map(std::string(JUMBRA_DATA) + "/" + base + ".txt");
    int tiles = 0;
    for (std::string line; std::getline(map, line);)
        tiles += line.rfind("tile ", 0) == 0;
    std::ifstream png(std::string(JUMBRA_DATA) + "/" + base + ".png", std::ios::binary);
    // These 24 bytes reach just past the image size: signature, chunk length, the type at 12, then
    // width at 16 and height at 20. Zero filling makes an unreadable file fail the IHDR check.
    unsigned char head[24] = {};
    png.read(reinterpret_cast<char *>(head), sizeof head);
    ASSERT_EQ(std::string(reinterpret_cast<char *>(head + 12), 4), "IHDR");
    // PNG stores its integers with the highest byte first.
    auto be32 = [&](int at) {
        return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
    };
    int width = be32(16), height = be32(20);
    int per_row = 1;
    // Finds the smallest square grid that holds the tiles, then rounds the rows up. Ten tiles give
    // 4 per row and (4 + 9) / 4 = 3 rows.
    while (per_row * per_row < tiles)
        ++per_row;
    int rows = (per_row + tiles - 1) / per_row;
    int uw = width / per_row, uh = height / rows;
    // Integer division dropped any remainder, so multiplying back proves the image divides evenly
    // into tiles.
    EXPECT_EQ(uw * per_row, width);
    EXPECT_EQ(uh * rows, height);
    EXPECT_GE(uw, 16);
    EXPECT_GE(uh, 16);
    EXPECT_LT(uw, 256);
}

// Both TileMap tests run once for each of these names.
INSTANTIATE_TEST_SUITE_P(Sets, TileMap, ::testing::Values("umbra16", "umbrat", "umbra3d"));
