// Player selection: the cascade under the game menu's start entry, its
// levels cut down by the game's valid combinations and presets, its leaves
// and their accelerators.
#include "keys.h"
#include "locale_conv.h"
#include "message.h"
#include "netwait.h"
#include "prompts.h"
#include "test_prompts_peer.h"

#include <array>
#include <string>

namespace {

using Choice = std::array<int, 4>; // role, race, gender, alignment

// Options are known by their position in these lists: an elf is race 1, a dwarf race 2, and
// lawful, neutral and chaotic are alignments 0, 1 and 2.
const PromptPeer::Choices dungeon = {
    {"Archeologist", "Barbarian", "Caveman"},
    {"human", "elf", "dwarf"},
    {"male", "female"},
    {"lawful", "neutral", "chaotic"},
};

// No role may be an elf; a barbarian is human and never lawful; a dwarven
// caveman is lawful.
bool dungeon_valid(int role, int race, int, int align)
{
    if (race == 1)
        return false;
    // An archeologist, human or dwarf, may be anything but chaotic, and so may a human caveman.
    // Gender never matters here.
    switch (role) {
    case 0:
        return align != 2;
    case 1:
        return race == 0 && align != 0;
    default:
        return race == 0 ? align != 2 : align == 0;
    }
}

unsigned key_of(int role, int race = -1, int gend = -1, int align = -1)
{
    // Each part is stored plus one, so that -1, for random or not yet chosen, becomes 0 and a key
    // of 0 has nothing chosen. For example key_of(1, 0, 1) is 2 << 20 | 1 << 8 | 2 << 4, or
    // 0x200120. The layout must agree with the one select_node_option reads.
    return unsigned(role + 1) << 20 | unsigned(race + 1) << 8 | unsigned(gend + 1) << 4 | unsigned(align + 1);
}

const std::string start = "/ゲーム/開始";

GtkWidget *item(const std::string &path)
{
    // Gives null when the cascade has no such entry, which is how the tests check that something
    // is not offered.
    return gtk_item_factory_get_item(main_item_factory, (start + path).c_str());
}

bool sensitive(const char *path)
{
    GtkWidget *w = gtk_item_factory_get_item(main_item_factory, path);
    // An entry that does not exist counts as insensitive. What is read is the widget's own flag,
    // so a greyed parent menu does not show here.
    return w && gtk_widget_get_sensitive(w);
}

// The selection call blocks until a leaf is chosen or the main window closes. The tests therefore
// look and act from timeouts set beforehand, keep what they saw in locals, and compare it once the
// call is over.
class PlayerSelection : public PromptTest {
protected:
    void SetUp() override
    {
        PromptTest::SetUp();
        server->set_choices(dungeon, dungeon_valid);
    }
    void TearDown() override
    {
        init_select_player(false);
        // This flag is global, so it is put back in case the test left the selection by closing
        // the main window.
        exiting = 0;
        PromptTest::TearDown();
    }

    // Runs a selection from the presets; during it, look() runs and then the
    // leaf at path (under the start entry) is chosen.
    Choice choose(
        Choice presets, const std::string &leaf, std::function<void()> look = [] {}, bool *left = nullptr)
    {
        later(100, [=] {
            // The look comes first because activating a leaf ends the selection.
            look();
            if (GtkWidget *w = item(leaf))
                gtk_menu_item_activate(GTK_MENU_ITEM(w));
            else
                ADD_FAILURE() << "no leaf " << leaf;
        });
        // This is 300 ms after the leaf should have been chosen, so it only matters when the
        // choice did not end the selection.
        guint guard = leave_later(400);
        Choice c = presets;
        // The four numbers go both ways: presets on the way in, the choice on the way out.
        bool ex = GTK_ext_player_selection(&c[0], &c[1], &c[2], &c[3]);
        // When all goes well the guard is still pending here, and left alone it could close the
        // window in the middle of the next selection.
        g_source_remove(guard);
        if (left)
            *left = ex;
        return c;
    }

    // Should a leaf be missing, the selection is left by closing the window;
    // the caller removes the guard once the selection is over.
    static guint leave_later(int ms)
    {
        return g_timeout_add(
            ms,
            [](gpointer) -> gboolean {
                // Nothing is closed unless a selection is still waiting.
                if (in_player_selection)
                    close_main_window();
                return FALSE;
            },
            nullptr);
    }

