// Glyph mappings and tile maps built in memory, for the glyph tests and the
// glyph-to-tile benchmark. A built mapping points into the builder, so the
// builder must outlive every use of the record.
#ifndef GLYPHMAP_FIXTURE_H
#define GLYPHMAP_FIXTURE_H

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "proxycb.h"

// Builds a glyph-mapping record in memory, fills a large game-like example and works out a
// glyph-to-tile table by brute force. Calls to mapping(), sub() and glyph() grow a tree addressed
// by the returned indices, and build() flattens that tree into the pointer-and-count arrays of the
// record. GameLikeFixture drives the builder and writes tile lines beside it; plain_glyph2tile()
// takes a built record and a tilemap and gives one tile per glyph. Finish adding before build(),
// since later additions can move arrays the record points into.
class GlyphMapBuilder {
public:
    explicit GlyphMapBuilder(uint32_t transparent = 0) : transparent_(transparent) {}

    // Returns the mapping's index. base < 0: none; alt < 0: none (no_glyph).
    int mapping(const char *flags, int base, uint32_t rgbsym, const char *desc, int alt = -1)
    {
        // The strings are copied by text(), so callers may pass temporaries. The base is stored
        // unchecked and must index an existing mapping by the time length_of() reads it.
        maps_.push_back(Map{text(flags), base, alt, symdef(rgbsym, desc), {}});
        return static_cast<int>(maps_.size()) - 1;
    }
    int sub(int m, uint32_t rgbsym, const char *desc)
    {
        maps_[m].subs.push_back(Sub{symdef(rgbsym, desc), {}});
        return static_cast<int>(maps_[m].subs.size()) - 1;
    }
    void glyph(int m, int s, uint32_t rgbsym, const char *desc)
    {
        maps_[m].subs[s].glyphs.push_back(symdef(rgbsym, desc));
    }
    // alt is a glyph number in the finished enumeration, not a mapping index. Setting it late lets
    // a mapping refer to a glyph that is added after it.
    void set_alt(int m, int alt) { maps_[m].alt = alt; }
    uint32_t transparent() const { return transparent_; }
    size_t mappings() const { return maps_.size(); }
    // Glyphs of a well-formed mapping, counted from the structure.
    int length_of(int m) const
    {
        auto own = [](const Map &map) {
            if (map.subs.empty())
                return 1;
            int n = 0;
            for (const Sub &s : map.subs)
                n += s.glyphs.empty() ? 1 : static_cast<int>(s.glyphs.size());
            return n;
        };
        // A derived mapping repeats its own glyphs for each glyph of its base: the fixture's
        // explosion has 9 parts over 7 kinds, so 63. One level is followed; a base that has a base
        // itself counts with its own glyphs alone.
        const Map &map = maps_[m];
        return (map.base >= 0 ? own(maps_[map.base]) : 1) * own(map);
    }

    // The record, with every alt < 0 turned into no_glyph (the default: the
    // number of glyphs the structure enumerates).
    const proxycb_get_glyph_mapping_res *build(int no_glyph = -1)
    {
        // The default fixture adds up to 9143: 1 invisible, 600 monsters, 5 * 600 derived one for
        // one, 4800 swallow views, 540 objects, 100 features, 7 kinds, 63 explosion parts and 32
        // zaps.
        if (no_glyph < 0) {
            no_glyph = 0;
            for (size_t m = 0; m < maps_.size(); m++)
                no_glyph += length_of(static_cast<int>(m));
        }
        // A second build() replaces these arrays and overwrites res_, so a record returned earlier
        // changes with it.
        subs_.assign(maps_.size(), {});
        records_.clear();
        for (size_t m = 0; m < maps_.size(); m++) {
            Map &map = maps_[m];
            for (Sub &s : map.subs)
                subs_[m].push_back({s.symdef, static_cast<unsigned>(s.glyphs.size()),
                                    s.glyphs.empty() ? nullptr : s.glyphs.data()});
            // subs_[m] is complete here, so its data() pointer stays good. A negative alt becomes
            // no_glyph, one past the last glyph number, which plain_glyph2tile() reads as no
            // alternative.
            records_.push_back({map.flags, map.base, map.alt < 0 ? no_glyph : map.alt, map.symdef,
                                static_cast<unsigned>(subs_[m].size()),
                                subs_[m].empty() ? nullptr : subs_[m].data()});
        }
        res_ = {no_glyph, transparent_, static_cast<unsigned>(records_.size()),
                records_.empty() ? nullptr : records_.data()};
        return &res_;
    }

private:
    struct Sub {
        proxycb_get_glyph_mapping_res_symdef symdef;
        std::vector<proxycb_get_glyph_mapping_res_symdef> glyphs;
    };
    struct Map {
        // Points into the strings_ of the builder that made it, so a copied builder still depends
        // on the original's strings.
        char *flags;
        int base;
        int alt;
        proxycb_get_glyph_mapping_res_symdef symdef;
        std::vector<Sub> subs;
    };

