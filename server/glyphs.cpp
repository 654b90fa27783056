/* The glyph mapping of Umbra. Per-glyph entries carry only a colour or a
 * short name; letters and long texts live on the sub-mappings, and whole
 * blocks (pets, corpses, ...) are derived mappings with no glyphs of their
 * own, so the mapping stays small on the wire. */
#include "glyphs.h"

#include <map>
#include <stdexcept>

#include "i18n.h" /* names the far look translates */

namespace jumbra {

namespace {

// Colours are 24-bit RGB, which rgbsym shifts up by 8 to leave the low byte for the character.
// C_BLACK is a dark grey because an RGB part of zero is how merge recognises a colour that was not
// given; a true black here would read as unset.
enum : uint32_t {
    C_BLACK = 0x303030,
    C_RED = 0xB00000,
    C_GREEN = 0x00A000,
    C_BROWN = 0xA05000,
    C_BLUE = 0x0000C0,
    C_MAGENTA = 0xA000A0,
    C_CYAN = 0x00A0A0,
    C_GRAY = 0xA8A8A8,
    C_ORANGE = 0xFF8000,
    C_BGREEN = 0x40FF40,
    C_YELLOW = 0xFFFF40,
    C_BBLUE = 0x4040FF,
    C_BMAGENTA = 0xFF40FF,
    C_BCYAN = 0x40FFFF,
    C_WHITE = 0xFFFFFF
};

// One named kind. It has no character of its own: the letter comes from the class it is listed in.
struct Named {
    const char *name;
    uint32_t colour;
};

// A class as written in the tables below, before fill_classes pads it. The kinds may be empty, as
// for rings; such a class then consists of numbered fillers alone, named from stem and coloured
// with colour.
struct ClassDef {
    const char *name;
    char letter;
    const char *stem; /* base of the names of kinds we do not play with yet */
    uint32_t colour;  /* colour of those */
    std::vector<Named> kinds;
};

// The order of classes, and of kinds within them, fixes the glyph numbers. Adding a kind or a
// class also changes how many fillers each class gets, so the indexes of later entries can move.
// The 15 classes name 33 kinds, and fill_classes makes up the other 578 of NUM_MONSTERS.
const std::vector<ClassDef> &monster_defs()
{
    static const std::vector<ClassDef> defs = {
        {"ants and other insects",
         'a',
         "ant",
         C_BROWN,
         {{"giant ant", C_BROWN}, {"soldier ant", C_BLUE}, {"fire ant", C_RED}}},
        {"blobs", 'b', "blob", C_GREEN, {{"acid blob", C_GREEN}}},
        {"cockatrices", 'c', "cockatrice", C_YELLOW, {{"chickatrice", C_YELLOW}}},
        {"dogs and other canines",
         'd',
         "canine",
         C_BROWN,
         {{"jackal", C_BROWN}, {"little dog", C_WHITE}, {"dog", C_WHITE}, {"coyote", C_BROWN}}},
        {"floating eyes", 'e', "eye", C_BLUE, {{"floating eye", C_BLUE}}},
        {"cats and other felines", 'f', "feline", C_WHITE, {{"kitten", C_WHITE}, {"housecat", C_WHITE}}},
        {"gnomes", 'G', "gnome", C_BROWN, {{"gnome", C_BROWN}, {"gnome lord", C_BLUE}}},
        {"dwarves and hobbits", 'h', "dwarf", C_RED, {{"dwarf", C_RED}, {"hobbit", C_GREEN}}},
        {"imps and minor demons", 'i', "imp", C_RED, {{"homunculus", C_GREEN}}},
        {"kobolds", 'k', "kobold", C_RED, {{"kobold", C_RED}, {"large kobold", C_RED}}},
        {"orcs", 'o', "orc", C_GRAY, {{"goblin", C_GRAY}, {"hill orc", C_YELLOW}}},
        {"rats and other rodents", 'r', "rodent", C_BROWN, {{"sewer rat", C_BROWN}, {"giant rat", C_BROWN}}},
        {"grid bugs", 'x', "bug", C_MAGENTA, {{"grid bug", C_MAGENTA}}},
        {"lizards and newts", ':', "lizard", C_YELLOW, {{"newt", C_YELLOW}, {"gecko", C_CYAN}}},
        {"humans and elves",
         '@',
         "human",
         C_WHITE,
         {{"archeologist", C_BROWN},
          {"barbarian", C_RED},
          {"caveman", C_ORANGE},
          {"knight", C_BBLUE},
          {"priest", C_WHITE},
          {"valkyrie", C_BCYAN},
          {"wizard", C_BMAGENTA}}},
    };
    return defs;
}

// Numbered by the same rule as the monsters: 13 classes with 15 named kinds, leaving 521 fillers
// to reach NUM_OBJECTS. Classes with an empty list still take part in the sharing out.
const std::vector<ClassDef> &object_defs()
{
    static const std::vector<ClassDef> defs = {
        {"weapons",
         ')',
         "weapon",
         C_CYAN,
         {{"dagger", C_CYAN},
          {"short sword", C_CYAN},
          {"long sword", C_CYAN},
          {"mace", C_CYAN},
          {"spear", C_CYAN}}},
        {"armour",
         '[',
         "armour",
         C_BROWN,
         {{"leather armor", C_BROWN},
          {"ring mail", C_CYAN},
          {"orcish helm", C_BLACK},
          {"leather gloves", C_BROWN},
          {"low boots", C_BROWN},
          {"small shield", C_CYAN}}},
        {"comestibles",
         '%',
         "food",
         C_BROWN,
         {{"food ration", C_BROWN}, {"apple", C_RED}, {"slime mold", C_MAGENTA}}},
        {"coins", '$', "coin", C_YELLOW, {{"gold piece", C_YELLOW}}},
        {"rings", '=', "ring", C_YELLOW, {}},
        {"amulets", '"', "amulet", C_CYAN, {}},
        {"tools", '(', "tool", C_BROWN, {}},
        {"potions", '!', "potion", C_BMAGENTA, {}},
        {"scrolls", '?', "scroll", C_WHITE, {}},
        {"spellbooks", '+', "spellbook", C_BBLUE, {}},
        {"wands", '/', "wand", C_BLUE, {}},
        {"gems and stones", '*', "gem", C_WHITE, {}},
        {"boulders and statues", '`', "boulder", C_GRAY, {}},
    };
    return defs;
}

/* Fill classes with numbered kinds so the block has exactly `total`. */
template <class Class> std::vector<std::vector<SymDef>> fill_classes(const std::vector<ClassDef> &defs,
                                                                     int total, std::vector<Class> &classes)
{
    // The named kinds are counted first, since they are kept in full and only the remainder is
    // shared out. The tables must not name more than total kinds, and defs must not be empty
    // because its size is a divisor.
    int real = 0;
    for (const auto &d : defs)
        real += int(d.kinds.size());
    int spare = total - real, n = int(defs.size());
    std::vector<std::vector<SymDef>> out;
    int index = 0;
    for (int c = 0; c < n; ++c) {
        // A kind's symbol has a zero character, meaning unset, so that the letter of the class
        // shows through when glyph_info merges the two.
        const ClassDef &d = defs[c];
        std::vector<SymDef> glyphs;
        for (const auto &k : d.kinds)
            glyphs.push_back({rgbsym(k.colour, 0), k.name});
        // The remainder goes to the first classes, one each. For monsters 578 / 15 is 38 with 8
        // left over, so the first eight classes get 39 fillers and the others 38: the ants hold 3
        // + 39 = 42 glyphs and the blobs start at index 42.
        int extra = spare / n + (c < spare % n ? 1 : 0);
        for (int i = 1; i <= extra; ++i)
            glyphs.push_back({rgbsym(d.colour, 0), std::string(d.stem) + " " + std::to_string(i)});
        // Here index is still the first kind of this class; it moves on only afterwards. The
        // record is appended, so filling the same list a second time would double its classes. The
        // name pointer stays good because the definitions are static and point to literals.
        classes.push_back({d.name, d.letter, index, int(glyphs.size())});
        index += int(glyphs.size());
        out.push_back(std::move(glyphs));
    }
    return out;
}

// A symbol complete with its own character, for glyphs whose sub-mapping supplies none. The
// features table that follows is indexed by Cmap, so its rows must keep the order of the enum from
// S_stone to S_water, with no row left out: a missing one would leave a null name at the end.
struct Feature {
    const char *name;
    char ch;
    uint32_t colour;
};

/* The names stay English in the mapping; the far look shows those Umbra has in the player's language. */
const Feature features[S_trap_first] = {
    {N_("stone"), ' ', C_BLACK},
    {N_("vertical wall"), '|', C_GRAY},
    {N_("horizontal wall"), '-', C_GRAY},
    {N_("top left corner"), '-', C_GRAY},
    {N_("top right corner"), '-', C_GRAY},
    {N_("bottom left corner"), '-', C_GRAY},
    {N_("bottom right corner"), '-', C_GRAY},
    {"cross wall", '-', C_GRAY},
    {"tee wall up", '-', C_GRAY},
    {"tee wall down", '-', C_GRAY},
    {"tee wall left", '|', C_GRAY},
    {"tee wall right", '|', C_GRAY},
    {N_("doorway"), '.', C_BROWN},
    {N_("open door in vertical wall"), '-', C_BROWN},
    {N_("open door in horizontal wall"), '|', C_BROWN},
    {N_("closed door in vertical wall"), '+', C_BROWN},
    {N_("closed door in horizontal wall"), '+', C_BROWN},
    {"iron bars", '#', C_CYAN},
    {"tree", '#', C_GREEN},
    {N_("floor of a room"), '.', C_GRAY},
    {N_("dark part of a room"), '.', C_BLACK},
    {N_("corridor"), '#', C_GRAY},
    {N_("lit corridor"), '#', C_WHITE},
    {N_("staircase up"), '<', C_GRAY},
    {N_("staircase down"), '>', C_GRAY},
    {"ladder up", '<', C_BROWN},
    {"ladder down", '>', C_BROWN},
    {"altar", '_', C_GRAY},
    {"grave", '|', C_WHITE},
    {"throne", '\\', C_YELLOW},
    {"sink", '#', C_GRAY},
    {N_("fountain"), '{', C_BLUE},
    {"water", '}', C_BLUE},
    {"ice", '.', C_CYAN},
    {"molten lava", '}', C_RED},
    {"lowered drawbridge in vertical wall", '#', C_BROWN},
    {"lowered drawbridge in horizontal wall", '#', C_BROWN},
    {"raised drawbridge in vertical wall", '+', C_BROWN},
    {"raised drawbridge in horizontal wall", '+', C_BROWN},
    {"air", ' ', C_CYAN},
    {"cloud", '#', C_GRAY},
    {"deep water", '}', C_BLUE},
};

// In glyph order from S_trap_first. The count of 23 is also built into S_effect_first and into the
// loop in dungeon_subs, so all three change together.
const char *const trap_names[23] = {"arrow trap",
                                    "dart trap",
                                    "falling rock trap",
                                    "squeaky board",
                                    "bear trap",
                                    "land mine",
                                    "rolling boulder trap",
                                    "sleeping gas trap",
                                    "rust trap",
                                    "fire trap",
                                    "pit",
                                    "spiked pit",
                                    "hole",
                                    "trap door",
                                    "teleportation trap",
                                    "level teleporter",
                                    "magic portal",
                                    "web",
                                    "statue trap",
                                    "magic trap",
                                    "anti-magic field",
                                    "polymorph trap",
                                    "vibrating square"};

// The first 8 of the 27 effect glyphs; dungeon_subs adds the rest as sparkles.
const Feature effect_kinds[8] = {
    {"vertical beam", '|', C_WHITE},       {"horizontal beam", '-', C_WHITE},
    {"left slant beam", '\\', C_WHITE},    {"right slant beam", '/', C_WHITE},
    {"digging beam", '*', C_BROWN},        {"camera flash", '!', C_WHITE},
    {"boomerang open left", ')', C_BROWN}, {"boomerang open right", '(', C_BROWN}};

// Runs parallel to explosion_colours: the same position in both describes one kind of explosion.
const char *const explosion_kinds[9] = {"dark",  "noxious", "muddy",   "wet",    "magical",
                                        "fiery", "frosty",  "shadowy", "glowing"};
const uint32_t explosion_colours[9] = {C_BLACK,  C_GREEN, C_BROWN, C_BLUE,  C_MAGENTA,
                                       C_ORANGE, C_WHITE, C_GRAY,  C_YELLOW};
// The nine cells of an explosion row by row, parallel to part_chars. The centre's character is a
// space, which is not zero and so counts as a given character, not as an unset one.
const char *const cell_parts[9] = {"top left",     "top centre",  "top right",     "middle left", "centre",
                                   "middle right", "bottom left", "bottom centre", "bottom right"};
const char part_chars[9] = {'/', '-', '\\', '|', ' ', '|', '\\', '-', '/'};
// The same walk round the cells as cell_parts but without the centre, which leaves eight;
// engulf_chars follows the same order.
const char *const engulf_parts[8] = {"top left",     "top centre",  "top right",     "middle left",
                                     "middle right", "bottom left", "bottom centre", "bottom right"};
const char engulf_chars[8] = {'/', '-', '\\', '|', '|', '\\', '-', '/'};

// Both lists are filled by build_mapping as it numbers the kinds, so they are empty until
// glyph_mapping has run once. Outside code reaches them through monster_classes and
// object_classes, which see to that.
std::vector<MonsterClass> mclasses;
std::vector<ObjectClass> oclasses;

// Gives the sub-mapping the letter and a zero colour, the opposite half of what its glyphs carry,
// so that the two halves join into one symbol.
SubMapping class_sub(const char *name, char letter, std::vector<SymDef> glyphs)
{
    return {{rgbsym(0, static_cast<unsigned char>(letter)), name}, std::move(glyphs)};
}

// Builds the sub-mappings in the order of Cmap, since a glyph's number is just its position in the
// whole run. The sizes are 42 + 23 + 27 + 1 + 81 + 6 + 8 = 188, which must equal S_count.
std::vector<SubMapping> dungeon_subs()
{
    std::vector<SubMapping> subs;
    SubMapping feat{{TRANSPARENT, "map feature"}, {}};
    for (const Feature &f : features)
        feat.glyphs.push_back({rgbsym(f.colour, static_cast<unsigned char>(f.ch)), f.name});
    subs.push_back(std::move(feat));

    // Traps share the character '^' of the sub-mapping and differ in colour, which repeats every
    // four: trap 10, "pit", takes 10 % 4 = 2, so C_RED.
    SubMapping traps{{rgbsym(0, '^'), "trap"}, {}};
    const uint32_t trap_colours[4] = {C_CYAN, C_MAGENTA, C_RED, C_BROWN};
    for (int i = 0; i < 23; ++i)
        traps.glyphs.push_back({rgbsym(trap_colours[i % 4], 0), trap_names[i]});
    subs.push_back(std::move(traps));

    SubMapping fx{{TRANSPARENT, "effect"}, {}};
    for (const Feature &f : effect_kinds)
        fx.glyphs.push_back({rgbsym(f.colour, static_cast<unsigned char>(f.ch)), f.name});
    // Pads the block to the 27 places Cmap reserves: after the 8 beams and flashes come "sparkle
    // 1" to "sparkle 19". Another entry in effect_kinds would mean one sparkle fewer, not a longer
    // block.
    for (int i = 1; fx.glyphs.size() < 27; ++i)
        fx.glyphs.push_back({rgbsym(C_BMAGENTA, '*'), "sparkle " + std::to_string(i)});
    subs.push_back(std::move(fx));

    subs.push_back({{TRANSPARENT, "unexplored"}, {{rgbsym(C_BLACK, ' '), "unexplored area"}}});

    // One sub-mapping for each kind, with the colour on the sub-mapping and the characters on the
    // cells. A cell lies at S_explode_first + 9 * k + p: the centre (p = 4) of the fiery explosion
    // (k = 5) is 93 + 49 = 142, glyph 3734.
    for (int k = 0; k < 9; ++k) {
        SubMapping ex{{rgbsym(explosion_colours[k], 0), std::string(explosion_kinds[k]) + " explosion"}, {}};
        for (int p = 0; p < 9; ++p)
            ex.glyphs.push_back({rgbsym(0, static_cast<unsigned char>(part_chars[p])), cell_parts[p]});
        subs.push_back(std::move(ex));
    }

    // The character is the level itself, '0' to '5', so here each glyph sets both halves of its
    // symbol.
    SubMapping warn{{TRANSPARENT, "warning"}, {}};
    const uint32_t warn_colours[6] = {C_WHITE, C_RED, C_RED, C_RED, C_MAGENTA, C_BMAGENTA};
    for (int i = 0; i < 6; ++i)
        warn.glyphs.push_back({rgbsym(warn_colours[i], static_cast<unsigned char>('0' + i)),
                               "warning level " + std::to_string(i)});
    subs.push_back(std::move(warn));

    SubMapping eng{{rgbsym(C_GREEN, 0), "engulfing"}, {}};
    for (int i = 0; i < 8; ++i)
        eng.glyphs.push_back({rgbsym(0, static_cast<unsigned char>(engulf_chars[i])), engulf_parts[i]});
    subs.push_back(std::move(eng));
    return subs;
}

// The order of the mappings is the numbering. It must match the GLYPH_..._OFF constants, the
// base_mapping value 0 must keep pointing at the living monsters, and index_of expects monsters at
// position 0 and objects at 6. This also fills mclasses and oclasses, so it should run only once;
// the static in glyph_mapping ensures that.
std::vector<Mapping> build_mapping()
{
    std::vector<Mapping> maps;
    auto mons = fill_classes(monster_defs(), NUM_MONSTERS, mclasses);
    Mapping monster{"living", -1, NO_GLYPH, {TRANSPARENT, "monster"}, {}};
    for (size_t c = 0; c < mons.size(); ++c)
        monster.submappings.push_back(class_sub(monster_defs()[c].name, monster_defs()[c].letter, mons[c]));
    maps.push_back(std::move(monster));                             /* 0 */
    // With base 0 and no sub-mappings, this stands for all 611 monsters again, in the same order:
    // glyph 611 + i is the pet form of monster i.
    maps.push_back({"pet", 0, NO_GLYPH, {TRANSPARENT, "pet"}, {}}); /* 1 */
    // A mapping of exactly one glyph, GLYPH_INVISIBLE. It shifts the later blocks by one, which is
    // why GLYPH_DETECT_OFF is 1223.
    maps.push_back({"",
                    -1,
                    NO_GLYPH,
                    {TRANSPARENT, "invisible"},
                    {{{TRANSPARENT, "remembered"}, {{rgbsym(C_GRAY, 'I'), "unseen monster"}}}}});
    maps.push_back({"detected", 0, NO_GLYPH, {TRANSPARENT, "detected"}, {}}); /* 3 */
    // The '%' is the only symbol part a derived mapping sets here. It replaces the monster's
    // letter while the zero colour leaves the monster's own colour in place.
    maps.push_back({"corpse", 0, NO_GLYPH, {rgbsym(0, '%'), "corpse"}, {}});  /* 4 */
    maps.push_back({"ridden", 0, NO_GLYPH, {TRANSPARENT, "ridden"}, {}});     /* 5 */

    auto objs = fill_classes(object_defs(), NUM_OBJECTS, oclasses);
    Mapping object{"", -1, NO_GLYPH, {TRANSPARENT, "object"}, {}};
    for (size_t c = 0; c < objs.size(); ++c)
        object.submappings.push_back(class_sub(object_defs()[c].name, object_defs()[c].letter, objs[c]));
    maps.push_back(std::move(object));                                            /* 6 */
    maps.push_back({"", -1, NO_GLYPH, {TRANSPARENT, "dungeon"}, dungeon_subs()}); /* 7 */
    return maps;
}

/* Merging as a client does it: slots up to 3 keep what is set, later ones
 * override; colour and character are judged apart. */
void merge(uint32_t &cur, uint32_t v, int slot)
{
    // The loop handles the upper 24 bits and the low byte in turn; a half that is zero is unset.
    // For the giant ant, slot 2 brings only 'a' and slot 3 only C_BROWN, giving 0xA0500061.
    const uint32_t cm = 0xFFFFFF00u, chm = 0xFFu;
    for (uint32_t m : {cm, chm}) {
        bool cur_unset = (cur & m) == (TRANSPARENT & m), v_unset = (v & m) == (TRANSPARENT & m);
        if (slot <= 3 ? (cur_unset && !v_unset) : !v_unset)
            cur = (cur & ~m) | (v & m);
    }
}

// Merges the symbol and records the description under its slot. The list grows as far as the slot,
// and slots skipped on the way stay empty strings, which mean unset.
void put(GlyphInfo &gi, const SymDef &s, int slot)
{
    merge(gi.rgbsym, s.rgbsym, slot);
    if (gi.descs.size() < size_t(slot + 1))
        gi.descs.resize(slot + 1);
    gi.descs[slot] = s.description;
}

} // namespace

// Built at the first call and kept for the rest of the run, so references into it stay valid.
const std::vector<Mapping> &glyph_mapping()
{
    static const std::vector<Mapping> maps = build_mapping();
    return maps;
}

const std::vector<MonsterClass> &monster_classes()
{
    // Called for its side effect: it builds the mapping if need be, and with it mclasses.
    glyph_mapping();
    return mclasses;
}

const std::vector<ObjectClass> &object_classes()
{
    glyph_mapping();
    return oclasses;
}

// Number of glyphs a mapping covers. A derived mapping multiplies its base's count by its own, and
// one without sub-mappings counts as 1: for pets that is 611 * 1.
static int mapping_length(const Mapping &m, const std::vector<Mapping> &all)
{
    auto own = [](const Mapping &x) {
        int n = 0;
        for (const auto &s : x.submappings)
            n += std::max<int>(1, int(s.glyphs.size()));
        return x.submappings.empty() ? 1 : n;
    };
    return m.base_mapping >= 0 ? own(all[m.base_mapping]) * own(m) : own(m);
}

// The sum is 5 * 611 for the monster blocks, 1 for the unseen monster, 536 objects and 188 dungeon
// glyphs: 3780, the value of NO_GLYPH.
int glyph_mapping_length()
{
    int n = 0;
    for (const auto &m : glyph_mapping())
        n += mapping_length(m, glyph_mapping());
    return n;
}

/* Index within a mapping's own glyph list -> (sub-mapping, glyph). */
static void locate(const Mapping &m, int k, int &sub, int &g)
{
    // Takes off the size of each sub-mapping passed, so what is left of k is the position inside
    // the one found. Monster index 42 passes the 42 ants and becomes sub 1, g 0, the acid blob.
    for (sub = 0; sub < int(m.submappings.size()); ++sub) {
        int n = int(m.submappings[sub].glyphs.size());
        if (k < n) {
            g = k;
            return;
        }
        k -= n;
    }
    throw std::out_of_range("glyph outside mapping");
}

// Walks the mappings, subtracting their lengths until the number falls inside one, then merges the
// levels of description into their slots: 0 the mapping, 1 its flags, 2 the sub-mapping, 3 the
// glyph and 4 a derived mapping's own symbol. Numbers start at 0; NO_GLYPH and above throw
// std::out_of_range.
GlyphInfo glyph_info(int glyph)
{
    const auto &maps = glyph_mapping();
    GlyphInfo gi{TRANSPARENT, {}};
    int k = glyph;
    for (const Mapping &m : maps) {
        int len = mapping_length(m, maps);
        if (k >= len) {
            k -= len;
            continue;
        }
        if (m.base_mapping < 0) {
            int s, g;
            locate(m, k, s, g);
            put(gi, m.symdef, 0);
            put(gi, m.submappings[s].symdef, 2);
            // Written directly because flags are text without a symbol. It has to come after a put
            // with a higher slot, which has made the list long enough for index 1.
            gi.descs[1] = m.flags;
            put(gi, m.submappings[s].glyphs[g], 3);
        } else {
            const Mapping &b = maps[m.base_mapping];
            int own = m.submappings.empty() ? 1 : mapping_length(m, maps);
            int bs, bg;
            locate(b, k / own, bs, bg);
            put(gi, b.symdef, 0);
            // Slot 4 may go in ahead of 2 and 3 because those low slots do not replace what is
            // set. For glyph 1835, the corpse of a soldier ant, '%' is set first, the letter 'a'
            // is then ignored and C_BLUE fills the colour: 0x0000C025.
            put(gi, m.symdef, 4);
            gi.descs[1] = m.flags;
            put(gi, b.submappings[bs].symdef, 2);
            put(gi, b.submappings[bs].glyphs[bg], 3);
            if (!m.submappings.empty()) {
                int s, g;
                locate(m, k % own, s, g);
                put(gi, m.submappings[s].symdef, 5);
                put(gi, m.submappings[s].glyphs[g], 6);
            }
        }
        return gi;
    }
    throw std::out_of_range("glyph number too large");
}

// Builds both name tables on first use; which is 0 for monsters and anything else for objects. The
// count runs on across sub-mappings, so an index equals the glyph number less the block's offset:
// "gold piece" follows 46 weapons, 46 pieces of armour and 43 comestibles, so it is 135, glyph
// 3191. Should a name occur twice, the later index wins.
static const std::map<std::string, int> &index_of(int which)
{
    static std::map<std::string, int> mons, objs;
    if (mons.empty()) {
        int i = 0;
        for (const auto &s : glyph_mapping()[0].submappings)
            for (const auto &g : s.glyphs)
                mons[g.description] = i++;
        i = 0;
        for (const auto &s : glyph_mapping()[6].submappings)
            for (const auto &g : s.glyphs)
                objs[g.description] = i++;
    }
    return which ? objs : mons;
}

// The name must match the mapping's English description exactly, case included; fillers such as
// "ant 1" are found too.
int monster_index(const std::string &name)
{
    auto it = index_of(0).find(name);
    return it == index_of(0).end() ? -1 : it->second;
}

int object_index(const std::string &name)
{
    auto it = index_of(1).find(name);
    return it == index_of(1).end() ? -1 : it->second;
}

// The inverse of monster_index, reading slot 3, the glyph's own description. The index must lie
// between 0 and 610: a larger one lands in the blocks that follow.
std::string monster_name(int index)
{
    return glyph_info(GLYPH_MON_OFF + index).descs.at(3);
}

// Works as monster_name does, for indexes 0 to 535 in the object block.
std::string object_name(int index)
{
    return glyph_info(GLYPH_OBJ_OFF + index).descs.at(3);
}

} // namespace jumbra