    static void close_main_window()
    {
        // A made-up delete event stands for the user closing the window, so the program's own
        // handler for it runs.
        GdkEventAny del{};
        del.type = GDK_DELETE;
        del.window = gtk_widget_get_window(main_window);
        del.send_event = TRUE;
        gtk_widget_event(main_window, reinterpret_cast<GdkEvent *>(&del));
    }
};

TEST_F(PlayerSelection, LevelsHoldOnlyValidOptions)
{
    struct Case {
        unsigned key;
        int depth;
        std::vector<int> options;
    };
    // Depth 0 lists roles, 1 races, 2 genders and 3 alignments, each given the choices already in
    // the key. For key_of(1, 0, 1) at depth 3, a female human barbarian, dungeon_valid refuses
    // only alignment 0, which leaves 1 and 2.
    const Case cases[] = {
        {0, 0, {0, 1, 2}},          {0, 1, {0, 1, 2}}, // a random role offers every race
        {key_of(1), 1, {0}},                           // a barbarian is human
        {key_of(1, 0), 2, {0, 1}},  {key_of(1, 0, 1), 3, {1, 2}},
        {key_of(2, 2, 0), 3, {0}},  {key_of(-1, 2), 3, {0, 1}}, // a dwarf of some role: lawful or neutral
        {key_of(1, -1), 3, {1, 2}},                             // a barbarian of some race
    };
    std::vector<std::vector<int>> got;
    choose({-1, -1, -1, -1}, "/ランダム/ランダム/ランダム/ランダム", [&] {
        for (const Case &c : cases) {
            std::vector<int> list;
            // select_node_option gives the n-th option of a level and -1 past its end, so the list
            // grows until the -1.
            for (int n = 0, o; (o = select_node_option(c.key, c.depth, n)) != -1; n++)
                list.push_back(o);
            got.push_back(list);
        }
    });
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], cases[i].options) << "case " << i;
}

TEST_F(PlayerSelection, CascadeHasTitlesRandomEntriesAndSeparatorsWhereThereIsAChoice)
{
    const char *present[] = {"/職業",
                             "/Archeologist",
                             "/GPSepR",
                             "/ランダム",
                             "/Barbarian/種族",
                             "/Barbarian/human/性別",
                             "/Barbarian/human/ランダム/属性",
                             "/Barbarian/human/female/chaotic",
                             "/ランダム/dwarf/ランダム/ランダム",
                             "/ランダム/elf"}; // no one is an elf: a leaf with nothing below
    // A level with a single option gets neither a random entry nor a separator: a barbarian can
    // only be human, and a dwarven caveman only lawful. A lawful barbarian is missing because the
    // combination is not valid.
    const char *absent[] = {"/Barbarian/ランダム", "/Barbarian/GPSepR", "/ランダム/elf/性別",
                            "/Caveman/dwarf/male/ランダム", "/Barbarian/human/male/lawful"};
    std::vector<std::string> missing, extra;
    bool left = true;
    Choice c = choose(
        {-1, -1, -1, -1}, "/Caveman/dwarf/female/lawful",
        [&] {
            for (const char *p : present)
                if (!item(p))
                    missing.push_back(p);
            for (const char *p : absent)
                if (item(p))
                    extra.push_back(p);
        },
        &left);
    EXPECT_EQ(missing, std::vector<std::string>());
    EXPECT_EQ(extra, std::vector<std::string>());
    // These are the positions of Caveman, dwarf, female and lawful.
    EXPECT_EQ(c, (Choice{2, 2, 1, 0}));
    // False means that a leaf was chosen; closing the main window gives true.
    EXPECT_FALSE(left);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item("/職業"))))), "職業");
}

TEST_F(PlayerSelection, RandomLeavesGiveMinusOne)
{
    EXPECT_EQ(choose({-1, -1, -1, -1}, "/ランダム/ランダム/ランダム/ランダム"), (Choice{-1, -1, -1, -1}));
    // A random level comes back as -1 between the chosen ones and is not settled here: role 0 and
    // gender 1 are given, race and alignment stay open.
    EXPECT_EQ(choose({-1, -1, -1, -1}, "/Archeologist/ランダム/female/ランダム"), (Choice{0, -1, 1, -1}));
}

