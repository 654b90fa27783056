/* The rules of Umbra: the hero, what lies about, what moves, and the
 * commands. Display and questions go through the Ui. */
#include "game.h"
#include "i18n.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "scores.h"

namespace jumbra {

/* ---- tables ---- */

const std::vector<RoleDef> &roles()
{
    // The index into this table is hero_.role, and role_rules below has its rows in the same
    // order, so a new role must be added to both at the same place. The names are kept
    // untranslated and go through tr() where they are shown.
    static const std::vector<RoleDef> r = {{N_("Archeologist"), N_("Archeologist")},
                                           {N_("Barbarian"), N_("Barbarian")},
                                           {N_("Caveman"), N_("Cavewoman")},
                                           {N_("Knight"), N_("Knight")},
                                           {N_("Priest"), N_("Priestess")},
                                           {N_("Valkyrie"), N_("Valkyrie")},
                                           {N_("Wizard"), N_("Wizard")}};
    return r;
}
const std::vector<const char *> &races()
{
    // The index is hero_.race; the bits HUM to ORC and race_aligns follow this order.
    static const std::vector<const char *> r = {N_("human"), N_("elf"), N_("dwarf"), N_("gnome"), N_("orc")};
    return r;
}
const std::vector<const char *> &genders()
{
    // Index 1 is female; much of the code simply tests hero_.gend as true or false to choose
    // between a role's two names.
    static const std::vector<const char *> g = {N_("male"), N_("female")};
    return g;
}
const std::vector<const char *> &aligns()
{
    // The index is hero_.align, in the order of the bits LAW, NEU and CHA.
    static const std::vector<const char *> a = {N_("lawful"), N_("neutral"), N_("chaotic")};
    return a;
}

namespace {

/* Bit sets over races, alignments and genders, per role. */
struct RoleRule {
    unsigned races, aligns, genders;
    const char *weapon, *armour;
    int hp;
};
// Each bit is 1 shifted by the index in races() or aligns(), which is what valid_choice relies on:
// dwarf has index 2, and 1 << 2 is DWA, 4.
constexpr unsigned HUM = 1, ELF = 2, DWA = 4, GNO = 8, ORC = 16;
constexpr unsigned LAW = 1, NEU = 2, CHA = 4;
// One row per entry of roles(). In the genders column 3 allows both and 2 allows female alone.
// Weapon and armour must be names found in obj_kinds, since new_game turns them into object types;
// hp is what the hero starts with.
const RoleRule role_rules[] = {
    {HUM | DWA | GNO, LAW | NEU, 3, "dagger", "leather armor", 11},
    {HUM | ORC, NEU | CHA, 3, "short sword", "ring mail", 14},
    {HUM | DWA | GNO, LAW | NEU, 3, "mace", "leather armor", 14},
    {HUM, LAW, 3, "long sword", "ring mail", 14},
    {HUM | ELF, LAW | NEU | CHA, 3, "mace", "leather armor", 12},
    {HUM | DWA, LAW | NEU, 2, "long sword", "small shield", 14},
    {HUM | ELF | GNO | ORC, NEU | CHA, 3, "dagger", "leather gloves", 10},
};
// What each race allows, by race index; it narrows the role's own set. An elf is chaotic whatever
// the role would permit.
const unsigned race_aligns[] = {LAW | NEU | CHA, CHA, LAW, NEU, CHA};

// A hit does dmg_n throws of a die with dmg_s sides. Speed 12 is one move per round of
// monsters_move, and min_depth is the first dungeon level on which the random picks may choose the
// kind.
struct MonKind {
    const char *name;
    int level, speed, ac, dmg_n, dmg_s, min_depth;
};
// The first row also stands in for monsters the table does not know, see kind_of. The two pets
// have a min_depth of 99, so on levels less deep than that they come from make_pet and not from
// the random picks.
const MonKind mon_kinds[] = {
    {N_("newt"), 0, 6, 8, 1, 3, 1},         {N_("jackal"), 0, 12, 7, 1, 2, 1},
    {N_("sewer rat"), 0, 12, 7, 1, 3, 1},   {N_("grid bug"), 0, 12, 9, 1, 1, 1},
    {N_("kobold"), 0, 6, 10, 1, 4, 1},      {N_("goblin"), 0, 6, 10, 1, 6, 1},
    {N_("gnome"), 1, 6, 10, 1, 6, 2},       {N_("hill orc"), 1, 9, 10, 1, 6, 2},
    {N_("giant ant"), 2, 18, 3, 1, 4, 2},   {N_("homunculus"), 2, 12, 6, 1, 3, 2},
    {N_("dwarf"), 2, 6, 10, 1, 8, 3},       {N_("gnome lord"), 3, 8, 10, 1, 8, 3},
    {N_("soldier ant"), 3, 18, 3, 2, 4, 3}, {N_("kitten"), 3, 18, 6, 1, 6, 99},
    {N_("little dog"), 2, 18, 6, 1, 6, 99},
};
// Looks a monster number up through an index built at the first call. An unknown number gives the
// first row, so the result is never null and callers need no check.
const MonKind *kind_of(int mtyp)
{
    static std::map<int, const MonKind *> index;
    if (index.empty())
        for (const MonKind &k : mon_kinds)
            index[monster_index(k.name)] = &k;
    auto it = index.find(mtyp);
    return it == index.end() ? &mon_kinds[0] : it->second;
}

struct ObjKind {
    const char *name;
    ObjClass cls;
    int weight;
    int value; /* damage sides, armour bonus or nutrition */
    ArmorSlot slot;
};
// Gold has to stay the last row: new_game draws its random things from all rows but the last and
// lays gold out separately.
const ObjKind obj_kinds[] = {
    {N_("dagger"), OC_WEAPON, 10, 4, SLOT_NONE},
    {N_("short sword"), OC_WEAPON, 30, 6, SLOT_NONE},
    {N_("long sword"), OC_WEAPON, 40, 8, SLOT_NONE},
    {N_("mace"), OC_WEAPON, 30, 7, SLOT_NONE},
    {N_("spear"), OC_WEAPON, 30, 6, SLOT_NONE},
    {N_("leather armor"), OC_ARMOR, 150, 2, SLOT_BODY},
    {N_("ring mail"), OC_ARMOR, 250, 3, SLOT_BODY},
    {N_("orcish helm"), OC_ARMOR, 30, 1, SLOT_HELM},
    {N_("leather gloves"), OC_ARMOR, 10, 1, SLOT_GLOVES},
    {N_("low boots"), OC_ARMOR, 10, 1, SLOT_BOOTS},
    {N_("small shield"), OC_ARMOR, 30, 1, SLOT_SHIELD},
    {N_("food ration"), OC_FOOD, 20, 800, SLOT_NONE},
    {N_("apple"), OC_FOOD, 2, 50, SLOT_NONE},
    {N_("slime mold"), OC_FOOD, 5, 80, SLOT_NONE},
    {N_("gold piece"), OC_COIN, 0, 1, SLOT_NONE},
};
// Built at the first call like the index of kind_of; an unknown type is treated as the first row.
const ObjKind &okind(int otyp)
{
    static std::map<int, const ObjKind *> index;
    if (index.empty())
        for (const ObjKind &k : obj_kinds)
            index[object_index(k.name)] = &k;
    auto it = index.find(otyp);
    return it == index.end() ? obj_kinds[0] : *it->second;
}
int otyp_of(const char *name)
{
    return object_index(name);
}
// Because a corpse shares its type with a ration, okind() calls it food. Code that weighs, names,
// draws or stacks items has to ask is_corpse first.
int corpse_type()
{
    return otyp_of("food ration"); /* corpses are food; corpse_of tells them apart */
}

// Indexed by ObjClass, so the order must match that of the enum.
const char *const class_heading[] = {N_("Weapons"), N_("Armor"), N_("Comestibles"), N_("Coins")};
const char class_letters[] = {')', '[', '%', '$'};

bool is_corpse(const Item &it)
{
    return it.corpse_of >= 0;
}

} // namespace

int monster_ac(int mtyp)
{
    return kind_of(mtyp)->ac;
}

std::string mon_name(int mtyp)
{
    return tr(monster_name(mtyp));
}

// True for a complete choice that role and race both allow; -1 for something left open is refused.
// A Priest (role 4) may be an elf (race 1), and the role allows all three alignments, but
// race_aligns[1] is CHA, so align 2 alone passes.
bool valid_choice(int role, int race, int gend, int align)
{
    if (role < 0 || race < 0 || gend < 0 || align < 0 || role >= int(roles().size()) ||
        race >= int(races().size()) || gend >= 2 || align >= 3)
        return false;
    // The shift binds tighter than the &, so each term picks out a single bit.
    const RoleRule &r = role_rules[role];
    return (r.races >> race & 1) && (r.aligns >> align & 1) && (r.genders >> gend & 1) &&
           (race_aligns[race] >> align & 1);
}

const std::vector<std::string> &extended_commands()
{
    static const std::vector<std::string> cmds = {
        "attributes", "adjust",    "borrow", "chat",    "conduct", "dip",     "enhance",
        "explore",    "force",     "invoke", "jump",    "loot",    "monster", "name",
        "offer",      "pray",      "quit",   "ride",    "rub",     "sit",     "technique",
        "turn",       "twoweapon", "untrap", "version", "wipe",    "youpoly", "?"};
    return cmds;
}

/* ---- the game ---- */

Game::Game(Ui &ui, Options &opts, uint64_t seed) : ui_(ui), opts_(opts), rng_(seed) {}

// Before the message window exists a text goes into recent_messages_ alone. That list drops its
// oldest entry once it holds more than KEPT_MESSAGES.
void Game::pline(const std::string &text)
{
    if (win_msg_ >= 0)
        ui_.putstr(win_msg_, ATR_NONE, text);
    recent_messages_.push_back(text); /* for the archive's dump */
    if (recent_messages_.size() > KEPT_MESSAGES)
        recent_messages_.erase(recent_messages_.begin());
}

// The client may leave each of the four at -1 for random. All valid combinations that agree with
// the fixed ones are listed and one of them is drawn, so with an open role, those with more
// combinations come up more often.
void Game::choose_character()
{
    int role = -1, race = -1, gend = -1, align = -1;
    if (ui_.player_selection(role, race, gend, align) || done_) {
        finish(GameEnd::Left);
        return;
    }
    /* Fill in what was left random, keeping within what is allowed. */
    std::vector<std::array<int, 4>> ok;
    for (int r = 0; r < int(roles().size()); ++r)
        for (int s = 0; s < int(races().size()); ++s)
            for (int g = 0; g < 2; ++g)
                for (int a = 0; a < 3; ++a)
                    if (valid_choice(r, s, g, a) && (role < 0 || role == r) && (race < 0 || race == s) &&
                        (gend < 0 || gend == g) && (align < 0 || align == a))
                        ok.push_back({r, s, g, a});
    // The wishes contradict each other: keep the role and let the rest go. For a Knight and an elf
    // the first pass finds nothing; this one lists the lawful human Knights, male and female.
    if (ok.empty()) {
        for (int r = 0; r < int(roles().size()); ++r)
            for (int s = 0; s < int(races().size()); ++s)
                for (int g = 0; g < 2; ++g)
                    for (int a = 0; a < 3; ++a)
                        if (valid_choice(r, s, g, a) && (role < 0 || role == r))
                            ok.push_back({r, s, g, a});
    }
    // Every row of role_rules allows at least one combination, so a list made for a valid role has
    // something to draw from.
    auto pick = ok[rng_.rn2(int(ok.size()))];
    hero_.role = pick[0];
    hero_.race = pick[1];
    hero_.gend = pick[2];
    hero_.align = pick[3];
}

// Brings the client from its first window to a playable map: name, then an offer to restore, then
// the choice of a hero, then the windows. Each question can end the game while it waits, as
// request_quit may come in, so done_ and lost() are tested before an answer is used.
void Game::start()
{
    if (!ui_.init_windows()) {
        finish(GameEnd::Lost);
        return;
    }
    if (start_hook)
        start_hook();
    ui_.raw_print(std::string("Umbra ") + UMBRA_VERSION + ", served by jumbra.", false);
    ui_.get_color_string();
    ui_.start_screen();
    hero_.name = opts_.get("name");
    if (hero_.name.empty()) {
        hero_.name = ui_.askname();
        if (done_)
            return;
        if (ui_.lost()) {
            finish(GameEnd::Lost);
            return;
        }
        // No answer and Escape both give the default name.
        if (hero_.name.empty() || hero_.name == "\033")
            hero_.name = "Mordrel";
        // At most 31 bytes are stored. The name is then read back, so the hero and the save file
        // go by the stored form.
        opts_.set("name", hero_.name.substr(0, 31));
        opts_.take_changed();
        hero_.name = opts_.get("name"); /* cleaned of control characters */
    }
    bool restored = false, unreadable = false;
    std::string path = find_save();
    if (!path.empty()) {
        int c =
            ui_.yn_function(trf("There is a saved game of %s.  Restore it?", hero_.name.c_str()), "yn", 'y');
        if (done_)
            return;
        if (ui_.lost()) {
            finish(GameEnd::Lost);
            return;
        }
        // Any other answer leaves the saved file where it is and starts a new hero.
        if (c == 'y') {
            restored = restore_from(path);
            unreadable = !restored;
            /* played once; a game cut off from here on is saved again */
            in_play_ = restored;
            // Removed after a successful restore only, so a file that could not be read is kept.
            if (restored)
                g_remove(path.c_str());
        }
    }
    if (!restored) {
        choose_character();
        if (done_)
            return;
    }

    // From here on request_quit treats the game as begun: with a message window it no longer ends
    // it as GameEnd::Left.
    win_msg_ = ui_.create_window(WIN_MESSAGE);
    win_status_ = ui_.create_window(WIN_STATUS);
    win_map_ = ui_.create_window(WIN_MAP);
    win_inven_ = ui_.create_window(WIN_MENU);
    // Bit 2 of interface_mode means the client takes the map in layers; bit 1, tested in
    // send_status, that it has the status procedure.
    layered_ = interface_mode & 2;
    ui_.clear_window(win_map_, ROWS, COLS, layered_ ? NO_LAYERS : 1);
    // How Umbra likes its map drawn: dark, with a blue that reads on black, in a
    // fixed-width face. Interfaces that cannot follow say so and carry on.
    ui_.change_background(false);
    constexpr int interface_blue = 4; // the interfaces' colour numbers, not our RGB glyph colours
    ui_.change_color(interface_blue, 0x4169E1, false);
    ui_.set_font_name(win_map_, "monospace");
    // Matches the window just cleared, so the first send_map sends whatever is not empty.
    shown_.assign(ROWS * COLS * NO_LAYERS, NO_GLYPH);
    ui_.number_pad(opts_.flag("number_pad") ? 1 : 0);
    ui_.display_window(win_status_, false);
    ui_.display_window(win_msg_, false);
    if (restored) {
        pline(trf("Hello %s, welcome back to Umbra!", hero_.name.c_str()));
        update_inventory();
        ui_.update_positionbar(positionbar());
        if (begin_hook)
            begin_hook(true);
        return;
    }
    if (unreadable)
        pline(_("Your saved game could not be read; a new game begins."));
    new_game();
    // Set once new_game has built the levels, so that before this there is no half-made game to
    // keep.
    in_play_ = true;
    if (begin_hook)
        begin_hook(false);
}

/* This hero's saved game, or "". Older versions named saves by the letters
 * of the name only, so a file there may hold another hero: it is this
 * hero's only if the name inside says so, and is moved to its owner's own
 * name first so that a save of ours never overwrites it. */
std::string Game::find_save() const
{
    // Looks under this hero's own name first and, for games without an account, at the older place
    // too. The name inside the file decides, not the file's name.
    std::string own = save_path(hero_.name, account), inside;
    std::vector<std::string> places = {own};
    if (account.empty())
        places.push_back(legacy_save_path(hero_.name));
    for (const std::string &path : places) {
        if (!saved_hero_name(path, inside)) {
            /* unreadable at our own name: offered, then found broken */
            if (path == own && g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
                return path;
            continue;
        }
        if (inside == hero_.name)
            return path;
        // Another hero's file: moved to its owner's name unless a file is there already, in which
        // case both stay as they are.
        std::string theirs = save_path(inside, account);
        if (!g_file_test(theirs.c_str(), G_FILE_TEST_EXISTS))
            g_rename(path.c_str(), theirs.c_str());
    }
    return "";
}

// Rolls the hero, then builds and fills all levels at once. Every draw comes from rng_, so for a
// given seed adding or moving a draw changes everything that follows it.
void Game::new_game()
{
    const RoleRule &rr = role_rules[hero_.role];
    // Race 2, the dwarf, gets two more: a dwarvish Valkyrie starts with 14 + 2 = 16.
    hero_.hp = hero_.hpmax = rr.hp + (hero_.race == 2 ? 2 : 0);
    // rn2(n) gives 0 to n - 1, so strength is 14 to 18, dexterity 9 to 16, constitution 12 to 17
    // and the other three 7 to 16.
    hero_.str = 14 + rng_.rn2(5);
    hero_.dex = 9 + rng_.rn2(8);
    hero_.con = 12 + rng_.rn2(6);
    hero_.intel = 7 + rng_.rn2(10);
    hero_.wis = 7 + rng_.rn2(10);
    hero_.cha = 7 + rng_.rn2(10);
    Item w{otyp_of(rr.weapon)};
    w.wielded = true;
    add_to_inventory(w);
    Item a{otyp_of(rr.armour)};
    a.worn = true;
    add_to_inventory(a);
    // The -1 is corpse_of and says that this is no corpse; the number after it is the quantity.
    add_to_inventory(Item{otyp_of("food ration"), -1, 2});
    add_to_inventory(Item{otyp_of("apple"), -1, 3});

    for (int d = 1; d <= MAX_DEPTH; ++d)
        levels_.push_back(make_level(rng_, d));
    for (int d = 1; d <= MAX_DEPTH; ++d) {
        Level &lev = levels_[d - 1];
        // At depth 1 this makes 3 to 6 things and 4 to 6 attempts at a monster, and one more
        // attempt for each level down.
        int nitems = 3 + rng_.rn2(4), nmon = 3 + d + rng_.rn2(3);
        // One loop for three kinds of content: the first nitems rounds lay things, the next three
        // gold, the rest try to place a monster. A monster whose draw falls on the level's first
        // room is dropped, so there may be fewer than nmon.
        for (int i = 0; i < nitems + nmon + 3; ++i) {
            const Room &r = lev.rooms[rng_.rn2(int(lev.rooms.size()))];
            // Both bounds belong to the room: with lx 5 and hx 9 the draw is 5 + 0 to 4.
            int x = r.lx + rng_.rn2(r.hx - r.lx + 1), y = r.ly + rng_.rn2(r.hy - r.ly + 1);
            if (i < nitems) {
                const ObjKind &k = obj_kinds[rng_.rn2(int(std::size(obj_kinds)) - 1)];
                lev.items.push_back({x, y, Item{otyp_of(k.name), -1, k.cls == OC_FOOD ? rng_.rnd(2) : 1, 0}});
            } else if (i < nitems + 3) {
                // rnd(n) gives 1 to n, so depth 1 has heaps of 6 to 25 pieces and depth 3 of 6 to
                // 65.
                lev.items.push_back({x, y, Item{otyp_of("gold piece"), -1, rng_.rnd(20 * d) + 5}});
            } else if (&r != &lev.rooms.front() && !monster_at(x, y)) {
                std::vector<const MonKind *> fit;
                for (const MonKind &k : mon_kinds)
                    if (k.min_depth <= d)
                        fit.push_back(&k);
                // Several kinds have a min_depth of 1, so there is a candidate on every level.
                const MonKind *k = fit[rng_.rn2(int(fit.size()))];
                Monster m{monster_index(k->name), x, y, 0, 0};
                // Half of level + 1 eight-sided dice, plus one: level 0 has 1 to 5 points, level 3
                // has 3 to 17.
                m.hp = m.maxhp = std::max(1, rng_.dice(k->level + 1, 8) / 2 + 1);
                m.asleep = rng_.rn2(3) == 0;
                lev.monsters.push_back(m);
            }
        }
    }
    // The hero has to stand somewhere before make_pet, which looks for a cell beside hero_.x and
    // hero_.y.
    Level &first = levels_[0];
    hero_.x = first.upx;
    hero_.y = first.upy;
    make_pet();
    // Two glyphs for each cell of each level: the object last seen there and the terrain.
    // wanted_display fills and reads it.
    remembered_.assign(MAX_DEPTH * ROWS * COLS * 2, NO_GLYPH);

    std::string hello = trf("Hello %s, welcome to Umbra!  You are a %s %s %s %s.", hero_.name.c_str(),
                            tr(aligns()[hero_.align]), tr(genders()[hero_.gend]), tr(races()[hero_.race]),
                            tr(hero_.gend ? roles()[hero_.role].female : roles()[hero_.role].male));
    if (opts_.flag("legacy")) {
        int win = ui_.create_window(WIN_TEXT);
        for (const char *line : {N_("It is written in the Book of Shadows:"), "",
                                 N_("    Below the hill the old halls lie empty of light,"),
                                 N_("    and what lives there now has long forgotten the sun."),
                                 N_("    Go down, take what you can carry, and come back alive."), "",
                                 N_("Your pet is eager to follow you.")})
            ui_.putstr(win, ATR_NONE, tr(line));
        ui_.display_window(win, true);
        ui_.destroy_window(win);
    }
    pline(hello);
    update_inventory();
    ui_.update_positionbar(positionbar());
}

// Puts the pet on the first free passable cell around the hero, searched row by row from the upper
// left; with none free there is no pet. A pettype other than none, a cat or a dog is decided by a
// toss.
void Game::make_pet()
{
    std::string type = opts_.get("pettype");
    if (type == "none")
        return;
    bool cat = type == "cat" || type == "kitten"       ? true
               : type == "dog" || type == "little dog" ? false
                                                       : rng_.rn2(2);
    Level &lev = level();
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int x = hero_.x + dx, y = hero_.y + dy;
            if ((dx || dy) && passable(lev, x, y) && !monster_at(x, y)) {
                Monster m{monster_index(cat ? "kitten" : "little dog"), x, y, 14, 14};
                m.tame = true;
                m.name = opts_.get(cat ? "catname" : "dogname");
                lev.monsters.push_back(m);
                return;
            }
        }
}

// The player wants out, perhaps while the game waits inside a call to the client. Before the
// windows exist the game just ends; while a command is awaited do_quit can run at once; during any
// other question the wish is noted in quit_requested_.
void Game::request_quit()
{
    if (done_)
        return;
    if (win_msg_ < 0)
        finish(GameEnd::Left);
    else if (awaiting_command_) {
        do_quit();
        if (done_)
            pline(_("Press any key to leave.")); /* the key the client still waits for */
    } else
        quit_requested_ = true;
}

/* Taken even when the player does not want them, so that none pile up. */
void Game::show_watcher_messages()
{
    if (!watcher_messages)
        return;
    for (const std::string &m : watcher_messages())
        if (opts_.flag("watchermsgs"))
            pline(trf("Watcher: %s", m.c_str()));
}

// Runs the game to its end and says how it ended. The map and status go out before each wait for a
// key, so the player decides on the current state.
GameEnd Game::play()
{
    start();
    ui_.get_event();
    while (!done_) {
        show_watcher_messages();
        flush();
        ui_.mark_synch();
        // Tells request_quit that the wait is for a command and not for the answer to some
        // question.
        awaiting_command_ = true;
        PosKey k = ui_.poskey();
        awaiting_command_ = false;
        if (done_)
            break; /* ended while the key was awaited: the key is not a command */
        if (ui_.lost()) {
            finish(GameEnd::Lost);
            break;
        }
        command(k);
    }
    return end_;
}

/* ---- display ---- */

bool Game::can_see(int x, int y) const
{
    // Neighbouring cells are seen even in the dark. Beyond them both cells must belong to the same
    // lit room, and from a doorway only that room's other doors are visible.
    if (std::abs(x - hero_.x) <= 1 && std::abs(y - hero_.y) <= 1)
        return true;
    const Level &lev = levels_[hero_.depth - 1];
    const Cell &here = lev.at(hero_.x, hero_.y), &there = lev.at(x, y);
    return here.room >= 0 && here.lit && there.room == here.room &&
           (here.typ != T_DOOR || there.typ == T_DOOR);
}

// Corpses are drawn by the monster they come from, other things by their object type.
int Game::object_glyph(const Item &it) const
{
    if (is_corpse(it))
        return GLYPH_BODY_OFF + it.corpse_of;
    return GLYPH_OBJ_OFF + it.otyp;
}

// Door states other than open and closed are drawn as an empty doorway, and terrain without a case
// of its own as stone.
static int terrain_glyph(const Cell &c)
{
    switch (c.typ) {
    case T_VWALL:
        return cmap_glyph(S_vwall);
    case T_HWALL:
        return cmap_glyph(S_hwall);
    case T_TLCORN:
        return cmap_glyph(S_tlcorn);
    case T_TRCORN:
        return cmap_glyph(S_trcorn);
    case T_BLCORN:
        return cmap_glyph(S_blcorn);
    case T_BRCORN:
        return cmap_glyph(S_brcorn);
    case T_ROOM:
        return cmap_glyph(c.lit ? S_room : S_darkroom);
    case T_CORR:
        return cmap_glyph(S_corr);
    case T_UPSTAIR:
        return cmap_glyph(S_upstair);
    case T_DNSTAIR:
        return cmap_glyph(S_dnstair);
    case T_FOUNTAIN:
        return cmap_glyph(S_fountain);
    case T_DOOR:
        switch (c.door) {
        case D_OPEN:
            return cmap_glyph(S_vodoor);
        case D_CLOSED:
            return cmap_glyph(S_vcdoor);
        default:
            return cmap_glyph(S_ndoor);
        }
    default:
        return cmap_glyph(S_stone);
    }
}

/* Per cell: monster, object, terrain (top layer first), NO_GLYPH where empty. */
std::vector<int> Game::wanted_display()
{
    // More than a query: cells in sight are marked seen, which deepest_level counts, and their
    // object and terrain are written to remembered_. Call it with hero_.depth and the hero's
    // position up to date.
    std::vector<int> out(ROWS * COLS * NO_LAYERS, NO_GLYPH);
    Level &lev = level();
    // Where this level's part of remembered_ begins: 0 for depth 1, ROWS * COLS * 2 for depth 2.
    int base = (hero_.depth - 1) * ROWS * COLS * 2;
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < COLS; ++x) {
            int cell = y * COLS + x;
            // mem[0] is the remembered object, mem[1] the terrain.
            int *mem = &remembered_[base + cell * 2];
            if (can_see(x, y)) {
                Cell &c = lev.at(x, y);
                c.seen = true;
                mem[1] = c.typ == T_STONE ? NO_GLYPH : terrain_glyph(c);
                auto here = items_at(x, y);
                // The last item in the list lies on top.
                mem[0] = here.empty() ? NO_GLYPH : object_glyph(here.back()->item);
                if (x == hero_.x && y == hero_.y) {
                    // The hero is drawn as the monster named like the role, whose name starts with
                    // a small letter: "Valkyrie" becomes "valkyrie". The male form serves for both
                    // genders.
                    std::string role = roles()[hero_.role].male;
                    role[0] = char(std::tolower(static_cast<unsigned char>(role[0])));
                    out[cell * NO_LAYERS] = GLYPH_MON_OFF + monster_index(role);
                } else if (Monster *m = monster_at(x, y)) {
                    // Monsters go straight into the output and not into memory, so they vanish
                    // from the map when out of sight.
                    out[cell * NO_LAYERS] = (m->tame ? GLYPH_PET_OFF : GLYPH_MON_OFF) + m->mtyp;
                }
            }
            // Taken from memory for cells out of sight too: a thing carried off meanwhile stays
            // drawn until its cell is seen again.
            out[cell * NO_LAYERS + 1] = mem[0];
            out[cell * NO_LAYERS + 2] = mem[1];
        }
    return out;
}

