/* The rules of Umbra, played in-process against a scripted Ui. */
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <set>

#include <glib.h>
#include <glib/gstdio.h>

#include "fake_ui.h"
#include "game.h"
#include "scores.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace jumbra;

namespace {

/* A started game with a Knight standing in a room with nothing around. */
struct Fixture {
    FakeUi ui;
    Options opts;
    // Members are built in the order they are declared, and g is handed ui and opts in its
    // constructor, so it has to stay below them.
    Game g;
    explicit Fixture(uint64_t seed = 7) : g(ui, opts, seed)
    {
        g.interface_mode = 3;
        g.start();
        Level &lev = g.level();
        lev.monsters.clear();
        lev.items.clear();
        // Takes the first room at least five columns wide and puts the hero in the second column
        // of its top row. With lx 10 and hx 14 the hero stands at 11 and has 12 to 14 free to the
        // east, which is why tests may place things up to three squares away. Repainting the
        // squares as floor also removes a staircase in that room, though upx and dnx keep their
        // values.
        for (const Room &r : lev.rooms)
            if (r.hx - r.lx >= 4) {
                g.hero().x = r.lx + 1;
                g.hero().y = r.ly;
                for (int x = r.lx; x <= r.hx; ++x)
                    for (int y = r.ly; y <= r.hy; ++y)
                        lev.at(x, y).typ = T_ROOM;
                break;
            }
    }
    // Goes straight to the game and not through ui.keys; keys that the command itself asks for
    // come from that queue.
    void key(int k) { g.command({k, 0, 0, 0}); }
    void put_monster(const char *name, int dx, int dy, int hp)
    {
        // The position is relative to the hero and is not checked. Both hit point values are set
        // to hp, so the monster starts unhurt.
        Monster m(monster_index(name), g.hero().x + dx, g.hero().y + dy, hp, hp);
        g.level().monsters.push_back(m);
    }
    void put_item(const char *name, int quan = 1)
    {
        g.level().items.push_back({g.hero().x, g.hero().y, Item{object_index(name), -1, quan}});
    }
    const Item *carried(const char *name)
    {
        // Corpses are passed over, so only the plain object matches. The pointer leads into the
        // inventory vector and goes stale when that grows or shrinks, so ask again after a
        // command.
        for (const Item &it : g.hero().inv)
            if (it.otyp == object_index(name) && it.corpse_of < 0)
                return &it;
        return nullptr;
    }
};

bool reachable_everywhere(const Level &lev)
{
    // A breadth-first flood from the up stairs, with one flag per square at y * COLS + x. Squares
    // are marked when queued, so none is queued twice.
    std::vector<bool> seen(ROWS * COLS);
    std::deque<std::pair<int, int>> q{{lev.upx, lev.upy}};
    seen[lev.upy * COLS + lev.upx] = true;
    while (!q.empty()) {
        auto [x, y] = q.front();
        q.pop_front();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= COLS || ny >= ROWS || seen[ny * COLS + nx])
                    continue;
                const Cell &c = lev.at(nx, ny);
                // A step that enters or leaves a door must be straight. With a door on either end,
                // a step with both dx and dy set is refused, so a door reachable only by its
                // corner does not count as a way in. Doors themselves count as open to the flood
                // whatever their state.
                bool door_step = c.typ == T_DOOR || lev.at(x, y).typ == T_DOOR;
                if ((passable(lev, nx, ny) || c.typ == T_DOOR) && !(dx && dy && door_step)) {
                    seen[ny * COLS + nx] = true;
                    q.push_back({nx, ny});
                }
            }
    }
    // The top left square stands for the whole room. A negative dnx means the level has no down
    // stairs, so then the rooms alone decide.
    for (const Room &r : lev.rooms)
        if (!seen[r.ly * COLS + r.lx])
            return false;
    return lev.dnx < 0 || seen[lev.dny * COLS + lev.dnx];
}

} // namespace

TEST(Levels, EveryRoomAndTheStairsCanBeReached)
{
    for (uint64_t seed = 1; seed <= 60; ++seed)
        for (int depth = 1; depth <= MAX_DEPTH; ++depth) {
            // A new generator for each depth makes every level depend on its seed and depth alone,
            // so a failing pair from the trace can be made again by itself.
            Rng rng(seed);
            Level lev = make_level(rng, depth);
            SCOPED_TRACE("seed " + std::to_string(seed) + " depth " + std::to_string(depth));
            ASSERT_GE(lev.rooms.size(), 1u);
            EXPECT_EQ(lev.at(lev.upx, lev.upy).typ, T_UPSTAIR);
            // The deepest level must have no way down, and every level above it must have one.
            EXPECT_EQ(lev.dnx >= 0, depth < MAX_DEPTH);
            EXPECT_TRUE(reachable_everywhere(lev));
        }
}

// A k from 0 to 15 is a step and 16 to 23 one of eight other commands, so about two keys in three
// are moves. Seed 1 gives x = 1103527590, then k = 16838 % 24 = 14 and moves[6], which is 'b'. The
// high bits are used because the low bits of such a generator repeat quickly.
TEST(GameWalk, RandomWalksNeverBreak)
{
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        FakeUi ui;
        Options opts;
        Game g(ui, opts, seed);
        g.interface_mode = 3;
        unsigned x = unsigned(seed);
        const char *moves = "hjklyubn";
        for (int i = 0; i < 800; ++i) {
            x = x * 1103515245u + 12345u;
            int k = (x >> 16) % 24;
            ui.keys.push_back(k < 16 ? moves[k % 8] : ",iewtdD>"[k - 16]);
        }
        g.play();
        SCOPED_TRACE(seed);
        EXPECT_TRUE(g.end() == GameEnd::Lost || g.end() == GameEnd::Died || g.end() == GameEnd::Escaped);
    }
}