TEST_F(PlayerSelection, PresetsNarrowTheLevelsWhenTheyAreValid)
{
    struct Case {
        Choice presets;
        const char *leaf;
        const char *not_offered;
        Choice result;
    };
    // In the third row the preset is a dwarven barbarian, which dungeon_valid refuses for every
    // alignment, so race 2 is dropped and human comes back as 0. The last row presets only gender
    // and alignment, which leaves role and race to choose from.
    const Case cases[] = {
        // A preset role is the only role; no random entry beside it.
        {{1, -1, -1, -1}, "/Barbarian/human/male/neutral", "/Archeologist", {1, 0, 0, 1}},
        // A valid preset race is the only race...
        {{0, 2, -1, -1}, "/Archeologist/dwarf/male/lawful", "/Archeologist/human", {0, 2, 0, 0}},
        // ...an invalid one is ignored and the valid races are listed.
        {{1, 2, -1, -1}, "/Barbarian/human/female/chaotic", "/Barbarian/dwarf", {1, 0, 1, 2}},
        {{-1, -1, 1, 0}, "/Caveman/human/female/lawful", "/Caveman/human/male", {2, 0, 1, 0}},
    };
    for (const Case &c : cases) {
        bool offered = true;
        // The entry is looked up during the selection, when the cascade for these presets is in
        // place.
        Choice got = choose(c.presets, c.leaf, [&] { offered = item(c.not_offered) != nullptr; });
        EXPECT_EQ(got, c.result) << c.leaf;
        EXPECT_FALSE(offered) << c.not_offered;
        init_select_player(false);
    }
}

TEST_F(PlayerSelection, MenusAreSwitchedForTheSelectionAndBack)
{
    std::vector<bool> during;
    choose({-1, -1, -1, -1}, "/ランダム/ランダム/ランダム/ランダム", [&] {
        during = {sensitive("/ゲーム/開始"), sensitive("/ゲーム/保存"), sensitive("/移動"),
                  sensitive("/特殊"), sensitive("/ヘルプ")};
    });
    // While choosing, only the start entry and the help menu are usable; saving, moving and the
    // special commands need a game.
    EXPECT_EQ(during, std::vector<bool>({true, false, false, false, true}));
    std::vector<bool> after = {sensitive("/ゲーム/開始"), sensitive("/ゲーム/保存"), sensitive("/移動"),
                               sensitive("/特殊")};
    // Afterwards it is the reverse: the start entry is off and the game's menus are on.
    EXPECT_EQ(after, std::vector<bool>({false, true, true, true}));
    EXPECT_EQ(in_player_selection, 0);
}

// A help window (a non-modal dialog) holds the menus off while it is open;
// once it goes they are as the selection has them, whether it closed during
// the selection or after it.
TEST_F(PlayerSelection, ADialogClosedGivesTheMenusBackAsTheSelectionHasThem)
{
    struct Case {
        bool closed_during;
        std::vector<bool> after_dialog; // /ゲーム, /ゲーム/開始, /ゲーム/保存, /移動, /特殊, /ヘルプ
    };
    // When the dialog closes during the selection, the start entry must come back on and the
    // game's menus stay off. When it closes later, the menus must be as the finished selection
    // left them, not as they were when the dialog opened.
    const Case cases[] = {
        {true, {true, true, false, false, false, true}},
        {false, {true, false, true, true, true, true}},
    };
    auto state = [] {
        return std::vector<bool>{sensitive("/ゲーム"), sensitive("/ゲーム/開始"), sensitive("/ゲーム/保存"),
                                 sensitive("/移動"),   sensitive("/特殊"),        sensitive("/ヘルプ")};
    };
    for (const Case &c : cases) {
        GtkWidget *help = nullptr;
        std::vector<bool> held, after;
        choose({-1, -1, -1, -1}, "/ランダム/ランダム/ランダム/ランダム", [&] {
            help = dh_gtk_window_dialog(FALSE);
            gtk_widget_show(help);
            // Help is included because the selection alone leaves it usable, so only the dialog
            // can have switched it off.
            held = {sensitive("/ゲーム"), sensitive("/移動"), sensitive("/ヘルプ")};
            if (c.closed_during) {
                gtk_widget_destroy(help);
                after = state();
            }
        });
        if (!c.closed_during) {
            gtk_widget_destroy(help);
            after = state();
        }
        EXPECT_EQ(held, std::vector<bool>({false, false, false})) << c.closed_during;
        EXPECT_EQ(after, c.after_dialog) << "closed during the selection: " << c.closed_during;
        init_select_player(false);
    }
}