// Sends the difference between what should be on the map and shown_, what the client was last
// sent, and then makes the two equal. Whatever clears the client's map must reset shown_ as well.
void Game::send_map()
{
    std::vector<int> want = wanted_display();
    if (!layered_) {
        // What a client without layers sees of a cell: the first layer that is not empty, or
        // stone.
        auto top = [&](const std::vector<int> &v, int cell) {
            for (int l = 0; l < NO_LAYERS; ++l)
                if (v[cell * NO_LAYERS + l] != NO_GLYPH)
                    return v[cell * NO_LAYERS + l];
            return int(cmap_glyph(S_stone));
        };
        // Compares the visible glyph, so a change hidden under a monster sends nothing until the
        // monster moves off.
        for (int cell = 0; cell < ROWS * COLS; ++cell)
            if (top(want, cell) != top(shown_, cell))
                ui_.print_glyph(win_map_, cell % COLS, cell / COLS, top(want, cell));
        shown_ = std::move(want);
        return;
    }
    std::vector<GlyphLayer> layers(NO_LAYERS);
    bool any = false;
    // For each layer, finds the first and last changed row, and in each row the first and last
    // changed column. Changes in columns 10 and 14 go out as one run of five glyphs starting at
    // 10, with the unchanged ones between them.
    for (int l = 0; l < NO_LAYERS; ++l) {
        int first = -1, last = -1;
        std::vector<GlyphRun> rows(ROWS);
        for (int y = 0; y < ROWS; ++y) {
            int lo = -1, hi = -1;
            for (int x = 0; x < COLS; ++x) {
                int i = (y * COLS + x) * NO_LAYERS + l;
                if (want[i] != shown_[i]) {
                    if (lo < 0)
                        lo = x;
                    hi = x;
                }
            }
            // An unchanged row between two changed ones is still sent, as a run without glyphs, so
            // that the rows keep their count from the layer's start.
            if (lo < 0)
                continue;
            rows[y].start = lo;
            for (int x = lo; x <= hi; ++x)
                rows[y].glyphs.push_back(want[(y * COLS + x) * NO_LAYERS + l]);
            if (first < 0)
                first = y;
            last = y;
        }
        // An unchanged layer stays in the list as an empty entry, as a layer is known by its
        // position.
        if (first < 0)
            continue;
        any = true;
        layers[l].start = first;
        layers[l].rows.assign(rows.begin() + first, rows.begin() + last + 1);
    }
    if (any)
        ui_.print_glyph_layered(win_map_, layers);
    shown_ = std::move(want);
}