    char *text(const char *s)
    {
        // Null stays null, while "" becomes a real empty string.
        if (!s)
            return nullptr;
        strings_.emplace_back(s);
        return strings_.back().data();
    }
    proxycb_get_glyph_mapping_res_symdef symdef(uint32_t rgbsym, const char *desc)
    {
        return {rgbsym, text(desc)};
    }

    uint32_t transparent_;
    // A deque, because adding at its end leaves existing elements in place. In a vector, growth
    // would move the strings, and short ones that keep their characters inside the object would
    // leave the stored pointers dangling.
    std::deque<std::string> strings_;
    std::vector<Map> maps_;
    std::vector<std::vector<proxycb_get_glyph_mapping_res_submapping>> subs_;
    std::vector<proxycb_get_glyph_mapping_res_mapping> records_;
    proxycb_get_glyph_mapping_res res_{};
};

// A mapping shaped like a real game's (monsters with derived pets, corpses,
// statues and engulfing views, objects, map features, explosions built from
// two levels, zaps, and one "invisible" mapping sharing a later glyph's
// tile) and a tile map of tile lines naming them the way tile art does:
// whole categories, wildcards, alternatives, and duplicates that tie.
struct GameLikeFixture {
    GlyphMapBuilder map{0};
    std::vector<std::string> tile_lines;

    explicit GameLikeFixture(unsigned seed = 1, int classes = 30, int per_class = 20)
    {
        // mt19937 gives the same sequence for a seed on every standard library, and plain % keeps
        // it so, where the standard distributions may differ. Each pick() uses up one number, so
        // adding or reordering calls changes whatever is drawn afterwards.
        std::mt19937 rng(seed);
        auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
        const char *positions[] = {"top left", "top",         "top right", "left",
                                   "right",    "bottom left", "bottom",    "bottom right"};
        int tile = 0;
        // Tile numbers run from 0 without gaps, so tile_lines[n] describes tile n.
        auto line = [&](const std::string &text) {
            tile_lines.push_back("tile " + std::to_string(tile++) + " \"" + text + "\"");
        };

        int invisible = map.mapping("", -1, 0, "invisible");
        map.glyph(invisible, map.sub(invisible, 0, "unseen"), 0x80808000u | 'I', "");

        int mon = map.mapping("", -1, 0xFF000000u, "monster");
        std::vector<std::string> names;
        for (int c = 0; c < classes; c++) {
            std::string cls = "class " + std::to_string(c);
            // Letters wrap after 26, so class 26 shares 'a' with class 0.
            int s = map.sub(mon, static_cast<uint32_t>('a' + c % 26), cls.c_str());
            for (int i = 0; i < per_class; i++) {
                names.push_back("monster " + std::to_string(c) + "." + std::to_string(i));
                map.glyph(mon, s, static_cast<uint32_t>(pick(8)) << 24, names.back().c_str());
                line("monster, " + cls + ", " + names.back());
            }
        }
        map.mapping("pet", mon, 0, "");
        map.mapping("", mon, 0, "detected");
        map.mapping("", mon, 0, "ridden");
        map.mapping("", mon, 0x00800000u, "corpse");
        map.mapping("", mon, 0x80808000u, "statue");
        int engulf = map.mapping("", mon, 0, "swallow");
        int es = map.sub(engulf, 0, "engulf");
        for (const char *p : positions)
            map.glyph(engulf, es, '/', p);

        int obj = map.mapping("", -1, 0, "object");
        for (int c = 0; c < 18; c++) {
            std::string cls = "object class " + std::to_string(c);
            int s = map.sub(obj, static_cast<uint32_t>('!' + c), cls.c_str());
            for (int i = 0; i < 30; i++) {
                std::string name = "object " + std::to_string(c) + "." + std::to_string(i);
                map.glyph(obj, s, static_cast<uint32_t>(pick(16)) << 16, name.c_str());
                // About one name in ten draws 0 and gets two alternatives split by a slash; either
                // form takes up one tile.
                if (pick(10))
                    line("object, " + name);
                else
                    line("object, " + name + "/object, " + name + " (unidentified)");
            }
        }
        int cmap = map.mapping("", -1, 0, "cmap");
        int cs = map.sub(cmap, '.', "feature");
        for (int i = 0; i < 100; i++) {
            std::string name = "feature " + std::to_string(i);
            map.glyph(cmap, cs, '#', name.c_str());
            line("cmap, " + name);
        }
        int kinds = map.mapping("", -1, 0, "explosion kind");
        int ks = map.sub(kinds, '*', "kind");
        for (int k = 0; k < 7; k++) {
            std::string kind = "kind " + std::to_string(k);
            map.glyph(kinds, ks, static_cast<uint32_t>(k + 1) << 24, kind.c_str());
            for (const char *p : positions)
                line(kind + ", explosion, " + p);
        }
        int expl = map.mapping("", kinds, 0, "explosion");
        int xs = map.sub(expl, 0, "part");
        for (const char *p : positions)
            map.glyph(expl, xs, 0, p);
        // This ninth part has no tile line of its own, as the loop over the kinds names just the
        // eight positions.
        map.glyph(expl, xs, 0, "centre");
        int zap = map.mapping("", -1, 0, "zap");
        const char *dirs[] = {"vertical", "horizontal", "left slant", "right slant"};
        for (int z = 0; z < 8; z++) {
            std::string type = "zap " + std::to_string(z);
            int s = map.sub(zap, 0, type.c_str());
            for (const char *d : dirs) {
                map.glyph(zap, s, '|', d);
                line("zap, " + type + ", " + d);
            }
        }
        for (const char *p : positions)
            line("swallow, engulf, " + std::string(p));
        // Pet, corpse and statue get one wildcard line apiece for all their glyphs, and no line
        // names detected or ridden.
        line("*, pet");
        line("monster, *, corpse");
        line("statue, *");
        // Same descriptions, different art: glyphs are spread over them.
        for (int i = 0; i < 60; i++) {
            // names must not be empty, as pick(0) would divide by zero, so classes and per_class
            // must be at least 1.
            const std::string &n = names[pick(static_cast<unsigned>(names.size()))];
            line("monster, " + n);
        }
        // By default 1399 lines exist by now, so tiles 1399 to 1499 become filler; a fixture
        // already at 1500 gets none. The text is built before line() advances tile, so it carries
        // the tile's own number.
        while (tile < 1500)
            line("unused " + std::to_string(tile) + ", filler, more");
        // Every glyph of the invisible mapping waits for a later glyph.
        map.set_alt(invisible, 5);
    }
};