TEST_F(PlayerSelection, ClosingTheMainWindowKeepsThePresets)
{
    later(100, [] { close_main_window(); });
    Choice c = {1, -1, 0, -1};
    EXPECT_TRUE(GTK_ext_player_selection(&c[0], &c[1], &c[2], &c[3]));
    // Nothing was chosen, so the call must not write to the four numbers, whether they were preset
    // or -1.
    EXPECT_EQ(c, (Choice{1, -1, 0, -1}));
    EXPECT_FALSE(sensitive("/ゲーム/開始"));
}

TEST_F(PlayerSelection, NothingToChooseLeavesTheChoiceToTheGame)
{
    server->set_choices({}, dungeon_valid);
    // The call should return by itself. If it waits instead, the guard closes the window, the
    // result is true and the check below fails rather than the test hanging.
    guint guard = leave_later(300);
    Choice c = {-1, 2, -1, -1};
    EXPECT_FALSE(GTK_ext_player_selection(&c[0], &c[1], &c[2], &c[3]));
    g_source_remove(guard);
    EXPECT_EQ(c, (Choice{-1, 2, -1, -1}));
    // Without choices no cascade is built, not even the title of the role level.
    EXPECT_EQ(item("/職業"), nullptr);
}

std::string pane_text()
{
    GtkWidget *view = find_widget(main_window, "message_text");
    if (!view)
        return "";
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), &a, &b);
    gchar *t = gtk_text_iter_get_text(&a, &b);
    std::string s = t;
    g_free(t);
    return s;
}

std::string last_message()
{
    std::string s = pane_text();
    // With no newline in the text rfind gives npos, and npos + 1 wraps to 0, so a single line is
    // returned whole.
    return s.substr(s.rfind('\n') + 1);
}

// A newcomer looking at an empty map learns where the choice is made; the
// hint goes with the choice (a replay, which makes none, shows the same
// pane), and when the game picks by itself there is nothing to point at.
TEST_F(PlayerSelection, TheMessagePaneSaysWhereToChoose)
{
    const std::string hint = "ゲーム→開始 でキャラクターを選んでください";
    dh_message_putstr("before");
    std::string during, game_said;
    choose({-1, -1, -1, -1}, "/ランダム/ランダム/ランダム/ランダム", [&] {
        during = last_message();
        // This puts a line after the hint, so taking the hint away must cut it out of the middle
        // and leave the later message alone.
        dh_message_putstr("said meanwhile");
    });
    EXPECT_EQ(during, hint);
    EXPECT_EQ(last_message(), "said meanwhile");
    EXPECT_EQ(pane_text().find(hint), std::string::npos) << pane_text();

    dh_message_putstr("before");
    server->set_choices({}, dungeon_valid);
    guint guard = leave_later(300);
    Choice c = {-1, -1, -1, -1};
    GTK_ext_player_selection(&c[0], &c[1], &c[2], &c[3]);
    g_source_remove(guard);
    // The hint must not have been added at all, so the line written before the call is still the
    // last.
    EXPECT_EQ(last_message(), "before");
}