void Game::redraw()
{
    if (win_map_ < 0)
        return;
    if (in_flush_) {
        /* asked for while the map goes out: do it right after */
        redraw_pending_ = true;
        return;
    }
    // Forgetting what was shown makes the flush below send the whole map; it has to go together
    // with clearing the window.
    std::fill(shown_.begin(), shown_.end(), NO_GLYPH);
    ui_.clear_window(win_map_, ROWS, COLS, layered_ ? NO_LAYERS : 1);
    // Makes send_status announce the fields again and, with them, all values.
    status_configured_ = false;
    flush();
}

std::vector<std::string> Game::wanted_status_names() const
{
    // The two-line status picks values by position: 0 to 3 and 12, the alignment. The first 13
    // names must therefore keep their places, and optional ones go behind them.
    std::vector<std::string> n = {"player", "dlevel", "hunger", "encumberance", "flags",  "hp",   "hpmax",
                                  "pw",     "pwmax",  "ac",     "gold",         "elevel", "align"};
    if (opts_.flag("time"))
        n.push_back("time");
    if (opts_.flag("showexp"))
        n.push_back("experience");
    for (const char *s : {"score", "weight", "capacity", "strength", "dexterity", "constitution",
                          "intelligence", "wisdom", "charisma"})
        n.push_back(s);
    return n;
}