TEST(Hunger, WordsAppearAsNutritionRunsOutAndFoodHelps)
{
    Fixture f;
    // Set just above the point where the word changes, so two turns of searching are enough; 52
    // below does the same for Weak.
    f.g.hero().nutrition = 152;
    f.key('s');
    f.key('s');
    // The field is read from the last status update, so the changes must be flushed before the
    // test looks.
    f.g.flush();
    EXPECT_TRUE(f.ui.said("You are beginning to feel hungry."));
    EXPECT_EQ(f.ui.field("hunger"), "Hungry");
    f.g.hero().nutrition = 52;
    f.key('s');
    f.key('s');
    f.g.flush();
    EXPECT_EQ(f.ui.field("hunger"), "Weak");
    f.ui.answers = {{"What do you want to eat", 'c'}};
    f.key('e');
    f.g.flush();
    EXPECT_EQ(f.ui.field("hunger"), "");
    // One ration is left, so the meal took a single one off the stack and kept the entry.
    EXPECT_EQ(f.carried("food ration")->quan, 1);
}

TEST(Encumbrance, LoadSlowsAndFinallyStopsTheHero)
{
    Fixture f;
    f.g.flush();
    EXPECT_EQ(f.ui.field("encumberance"), "");
    int cap = std::stoi(f.ui.field("capacity")), before = std::stoi(f.ui.field("weight"));
    int x = f.g.hero().x;
    Item mail{object_index("orcish helm")};
    mail.letter = 'z';
    // The added 1 makes up for the rounding of the division and takes the load just past the
    // limit. With a capacity of 1000 and 400 carried, quan is 600 / 30 + 1 = 21, and 21 times 30
    // is 630, more than the 600 that were free.
    mail.quan = (cap - before) / 30 + 1;
    // Put straight into the inventory, so no pickup rule can refuse the load before it is
    // measured.
    f.g.hero().inv.push_back(mail);
    f.g.flush();
    EXPECT_EQ(f.ui.field("encumberance"), "Burdened");
    EXPECT_GT(std::stoi(f.ui.field("weight")), cap);
    // At a capacity of 1000 this is 101 pieces, which alone outweigh three times the limit.
    f.g.hero().inv.back().quan = cap * 3 / 30 + 1;
    f.g.flush();
    EXPECT_EQ(f.ui.field("encumberance"), "Overloaded");
    f.key('l');
    EXPECT_TRUE(f.ui.said("You collapse under your load."));
    EXPECT_EQ(f.g.hero().x, x);
}

TEST(Pickup, SeveralThingsComeAsAMenuOrOneQuestionEach)
{
    Fixture f;
    f.put_item("dagger");
    f.put_item("apple", 2);
    f.put_item("gold piece", 30);
    // Menu ids follow the order on the floor from 1, so 1 and 3 take the dagger and the gold and
    // leave the apples.
    f.ui.picks = {{1, 3}};
    f.key(',');
    EXPECT_TRUE(f.ui.said("a - a +0 dagger") || f.ui.said("+0 dagger."));
    EXPECT_EQ(f.g.hero().gold, 30);
    // The Knight starts with three apples; had the two from the floor come along, the stack would
    // show five.
    EXPECT_EQ(f.carried("apple")->quan, 3) << "the apples stayed on the floor";
    ASSERT_EQ(f.g.level().items.size(), 1u);

    Fixture t;
    // Set on a game already started, so the style has to be looked up when the command runs. Each
    // object then gets its own question in place of the menu.
    t.opts.set("menustyle", "traditional");
    t.put_item("dagger");
    t.put_item("spear");
    t.ui.answers = {{"Pick up a +0 dagger", 'n'}, {"Pick up a +0 spear", 'y'}};
    t.key(',');
    ASSERT_EQ(t.ui.queries.size(), 2u);
    // FakeUi records the query with its allowed answers in brackets, so this checks both the
    // wording and the choices.
    EXPECT_EQ(t.ui.queries[0], "Pick up a +0 dagger? [yn#aq]");
    EXPECT_NE(t.carried("spear"), nullptr);
    EXPECT_EQ(t.carried("dagger"), nullptr);
}

TEST(Equipment, WieldWearTakeOffAndArmourClass)
{
    Fixture f; /* a Knight: a long sword in hand, ring mail worn */
    f.g.flush();
    EXPECT_EQ(f.ui.field("ac"), "7");
    f.key('T');
    f.g.flush();
    // Lower is better: without the mail the class rises from 7 to 10, and wearing it again must
    // bring back exactly those three points.
    EXPECT_EQ(f.ui.field("ac"), "10");
    f.ui.answers = {{"What do you want to wear", 'b'}};
    f.key('W');
    f.g.flush();
    EXPECT_EQ(f.ui.field("ac"), "7");
    f.ui.answers = {{"What do you want to wield", '-'}};
    f.key('w');
    EXPECT_TRUE(f.ui.said("You are empty handed."));
    // Only the wielded mark goes; the sword has to stay in the pack, or carried() would return
    // null here.
    EXPECT_FALSE(f.carried("long sword")->wielded);
    f.ui.answers = {{"What do you want to wield", 'b'}};
    f.key('w');
    EXPECT_TRUE(f.ui.said("That is a silly thing to wield."));
    // The refusal must leave the mail as it was, still worn and not half moved into the hand.
    EXPECT_TRUE(f.carried("ring mail")->worn);
}

