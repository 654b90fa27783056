// The glyph-mapping walk, tile map lines, description scoring and the
// glyph-to-tile table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "glyphmap_fixture.h"
#include "proxycb.h"

namespace {

constexpr uint32_t T = 0xDEADBE00u; // transparent: colour 0xDEADBE, character 0
// The low byte is left 0 for the character, so a colour and a character combine with |: RED | 'd'
// is 0xFF000064.
constexpr uint32_t RED = 0xFF000000u, GREEN = 0x00FF0000u, BLUE = 0x0000FF00u;

// A copy of one step of the walk, kept because info.current is filled anew by every step.
struct Glyph {
    uint32_t rgbsym;
    int alt;
    std::vector<std::string> descs; // "-" for an empty slot
};

// Runs the whole walk and returns its glyphs in order, so a position in the result is a glyph
// number. Every test that compares walks relies on this.
std::vector<Glyph> walk(const proxycb_get_glyph_mapping_res *gm)
{
    std::vector<Glyph> out;
    proxy_glyph_map_info info;
    for (auto *p = proxy_glyph_map_first(&info, gm); p; p = proxy_glyph_map_next(&info)) {
        Glyph g{info.current.rgbsym, info.current.alt_glyph, {}};
        // Empty slots are null pointers, which a std::string cannot be built from, so they are
        // written as "-". A slot holding an empty text stays "" and can be told apart from them.
        for (unsigned i = 0; i < info.current.no_descs; i++)
            g.descs.push_back(info.current.descs[i] ? info.current.descs[i] : "-");
        out.push_back(g);
    }
    // Called also when the first step already gave null, so each walk that was started is closed.
    proxy_glyph_map_close(&info);
    return out;
}

using Descs = std::vector<std::string>;

// Monsters with two classes, pets derived from them (no sub-mappings of
// their own), engulfing views derived with sub-mappings, and a mapping whose
// only sub-mapping has no glyphs.
struct SmallMapping {
    // The glyphs number 13: three monsters, three pets taken over from them, 3 * 2 = 6 swallow
    // views, and one for the sub-mapping without glyphs.
    GlyphMapBuilder b{T};
    SmallMapping()
    {
        int mon = b.mapping("", -1, RED | 0, "monster");
        // Transparent colour with a character of its own: this level settles the 'd' but leaves
        // the colour to the others.
        int dog = b.sub(mon, (T & 0xFFFFFF00u) | 'd', "canine");
        b.glyph(mon, dog, T, "jackal");
        b.glyph(mon, dog, GREEN | 0, "fox");
        int cat = b.sub(mon, T, "feline");
        b.glyph(mon, cat, BLUE | 'f', "kitten");
        // Adds no sub-mappings, so it repeats the three glyphs of its base, with "pet" in the
        // second slot and its own empty description as the last one.
        b.mapping("pet", mon, GREEN | 0, "");
        // Its own sub-mapping is walked once for each glyph of the base: top and bottom for
        // jackal, then for fox, then for kitten.
        int sw = b.mapping("", mon, T, "swallow");
        int en = b.sub(sw, (T & 0xFFFFFF00u) | '/', "engulf");
        b.glyph(sw, en, T, "top");
        b.glyph(sw, en, BLUE | '\\', "bottom");
        int empty = b.mapping("odd", -1, T | 'e', "bare");
        b.sub(empty, T, "");
    }
};

// For the fox the mapping's red wins over the glyph's green, since the outer level is looked at
// first, while 'd' comes from the sub-mapping. For its pet the derived mapping's green replaces
// the red and the 'd' is kept.
TEST(GlyphMapWalk, MergesColoursCharactersAndSlotsAcrossLevels)
{
    SmallMapping m;
    const auto *gm = m.b.build();
    std::vector<Glyph> glyphs = walk(gm);
    struct Want {
        uint32_t rgbsym;
        Descs descs;
    };
    // Without a base the first specified of mapping, sub-mapping, glyph wins;
    // in a derived mapping its own levels override the base's.
    const std::vector<Want> want = {
        {RED | 'd', {"monster", "", "canine", "jackal"}},
        {RED | 'd', {"monster", "", "canine", "fox"}},
        {RED | 'f', {"monster", "", "feline", "kitten"}},
        {GREEN | 'd', {"monster", "pet", "canine", "jackal", "-"}},
        {GREEN | 'd', {"monster", "pet", "canine", "fox", "-"}},
        {GREEN | 'f', {"monster", "pet", "feline", "kitten", "-"}},
        {RED | '/', {"monster", "", "canine", "jackal", "swallow", "engulf", "top"}},
        {BLUE | '\\', {"monster", "", "canine", "jackal", "swallow", "engulf", "bottom"}},
        {RED | '/', {"monster", "", "canine", "fox", "swallow", "engulf", "top"}},
        {BLUE | '\\', {"monster", "", "canine", "fox", "swallow", "engulf", "bottom"}},
        {RED | '/', {"monster", "", "feline", "kitten", "swallow", "engulf", "top"}},
        {BLUE | '\\', {"monster", "", "feline", "kitten", "swallow", "engulf", "bottom"}},
        {T | 'e', {"bare", "odd", "-", "-"}},
    };
    ASSERT_EQ(glyphs.size(), want.size());
    EXPECT_EQ(proxy_glyph_map_get_length(gm), static_cast<int>(want.size()));
    for (size_t n = 0; n < want.size(); n++) {
        SCOPED_TRACE("glyph " + std::to_string(n));
        EXPECT_EQ(glyphs[n].rgbsym, want[n].rgbsym);
        EXPECT_EQ(glyphs[n].descs, want[n].descs);
        // A glyph without an alternative reports the glyph count, one past the last valid number,
        // rather than -1.
        EXPECT_EQ(glyphs[n].alt, gm->no_glyph);
    }
}

TEST(GlyphMapWalk, EmptyMappingListYieldsNothing)
{
    GlyphMapBuilder b;
    // The count is given as 0 outright, so the list holds no mappings and promises no glyphs.
    const auto *gm = b.build(0);
    proxy_glyph_map_info info;
    EXPECT_EQ(proxy_glyph_map_first(&info, gm), nullptr);
    EXPECT_EQ(proxy_glyph_map_get_length(gm), 0);
}

TEST(GlyphMapWalk, BaseWithEmptySubmappingStillCountsOnePass)
{
    GlyphMapBuilder b{T};
    int base = b.mapping("", -1, T, "base");
    // Holds no glyphs but still takes one place in the walk, with its glyph slot empty. The base
    // thus has 1 + 2 = 3 glyphs and the derived mapping repeats all three, giving 6.
    b.sub(base, T, "hollow");
    int s = b.sub(base, T, "full");
    b.glyph(base, s, T, "one");
    b.glyph(base, s, T, "two");
    b.mapping("", base, T, "derived");
    const auto *gm = b.build();
    std::vector<Glyph> glyphs = walk(gm);
    ASSERT_EQ(glyphs.size(), 6u);
    EXPECT_EQ(proxy_glyph_map_get_length(gm), 6);
    // Number 3 is the first glyph of the derived mapping and comes from the hollow sub-mapping;
    // number 5 is the last, from the full one.
    EXPECT_EQ(glyphs[3].descs, (Descs{"base", "", "hollow", "-", "derived"}));
    EXPECT_EQ(glyphs[5].descs, (Descs{"base", "", "full", "two", "derived"}));
}

// A malformed mapping stops the program cleanly, naming the mapping, and
// before anything is read through the bad reference.
TEST(GlyphMapWalkDeathTest, MalformedMappingsPanic)
{
    // Describes one mapping to build: the index of its base, or -1 for none, and whether it gets a
    // sub-mapping holding a single glyph.
    struct Shape {
        int base;
        bool subs;
    };
    struct Case {
        const char *name;
        std::vector<Shape> mappings;
        const char *message;
        int length; // counting reads nothing through a bad base either
    };
    const Case cases[] = {
        {"based on itself", {{-1, true}, {1, true}}, "Glyph mapping 1 based on undefined mapping", 2},
        {"based on a later one",
         {{-1, true}, {2, false}, {-1, true}},
         "Glyph mapping 1 based on undefined mapping",
         3},
        {"base far out of range", {{0x7fffffff, false}}, "Glyph mapping 0 based on undefined mapping", 1},
        {"base without sub-mappings, own ones",
         {{-1, true}, {0, false}, {1, true}},
         "Glyph mapping 2 based on mapping with no sub-mappings",
         3},
        {"base without sub-mappings, none own",
         {{-1, true}, {0, false}, {1, false}},
         "Glyph mapping 2 based on mapping with no sub-mappings",
         3},
        {"no base, no sub-mappings",
         {{-1, true}, {-1, false}},
         "Glyph mapping 1 has no base and no sub-mappings",
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMapBuilder b{T};
        for (const Shape &shape : c.mappings) {
            int m = b.mapping("", shape.base, T, "m");
            if (shape.subs)
                b.glyph(m, b.sub(m, T, "s"), T, "g");
        }
        // The explicit 10 keeps the builder from counting glyphs for itself, which it does for a
        // negative argument.
        const auto *gm = b.build(10);
        EXPECT_EQ(proxy_glyph_map_get_length(gm), c.length);
        // The walk runs in a child process. If it came back without a panic, the exit with 0 would
        // not match the expected 1, so a missing check shows as a failure too.
        EXPECT_EXIT(
            {
                walk(gm);
                std::exit(0);
            },
            testing::ExitedWithCode(1), std::string(" ERROR:  ") + c.message);
    }
}

// The deleter is part of the pointer's type, so the tile map and its entries are released by
// proxy_free_tilemap even when an ASSERT leaves the test early.
std::unique_ptr<proxy_tilemap, void (*)(proxy_tilemap *)> new_tilemap()
{
    return {proxy_new_tilemap(), proxy_free_tilemap};
}

// Copies the descriptions of each entry in order. When tiles is given, the tile numbers are
// appended to it, so it should start empty.
std::vector<Descs> entries_of(const proxy_tilemap *tm, std::vector<unsigned> *tiles = nullptr)
{
    std::vector<Descs> out;
    for (unsigned i = 0; i < tm->no_entries; i++) {
        Descs d;
        for (unsigned j = 0; j < tm->entries[i].no_descs; j++)
            d.push_back(tm->entries[i].descs[j]);
        out.push_back(d);
        if (tiles)
            tiles->push_back(tm->entries[i].tile);
    }
    return out;
}

TEST(TileMapLine, SplitsAlternativesAndDescriptions)
{
    struct Case {
        const char *line;
        unsigned tile;
        std::vector<Descs> entries;
    };
    // A slash starts a new entry and a comma a new description within it; a backslash makes either
    // literal. Leading blanks are dropped. Trailing ones are dropped at the end of an entry but
    // kept before a comma, and an escaped blank survives. A backslash before the closing quote
    // does not escape it, and without a closing quote the text runs to the end of the line,
    // newline included.
    const Case cases[] = {
        {"tile 12 \"red dragon, baby/dragon\"\n", 12, {{"red dragon", "baby"}, {"dragon"}}},
        {"tile 3 \"up\\/down\"", 3, {{"up/down"}}},
        {"tile 4 \"a\\,b, c\"", 4, {{"a,b", "c"}}},
        {"tile 5 \"open\n", 5, {{"open\n"}}},
        {"tile 6 \"a ,  b \"", 6, {{"a ", "b"}}},
        {"tile 7 \"  a  /  b  \" trailing words", 7, {{"a"}, {"b"}}},
        {"tile 8 \"*, b\"", 8, {{"*", "b"}}},
        {"tile 9 \"end\\\"", 9, {{"end\\"}}},
        {"tile  10\"x\"", 10, {{"x"}}},
        {"tile 11 \"keep\\ /next\"", 11, {{"keep "}, {"next"}}},
        {"tile 13 \"a//b\"", 13, {{"a"}, {""}, {"b"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        auto tm = new_tilemap();
        ASSERT_EQ(proxy_load_tilemap_line(tm.get(), c.line), 0);
        // One line is one tile, however many entries its slashes produce.
        EXPECT_EQ(tm->no_tiles, 1u);
        std::vector<unsigned> tiles;
        EXPECT_EQ(entries_of(tm.get(), &tiles), c.entries);
        for (unsigned t : tiles)
            EXPECT_EQ(t, c.tile);
        // Loading does not count as use; refs grows only when a glyph is mapped.
        for (unsigned i = 0; i < tm->no_entries; i++)
            EXPECT_EQ(tm->entries[i].refs, 0u);
    }
}

TEST(TileMapLine, IgnoresLinesThatAreNotTileLines)
{
    // Each breaks one part of the form: lower-case "tile", a space and not a tab, a decimal
    // number, and a quoted text that is not empty.
    const char *lines[] = {
        "# tile 1 \"comment\"", "",         "\n",          "Tile 1 \"a\"", "tile\t1 \"a\"",
        "tile x \"a\"",         "tile 1 a", "tile 1 \"\"", "tile 1",       "tile \"a\"",
        "tiles 1 \"a\"",
    };
    // One tile map takes all the lines, so the zero counts at the end show that none of them left
    // a trace.
    auto tm = new_tilemap();
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(proxy_load_tilemap_line(tm.get(), line), -1);
    }
    EXPECT_EQ(tm->no_tiles, 0u);
    EXPECT_EQ(tm->no_entries, 0u);
}

// A tile number the map cannot show (it takes tiles as 16-bit signed
// numbers) gives no entry, but the line still counts as a tile.
TEST(TileMapLine, UnusableTileNumbersCountButGiveNoEntry)
{
    auto tm = new_tilemap();
    // 32767 is the largest value of a signed 16-bit number and is accepted; 32768 is the first one
    // refused. A number too long for any integer type is handled like the other unusable ones.
    for (const char *line : {"tile -1 \"a\"", "tile 32768 \"b\"", "tile 99999999999999999999 \"c\"",
                             "tile 32767 \"d\"", "tile 0 \"e\""})
        EXPECT_EQ(proxy_load_tilemap_line(tm.get(), line), 0) << line;
    EXPECT_EQ(tm->no_tiles, 5u);
    std::vector<unsigned> tiles;
    // Only the last two lines gave entries, and they stay in line order.
    EXPECT_EQ(entries_of(tm.get(), &tiles), (std::vector<Descs>{{"d"}, {"e"}}));
    EXPECT_EQ(tiles, (std::vector<unsigned>{32767, 0}));
}

TEST(TileMapLine, LongTextIsCutAt255Characters)
{
    std::string text(300, 'x');
    auto tm = new_tilemap();
    ASSERT_EQ(proxy_load_tilemap_line(tm.get(), ("tile 1 \"" + text + "\"").c_str()), 0);
    ASSERT_EQ(tm->no_entries, 1u);
    EXPECT_EQ(std::string(tm->entries[0].descs[0]), std::string(255, 'x'));
}

TEST(TileMapLine, EntriesGrowPastTheFirstCapacity)
{
    auto tm = new_tilemap();
    // Each line gives two entries, so 50 lines need 100 places and the array must be enlarged
    // along the way without losing or moving what it holds.
    for (int i = 0; i < 50; i++) {
        std::string line = "tile " + std::to_string(i) + " \"n" + std::to_string(i) + "/alt\"";
        ASSERT_EQ(proxy_load_tilemap_line(tm.get(), line.c_str()), 0);
    }
    EXPECT_EQ(tm->no_tiles, 50u);
    ASSERT_EQ(tm->no_entries, 100u);
    EXPECT_EQ(tm->max_entries, 128u);
    // Entry i comes from line i / 2, even ones from before the slash and odd ones from after it:
    // entry 7 has tile 3 and the text "alt".
    for (unsigned i = 0; i < 100; i++) {
        EXPECT_EQ(tm->entries[i].tile, i / 2);
        EXPECT_EQ(std::string(tm->entries[i].descs[0]), i % 2 ? "alt" : "n" + std::to_string(i / 2));
    }
}

// Scores a list of descriptions against glyph slots ("-" is an empty slot).
unsigned score(const Descs &entry_descs, const Descs &slots)
{
    // The pointers borrow the text of the arguments, which live until the scoring call has
    // returned, so nothing needs to be freed.
    std::vector<char *> d;
    for (const std::string &s : entry_descs)
        d.push_back(const_cast<char *>(s.c_str()));
    proxy_tilemap_entry entry{1, 0, static_cast<unsigned>(d.size()), d.data()};
    std::vector<const char *> g;
    for (const std::string &s : slots)
        g.push_back(s == "-" ? nullptr : s.c_str());
    proxy_glyph_mapping glyph{0, 0, static_cast<unsigned>(g.size()), g.data()};
    return proxy_match_descriptions(&entry, &glyph);
}

TEST(MatchDescriptions, InOrderNotNecessarilyAdjacent)
{
    struct Case {
        Descs entry, slots;
        unsigned matches, exact;
    };
    // A description takes the first fitting slot after the previous match. For {"*", "b"} against
    // {"-", "x", "b"} the wildcard passes over the empty slot and takes "x", then "b" matches
    // exactly: two matches, one exact. For {"a", "b"} against {"b", "a"} the "a" takes the last
    // slot and nothing is left for "b".
    const Case cases[] = {
        {{"a", "b"}, {"a", "x", "b"}, 2, 2},
        {{"a", "b"}, {"b", "a"}, 1, 1},
        {{"*", "b"}, {"-", "x", "b"}, 2, 1},
        {{"*", "x"}, {"x"}, 1, 0}, // the wildcard took the only slot
        {{"*"}, {"-", "-"}, 0, 0},
        {{"*"}, {"a", "*"}, 1, 1}, // a literal "*" slot matches exactly
        {{"a", "a"}, {"a", "x", "a"}, 2, 2},
        {{"q", "b"}, {"a", "b"}, 1, 1}, // an unmatched one leaves the position
        {{"A"}, {"a"}, 0, 0},
        {{"a"}, {"-", "-", "-", "a"}, 1, 1},
        {{"a", "*", "c"}, {"a", "-", "b", "c"}, 3, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.entry) + " vs " + testing::PrintToString(c.slots));
        // Matches go above the low 16 bits and exact ones into them, so two matches with one exact
        // score 131073. One more match outweighs any number of exact ones below 65536.
        EXPECT_EQ(score(c.entry, c.slots), c.matches * 65536 + c.exact);
    }
}

// Holds the slots and a glyph pointing at them. Since g.descs refers to this object's own vector,
// use the object where it was made; a copy would still point into the first one.
struct SlotGlyph {
    std::vector<const char *> slots;
    proxy_glyph_mapping g;
    explicit SlotGlyph(std::vector<const char *> s) : slots(std::move(s))
    {
        g = {0, 0, static_cast<unsigned>(slots.size()), slots.data()};
    }
};

// Tiles 1 and 2 score the same, so the less used one is taken and the earlier one on equal use: 1,
// then 2, and with both used once, 1 again. Tile 0 scores lower and stays unused although its
// count is the lowest.
TEST(MapGlyph, EqualBestEntriesAreUsedInTurnEarliestFirst)
{
    auto tm = new_tilemap();
    proxy_load_tilemap_line(tm.get(), "tile 0 \"other\"");
    proxy_load_tilemap_line(tm.get(), "tile 1 \"monster, jackal\"");
    proxy_load_tilemap_line(tm.get(), "tile 2 \"monster, jackal\"");
    SlotGlyph jackal({"monster", "", "canine", "jackal"});
    std::vector<int> got;
    for (int i = 0; i < 4; i++)
        got.push_back(proxy_map_glyph(tm.get(), &jackal.g));
    EXPECT_EQ(got, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(tm->entries[0].refs, 0u);
    EXPECT_EQ(tm->entries[1].refs, 2u);
}

TEST(MapGlyph, WithoutAnyMatchTheLeastUsedEntryWins)
{
    auto tm = new_tilemap();
    proxy_load_tilemap_line(tm.get(), "tile 7 \"a\"");
    proxy_load_tilemap_line(tm.get(), "tile 8 \"b\"");
    // The glyph "zzz" scores 0 everywhere, which makes all entries equal. Entry "b" is still
    // unused and is taken first; then both stand at one use and the earlier "a" follows.
    SlotGlyph a({"a"}), none({"zzz"});
    EXPECT_EQ(proxy_map_glyph(tm.get(), &a.g), 7);
    EXPECT_EQ(proxy_map_glyph(tm.get(), &none.g), 8);
    EXPECT_EQ(proxy_map_glyph(tm.get(), &none.g), 7);
}

TEST(MapGlyph, EmptyTileMapGivesMinusOne)
{
    auto tm = new_tilemap();
    SlotGlyph a({"a"});
    EXPECT_EQ(proxy_map_glyph(tm.get(), &a.g), -1);
}

// Owns a table returned by proxy_map_glyph2tile and releases it with std::free. Keep one Table per
// array, because each destructor frees what it points to.
struct Table {
    int16_t *p;
    explicit Table(int16_t *t) : p(t) {}
    ~Table() { std::free(p); }
    // The length is not stored with the table, so n must be no more than the glyph count the table
    // was made for.
    std::vector<int> vec(int n) const { return std::vector<int>(p, p + n); }
};

// Entries end up in the order of the lines, which matters because ties between entries go to the
// earlier one.
std::unique_ptr<proxy_tilemap, void (*)(proxy_tilemap *)> tilemap_of(const std::vector<std::string> &lines)
{
    auto tm = new_tilemap();
    for (const std::string &l : lines)
        proxy_load_tilemap_line(tm.get(), l.c_str());
    return tm;
}

// One one-glyph mapping per name, so alternatives can be set per glyph.
struct Singles {
    GlyphMapBuilder b{0};
    explicit Singles(const std::vector<std::string> &names, const std::vector<int> &alts)
    {
        for (size_t i = 0; i < names.size(); i++) {
            // With one glyph to a mapping, the glyph number equals the position in names. An
            // alternative is itself a glyph number, or -1 for none.
            int m = b.mapping("", -1, 0, "thing", alts[i]);
            b.glyph(m, b.sub(m, 0, ""), 0, names[i].c_str());
        }
    }
};

// Progress callback: data comes through the mapping call untouched and must point to an int.
void count_calls(void *data)
{
    ++*static_cast<int *>(data);
}

TEST(Glyph2Tile, AlternativesForwardChainsAndBackwardCopies)
{
    // 0 -> 1 -> 2 (forward chain), 3 -> 0 (waits on a waiting glyph), 4 is
    // mapped, 5 -> 4 (backward copy), 6 has an alternative out of range.
    Singles s({"a", "b", "c", "d", "e", "f", "g"}, {1, 2, -1, 0, -1, 4, 99});
    // There are tiles for "a" and "b" too, to show that an alternative comes before a glyph's own
    // descriptions. Glyphs 0, 1 and 3 all end at glyph 2 and get tile 2, 5 copies tile 3 from
    // glyph 4, and 99, which is no glyph here, leaves glyph 6 to its own text and tile 4.
    auto tm = tilemap_of({"tile 0 \"thing, a\"", "tile 1 \"thing, b\"", "tile 2 \"thing, c\"",
                          "tile 3 \"thing, e\"", "tile 4 \"thing, g\""});
    int calls = 0;
    Table t(proxy_map_glyph2tile(s.b.build(7), tm.get(), count_calls, &calls));
    EXPECT_EQ(t.vec(7), (std::vector<int>{2, 2, 2, 2, 3, 3, 4}));
    EXPECT_EQ(calls, 7);
    // Only glyphs mapped by their own descriptions use entries.
    EXPECT_EQ(tm->entries[0].refs, 0u);
    // Four glyphs show this tile, but only "c" was matched to it; copies do not add to the use
    // count.
    EXPECT_EQ(tm->entries[2].refs, 1u);
}

TEST(Glyph2Tile, GlyphsWithoutTileFallBackToGlyphZeroOrTileZero)
{
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        int no_glyph; // the mapping enumerates 3 glyphs
        std::vector<int> want;
    };
    // With a count of 5, glyphs 3 and 4 are never enumerated and take glyph 0's tile 5. With a
    // count of 2, the alternative 2 of "b" is out of range, so "b" is scored: both entries match
    // "thing" alone, the first is already used by "a", and tile 6 wins.
    const Case cases[] = {
        // With no tiles at all even a chain to a glyph that got none is no cycle.
        {"empty tile map", {}, 3, {0, 0, 0}},
        {"fewer glyphs enumerated than counted",
         {"tile 5 \"thing, a\"", "tile 6 \"thing, c\""},
         5,
         {5, 6, 6, 5, 5}},
        {"surplus glyphs ignored", {"tile 5 \"thing, a\"", "tile 6 \"thing, c\""}, 2, {5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Singles s({"a", "b", "c"}, {-1, 2, -1});
        auto tm = tilemap_of(c.lines);
        const auto *gm = s.b.build(c.no_glyph);
        int calls = 0;
        Table t(proxy_map_glyph2tile(gm, tm.get(), count_calls, &calls));
        EXPECT_EQ(t.vec(c.no_glyph), c.want);
        // One call for each glyph both enumerated and within the count: with a count of 5 there
        // are three, with 2 there are two.
        EXPECT_EQ(calls, std::min(c.no_glyph, 3));
    }
}

TEST(Glyph2TileDeathTest, CyclicAlternativesPanic)
{
    struct Case {
        const char *name;
        std::vector<int> alts;
    };
    // Position is the glyph and value its alternative, so {2, 0, 1} runs 0 to 2 to 1 and back to
    // 0, and in {-1, 1, -1} glyph 1 names itself.
    const Case cases[] = {
        {"two name each other", {1, 0, -1}},
        {"itself", {-1, 1, -1}},
        {"a longer ring", {2, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Singles s({"a", "b", "c"}, c.alts);
        auto tm = tilemap_of({"tile 0 \"thing, a\""});
        const auto *gm = s.b.build(3);
        // A table that came back would be freed and the child would end with 0, which the expected
        // exit code 1 turns into a failure.
        EXPECT_EXIT(
            {
                std::free(proxy_map_glyph2tile(gm, tm.get(), nullptr, nullptr));
                std::exit(0);
            },
            testing::ExitedWithCode(1), " ERROR:  Cyclic forward references in glyph mapping");
    }
}

TEST(Glyph2Tile, FlagsSelectAWholeMapping)
{
    SmallMapping m;
    // Pets tie between "monster" and "pet", and the use counts send them to
    // "pet", which nothing else matches.
    auto tm = tilemap_of({"tile 1 \"monster\"", "tile 2 \"pet\"", "tile 3 \"bare\""});
    const auto *gm = m.b.build();
    Table t(proxy_map_glyph2tile(gm, tm.get(), nullptr, nullptr));
    // The three monsters bring tile 1 to three uses. The pets then meet a tie in which "pet" has
    // 0, 1 and 2 uses, so it wins each time. The six swallow views match only "monster", and the
    // last glyph matches "bare".
    EXPECT_EQ(t.vec(gm->no_glyph), (std::vector<int>{1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 3}));
}

std::vector<unsigned> refs_of(const proxy_tilemap *tm)
{
    std::vector<unsigned> r;
    for (unsigned i = 0; i < tm->no_entries; i++)
        r.push_back(tm->entries[i].refs);
    return r;
}

// Each side gets its own tile map, because mapping changes the use counts and those decide later
// ties. The counts are compared as well as the tables, so that both ways of choosing are seen to
// have used the same entries.
void expect_same_as_plain(const proxycb_get_glyph_mapping_res *gm, const std::vector<std::string> &lines)
{
    auto fast_tm = tilemap_of(lines), plain_tm = tilemap_of(lines);
    Table fast(proxy_map_glyph2tile(gm, fast_tm.get(), nullptr, nullptr));
    std::vector<int> plain = plain_glyph2tile(gm, plain_tm.get());
    EXPECT_EQ(fast.vec(gm->no_glyph), plain);
    EXPECT_EQ(refs_of(fast_tm.get()), refs_of(plain_tm.get()));
}

// Random mappings over a tiny vocabulary, so that ties, wildcards, repeated
// descriptions and glyphs nothing matches are all common; alternatives only
// point at later mappings or at mappings without one, so there is no cycle.
void random_case(unsigned seed, GlyphMapBuilder &b, std::vector<std::string> &lines)
{
    std::mt19937 rng(seed);
    // A plain remainder instead of a standard distribution, whose results may differ between
    // libraries. n must not be 0.
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    const char *words[] = {"a", "b", "c", "d", "e", "*", "", "pet", "x y", "a b"};
    auto word = [&]() { return words[pick(10)]; };
    int nmaps = 2 + pick(8);
    std::vector<bool> has_subs;
    for (int m = 0; m < nmaps; m++) {
        // A base can only be an earlier mapping. One without sub-mappings of its own is dropped
        // again below, since the walk panics on it.
        int base = m > 0 && pick(3) == 0 ? static_cast<int>(pick(m)) : -1;
        if (base >= 0 && !has_subs[base])
            base = -1;
        int idx = b.mapping(pick(4) ? "" : "pet", base, 0, word());
        // Zero sub-mappings are allowed only with a base to take them from; a mapping with neither
        // would panic.
        int nsubs = base >= 0 && pick(2) ? 0 : 1 + pick(3);
        for (int s = 0; s < nsubs; s++) {
            int sub = b.sub(idx, 0, word());
            // Between none and four glyphs, so sub-mappings without glyphs come up often.
            for (int g = pick(5); g > 0; g--)
                b.glyph(idx, sub, 0, word());
        }
        has_subs.push_back(nsubs > 0);
    }
    // Running totals: first[m] is the number of mapping m's first glyph. Lengths of 3, 3 and 6
    // give 0, 3, 6 and 12.
    std::vector<int> first(nmaps + 1, 0);
    for (int m = 0; m < nmaps; m++)
        first[m + 1] = first[m] + b.length_of(m);
    std::vector<bool> has_alt(nmaps);
    for (int m = 0; m < nmaps; m++)
        has_alt[m] = pick(3) == 0;
    for (int m = 0; m < nmaps; m++) {
        int target = static_cast<int>(pick(nmaps));
        // A link to a later mapping always moves forward, and a link back ends at once at a
        // mapping without an alternative, so no path can return to its start. Glyphs of the same
        // mapping are excluded as well.
        if (!has_alt[m] || target == m || (target < m && has_alt[target]))
            continue;
        // Every mapping has at least one glyph, as even an empty sub-mapping counts as one, so the
        // range to pick from is never empty.
        b.set_alt(m, first[target] + static_cast<int>(pick(b.length_of(target))));
    }
    int nlines = static_cast<int>(pick(12));
    for (int i = 0; i < nlines; i++) {
        std::string text = word();
        for (int d = pick(4); d > 0; d--)
            text += std::string(pick(4) ? ", " : "/") + word();
        // A line with empty quotes is not a tile line and would be ignored, so the text is
        // replaced to keep the entry.
        if (text.empty())
            text = "a";
        // Only six tile numbers for up to eleven lines, so different entries often share a tile;
        // the use counts still tell them apart.
        lines.push_back("tile " + std::to_string(pick(6)) + " \"" + text + "\"");
    }
}

TEST(Glyph2Tile, SameTableAsScoringEveryEntryOnRandomMappings)
{
    for (unsigned seed = 1; seed <= 400; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        GlyphMapBuilder b{0};
        std::vector<std::string> lines;
        random_case(seed, b, lines);
        expect_same_as_plain(b.build(), lines);
        // The trace names the seed, and running with that seed again builds the same case.
        if (HasFailure())
            break;
    }
}

TEST(Glyph2Tile, SameTableAsScoringEveryEntryOnAGameSizedMapping)
{
    GameLikeFixture f(7, 8, 10);
    expect_same_as_plain(f.map.build(), f.tile_lines);
}

TEST(Glyph2Tile, SameTableAsScoringEveryEntryWhenCategoriesHoldThousandsOfEntries)
{
    // "monster" is named by every monster line: the lists the chooser can
    // leave unread are long here, and every use count still has to agree.
    GameLikeFixture f(11, 60, 12);
    expect_same_as_plain(f.map.build(), f.tile_lines);
}

} // namespace

// What a mapping may ask of the client is checked when it arrives: nothing
// the walk would panic on, no table sized beyond its records or a ceiling.
TEST(GlyphMappingFault, RefusesWhatTheRecordsDoNotBackAndWhatTheWalkWouldStopOn)
{
    // make fills an empty builder, no_glyph is the count claimed for it, and fault is the expected
    // reason, or null when the mapping must be accepted.
    struct Case {
        const char *name;
        std::function<void(GlyphMapBuilder &)> make;
        int no_glyph; // -1: what the records describe
        const char *fault;
    };
    // One mapping with glyphs 0 to 2. Called again on the same builder it adds 3 to 5, then 6 to
    // 8, and the alternatives in the cases below count on these numbers.
    auto three = [](GlyphMapBuilder &b) {
        int m = b.mapping("", -1, T, "m");
        int s = b.sub(m, T, "s");
        for (const char *g : {"a", "b", "c"})
            b.glyph(m, s, T, g);
    };
    /* 3000 x 4000 glyphs from a few kilobytes: a base and a derived mapping. */
    auto derived = [](GlyphMapBuilder &b, int n, int k) {
        // The base has n glyphs and the derived mapping n * k, so 100 and 100 describe 10100,
        // while 3000 and 4000 describe 12003000 from only 7000 glyph records.
        int base = b.mapping("", -1, T, "base");
        int s = b.sub(base, T, "s");
        for (int i = 0; i < n; i++)
            b.glyph(base, s, T, "g");
        int d = b.mapping("", base, T, "derived");
        int ds = b.sub(d, T, "t");
        for (int i = 0; i < k; i++)
            b.glyph(d, ds, T, "h");
    };
    // Claiming fewer glyphs than described is accepted, even over a huge derived mapping, because
    // the table is sized by the claim. The ceiling is tested before the records: PROXY_MAX_GLYPHS
    // itself passes it and is refused for lack of records, while larger claims fail at the
    // ceiling.
    const Case cases[] = {
        {"sound", three, -1, nullptr},
        {"fewer glyphs than described", three, 2, nullptr},
        {"no glyphs", three, 0, "no glyphs"},
        {"negative", three, -5, "no glyphs"},
        {"a hundred million", three, 100000000, "more glyphs than any game has"},
        {"the largest int", three, 0x7fffffff, "more glyphs than any game has"},
        {"one more than described", three, 4, "more glyphs than its records describe"},
        {"at the ceiling, unbacked", three, PROXY_MAX_GLYPHS, "more glyphs than its records describe"},
        {"derived, within the ceiling", [&](GlyphMapBuilder &b) { derived(b, 100, 100); }, -1, nullptr},
        {"derived 3000 x 4000", [&](GlyphMapBuilder &b) { derived(b, 3000, 4000); }, -1,
         "more glyphs than any game has"},
        {"derived 3000 x 4000, a small count", [&](GlyphMapBuilder &b) { derived(b, 3000, 4000); }, 5000,
         nullptr},
        {"based on itself",
         [](GlyphMapBuilder &b) {
             b.glyph(0, b.sub(b.mapping("", -1, T, "m"), T, "s"), T, "g");
             // This is mapping 1, and the base it names is also 1, so it refers to itself.
             b.glyph(1, b.sub(b.mapping("", 1, T, "m"), T, "s"), T, "g");
         },
         2, "a mapping based on an undefined one"},
        {"base without sub-mappings",
         [](GlyphMapBuilder &b) {
             b.glyph(0, b.sub(b.mapping("", -1, T, "m"), T, "s"), T, "g");
             // Valid by itself, since it takes its sub-mapping from mapping 0. The refusal is due
             // to mapping 2, which builds on this one.
             b.mapping("", 0, T, "pet");
             b.glyph(2, b.sub(b.mapping("", 1, T, "m"), T, "s"), T, "g");
         },
         3, "a mapping based on one without sub-mappings"},
        {"no base, no sub-mappings",
         [](GlyphMapBuilder &b) {
             b.glyph(0, b.sub(b.mapping("", -1, T, "m"), T, "s"), T, "g");
             b.mapping("", -1, T, "bare");
         },
         2, "a mapping with no base and no sub-mappings"},
        {"alternative inside its own mapping",
         [&](GlyphMapBuilder &b) {
             three(b);
             // The alternative applies to the whole mapping, glyphs 0 to 2, so glyph 1 is sent to
             // itself.
             b.set_alt(0, 1);
         },
         -1, "alternatives that refer to each other"},
        {"two mappings pointing at each other",
         [&](GlyphMapBuilder &b) {
             three(b);
             three(b);
             // Glyph 4 lies in the second mapping, whose glyphs are all sent to glyph 0, and that
             // one is sent to glyph 4 again.
             b.set_alt(0, 4);
             b.set_alt(1, 0);
         },
         -1, "alternatives that refer to each other"},
        {"a chain that ends",
         [&](GlyphMapBuilder &b) {
             three(b);
             three(b);
             three(b);
             // Leads from the third mapping to glyph 4 in the second, then to glyph 0 in the
             // first, which has no alternative, so the chain ends.
             b.set_alt(2, 4);
             b.set_alt(1, 0);
         },
         -1, nullptr},
        {"alternative past the glyphs",
         [&](GlyphMapBuilder &b) {
             three(b);
             // With three glyphs the number 3 is just past the end and counts as having no
             // alternative, which is no fault.
             b.set_alt(0, 3);
         },
         -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMapBuilder b{T};
        c.make(b);
        // The count is changed after building for the negative case, because build would replace a
        // negative argument with its own count.
        auto *gm = const_cast<proxycb_get_glyph_mapping_res *>(b.build(c.no_glyph));
        if (c.no_glyph < -1)
            gm->no_glyph = c.no_glyph; // the builder counts for itself below 0
        const char *fault = proxy_glyph_mapping_fault(gm);
        if (c.fault)
            EXPECT_STREQ(fault, c.fault);
        else
            EXPECT_EQ(fault, nullptr) << fault;
    }
}