// Indexed by hunger_state(), 0 to 3.
static const char *hunger_words[] = {"", N_("Hungry"), N_("Weak"), N_("Fainting")};
// Indexed by encumbrance(), 0 to 5.
static const char *encumbrance_words[] = {
    "", N_("Burdened"), N_("Stressed"), N_("Strained"), N_("Overtaxed"), N_("Overloaded")};

/* A status word in the player's language; the empty one stays empty. */
static std::string said(const char *word)
{
    return *word ? _(word) : "";
}

// Works out every field by name and returns those in status_names_, in that order. send_status
// therefore sets status_names_ first; a name without a value here would come out empty.
std::vector<std::string> Game::status_values()
{
    std::map<std::string, std::string> v;
    // A title lasts two levels: 1 and 2 are the first, 3 and 4 the second, and from 9 on it stays
    // the last.
    const char *rank[] = {N_("Stripling"), N_("Skirmisher"), N_("Fighter"), N_("Warrior"), N_("Veteran")};
    char title[256];
    std::snprintf(title, sizeof title, _("%s the %s"), hero_.name.c_str(),
                  _(rank[std::min(4, (hero_.level - 1) / 2)]));
    v["player"] = title;
    v["dlevel"] = "Dlvl:" + std::to_string(hero_.depth);
    v["hunger"] = said(hunger_words[hunger_state()]);
    v["encumberance"] = said(encumbrance_words[encumbrance()]);
    char flags[16];
    // A bit mask in hexadecimal: "2" while confused, "0" otherwise.
    std::snprintf(flags, sizeof flags, "%X", hero_.confused ? 0x02 : 0);
    v["flags"] = flags;
    v["hp"] = std::to_string(hero_.hp);
    v["hpmax"] = std::to_string(hero_.hpmax);
    v["pw"] = std::to_string(hero_.pw);
    v["pwmax"] = std::to_string(hero_.pwmax);
    v["ac"] = std::to_string(armor_class());
    v["gold"] = std::to_string(hero_.gold);
    v["elevel"] = std::to_string(hero_.level);
    v["align"] = hero_.align == 0 ? _("Lawful") : hero_.align == 1 ? _("Neutral") : _("Chaotic");
    v["time"] = std::to_string(turn_);
    v["experience"] = std::to_string(hero_.exp);
    v["score"] = std::to_string(4 * hero_.exp + 50 * (hero_.depth - 1) + hero_.gold);
    v["weight"] = std::to_string(inventory_weight());
    v["capacity"] = std::to_string(capacity());
    v["strength"] = std::to_string(hero_.str);
    v["dexterity"] = std::to_string(hero_.dex);
    v["constitution"] = std::to_string(hero_.con);
    v["intelligence"] = std::to_string(hero_.intel);
    v["wisdom"] = std::to_string(hero_.wis);
    v["charisma"] = std::to_string(hero_.cha);
    std::vector<std::string> out;
    for (const auto &n : status_names_)
        out.push_back(v[n]);
    return out;
}