TEST(Combat, KillingGivesExperienceAndDeathGivesATombstone)
{
    Fixture f;
    f.put_monster("newt", 1, 0, 1);
    // A blow may miss, so up to 40 are tried against a newt with one hit point. The loop stops
    // when the newt is gone, since the next 'l' would walk the hero away.
    for (int i = 0; i < 40 && !f.g.level().monsters.empty(); ++i)
        f.key('l');
    EXPECT_TRUE(f.ui.said("You kill the newt!"));
    EXPECT_GT(f.g.hero().exp, 0);

    Fixture d;
    // With one hit point the first wound is fatal, and the ant's 50 keep it alive meanwhile. The
    // limit of 200 turns only stops the loop if the hero somehow survives.
    d.g.hero().hp = 1;
    d.put_monster("soldier ant", 1, 0, 50);
    for (int i = 0; i < 200 && d.g.end() != GameEnd::Died; ++i)
        d.key('s');
    ASSERT_EQ(d.g.end(), GameEnd::Died);
    ASSERT_EQ(d.ui.rips.size(), 1u);
    EXPECT_EQ(d.ui.rips[0], "killed by a soldier ant on dungeon level 1");
    // No answer is scripted for this question, so FakeUi gives the default or Escape; the test
    // only wants it to have been asked.
    EXPECT_NE(
        std::find(d.ui.queries.begin(), d.ui.queries.end(), "Do you want your possessions identified? [ynq]"),
        d.ui.queries.end());
}

TEST(Throwing, TheMissileFliesAndLandsWhereItStopped)
{
    Fixture f;
    Item dagger{object_index("dagger")};
    // The item skips the pickup code, so its letter is set by hand; the throw prompt finds it by
    // that letter.
    dagger.letter = 'e';
    f.g.hero().inv.push_back(dagger);
    // With 99 hit points the jackal lives through the hit, so a kill cannot change the messages or
    // the floor.
    f.put_monster("jackal", 3, 0, 99);
    f.ui.answers = {{"What do you want to throw", 'e'}, {"In what direction", 'l'}};
    f.key('t');
    EXPECT_TRUE(f.ui.said("The +0 dagger hits the jackal.") || f.ui.said("The +0 dagger misses the jackal."));
    EXPECT_EQ(f.carried("dagger"), nullptr);
    // Hit or miss, the dagger must have left the pack and lie on the jackal's square, three
    // columns east of the hero.
    bool landed = false;
    for (const FloorItem &it : f.g.level().items)
        landed |= it.item.otyp == object_index("dagger") && it.x == f.g.hero().x + 3;
    EXPECT_TRUE(landed);
}

TEST(Stairs, DownTakesTheAdjacentPetAlong)
{
    Fixture f;
    Level &lev = f.g.level();
    f.g.hero().x = lev.dnx;
    f.g.hero().y = lev.dny;
    int px = -1, py = -1;
    // Looks for the first free square next to the stairs. The test on px in both loop conditions
    // ends the search at once, and dx = dy = 0 is left out because the hero stands there.
    for (int dx = -1; dx <= 1 && px < 0; ++dx)
        for (int dy = -1; dy <= 1 && px < 0; ++dy)
            if ((dx || dy) && passable(lev, lev.dnx + dx, lev.dny + dy))
                px = lev.dnx + dx, py = lev.dny + dy;
    Monster pet(monster_index("kitten"), px, py, 10, 10);
    pet.tame = true;
    lev.monsters.push_back(pet);
    f.key('>');
    EXPECT_EQ(f.g.hero().depth, 2);
    bool along = false;
    // level() is asked again, because lev was taken on the first level and the pet must now be
    // found on the second.
    for (const Monster &m : f.g.level().monsters)
        along |= m.tame;
    EXPECT_TRUE(along);
    // The hero does not arrive on a down staircase, so the second '>' has to be refused.
    f.key('>');
    EXPECT_TRUE(f.ui.said("You can't go down here."));
}

TEST(OptionsMenu, TogglesAndTextsThroughMenuAndLine)
{
    Fixture f;
    auto bools = f.opts.bool_names(), texts = f.opts.text_names();
    // Menu ids count from 1 through the switches and then on through the texts. With 20 switches
    // and "fruit" as the third text, its id is 20 + 2 + 1 = 23. Looking the names up keeps the
    // test right when options are added.
    int np = int(std::find(bools.begin(), bools.end(), "number_pad") - bools.begin()) + 1;
    int fruit = int(bools.size() + (std::find(texts.begin(), texts.end(), "fruit") - texts.begin())) + 1;
    f.ui.picks = {{np, fruit}};
    // Choosing a text option leads to a line of input, while the switch is simply turned over.
    f.ui.lines = {"kumquat"};
    f.g.doset();
    EXPECT_TRUE(f.opts.flag("number_pad"));
    EXPECT_EQ(f.opts.get("fruit"), "kumquat");
}

