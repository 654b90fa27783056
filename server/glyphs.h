/* Umbra's glyph numbers and the glyph mapping that describes them to a
 * client. The numbering keeps the blocks a client expects (pets at 611,
 * the empty cell at 3592) and fills the rest with our own kinds. */
#ifndef JUMBRA_GLYPHS_H
#define JUMBRA_GLYPHS_H

#include <cstdint>
#include <string>
#include <vector>

namespace jumbra {

constexpr int NUM_MONSTERS = 611;
constexpr int NUM_OBJECTS = 536;

constexpr int GLYPH_MON_OFF = 0;
constexpr int GLYPH_PET_OFF = GLYPH_MON_OFF + NUM_MONSTERS;     /* 611 */
constexpr int GLYPH_INVISIBLE = GLYPH_PET_OFF + NUM_MONSTERS;   /* 1222 */
constexpr int GLYPH_DETECT_OFF = GLYPH_INVISIBLE + 1;           /* 1223 */
constexpr int GLYPH_BODY_OFF = GLYPH_DETECT_OFF + NUM_MONSTERS; /* 1834 */
constexpr int GLYPH_RIDDEN_OFF = GLYPH_BODY_OFF + NUM_MONSTERS; /* 2445 */
constexpr int GLYPH_OBJ_OFF = GLYPH_RIDDEN_OFF + NUM_MONSTERS;  /* 3056 */
constexpr int GLYPH_CMAP_OFF = GLYPH_OBJ_OFF + NUM_OBJECTS;     /* 3592 */

/* Dungeon features, effects and the rest, counted from GLYPH_CMAP_OFF. */
enum Cmap {
    S_stone,
    S_vwall,
    S_hwall,
    S_tlcorn,
    S_trcorn,
    S_blcorn,
    S_brcorn,
    S_crwall,
    S_tuwall,
    S_tdwall,
    S_tlwall,
    S_trwall,
    S_ndoor,
    S_vodoor,
    S_hodoor,
    S_vcdoor,
    S_hcdoor,
    S_bars,
    S_tree,
    S_room,
    S_darkroom,
    S_corr,
    S_litcorr,
    S_upstair,
    S_dnstair,
    S_upladder,
    S_dnladder,
    S_altar,
    S_grave,
    S_throne,
    S_sink,
    S_fountain,
    S_pool,
    S_ice,
    S_lava,
    S_vodbridge,
    S_hodbridge,
    S_vcdbridge,
    S_hcdbridge,
    S_air,
    S_cloud,
    S_water,
    S_trap_first,                       /* 23 traps */
    S_effect_first = S_trap_first + 23, /* 27 beams and effects */
    S_unexplored = S_effect_first + 27,
    S_explode_first,                     /* 9 kinds of explosion, 9 cells each */
    S_warn_first = S_explode_first + 81, /* 6 warning levels */
    S_swallow_first = S_warn_first + 6,  /* 8 parts of an engulfer's inside */
    S_count = S_swallow_first + 8
};

constexpr int NO_GLYPH = GLYPH_CMAP_OFF + S_count;
constexpr int cmap_glyph(int s)
{
    return GLYPH_CMAP_OFF + s;
}

/* The rgbsym value meaning "not given here"; no symbol we use is all black. */
constexpr uint32_t TRANSPARENT = 0x00000000u;
constexpr uint32_t rgbsym(uint32_t rgb, unsigned char ch)
{
    return (rgb << 8) | ch;
}

/* Our own copy of the mapping's shape, free of any wire record. */
struct SymDef {
    uint32_t rgbsym;
    std::string description;
};
struct SubMapping {
    SymDef symdef;
    std::vector<SymDef> glyphs;
};
struct Mapping {
    std::string flags;
    int base_mapping; /* index of an earlier mapping, or -1 */
    int alt_glyph;    /* NO_GLYPH for none */
    SymDef symdef;
    std::vector<SubMapping> submappings;
};

const std::vector<Mapping> &glyph_mapping();

/* The description slots a client builds for glyph g (empty = unset) and its
 * merged symbol: what tile maps are written against. */
struct GlyphInfo {
    uint32_t rgbsym;
    std::vector<std::string> descs;
};
GlyphInfo glyph_info(int glyph);
/* Number of glyphs the mapping enumerates (must be NO_GLYPH). */
int glyph_mapping_length();

/* Monster classes: index of the class a monster belongs to, and its name. */
struct MonsterClass {
    const char *name;
    char letter;
    int first, count; /* monster indexes */
};
const std::vector<MonsterClass> &monster_classes();
struct ObjectClass {
    const char *name;
    char letter;
    int first, count; /* object indexes */
};
const std::vector<ObjectClass> &object_classes();

/* Index of a monster or object by its name (as described in the mapping);
 * -1 when unknown. */
int monster_index(const std::string &name);
int object_index(const std::string &name);
std::string monster_name(int index);
std::string object_name(int index);

} // namespace jumbra

#endif