// Sends the status when it differs from last_status_, as two text lines or as named fields,
// whichever interface_mode says the client can take.
void Game::send_status()
{
    if (!(interface_mode & 1)) {
        /* A client without the status procedure gets two plain lines. */
        status_names_ = wanted_status_names();
        auto v = status_values();
        // Fixed buffers: snprintf cuts a line that a long name or translation would make longer
        // than 199 bytes.
        char l1[200], l2[200];
        std::snprintf(l1, sizeof l1, "%s  St:%d Dx:%d Co:%d In:%d Wi:%d Ch:%d  %s", v[0].c_str(), hero_.str,
                      hero_.dex, hero_.con, hero_.intel, hero_.wis, hero_.cha, v[12].c_str());
        std::snprintf(l2, sizeof l2, "%s $:%d HP:%d(%d) Pw:%d(%d) AC:%d Xp:%d T:%d %s %s", v[1].c_str(),
                      hero_.gold, hero_.hp, hero_.hpmax, hero_.pw, hero_.pwmax, armor_class(), hero_.level,
                      turn_, v[2].c_str(), v[3].c_str());
        std::vector<std::string> lines = {l1, l2};
        if (lines != last_status_) {
            ui_.clear_window(win_status_, 0, 0, 0);
            ui_.curs(win_status_, 1, 0);
            ui_.putstr(win_status_, ATR_NONE, l1);
            ui_.curs(win_status_, 1, 1);
            ui_.putstr(win_status_, ATR_NONE, l2);
            last_status_ = lines;
        }
        return;
    }
    auto names = wanted_status_names();
    // Switching the time or showexp option changes the fields. The client must know the new list
    // before values arrive in its order, and clearing last_status_ makes sure they are sent.
    if (!status_configured_ || names != status_names_) {
        status_names_ = names;
        ui_.status(true, status_names_);
        status_configured_ = true;
        last_status_.clear();
    }
    auto values = status_values();
    if (values != last_status_) {
        ui_.status(false, values);
        last_status_ = values;
    }
}

// Brings the client's whole display up to date, once the windows exist and until the game is done;
// finish() therefore sends its last map and status itself.
void Game::flush()
{
    /* A client may ask for a flush or a redraw while our own drawing calls
     * are going out; the engine serves such calls inside ours. */
    if (done_ || win_map_ < 0 || in_flush_)
        return;
    in_flush_ = true;
    // First, because an option may change which status fields are sent below.
    apply_changed_options();
    send_map();
    send_status();
    ui_.curs(win_map_, hero_.x, hero_.y);
    ui_.cliparound(hero_.x, hero_.y);
    ui_.display_window(win_map_, false); /* the client draws what changed now */
    in_flush_ = false;
    // After in_flush_ is cleared, or redraw() would merely put itself off again. The flag is reset
    // first so that the flush inside redraw() does not start another round.
    if (redraw_pending_) {
        redraw_pending_ = false;
        redraw();
    }
}

// Queued until the next flush, as the client may call while our own drawing is under way. The
// false marks the change as the client's, which is not reported back to it.
void Game::options_from_client(const std::vector<std::string> &names)
{
    for (const std::string &n : names)
        option_changes_.push_back({n, false});
}

void Game::apply_changed_options()
{
    for (const std::string &n : opts_.take_changed())
        option_changes_.push_back({n, true});
    // Works on a list taken aside: the calls below may let the client report further options,
    // which then gather in option_changes_ for the next flush without disturbing this loop.
    auto changes = std::move(option_changes_);
    option_changes_.clear();
    for (const auto &[name, ours] : changes) {
        if (name == "number_pad")
            ui_.number_pad(opts_.flag("number_pad") ? 1 : 0);
        else if (name == "perm_invent")
            update_inventory();
        else if (name == "time" || name == "showexp")
            status_configured_ = false;
        /* Tell the client only of what it did not set itself, so that a
         * change never bounces between the two of us. */
        if (ours && (name == "tileset" || name == "fruit"))
            ui_.preference_update(name, opts_.get(name));
    }
}

/* ---- things ---- */

Monster *Game::monster_at(int x, int y)
{
    // The killed stay in the list with no hit points until monsters_move removes them, hence the
    // test of hp. The pointer holds until the list of monsters changes.
    for (Monster &m : level().monsters)
        if (m.x == x && m.y == y && m.hp > 0)
            return &m;
    return nullptr;
}

// In the order they were laid down, the topmost last. The pointers go into level().items and are
// void once something is added or removed there.
std::vector<FloorItem *> Game::items_at(int x, int y)
{
    std::vector<FloorItem *> out;
    for (FloorItem &f : level().items)
        if (f.x == x && f.y == y)
            out.push_back(&f);
    return out;
}

/* The player's fruit; the default one in the player's language. */
std::string Game::fruit_name() const
{
    const std::string fruit = opts_.get("fruit");
    return fruit.empty() || fruit == "slime mold" ? tr("slime mold") : fruit;
}

// Coins return early with just their number. For the rest the name is made first, then number or
// article, then the given name, then whether it is wielded or worn.
std::string Game::item_name(const Item &it, bool article) const
{
    /* English builds plurals and articles; a translation has its own forms */
    std::string english;
    if (is_corpse(it))
        english = monster_name(it.corpse_of) + " corpse";
    else if (okind(it.otyp).cls == OC_COIN)
        return it.quan == 1 ? trf("%d gold piece", it.quan) : trf("%d gold pieces", it.quan);
    else if (it.otyp == otyp_of("slime mold"))
        english = fruit_name() == tr("slime mold") ? "slime mold" : fruit_name();
    else
        english = okind(it.otyp).name;
    std::string base = is_corpse(it) ? trf("%s corpse", mon_name(it.corpse_of).c_str()) : tr(english);
    // Decides how a plural is built: a translated name is put behind the number as it is, an
    // English one gets an "s".
    bool translated = base != english;
    // Before the article is chosen, so a dagger becomes "a +0 dagger".
    if (okind(it.otyp).cls == OC_WEAPON && !is_corpse(it))
        base = "+0 " + base;
    // Two rations give "2 food rations" and one apple "an apple"; a name that already ends in "s",
    // like "low boots", gets no second one.
    std::string s;
    if (it.quan > 1)
        s = translated ? trf("%d %s", it.quan, base.c_str())
                       : std::to_string(it.quan) + " " + base + (base.back() == 's' ? "" : "s");
    else if (article)
        s = std::string("aeiou").find(base[0]) != std::string::npos ? trf("an %s", base.c_str())
                                                                    : trf("a %s", base.c_str());
    else
        s = base;
    if (!it.name.empty())
        s = trf("%s named %s", s.c_str(), it.name.c_str());
    if (it.wielded)
        s += _(" (weapon in hand)");
    if (it.worn)
        s += _(" (being worn)");
    return s;
}

// A newt's corpse (level 0) weighs 20 and a dwarf's (level 2) 40. Coins weigh one per hundred,
// rounded: 49 weigh nothing, 50 weigh 1.
int Game::weight(const Item &it) const
{
    if (is_corpse(it))
        return 20 + 10 * kind_of(it.corpse_of)->level;
    const ObjKind &k = okind(it.otyp);
    return k.cls == OC_COIN ? (it.quan + 50) / 100 : k.weight * it.quan;
}

// Gold is kept apart from hero_.inv and so is added here.
int Game::inventory_weight() const
{
    int w = 0;
    for (const Item &it : hero_.inv)
        w += weight(it);
    return w + (hero_.gold + 50) / 100;
}

int Game::capacity() const
{
    // Strength 16 and constitution 14 carry 25 * 30 + 50 = 800; the cap of 1000 is reached at a
    // sum of 38.
    return std::min(1000, 25 * (hero_.str + hero_.con) + 50);
}

// 0 up to the capacity, then one step for each further half of it, at most 5. With a capacity of
// 800, 801 gives 1 and 1200 gives 2.
int Game::encumbrance() const
{
    int wt = inventory_weight(), cap = capacity();
    if (wt <= cap)
        return 0;
    return std::min(5, (wt - cap) * 2 / cap + 1);
}

// Lower is better: 10 without armour, 7 in ring mail. hero_hit_by adds it to the monster's chance.
int Game::armor_class() const
{
    int ac = 10;
    for (const Item &it : hero_.inv)
        if (it.worn)
            ac -= okind(it.otyp).value;
    return ac;
}

// 0 above 150, 1 from 51 to 150, 2 from 1 to 50, and 3 from zero down; new_turn depends on higher
// meaning worse.
int Game::hunger_state() const
{
    return hero_.nutrition > 150 ? 0 : hero_.nutrition > 50 ? 1 : hero_.nutrition > 0 ? 2 : 3;
}