TEST(Options, ParseAcceptsTheClientsOptionText)
{
    struct {
        const char *text;
        int result;
        const char *name, *value;
    } cases[] = {
        {"perm_invent", 0, "perm_invent", "yes"},
        {"!verbose", 0, "verbose", "no"},
        {"noverbose", 0, "verbose", "no"},
        {"fruit=kiwi", 0, "fruit", "kiwi"},
        {"name:Ann , pettype:cat", 0, "pettype", "cat"},
        {"pettype:dragon", -1, "pettype", "random"},
        {"nonsense,time", -1, "time", "yes"},
        {"number_pad=1", 0, "number_pad", "yes"},
        {"tileset=Umbra 3D", 0, "tileset", "Umbra 3D"},
    };
    for (const auto &c : cases) {
        Options o;
        // Switched off first, so the case "nonsense,time" can show that a bad part gives -1 and
        // yet the good parts beside it still take effect.
        o.set_flag("time", false);
        // The cases cover both '=' and ':' as separators, '!' and "no" as negation, and blanks
        // around a comma. A value that is not accepted leaves the default, as "pettype:dragon"
        // does.
        EXPECT_EQ(o.parse(c.text), c.result) << c.text;
        EXPECT_EQ(o.get(c.name), c.value) << c.text;
    }
    Options o;
    // The comment and the line that is no OPTIONS line are passed over without counting as errors.
    EXPECT_EQ(o.parse_config("# comment\nOPTIONS=!color,name:Zed\nOTHER=x\n"), 0);
    EXPECT_EQ(o.get("color"), "no");
    EXPECT_EQ(o.get("name"), "Zed");
    o.set("name", std::string("bad\033name\n"));
    EXPECT_EQ(o.get("name"), "badname") << "control characters never reach a menu";
}

TEST(MenuCommands, TheClientsMenuKeysAllGetAnAnswer)
{
    struct {
        // The first key starts the command; the others are read by it or run as commands after it.
        // A letter with the high bit comes in both forms a char can give: int(char(0x80 | 'n')) is
        // -18 where char is signed, while 0x80 | 'l' stays 236.
        std::vector<int> keys;
        std::vector<std::pair<std::string, int>> answers;
        std::vector<std::string> lines;
        const char *said; /* "" for the naming case, checked apart */
    } cases[] = {
        {{'F', 'l'}, {}, {}, "You harmlessly attack thin air."},
        {{':'}, {}, {}, "You see no objects here."},
        {{')'}, {}, {}, "a - a +0 long sword (weapon in hand)."},
        {{'['}, {}, {}, "b - a ring mail (being worn)."},
        {{'^'}, {}, {}, "You don't know of any traps here."},
        {{4}, {{"In what direction", 'l'}}, {}, "You kick at empty space."},
        {{';', '.'}, {}, {}, "human or elf (yourself, Tester)."},
        {{'E', ':'}, {}, {"Elbereth"}, "You read: \"Elbereth\"."},
        {{int(char(0x80 | 'n')), 'i'}, {{"What do you want to name", 'a'}}, {"Excalibur"}, ""},
        {{0x80 | 'l'}, {}, {}, "There is nothing here to loot."},
        {{'#'}, {}, {}, "You don't know how to turn undead!"},
    };
    for (const auto &c : cases) {
        // A new game for every case, so a name, an engraving or a move from one cannot change the
        // message of the next.
        Fixture f;
        f.ui.keys.assign(c.keys.begin(), c.keys.end());
        f.ui.answers = c.answers;
        f.ui.lines.assign(c.lines.begin(), c.lines.end());
        if (c.keys == std::vector<int>{'#'}) {
            auto &cmds = extended_commands();
            // FakeUi hands the game an index and not a name; searching for "turn" keeps the case
            // right if the list is reordered.
            f.ui.extcmds.push_back(int(std::find(cmds.begin(), cmds.end(), "turn") - cmds.begin()));
        }
        // The queue is checked before poskey(), because asking an empty one would mark the player
        // as gone. A command may take several keys itself, so this loop can run fewer times than
        // there are keys.
        while (!f.ui.keys.empty())
            f.g.command(f.ui.poskey());
        std::string all;
        for (const auto &m : f.ui.messages)
            all += m + "\n";
        if (!*c.said) {
            /* no message: the named sword keeps its name in the inventory */
            EXPECT_EQ(f.carried("long sword")->name, "Excalibur");
            continue;
        }
        EXPECT_TRUE(f.ui.said(c.said)) << "keys " << c.keys[0] << ":\n" << all;
    }
}

TEST(MenuCommands, AKeyNoCommandUsesIsNamedAsTyped)
{
    const std::pair<int, const char *> cases[] = {
        {'|', "Unknown command '|'."},
        {'\r', "Unknown command '^M'."},
        {127, "Unknown command '^?'."},
        {0x80 | '|', "Unknown command 'M-|'."},
    };
    for (auto [key, said] : cases) {
        Fixture f;
        // Control characters are shown as '^' and the character whose code differs in bit 64: '\r'
        // is 13 and gives 'M' at 77, 127 gives '?' at 63. A set high bit is shown as "M-" before
        // the rest.
        f.g.command(PosKey{key, 0, 0, 0});
        EXPECT_TRUE(f.ui.said(said)) << "key " << key
                                     << (f.ui.messages.empty() ? "" : ": " + f.ui.messages.back());
    }
}