TEST_F(PlayerSelection, OptionsBeyondWhatTheKeyHoldsAreNotOffered)
{
    // Gender has four bits in the key and is stored plus one, so 14 is the highest that fits, as
    // 15. Gender 15 would be 16 << 4, or 0x100, which is the lowest bit of the race. Of the 17
    // genders made here, g15 and g16 are therefore too many.
    PromptPeer::Choices wide{{"Monk"}, {"human"}, {}, {"neutral"}};
    for (int i = 0; i < 17; i++)
        wide.genders.push_back("g" + std::to_string(i));
    server->set_choices(wide, [](int, int, int, int) { return true; });
    // -2 is neither an option nor the end mark, so a look that never ran cannot pass.
    int last = -2, beyond = -2;
    Choice c = choose({-1, -1, -1, -1}, "/Monk/human/g14/neutral", [&] {
        last = select_node_option(key_of(0, 0), 2, 14);
        beyond = select_node_option(key_of(0, 0), 2, 15);
    });
    EXPECT_EQ(last, 14);
    EXPECT_EQ(beyond, -1);
    EXPECT_EQ(c, (Choice{0, 0, 14, 0})) << "the gender stays out of the race's bits";
    EXPECT_EQ(item("/Monk/human/g15"), nullptr);
}

class Accelerators : public PlayerSelection {
protected:
    void SetUp() override
    {
        // PromptTest's SetUp is called directly, past PlayerSelection's, because this fixture
        // gives the server its own choices. The inherited TearDown still applies.
        PromptTest::SetUp();
        // Every level but the role has one option, so each role has exactly one leaf and its key
        // can only mean that one.
        PromptPeer::Choices many{{}, {"human"}, {"male"}, {"lawful"}};
        for (int i = 0; i < 25; i++)
            many.roles.push_back("R" + std::to_string(i));
        server->set_choices(many, [](int, int, int, int) { return true; });
    }
};

std::string accel_of(const std::string &leaf)
{
    GtkAccelKey k{};
    std::string path = "<main>" + start + leaf;
    // An entry may be in the map without a key, so a zero accel_key counts as none too.
    if (!gtk_accel_map_lookup_entry(path.c_str(), &k) || !k.accel_key)
        return "none";
    gchar *name = gtk_accelerator_name(k.accel_key, k.accel_mods);
    std::string r = name;
    g_free(name);
    return r;
}

TEST_F(Accelerators, EachRoleHasItsFunctionKey)
{
    // Roles 0 to 11 have F1 to F12 and roles 12 to 22 have Shift with F1 to F11, so role 12 is
    // back at F1. Shift+F12 is kept for the random role, which leaves roles 23 and 24 without a
    // key.
    const std::pair<const char *, const char *> cases[] = {
        {"/R0/human/male/lawful", "F1"},
        {"/R11/human/male/lawful", "F12"},
        {"/R12/human/male/lawful", "<Shift>F1"},
        {"/R22/human/male/lawful", "<Shift>F11"},
        {"/R23/human/male/lawful", "none"},
        {"/R24/human/male/lawful", "none"},
        {"/ランダム/human/male/lawful", "<Shift>F12"},
    };
    std::vector<std::string> got;
    choose({-1, -1, -1, -1}, "/R3/human/male/lawful", [&] {
        for (auto &c : cases)
            got.push_back(accel_of(c.first));
    });
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
}

TEST_F(Accelerators, PressingTheKeyChoosesTheRole)
{
    struct Case {
        guint keyval;
        guint state;
        Choice result;
    };
    // F2 is role 1, Shift+F1 is role 12 and Shift+F12 is the random role, -1. The zeros are the
    // only race, gender and alignment there are.
    const Case cases[] = {
        {GDK_F2, 0, {1, 0, 0, 0}},
        {GDK_F1, GDK_SHIFT_MASK, {12, 0, 0, 0}},
        {GDK_F12, GDK_SHIFT_MASK, {-1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        later(100, [&] {
            // The key goes to the main window with no menu open, as when a player presses it
            // straight away.
            GdkEventKey ev = key_event(main_window, c.keyval, "", c.state);
            gtk_widget_event(main_window, reinterpret_cast<GdkEvent *>(&ev));
        });
        guint guard = leave_later(400);
        Choice got = {-1, -1, -1, -1};
        EXPECT_FALSE(GTK_ext_player_selection(&got[0], &got[1], &got[2], &got[3]));
        g_source_remove(guard);
        EXPECT_EQ(got, c.result) << c.keyval;
        // A key that chose a role must not also wait in the queue, where the game would take it
        // for a command.
        EXPECT_FALSE(dh_key_check()) << "no game key while choosing";
        // The same steps as in TearDown, so that each key starts from a fresh selection.
        init_select_player(false);
        exiting = 0;
    }
}

} // namespace