// The first unused letter, small ones before capitals; 0 when all 52 are taken.
char Game::free_letter() const
{
    const char *letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (const char *p = letters; *p; ++p)
        if (std::none_of(hero_.inv.begin(), hero_.inv.end(), [&](const Item &i) { return i.letter == *p; }))
            return *p;
    return 0;
}

Item *Game::find_letter(char c)
{
    for (Item &it : hero_.inv)
        if (it.letter == c)
            return &it;
    return nullptr;
}

// Coins become a number in hero_.gold, and food other than corpses joins a stack of its type,
// which keeps its letter. Anything else gets a free letter. Adding and sorting move the items, so
// pointers into the inventory are void afterwards.
void Game::add_to_inventory(Item it)
{
    if (okind(it.otyp).cls == OC_COIN && !is_corpse(it)) {
        hero_.gold += it.quan;
        return;
    }
    if (okind(it.otyp).cls == OC_FOOD && !is_corpse(it))
        for (Item &have : hero_.inv)
            if (have.otyp == it.otyp && !is_corpse(have)) {
                have.quan += it.quan;
                return;
            }
    it.letter = free_letter();
    hero_.inv.push_back(it);
    std::sort(hero_.inv.begin(), hero_.inv.end(), [](const Item &a, const Item &b) {
        // Small letters before capitals, the other way round from their character codes.
        auto rank = [](char c) { return c >= 'a' ? c - 'a' : c - 'A' + 26; };
        return rank(a.letter) < rank(b.letter);
    });
}

void Game::update_inventory()
{
    ui_.update_inventory();
}

void Game::display_inventory()
{
    if (win_inven_ < 0)
        return;
    ui_.start_menu(win_inven_);
    // One pass per class, in the order of the enum; corpses come under the food because okind()
    // says so.
    for (int cls = OC_WEAPON; cls <= OC_FOOD; ++cls) {
        bool heading = false;
        for (const Item &it : hero_.inv) {
            if (okind(it.otyp).cls != cls)
                continue;
            // Added with the first item found, so a class without items has no heading.
            if (!heading) {
                ui_.add_menu(win_inven_, NO_GLYPH, 0, 0, 0, ATR_INVERSE, tr(class_heading[cls]), false);
                heading = true;
            }
            /* the client shows the letter in a column of its own */
            ui_.add_menu(win_inven_, object_glyph(it), it.letter, it.letter, 0, ATR_NONE, item_name(it),
                         false);
        }
    }
    // Gold is not in hero_.inv and needs its own heading and line.
    if (hero_.gold) {
        ui_.add_menu(win_inven_, NO_GLYPH, 0, 0, 0, ATR_INVERSE, _("Coins"), false);
        ui_.add_menu(win_inven_, GLYPH_OBJ_OFF + otyp_of("gold piece"), '$', '$', 0, ATR_NONE,
                     trf("%d gold pieces", hero_.gold), false);
    }
    ui_.end_menu(win_inven_, "");
    std::vector<MenuPick> picks;
    ui_.select_menu(win_inven_, PICK_NONE, picks);
}

/* A question for an object, the way the client's dialog expects it: an
 * empty answer set and "?*" in the prompt offer the list buttons. */
Item *Game::getobj(const std::string &verb, const std::vector<int> &classes, bool allow_none)
{
    // Returns a pointer into the inventory, &nothing_ when the player answers "-" and that is
    // allowed, or null when there is nothing to do. A caller with allow_none has to tell these
    // three apart.
    std::string letters;
    std::vector<Item *> fit;
    for (Item &it : hero_.inv)
        if (std::find(classes.begin(), classes.end(), int(okind(it.otyp).cls)) != classes.end() ||
            (is_corpse(it) && std::find(classes.begin(), classes.end(), int(OC_FOOD)) != classes.end())) {
            letters += it.letter;
            fit.push_back(&it);
        }
    if (fit.empty() && !allow_none) {
        pline(trf("You don't have anything to %s.", tr(verb.c_str())));
        return nullptr;
    }
    // For wielding with a and b to choose from this reads "What do you want to wield? [- ab or
    // ?*]".
    std::string query = trf("What do you want to %s?", tr(verb.c_str())) + " [" + (allow_none ? "- " : "") +
                        (letters.empty() ? "" : letters + " ") + "or ?*]";
    for (;;) {
        int c = ui_.yn_function(query, "", 0);
        if (ui_.lost())
            return nullptr;
        // Escape (27), space, return and no key all mean that the player thought better of it.
        if (c == 27 || c == ' ' || c == '\n' || c == 0) {
            pline(_("Never mind."));
            return nullptr;
        }
        if (c == '-' && allow_none)
            return &nothing_;
        // "*" lists the whole inventory, "?" the fitting items alone; a pick from the list then
        // goes through the same checks as a typed letter.
        if (c == '?' || c == '*') {
            int win = ui_.create_window(WIN_MENU);
            ui_.start_menu(win);
            for (Item &it : hero_.inv)
                if (c == '*' || std::find(fit.begin(), fit.end(), &it) != fit.end())
                    ui_.add_menu(win, object_glyph(it), it.letter, it.letter, 0, ATR_NONE, item_name(it),
                                 false);
            // The title is the question up to its question mark, without the letters.
            ui_.end_menu(win, query.substr(0, query.find('?') + 1));
            std::vector<MenuPick> picks;
            int n = ui_.select_menu(win, PICK_ONE, picks);
            ui_.destroy_window(win);
            // Closing the list without a pick goes back to the question.
            if (n <= 0 || picks.empty())
                continue;
            c = picks[0].item;
        }
        if (Item *it = find_letter(char(c))) {
            // Carried, but of a class the verb has no use for: this ends the question, while an
            // unknown letter below asks again.
            if (std::find(fit.begin(), fit.end(), it) == fit.end()) {
                pline(trf("That is a silly thing to %s.", tr(verb.c_str())));
                return nullptr;
            }
            return it;
        }
        pline(_("You don't have that object."));
    }
}

int Game::key_direction(int key, int &dx, int &dy) const
{
    /* west, south, north, east, north-west, north-east, south-west, south-east */
    static const char *letters = "hjklyubn", *digits = "42867913";
    // The four tables run in parallel and y grows downwards: "u" and "9" are both at index 5,
    // which gives dx 1 and dy -1.
    static const int vx[] = {-1, 0, 0, 1, -1, 1, -1, 1}, vy[] = {0, 1, -1, 0, -1, -1, 1, 1};
    // With number_pad on, the letters are no directions, and the digits are none with it off.
    const char *keys = opts_.flag("number_pad") ? digits : letters;
    for (int i = 0; i < 8; ++i)
        if (key == keys[i]) {
            dx = vx[i];
            dy = vy[i];
            return 1;
        }
    return 0;
}

// True with 0, 0 means the hero's own place, so callers must expect a direction without movement.
// False means there was no usable answer.
bool Game::getdir(int &dx, int &dy)
{
    int c = ui_.yn_function(_("In what direction?"), "", 0);
    if (ui_.lost())
        return false;
    if (c == '.' || c == 's' || (c == '5' && opts_.flag("number_pad"))) {
        dx = dy = 0;
        return true;
    }
    if (key_direction(c, dx, dy))
        return true;
    pline(_("What a strange direction!"));
    return false;
}

/* ---- turns ---- */

void Game::new_turn()
{
    // Everything that passes with one turn: hunger first, then the hero's recovery, then the
    // monsters. Starving ends the game and returns before the monsters move.
    ++turn_;
    wall_told_ = -1;
    // Carrying too much, from the second step of encumbrance on, doubles the hunger.
    int burn = 1 + (encumbrance() >= 2 ? 1 : 0);
    int before = hunger_state();
    hero_.nutrition -= burn;
    int after = hunger_state();
    // Speaks when the state gets worse, not on every turn spent in it.
    if (after > before) {
        pline(after == 1   ? _("You are beginning to feel hungry.")
              : after == 2 ? _("You are beginning to feel weak.")
                           : _("You faint from lack of food."));
        if (after == 2)
            ui_.bell();
    }
    // With a constitution of 14 the hero starves once nutrition falls below -240.
    if (hero_.nutrition < -(100 + 10 * hero_.con)) {
        die(_("starved to death"));
        return;
    }
    // One turn in ten while fainting. The flush shows the current map before the wait for a key.
    if (after == 3 && rng_.rn2(10) == 0) {
        /* out cold: the player can only acknowledge it */
        flush();
        pline(_("You faint from lack of food.  (Press a key.)"));
        ui_.getch();
        pline(_("You regain consciousness."));
        turn_ += 3;
    }
    if (hero_.confused && --hero_.confused == 0)
        pline(_("You feel less confused now."));
    if (hero_.prayer_timeout > 0)
        --hero_.prayer_timeout;
    // Level 1 regains a point every 19 turns, level 9 every 11, and from level 10 on every 6.
    if (hero_.hp < hero_.hpmax && turn_ % (hero_.level < 10 ? 20 - hero_.level : 6) == 0)
        ++hero_.hp;
    if (turn_ % 10 == 0 && hero_.pw < hero_.pwmax)
        ++hero_.pw;
    monsters_move();
    /* A slow trickle of newcomers keeps the levels from emptying. */
    if (!done_ && rng_.rn2(70) == 0) {
        Level &lev = level();
        const Room &r = lev.rooms[rng_.rn2(int(lev.rooms.size()))];
        int x = r.lx + rng_.rn2(r.hx - r.lx + 1), y = r.ly + rng_.rn2(r.hy - r.ly + 1);
        // A newcomer appears out of the hero's sight, on a free cell; if the drawn spot does not
        // suit, none comes this time.
        if (!can_see(x, y) && !monster_at(x, y) && passable(lev, x, y)) {
            std::vector<const MonKind *> fit;
            for (const MonKind &k : mon_kinds)
                if (k.min_depth <= hero_.depth)
                    fit.push_back(&k);
            const MonKind *k = fit[rng_.rn2(int(fit.size()))];
            Monster m{monster_index(k->name), x, y, 0, 0};
            m.hp = m.maxhp = std::max(1, rng_.dice(k->level + 1, 8) / 2 + 1);
            lev.monsters.push_back(m);
        }
    }
}