TEST(SaveFiles, RoundTripAndNamesThatCannotLeaveTheFolder)
{
    char tmpl[] = "/tmp/jumbra-save-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // save_path() builds on this variable, so it must be set before the first call, or the test
    // would work in the user's own folder.
    setenv("XDG_DATA_HOME", tmpl, 1);
    // Dots and slashes are written as % and their hex code, 2E and 2F, so the whole name stays one
    // file name and cannot climb to another folder. The account below is treated the same way and
    // becomes a folder of its own.
    EXPECT_EQ(save_path("../../etc/passwd"),
              std::string(tmpl) + "/jumbra/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd.sav");
    EXPECT_EQ(save_path("///"), std::string(tmpl) + "/jumbra/%2F%2F%2F.sav");
    EXPECT_EQ(save_path("..", "../x"), std::string(tmpl) + "/jumbra/accounts/%2E%2E%2Fx/%2E%2E.sav");

    Fixture f;
    f.put_item("mace");
    // The mace and the extra turn make this game differ from a fresh one, so a restore that did
    // nothing would fail the comparisons.
    f.key(',');
    f.key('s');
    std::string path = save_path(f.g.hero().name);
    ASSERT_TRUE(f.g.save_to(path));
    FakeUi ui;
    Options opts;
    // Another seed than the fixture's 7, so matching values have to come from the file and not
    // from building the same level again.
    Game back(ui, opts, 1234);
    ASSERT_TRUE(back.restore_from(path));
    EXPECT_EQ(back.turn(), f.g.turn());
    EXPECT_EQ(back.hero().x, f.g.hero().x);
    EXPECT_EQ(back.hero().inv.size(), f.g.hero().inv.size());
    EXPECT_EQ(back.level().monsters.size(), f.g.level().monsters.size());

    /* a truncated file is refused whole and changes nothing */
    std::string text;
    {
        std::ifstream in(path);
        // Reading up to a NUL, which a text file does not contain, takes the whole file in one
        // call.
        std::getline(in, text, '\0');
    }
    // The temporary stream is destroyed at the end of the statement, so the shortened file is
    // written and closed before it is read.
    std::ofstream(path) << text.substr(0, text.size() / 2);
    Game other(ui, opts, 1);
    EXPECT_FALSE(other.restore_from(path));
    // Still on turn 1 like a new game, so the failed restore left no half-read state behind.
    EXPECT_EQ(other.turn(), 1);
    unsetenv("XDG_DATA_HOME");
    std::remove(path.c_str());
    // std::remove() takes a folder only when it is empty, so the file goes first, then the inner
    // folder, then the outer.
    std::remove((std::string(tmpl) + "/jumbra").c_str());
    std::remove(tmpl);
}

TEST(Movement, EachKeyWalksItsDirectionWithAndWithoutTheNumberPad)
{
    struct {
        char letter, digit;
        int dx, dy;
    } cases[] = {{'k', '8', 0, -1}, {'l', '6', 1, 0},   {'j', '2', 0, 1}, {'h', '4', -1, 0},
                 {'u', '9', 1, -1}, {'y', '7', -1, -1}, {'n', '3', 1, 1}, {'b', '1', -1, 1}};
    for (bool pad : {false, true}) {
        Fixture f;
        f.opts.set_flag("number_pad", pad);
        int x0 = f.g.hero().x, y0 = f.g.hero().y;
        // The hero stands in the top row of the room, with a wall to the north. Flooring all nine
        // squares around gives each of the eight directions a free step.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                f.g.level().at(x0 + dx, y0 + dy).typ = T_ROOM;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(pad ? "number pad, key " : "letters, key ") +
                         (pad ? c.digit : c.letter));
            // Put back to the centre before every key, so each step is measured from the same
            // square and leaves the prepared ones by at most nothing.
            f.g.hero().x = x0;
            f.g.hero().y = y0;
            int turn = f.g.turn();
            f.key(pad ? c.digit : c.letter);
            EXPECT_EQ(f.g.hero().x - x0, c.dx);
            EXPECT_EQ(f.g.hero().y - y0, c.dy);
            EXPECT_EQ(f.g.turn(), turn + 1);
        }
        /* 5 rests only with the number pad; otherwise it is no command at all */
        f.g.hero().x = x0;
        f.g.hero().y = y0;
        int turn = f.g.turn();
        // Without the number pad a digit begins a count. The key queue is empty, so FakeUi answers
        // with Escape and no turn passes.
        f.key('5');
        EXPECT_EQ(f.g.hero().x, x0);
        EXPECT_EQ(f.g.hero().y, y0);
        EXPECT_EQ(f.g.turn(), turn + (pad ? 1 : 0));
    }
}

TEST(Movement, BumpingIntoAWallTakesNoTimeAndIsToldOnce)
{
    Fixture f;
    int x0 = f.g.hero().x, y0 = f.g.hero().y;
    // Wall on one side and solid stone on the other: both must stop the hero with the same words,
    // yet count as different obstacles.
    f.g.level().at(x0 + 1, y0).typ = T_VWALL;
    f.g.level().at(x0 - 1, y0).typ = T_STONE;
    int turn = f.g.turn();
    auto told = [&] {
        return std::count(f.ui.messages.begin(), f.ui.messages.end(), "You cannot pass through the wall.");
    };
    // Sixteen bumps stand for a key held down: one message, no step and no time for monsters to
    // act.
    for (int i = 0; i < 16; ++i)
        f.key('l');
    EXPECT_EQ(f.g.turn(), turn);
    EXPECT_EQ(f.g.hero().x, x0);
    EXPECT_EQ(told(), 1);
    /* a click beyond the wall walks into it the same way */
    for (int i = 0; i < 16; ++i)
        f.g.command({0, x0 + 5, y0, 1});
    EXPECT_EQ(f.g.turn(), turn);
    EXPECT_EQ(told(), 1);
    /* another wall, or the same one after time has passed, is told again */
    f.key('h');
    // The stone to the west is a new obstacle, so it is told although no turn has gone by.
    EXPECT_EQ(told(), 2);
    f.key('s');
    f.key('h');
    EXPECT_EQ(told(), 3);
    // Of all these commands only the 's' took time, and that turn is also what made the repeated
    // bump worth telling again.
    EXPECT_EQ(f.g.turn(), turn + 1);
}