// The straightforward table: every entry scored for every glyph, waiting
// glyphs resolved by repeated passes until nothing changes.
inline std::vector<int> plain_glyph2tile(const proxycb_get_glyph_mapping_res *gm, proxy_tilemap *tm)
{
    int no_glyph = gm->no_glyph;
    // In both tables -1 means unset: no tile yet, or not waiting.
    std::vector<int> table(no_glyph, -1), waits(no_glyph, -1);
    proxy_glyph_map_info info;
    int n = 0;
    for (auto *p = proxy_glyph_map_first(&info, gm); p && n < no_glyph;
         p = proxy_glyph_map_next(&info), n++) {
        // Without a valid alternative the glyph is scored itself; otherwise it takes the tile of
        // glyph a, at once if known. In the fixture glyph 0 asks for glyph 5, which is still unset
        // at that point, so it goes into waits.
        int a = info.current.alt_glyph;
        if (a < 0 || a >= no_glyph)
            table[n] = proxy_map_glyph(tm, &info.current);
        else if (table[a] >= 0)
            table[n] = table[a];
        else
            waits[n] = a;
    }
    // If 1 waits for 2 and 2 for a finished 9, the first pass settles 2 and the second settles 1.
    // A pass that asks for another has cleared at least one wait, so the loop ends; glyphs waiting
    // on each other in a ring are left for the fallback.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < no_glyph; i++)
            if (waits[i] >= 0 && table[waits[i]] >= 0) {
                table[i] = table[waits[i]];
                waits[i] = -1;
                changed = true;
            }
    }
    // Glyphs still without a tile share that of glyph 0, or tile 0 if it has none. Testing
    // no_glyph first avoids reading table[0] of an empty table.
    int fallback = no_glyph && table[0] >= 0 ? table[0] : 0;
    for (int &t : table)
        if (t < 0)
            t = fallback;
    return table;
}

#endif