// Gives each living monster on the hero's level its moves. A burdened hero is slow, which shows as
// a second round for them: every fourth turn at encumbrance 1, every turn from 2 on.
void Game::monsters_move()
{
    int burden = encumbrance();
    int rounds = burden >= 2 ? 2 : burden == 1 && turn_ % 4 == 0 ? 2 : 1;
    for (int r = 0; r < rounds && !done_; ++r) {
        for (size_t i = 0; i < level().monsters.size() && !done_; ++i) {
            Monster &m = level().monsters[i];
            if (m.hp <= 0)
                continue;
            // Unspent energy is carried over. Speed 18 makes one move with 6 left, then two from
            // 24; speed 6 moves every other round.
            m.energy += kind_of(m.mtyp)->speed;
            while (m.energy >= 12 && m.hp > 0 && !done_) {
                m.energy -= 12;
                monster_turn(level().monsters[i]);
            }
        }
        // The dead are removed after the loop, since erasing inside it would shift the monsters
        // that the index and the references stand for.
        auto &mons = level().monsters;
        mons.erase(std::remove_if(mons.begin(), mons.end(), [](const Monster &m) { return m.hp <= 0; }),
                   mons.end());
    }
}

// The larger of the two axis distances, which is the number of steps when diagonals count as one:
// from (2, 3) to (5, 4) it is 3. A result of 1 means adjacent.
static int dist2(int x1, int y1, int x2, int y2)
{
    return std::max(std::abs(x1 - x2), std::abs(y1 - y2));
}

// One move: a sleeper may wake, a fighter strikes something next to it, and otherwise the monster
// takes a step towards a target cell. Striking uses up the move.
void Game::monster_turn(Monster &m)
{
    Level &lev = level();
    if (m.asleep) {
        // Within two cells of the hero it wakes one time in three, and waking takes the whole
        // move.
        if (dist2(m.x, m.y, hero_.x, hero_.y) <= 2 && rng_.rn2(3) == 0)
            m.asleep = false;
        return;
    }
    // The hero is the target unless a branch below puts a random neighbouring cell in its place.
    int tx = hero_.x, ty = hero_.y;
    if (m.tame) {
        // A pet goes for the first hostile monster beside it, awake or not.
        for (Monster &o : lev.monsters)
            if (!o.tame && o.hp > 0 && dist2(o.x, o.y, m.x, m.y) == 1) {
                const MonKind *k = kind_of(m.mtyp);
                std::string pet = m.name.empty() ? trf("your %s", mon_name(m.mtyp).c_str()) : m.name;
                pet[0] = char(std::toupper(static_cast<unsigned char>(pet[0])));
                // A little dog (level 2) against a soldier ant (armour 3) needs a throw below 15,
                // so it hits 14 times in 20.
                if (rng_.rnd(20) < 10 + kind_of(o.mtyp)->ac + k->level) {
                    o.hp -= rng_.dice(k->dmg_n, k->dmg_s);
                    if (o.hp <= 0) {
                        if (can_see(o.x, o.y))
                            pline(trf("%s kills the %s.", pet.c_str(), mon_name(o.mtyp).c_str()));
                        // The false keeps the hero from gaining experience for the pet's kill.
                        kill_monster(o, false);
                    } else if (can_see(o.x, o.y)) {
                        pline(trf("%s bites the %s.", pet.c_str(), mon_name(o.mtyp).c_str()));
                    }
                } else if (can_see(o.x, o.y)) {
                    pline(trf("%s misses the %s.", pet.c_str(), mon_name(o.mtyp).c_str()));
                }
                return;
            }
        // Near the hero a pet strays half of the time; farther off it follows.
        if (dist2(m.x, m.y, tx, ty) <= 2 && rng_.rn2(2)) {
            tx = m.x + rng_.rn2(3) - 1;
            ty = m.y + rng_.rn2(3) - 1;
        }
    } else {
        if (dist2(m.x, m.y, hero_.x, hero_.y) == 1) {
            hero_hit_by(m);
            return;
        }
        // Each pet beside the monster is bitten one time in three, without a throw to hit. If none
        // is, the monster goes on to move.
        for (Monster &o : lev.monsters)
            if (o.tame && o.hp > 0 && dist2(o.x, o.y, m.x, m.y) == 1 && rng_.rn2(3) == 0) {
                o.hp -= rng_.dice(kind_of(m.mtyp)->dmg_n, kind_of(m.mtyp)->dmg_s);
                if (o.hp <= 0) {
                    pline(_("You have a sad feeling for a moment, then it passes."));
                    // The dead pet is left for monsters_move to remove; without kill_monster there
                    // is no corpse.
                    o.hp = 0;
                }
                return;
            }
        // Far away and unseen it wanders; otherwise it heads for the hero.
        if (!can_see(m.x, m.y) && dist2(m.x, m.y, hero_.x, hero_.y) > 6) {
            tx = m.x + rng_.rn2(3) - 1;
            ty = m.y + rng_.rn2(3) - 1;
        }
    }
    // Starts from the distance of staying put, so no step leads farther from the target. The
    // monster's own cell is passed over, as monster_at finds the monster itself there.
    int best = dist2(m.x, m.y, tx, ty), bx = m.x, by = m.y;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int nx = m.x + dx, ny = m.y + dy;
            if (!passable(lev, nx, ny) || monster_at(nx, ny) || (nx == hero_.x && ny == hero_.y))
                continue;
            /* nothing squeezes diagonally through a doorway */
            if (dx && dy && (lev.at(nx, ny).typ == T_DOOR || lev.at(m.x, m.y).typ == T_DOOR))
                continue;
            int d = dist2(nx, ny, tx, ty);
            // An equally good cell replaces the earlier one a third of the time, which lets
            // monsters slip sideways round an obstacle.
            if (d < best || (d == best && rng_.rn2(3) == 0)) {
                best = d;
                bx = nx;
                by = ny;
            }
        }
    m.x = bx;
    m.y = by;
}

// A goblin (level 0) against armour class 7 needs a throw below 17, so it hits 16 times in 20.
void Game::hero_hit_by(Monster &m)
{
    const MonKind *k = kind_of(m.mtyp);
    std::string name = mon_name(m.mtyp);
    if (rng_.rnd(20) < 10 + armor_class() + k->level) {
        int dmg = rng_.dice(k->dmg_n, k->dmg_s);
        hero_.hp -= dmg;
        pline(k->dmg_s <= 3 ? trf("The %s bites!", name.c_str()) : trf("The %s hits!", name.c_str()));
        if (hero_.hp <= 0) {
            // The article is chosen by the English name, and the name is translated afterwards.
            std::string mn = monster_name(m.mtyp);
            die(std::string("aeiou").find(mn[0]) != std::string::npos
                    ? trf("killed by an %s", tr(mn.c_str()))
                    : trf("killed by a %s", tr(mn.c_str())));
        } else if (hero_.hp < 5 || hero_.hp * 7 <= hero_.hpmax) {
            // Warns below 5 points or at a seventh of the maximum: with 70, from 10 down.
            ui_.bell();
        }
    } else {
        pline(trf("The %s misses.", name.c_str()));
    }
}