TEST(SaveFiles, EveryNameHasAFileOfItsOwnAndBackAgain)
{
    // Chosen to collide under weaker schemes: "Ann Lee" and "AnnLee" differ by a blank only, and
    // "a%41" looks like an escaped "aA", so '%' itself has to be escaped.
    const char *names[] = {"太郎", "花子", "Tester", "Ann Lee", "AnnLee", "a%41",
                           "A",    "",     "-_",     "x.sav",   "ÄÖÜ"};
    std::set<std::string> files;
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string file = save_file_name(name), back;
        EXPECT_EQ(file.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-%"),
                  std::string::npos);
        EXPECT_TRUE(save_file_text(file, back));
        EXPECT_EQ(back, name);
        files.insert(file);
    }
    // The set drops duplicates, so equal sizes mean that no two names share a file.
    EXPECT_EQ(files.size(), std::size(names));
    EXPECT_EQ(save_file_name("Tester"), "Tester") << "plain names keep the files they had";
    std::string out;
    // Text that the encoder does not produce must be refused: an escape cut short, one that is not
    // hex, and characters outside the allowed set.
    for (const char *bad : {"%4", "%G0", "a/b", "a.b"})
        EXPECT_FALSE(save_file_text(bad, out)) << bad;
}

TEST(SaveFiles, HeroesAndAccountsNeverShareASave)
{
    char tmpl[] = "/tmp/jumbra-save-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("XDG_DATA_HOME", tmpl, 1);
    // Each call is a complete program run as far as the game can tell: new options, new Ui, same
    // seed. Only the save folder links one call to the next, and queries and messages are copied
    // out because the Ui ends with the call.
    auto play = [](const std::string &name, const std::string &account,
                   std::vector<std::pair<std::string, int>> answers, std::deque<int> keys) {
        FakeUi ui;
        Options opts;
        opts.set("name", name);
        opts.take_changed();
        Game g(ui, opts, 11);
        g.account = account;
        g.interface_mode = 3;
        ui.answers = std::move(answers);
        ui.keys = std::move(keys);
        g.play();
        return std::make_pair(ui.queries, ui.messages);
    };
    // Returns the whole question so that a failed check prints it, or an empty string if no save
    // was offered.
    auto offered = [](const std::vector<std::string> &queries) {
        for (const auto &q : queries)
            if (q.find("There is a saved game of") != std::string::npos)
                return q;
        return std::string();
    };
    auto has = [](const std::vector<std::string> &lines, const std::string &part) {
        for (const auto &l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    };
    /* 太郎 saves; 花子 is offered nothing, and 太郎's save is still there */
    play("太郎", "", {{"Really save?", 'y'}}, {'s', 'S'});
    EXPECT_TRUE(g_file_test(save_path("太郎").c_str(), G_FILE_TEST_EXISTS));
    auto [q2, m2] = play("花子", "", {}, {'s'});
    EXPECT_EQ(offered(q2), "");
    EXPECT_TRUE(g_file_test(save_path("太郎").c_str(), G_FILE_TEST_EXISTS));
    auto [q3, m3] = play("太郎", "", {{"Restore", 'y'}}, {'s'});
    EXPECT_NE(offered(q3), "");
    EXPECT_TRUE(has(m3, "Hello 太郎, welcome back"));

    /* per account: the same hero name under another login finds nothing */
    play("Rex", "alice", {{"Really save?", 'y'}}, {'S'});
    // The save for "alice" exists by now, so an empty result shows that the account is part of the
    // path and not merely checked afterwards.
    auto [q4, m4] = play("Rex", "bob", {}, {'s'});
    EXPECT_EQ(offered(q4), "");
    auto [q5, m5] = play("Rex", "", {}, {'s'});
    EXPECT_EQ(offered(q5), "") << "a game without login sees no account's saves";
    auto [q6, m6] = play("Rex", "alice", {{"Restore", 'y'}}, {'s'});
    EXPECT_TRUE(has(m6, "Hello Rex, welcome back"));

    /* a save under an older name restores for its own hero only */
    play("Old Timer", "", {{"Really save?", 'y'}}, {'S'});
    // The older scheme dropped the blank, so "Old Timer" and "OldTimer" lead to the same file
    // there. That clash is what the next steps play through.
    std::string legacy = legacy_save_path("Old Timer");
    EXPECT_EQ(legacy, std::string(tmpl) + "/jumbra/OldTimer.sav");
    // Moving a current save to the older name makes the situation without needing a file from
    // elsewhere.
    ASSERT_EQ(g_rename(save_path("Old Timer").c_str(), legacy.c_str()), 0);
    std::string inside;
    auto [q7, m7] = play("OldTimer", "", {{"Really save?", 'y'}}, {'s', 'S'});
    EXPECT_EQ(offered(q7), "") << "another hero whose old name was the same";
    // OldTimer's own save uses the path that Old Timer's lay on. The name stored inside the file
    // tells whose it is, and the restore below shows that the other save was kept and not
    // overwritten.
    EXPECT_EQ(saved_hero_name(legacy, inside) ? inside : "", "OldTimer") << "its own save now";
    auto [q8, m8] = play("Old Timer", "", {{"Restore", 'y'}}, {'s'});
    EXPECT_TRUE(has(m8, "Hello Old Timer, welcome back"));
    EXPECT_FALSE(g_file_test(save_path("Old Timer").c_str(), G_FILE_TEST_EXISTS)) << "played once";
    unsetenv("XDG_DATA_HOME");
    // The arguments go to rm as an array without a shell, so nothing in the path is expanded; tmpl
    // holds the name mkdtemp() filled in.
    gchar *argv[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"), tmpl, nullptr};
    g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr);
}

TEST(Scores, GamesEndingTogetherLoseNoEntryAndTheBestComeFirst)
{
    char tmpl[] = "/tmp/jumbra-record-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("XDG_DATA_HOME", tmpl, 1);
    std::string file = score_file("/usr/share/jumbra");
    // rfind() with position 0 tests only the start of the string, so this asks whether the path
    // begins with the expected folder.
    EXPECT_EQ(file.rfind(std::string(tmpl) + "/jumbra/scores/jumbra-", 0), 0u) << file;
    EXPECT_NE(score_file("/opt/jumbra"), file) << "one list per data folder";
    std::vector<pid_t> kids;
    // Separate processes, not threads, because games that end together are separate servers
    // sharing one file. Eight times 25 makes 200 entries.
    for (int k = 0; k < 8; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < 25; ++i) {
                ScoreEntry e;
                // 7 has no factor in common with 200, so the 200 combinations give each score from
                // 0 to 199 exactly once, in mixed order. For k 1 and i 4 that is 29 * 7 % 200 = 3.
                e.points = (k * 25 + i) * 7 % 200;
                e.name = "hero " + std::to_string(k) + "/" + std::to_string(i);
                e.role = "Valkyrie";
                e.cause = "killed by a jackal";
                std::vector<ScoreEntry> list;
                int rank;
                // The rank must point at this entry in the list from the same call, even though
                // other processes may add theirs right afterwards.
                if (!record_score(file, e, list, rank) || rank < 0 || list[size_t(rank)].name != e.name)
                    _exit(1);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = -1;
        waitpid(pid, &status, 0);
        // A child leaves with 1 as soon as one of its entries fails, so this reports errors that
        // could not be seen from the parent otherwise.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<ScoreEntry> list = read_scores(file);
    ASSERT_EQ(list.size(), 200u) << "an entry was lost";
    std::set<std::string> names;
    for (size_t i = 0; i < list.size(); ++i) {
        // The count alone could hide one entry lost and another doubled; the set of names rules
        // that out.
        names.insert(list[i].name);
        if (i) {
            EXPECT_GE(list[i - 1].points, list[i].points);
        }
    }
    EXPECT_EQ(names.size(), 200u);
    EXPECT_EQ(list[0].cause, "killed by a jackal");

    /* a damaged line is left out, the rest still reads */
    {
        std::ofstream out(file, std::ios::app);
        // Two kinds of damage: a word where a number belongs, and a name with an invalid escape.
        // The second would head the list with 99999 points if it were let through.
        out << "12 x 3 a b c\n99999 1 5 %ZZ Valkyrie quit\n";
    }
    EXPECT_EQ(read_scores(file).size(), 200u);
    // Rank 150 lies well below the ten best, so the list needs the gap: 1 + 10 + 1 + 1 = 13 lines,
    // with the marked one at index 12.
    auto lines = score_lines(read_scores(file), 150, 10);
    ASSERT_EQ(lines.size(), 13u) << "heading, ten best, a gap and the marked one";
    EXPECT_EQ(lines[12][0], '*');
    EXPECT_NE(lines[12].find(" the Valkyrie, dungeon level 1, killed by a jackal"), std::string::npos)
        << lines[12];
    unsetenv("XDG_DATA_HOME");
    gchar *argv[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"), tmpl, nullptr};
    g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr);
}

namespace {

/* The fixture's room, lit and known, with the hero at its west end. */
struct OpenRoom : Fixture {
    Room room{};
    OpenRoom()
    {
        Level &lev = g.level();
        // Finds the room Fixture chose by the place where it left the hero, second column and top
        // row, so this must run before the hero is moved.
        for (const Room &r : lev.rooms)
            if (r.hx - r.lx >= 4 && r.lx + 1 == g.hero().x && r.ly == g.hero().y)
                room = r;
        for (int x = room.lx; x <= room.hx; ++x)
            for (int y = room.ly; y <= room.hy; ++y) {
                // Travel walks on squares marked as seen, so without this a click across the room
                // would find no way.
                lev.at(x, y).lit = true;
                lev.at(x, y).seen = true;
            }
        g.hero().x = room.lx;
        g.hero().y = room.ly;
        // Sends the first view now, before a test starts to count turns or read messages.
        g.flush();
    }
};

} // namespace

TEST(Travel, AClickAwayWalksTheShortestKnownWayAndStopsForThings)
{
    OpenRoom f;
    ASSERT_GE(f.room.hx - f.room.lx, 4);
    int x0 = f.g.hero().x, y0 = f.g.hero().y, turn = f.g.turn();
    // Key 0 with a position and a non-zero last value is a mouse click on that square.
    f.g.command({0, f.room.hx, f.room.hy, 1});
    EXPECT_EQ(f.g.hero().x, f.room.hx);
    EXPECT_EQ(f.g.hero().y, f.room.hy);
    // A diagonal step covers a column and a row at once, so the longer side decides: 4 east and 2
    // south take 4 turns.
    EXPECT_EQ(f.g.turn() - turn, std::max(f.room.hx - x0, f.room.hy - y0)) << "diagonals count as one step";

    /* an object on the way stops the walk on it */
    f.g.hero().x = x0;
    f.g.hero().y = y0;
    // The apple lies between the hero and the target, and the walk has to end on it although the
    // way beyond is clear.
    f.g.level().items.push_back({x0 + 2, y0, Item{object_index("apple")}});
    f.g.command({0, f.room.hx, y0, 1});
    EXPECT_EQ(f.g.hero().x, x0 + 2);
    f.g.level().items.clear();

    /* a click next to the hero is a single step */
    turn = f.g.turn();
    f.g.command({0, f.g.hero().x + 1, y0, 1});
    EXPECT_EQ(f.g.hero().x, x0 + 3);
    EXPECT_EQ(f.g.turn(), turn + 1);

    /* squares never seen are not walked on */
    f.g.hero().x = x0;
    // Only the hero's own square stays known. The floor is still open, so a refusal can come only
    // from what the hero has not seen.
    for (int x = f.room.lx; x <= f.room.hx; ++x)
        for (int y = f.room.ly; y <= f.room.hy; ++y)
            f.g.level().at(x, y).seen = x == x0 && y == y0;
    turn = f.g.turn();
    f.g.command({0, f.room.hx, y0, 1});
    EXPECT_EQ(f.g.hero().x, x0);
    EXPECT_EQ(f.g.turn(), turn);
    EXPECT_TRUE(f.ui.said("you know no way there"));
}

TEST(Travel, AMonsterComingCloseEndsTravelRunAndCount)
{
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how == 0 ? "travel" : how == 1 ? "run" : "count");
        OpenRoom f;
        int x0 = f.g.hero().x, y0 = f.g.hero().y;
        // The jackal starts at the far end of the hero's row, so the first steps are undisturbed
        // and the two then close in on each other.
        Monster m(monster_index("jackal"), f.room.hx, y0, 30, 30);
        f.g.level().monsters.push_back(m);
        int turn = f.g.turn();
        if (how == 0) {
            f.g.command({0, f.room.hx - 1, y0, 1});
        } else if (how == 1) {
            f.key('L');
        } else {
            // The first digit goes in through key() and the rest is read from the queue, which
            // makes 50 and then the command.
            f.ui.keys = {'0', 's'};
            f.key('5'); /* 50 searches */
        }
        int took = f.g.turn() - turn;
        EXPECT_GT(took, 0);
        // An undisturbed walk would need hx - x0 - 1 turns, 5 for a hero at 10 and hx 16, so
        // anything less shows it was cut short. The count is measured against its full 50.
        EXPECT_LT(took, how == 2 ? 50 : f.room.hx - x0 - 1) << "stopped when the jackal came close";
        const Monster &j = f.g.level().monsters.back();
        // The distance is the larger of the two differences, as in counting steps; at most 2 means
        // the stop came because of the jackal and not earlier.
        EXPECT_LE(std::max(std::abs(j.x - f.g.hero().x), std::abs(j.y - f.g.hero().y)), 2);
        (void)y0;
    }
}