// At level 1, armed and with a strength of 16, a newt (armour 8) gives 3 + 8 + 1 + 1 = 13, which
// must beat a throw of twenty: 12 chances in 20.
void Game::attack(Monster &m)
{
    const MonKind *k = kind_of(m.mtyp);
    const Item *weapon = nullptr;
    for (const Item &it : hero_.inv)
        if (it.wielded)
            weapon = &it;
    int tohit = 3 + k->ac + hero_.level + (hero_.str >= 17 ? 1 : 0) + (weapon ? 1 : 0);
    // Being attacked wakes the monster even when the blow misses.
    m.asleep = false;
    std::string name = mon_name(m.mtyp);
    if (tohit > rng_.rnd(20)) {
        // A long sword does 1 to 8 and bare hands 1 or 2; strength 17 adds one and 18 or more adds
        // two.
        int dmg = (weapon ? rng_.rnd(okind(weapon->otyp).value) : rng_.rnd(2)) +
                  (hero_.str >= 18 ? 2 : hero_.str >= 17);
        m.hp -= dmg;
        if (m.hp <= 0) {
            pline(trf("You kill the %s!", name.c_str()));
            kill_monster(m, true);
        } else {
            pline(trf("You hit the %s.", name.c_str()));
        }
    } else {
        pline(trf("You miss the %s.", name.c_str()));
    }
}

// Marks the monster dead but leaves it in the list, so the caller's reference stays good;
// monsters_move removes it at the end of a round. Half of the dead leave a corpse that records
// their kind and the turn.
void Game::kill_monster(Monster &m, bool by_hero)
{
    m.hp = 0;
    const MonKind *k = kind_of(m.mtyp);
    if (rng_.rn2(2) == 0) {
        Item corpse{corpse_type(), m.mtyp, 1, turn_};
        level().items.push_back({m.x, m.y, corpse});
    }
    // A jackal (level 0, speed 12) is worth 1 point, a soldier ant (level 3, speed 18) 1 + 9 + 12
    // + 3 = 25.
    if (by_hero)
        gain_exp(1 + k->level * k->level + 4 * k->level + (k->speed > 12 ? 3 : 0));
}

void Game::gain_exp(int n)
{
    hero_.exp += n;
    // Level 2 needs 20 points, level 3 needs 40, level 4 needs 80, doubling up to level 14. A
    // loop, because one kill may be worth more than one level.
    while (hero_.level < 14 && hero_.exp >= 20 * (1 << (hero_.level - 1))) {
        ++hero_.level;
        int gain = rng_.rnd(8) + (hero_.con >= 16 ? 1 : 0);
        hero_.hpmax += gain;
        hero_.hp += gain;
        hero_.pwmax += 1;
        pline(trf("Welcome to experience level %d.", hero_.level));
    }
}

// The first cause of death stands. killer_ must be set before finish(), which writes it on the
// tombstone and into the score.
void Game::die(const std::string &reason)
{
    if (done_)
        return;
    killer_ = reason;
    pline(_("You die..."));
    finish(GameEnd::Died);
}

void Game::show_possessions()
{
    int c = ui_.yn_function(_("Do you want your possessions identified?"), "ynq", 'y');
    if (c == 'y')
        display_inventory();
}

// Ends the game once and says goodbye. done_ is set before anything is asked or drawn, so an end
// that comes in during the farewell is ignored.
void Game::finish(GameEnd how)
{
    if (done_)
        return;
    done_ = true;
    end_ = how;
    if (how == GameEnd::Left)
        ui_.raw_print(_("You leave before your story begins."), true);
    // With the client gone or no hero made yet there is nothing to show and no score to record.
    if (how == GameEnd::Lost || how == GameEnd::Left)
        return;
    ui_.wait_synch();
    if (win_map_ >= 0) {
        // Sent directly, since flush() does nothing once done_ is set.
        send_map();
        send_status();
    }
    if (how == GameEnd::Died || how == GameEnd::Quit) {
        show_possessions();
        if (ui_.lost())
            return;
        // Gives the tombstone and the score list a cause for a hero who did not die.
        if (how == GameEnd::Quit)
            killer_ = _("quit");
        if (opts_.flag("tombstone")) {
            int win = ui_.create_window(WIN_TEXT);
            char when[64];
            std::snprintf(when, sizeof when, "%s",
                          trf("%s on dungeon level %d", killer_.c_str(), hero_.depth).c_str());
            ui_.outrip(win, when);
            ui_.destroy_window(win);
        }
    }
    // The client may have gone during the questions above; returning here skips the score entry
    // too.
    if (ui_.lost())
        return;
    int win = ui_.create_window(WIN_TEXT);
    // Each text takes the depth and then the points, and is translated by trf() below; a new one
    // must keep both in that order.
    const char *how_text = how == GameEnd::Died   ? N_("You died on dungeon level %d with %d points,")
                           : how == GameEnd::Quit ? N_("You quit on dungeon level %d with %d points,")
                           : how == GameEnd::Saved
                               ? N_("You saved the game on dungeon level %d with %d points,")
                               : N_("You escaped the dungeon on dungeon level %d with %d points,");
    ui_.putstr(win, ATR_NONE,
               trf("Goodbye %s the %s...", hero_.name.c_str(),
                   tr(hero_.gend ? roles()[hero_.role].female : roles()[hero_.role].male)));
    ui_.putstr(win, ATR_NONE, "");
    ui_.putstr(win, ATR_NONE, trf(how_text, hero_.depth, points()));
    ui_.putstr(win, ATR_NONE, trf("and %d pieces of gold, after %d moves.", hero_.gold, turn_));
    // A saved game goes on later, so it has no final score yet.
    if (how != GameEnd::Saved)
        record_and_show_score(how, win); /* the list below the farewell, in the same window */
    ui_.display_window(win, true);
    ui_.destroy_window(win);
    ui_.end_screen();
}

int Game::points() const
{
    // With 30 experience, level 3 as the deepest and 40 gold this is 120 + 100 + 40 = 260.
    return 4 * hero_.exp + 50 * (deepest_level() - 1) + hero_.gold;
}

int Game::deepest_level() const
{
    // Goes by the cells marked seen in wanted_display, so climbing back up does not lower the
    // result.
    int deepest = hero_.depth;
    for (int d = 1; d <= int(levels_.size()); ++d)
        for (const auto &row : levels_[d - 1].cells)
            for (const Cell &c : row)
                if (c.seen)
                    deepest = std::max(deepest, d);
    return deepest;
}

void Game::record_and_show_score(GameEnd how, int win)
{
    // Without a score file no list is kept or shown.
    if (score_file.empty())
        return;
    ScoreEntry e;
    e.points = points();
    e.depth = deepest_level();
    e.when = long(std::time(nullptr));
    e.name = hero_.name;
    e.role = tr(hero_.gend ? roles()[hero_.role].female : roles()[hero_.role].male);
    e.cause = how == GameEnd::Escaped ? _("escaped the dungeon") : killer_;
    e.account = account;
    e.level = hero_.level;
    e.turns = turn_;
    std::vector<ScoreEntry> list;
    int rank = -1;
    // A failure goes to the log, and the farewell carries on with whatever list there is.
    if (!record_score(score_file, e, list, rank))
        std::fprintf(stderr, "jumbra: cannot write the score list %s\n", score_file.c_str());
    ui_.putstr(win, ATR_NONE, "");
    const std::vector<std::string> lines = score_lines(list, rank, 10);
    for (size_t i = 0; i < lines.size(); ++i)
        ui_.putstr(win, i == 0 ? ATR_BOLD : ATR_NONE, lines[i]); /* the heading first */
}

std::vector<std::string> Game::score_board() const
{
    // Shows how the running game would rank: its entry goes into a copy of the list and nothing is
    // written.
    std::vector<ScoreEntry> list = score_file.empty() ? std::vector<ScoreEntry>{} : read_scores(score_file);
    ScoreEntry now;
    now.points = points();
    now.depth = deepest_level();
    now.name = hero_.name;
    now.role = tr(hero_.gend ? roles()[hero_.role].female : roles()[hero_.role].male);
    now.cause = _("still playing");
    // Needs the list sorted from the highest points down, and places the hero behind equal scores:
    // 200 among 300, 200, 200, 100 gets index 3.
    auto at = std::upper_bound(list.begin(), list.end(), now,
                               [](const ScoreEntry &a, const ScoreEntry &b) { return a.points > b.points; });
    // Taken before the insertion, which makes the iterator invalid.
    int rank = int(at - list.begin());
    list.insert(at, now);
    return score_lines(list, rank, 10);
}

/* Where the stairs and the hero are, for a client's position bar. */
std::string Game::positionbar() const
{
    // Stairs at 10,5 up and 60,12 down with the hero at 10,5 give "<10,5>>60,12>@10,5". A negative
    // dnx means no way down, and that part is left out.
    const Level &lev = levels_[hero_.depth - 1];
    std::string s = "<" + std::to_string(lev.upx) + "," + std::to_string(lev.upy) + ">";
    if (lev.dnx >= 0)
        s += ">" + std::to_string(lev.dnx) + "," + std::to_string(lev.dny) + ">";
    return s + "@" + std::to_string(hero_.x) + "," + std::to_string(hero_.y);
}

} // namespace jumbra