TEST(Travel, UnderscoreGoesToTheStairsRunAndCountRepeat)
{
    OpenRoom f;
    int x0 = f.g.hero().x, y0 = f.g.hero().y;
    Level &lev = f.g.level();
    int sx = f.room.hx, sy = f.room.hy;
    // The square and the stored position are separate, so both are changed to make the far corner
    // the staircase.
    lev.at(sx, sy).typ = T_UPSTAIR;
    lev.upx = sx;
    lev.upy = sy;
    // Read by the '_' command as its target: '<' chooses the up stairs, and a second '_' below
    // chooses the last place travelled to.
    f.ui.keys = {'<'};
    f.key('_');
    EXPECT_EQ(f.g.hero().x, sx);
    EXPECT_EQ(f.g.hero().y, sy);
    /* '_' again goes back to the last spot from elsewhere */
    f.g.hero().x = x0;
    f.g.hero().y = y0;
    f.ui.keys = {'_'};
    f.key('_');
    EXPECT_EQ(f.g.hero().x, sx);
    // Plain floor again, so the staircase cannot affect the tests that follow.
    lev.at(sx, sy).typ = T_ROOM;

    /* Shift+direction runs to the wall */
    lev.at(f.room.hx + 1, y0).typ = T_VWALL;
    f.g.hero().x = x0;
    f.g.hero().y = y0;
    int turn = f.g.turn();
    f.key('L');
    EXPECT_EQ(f.g.hero().x, f.room.hx);
    // One turn for each column up to the last one before the wall, with no turn spent on the bump.
    EXPECT_EQ(f.g.turn() - turn, f.room.hx - x0);

    /* a count repeats: 20s is twenty turns; with the number pad, n20s */
    for (bool pad : {false, true}) {
        f.opts.set_flag("number_pad", pad);
        turn = f.g.turn();
        // With the number pad on, digits are moves, so 'n' has to announce the count and both
        // digits follow in the queue. Otherwise the first digit starts it by itself.
        f.ui.keys = pad ? std::deque<int>{'2', '0', 's'} : std::deque<int>{'0', 's'};
        f.key(pad ? 'n' : '2');
        EXPECT_EQ(f.g.turn() - turn, 20) << (pad ? "n20s" : "20s");
    }
    /* three steps west with a count */
    f.opts.set_flag("number_pad", false);
    // After the run the hero stands in the room's last column, at least four from the first, so
    // three steps west fit.
    int x = f.g.hero().x;
    f.ui.keys = {'h'};
    f.key('3');
    EXPECT_EQ(f.g.hero().x, x - 3);
}
