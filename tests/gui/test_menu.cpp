// Menu windows: letters handed out, the selection dialogue driven by keys
// and buttons, counts, group letters, and the inventory beside the main window.
#include "keys.h"
#include "locale_conv.h"
#include "menubar.h"
#include "connect.h"
#include "radar.h"
#include "message.h"
#include "progress.h"
#include "prompts.h"
#include "status.h"
#include "support.h"
#include "test_prompts_peer.h"
#include "window_table.h"

#include <utility>

namespace {

// Menus are built through the calls the game makes, then selected from by simulated keys, clicks
// and row selections. The selection call blocks in its own main loop, so a test queues its steps
// first and they fire while the dialogue waits. What comes back is a count, or -1 for a cancelled
// menu, with a list of item ids and amounts. With the inventory kept on display, a selection of
// kind 0 returns at once instead and leaves its window open.
struct Item {
    // 0 makes a line of text that cannot be picked.
    int id;
    // With ch at 0 the menu hands out a letter itself; gch is the group letter, 0 for none.
    char ch, gch;
    int attr;
    const char *text;
};

using Picks = std::vector<std::pair<int, int>>; // id, count
using Step = std::function<void()>;

/* Each step from its own main-loop round, as a player's keys arrive: the
 * dialogue reads one command per round. */
void script(std::vector<Step> steps)
{
    // The steps are queued before the menu exists, hence the longer wait for the first: three
    // steps run at 100, 130 and 160.
    int at = 100;
    for (Step &s : steps) {
        later(at, std::move(s));
        at += 30;
    }
}

GtkWidget *menu_top(void)
{
    // Null once no menu is on screen, which tests use to check that it has gone.
    return shown_toplevel("fixed font");
}

Step key(guint keyval, const char *text)
{
    // The menu is looked up when the step runs, as there is none yet when the step is made.
    return [=] { send_key(menu_top(), keyval, text); };
}

Step click(const char *label)
{
    return [=] { gtk_button_clicked(GTK_BUTTON(find_button(menu_top(), label))); };
}

class Menus : public PromptTest {
protected:
    void SetUp() override
    {
        PromptTest::SetUp();
        win = GTK_create_dhwindow(DHW_MENU);
    }
    void TearDown() override
    {
        GTK_destroy_dhwindow(win);
        // The option is global, and the inventory's window id lives in the server, so both are put
        // back for the tests that follow.
        copts.perm_invent = 0;
        server->set_winid("INVEN", -1);
        PromptTest::TearDown();
    }

    void build(const std::vector<Item> &items, const char *prompt = nullptr)
    {
        GTK_start_menu(win);
        for (const Item &i : items)
            GTK_ext_add_menu(win, 0, i.id, i.ch, i.gch, i.attr, i.text, 0);
        GTK_end_menu(win, prompt);
    }

    // Runs the selection; keys are typed into the menu once it is up.
    int select(int how, std::vector<Step> steps, Picks *picks = nullptr)
    {
        // Must come before the call below, which does not return until some step has ended the
        // dialogue.
        script(std::move(steps));
        proxy_mi *list = nullptr;
        int n = GTK_ext_select_menu(win, how, &list);
        if (picks) {
            picks->clear();
            // A cancelled menu gives n = -1, so the loop does not run and picks stays empty.
            for (int i = 0; i < n && list; i++)
                picks->push_back({list[i].item, list[i].count});
        }
        return n;
    }

    menu_info_t *info() { return gtkWindows[win].Win_info.Menu_info; }

    std::string cell(int row, int col)
    {
        gchar *t = nullptr;
        // A missing list, row or text cell gives a marker that shows up in the failed comparison.
        // The text belongs to the list and is copied on return.
        if (!gtkWindows[win].clist || !gtk_clist_get_text(GTK_CLIST(gtkWindows[win].clist), row, col, &t))
            return "<none>";
        return t ? t : "";
    }

    int win = -1;
};

// Rows 1 to 3 can be picked and get the letters a, b and c; the first and last rows are only text.
const std::vector<Item> fruit = {
    {0, 0, 0, 1, "Comestibles"}, {11, 0, 0, 0, "an apple"}, {12, 0, 0, 0, "a banana"},
    {13, 0, 0, 0, "a cherry"},   {0, 0, 0, 0, "(end)"},
};

TEST_F(Menus, LettersAreHandedOutAToZThenAToZThenNone)
{
    std::vector<Item> many = {{0, 0, 0, 0, "heading"}};
    for (int i = 1; i <= 60; i++)
        many.push_back({i, 0, 0, 0, "item"});
    // Lands at index 3, after the heading and items 1 and 2, so item 3 moves to index 4.
    many.insert(many.begin() + 3, {99, 'q', 0, 0, "the server's own letter"});
    many.push_back({100, 0, 0, 0, ""}); // no text: not added
    build(many);
    const menu &m = info()->new_menu;
    ASSERT_EQ(m.n_menuitem, 62);
    // The server's q takes nothing from the sequence: index 4 gets the third letter and index 27
    // the 26th, z. Capitals run from 28 to 53, and after those 52 letters there are none left.
    const std::pair<int, int> expected[] = {{0, 0},    {1, 'a'},  {2, 'b'},  {3, 'q'}, {4, 'c'},
                                            {27, 'z'}, {28, 'A'}, {53, 'Z'}, {54, 0},  {61, 0}};
    for (auto [index, ch] : expected)
        EXPECT_EQ(m.dhMenuItem[index].ch, ch) << "item " << index;
    EXPECT_EQ(GTK_CLIST(m.clist)->rows, 62);
}

TEST_F(Menus, PickOneReturnsTheItemOfTheLetterAtOnce)
{
    build(fruit, "Eat what?");
    std::string title;
    Picks picks;
    EXPECT_EQ(select(1,
                     {[&] {
                          // Read while the dialogue is up, since the answer destroys the window.
                          GtkWidget *w = menu_top();
                          GtkWidget *frame = gtk_bin_get_child(GTK_BIN(w));
                          title = std::string(gtk_window_get_title(GTK_WINDOW(w))) + "|" +
                                  gtk_frame_get_label(GTK_FRAME(frame));
                      },
                      key(GDK_b, "b")},
                     &picks),
              1);
    // An amount of -1 means that no count was typed.
    EXPECT_EQ(picks, Picks({{12, -1}}));
    EXPECT_EQ(title, "Umbra Menu|Eat what?");
    EXPECT_EQ(menu_top(), nullptr) << "a modal menu goes with its answer";
}

TEST_F(Menus, PickOneClickedRowEndsWithTheNextKey)
{
    build(fruit);
    int selected_before_key = -1;
    Picks picks;
    EXPECT_EQ(select(1,
                     {[this] { gtk_clist_select_row(GTK_CLIST(gtkWindows[win].clist), 3, 0); },
                      [&] { selected_before_key = info()->n_select; }, key(GDK_x, "x")},
                     &picks),
              1);
    EXPECT_EQ(picks, Picks({{13, -1}}));
    EXPECT_EQ(selected_before_key, 1);
}

TEST_F(Menus, PickAnyCountsAndToggles)
{
    build(fruit);
    std::vector<std::string> marks;
    Picks picks;
    // The apple is taken whole, the banana with a count of 12, and the cherry after a 0, which
    // works like no count. Later the second a drops the apple, and 5 b replaces the banana's 12.
    int n = select(2,
                   {key(GDK_a, "a"), key(GDK_1, "1"), key(GDK_2, "2"), key(GDK_b, "b"), key(GDK_0, "0"),
                    key(GDK_c, "c"),
                    [&] {
                        for (int row : {1, 2, 3})
                            marks.push_back(cell(row, 2));
                    },
                    key(GDK_a, "a"),                  // selected without a count typed: unselected
                    key(GDK_5, "5"), key(GDK_b, "b"), // selected, a count typed: takes it
                    key(GDK_Return, "\r")},
                   &picks);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(picks, Picks({{12, 5}, {13, -1}}));
    // The mark turns to # for a typed count. It does not tell a row selected whole from one not
    // selected.
    EXPECT_EQ(marks, std::vector<std::string>({"-", "#", "-"}));
}

TEST_F(Menus, SelectAllUnselectAllInvertNeverTouchTextLines)
{
    build(fruit);
    int after_all = -1, after_none = -1;
    Picks picks;
    select(2,
           {key(GDK_period, "."), [&] { after_all = info()->n_select; }, key(GDK_minus, "-"),
            [&] { after_none = info()->n_select; }, key(GDK_b, "b"), key(GDK_at, "@"), key(GDK_Return, "\r")},
           &picks);
    EXPECT_EQ(after_all, 3);
    EXPECT_EQ(after_none, 0);
    // After everything is unselected, b picks the banana, and inverting swaps it for the apple and
    // the cherry.
    EXPECT_EQ(picks, Picks({{11, -1}, {13, -1}}));
}

TEST_F(Menus, ButtonsCarryTheSameCommands)
{
    build(fruit);
    struct Case {
        std::vector<const char *> clicks;
        int result;
        Picks picks;
    };
    const Case cases[] = {
        {{"全選択", "gtk-ok"}, 3, {{11, -1}, {12, -1}, {13, -1}}},
        {{"全選択", "選択解除", "gtk-close"}, 0, {}},
        {{"選択反転", "gtk-ok"}, 3, {{11, -1}, {12, -1}, {13, -1}}},
        {{"全選択", "gtk-cancel"}, -1, {}},
    };
    for (const Case &c : cases) {
        std::vector<Step> steps;
        for (const char *label : c.clicks)
            steps.push_back(click(label));
        Picks picks;
        EXPECT_EQ(select(2, steps, &picks), c.result) << c.clicks[0];
        EXPECT_EQ(picks, c.picks) << c.clicks[0];
    }
}

TEST_F(Menus, EscapeOrClosingCancelsEvenWithRowsSelected)
{
    build(fruit);
    proxy_mi *list = nullptr;
    script({key(GDK_a, "a"), key(GDK_Escape, "\033")});
    EXPECT_EQ(GTK_ext_select_menu(win, 2, &list), -1);
    EXPECT_EQ(list, nullptr);

    // The window is destroyed from inside the selection's own loop. The call must still return,
    // and the window table must not keep the dead pointer.
    script({key(GDK_a, "a"), [] { gtk_widget_destroy(menu_top()); }});
    EXPECT_EQ(GTK_ext_select_menu(win, 2, &list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(gtkWindows[win].w, nullptr);
}

TEST_F(Menus, PickNoneEndsWithReturnOrSpaceAndPicksNothing)
{
    build(fruit);
    // In a menu that only shows, the item's letter selects nothing and does not end the dialogue.
    EXPECT_EQ(select(0, {key(GDK_a, "a"), key(GDK_Return, "\r")}), 0);
    EXPECT_EQ(select(0, {key(GDK_space, " ")}), 0);
    for (int how : {1, 2})
        EXPECT_EQ(select(how, {key(GDK_space, " ")}), 0) << "Space picks no row of its own, how " << how;
    // A selection without a new build shows the same menu again.
    bool cancel_sensitive = true;
    // The button is inspected in a step, as it is gone by the time the call returns. Escape gives
    // -1 even where nothing could be picked.
    EXPECT_EQ(
        select(0, {[&] { cancel_sensitive = GTK_WIDGET_SENSITIVE(find_button(menu_top(), "gtk-cancel")); },
                   key(GDK_Escape, "\033")}),
        -1);
    EXPECT_FALSE(cancel_sensitive) << "only a pick-any menu offers the group buttons";
    EXPECT_EQ(info()->curr_menu.n_menuitem, 5);
}

TEST_F(Menus, GroupLettersToggleTheirItems)
{
    // The letters handed out are a, b and c, so a is the gold with row 0, and c the other gold
    // with row 2.
    build({{21, 0, '$', 0, "gold"}, {22, 0, ')', 0, "a dagger"}, {23, 0, '$', 0, "more gold"}});
    std::string marks;
    Picks picks;
    select(2,
           {[&] { marks = cell(0, 2); }, key(GDK_1, "1"), key(GDK_0, "0"), key(GDK_a, "a"),
            [&] { marks += "|" + cell(0, 2); }, key(GDK_dollar, "$"),
            [&] { marks += "|" + cell(0, 2) + "|" + cell(2, 2); }, key(GDK_b, "b"), key(GDK_Return, "\r")},
           &picks);
    // The group letter unselects the counted gold and selects the other.
    EXPECT_EQ(picks, Picks({{22, -1}, {23, -1}}));
    // Row 0 starts without a count, shows # for the 10 typed before a, and loses it when $
    // unselects it. Row 2 is selected whole, so its mark stays a dash.
    EXPECT_EQ(marks, "- $|# $|- $|- $");
}

TEST_F(Menus, KeysGoThroughTheServersMenuCommands)
{
    build(fruit);
    server->set_menu_cmd('>', '.'); // the game's own key for "select all"
    // The typed > is turned into the menu's own command, and all three fruits come back.
    EXPECT_EQ(select(2, {key(GDK_greater, ">"), key(GDK_Return, "\r")}), 3);
    server->set_menu_cmd('>', '>');
}

TEST_F(Menus, EmptyInventoryShowsItsLineBesideTheMainWindow)
{
    server->set_winid("INVEN", win);
    copts.perm_invent = 1;
    const char *fields[] = {"gold"};
    // Declares the field name first; the second form of the call, with 0, then supplies its value.
    // The gold shown there decides which line an empty inventory gets.
    GTK_ext_status(1, 1, fields);
    struct Case {
        const char *gold;
        const char *line;
    };
    for (const Case &c : {Case{"0", "何も持っていない．"}, Case{"120", "お金以外何も持っていない．"}}) {
        const char *values[] = {c.gold};
        GTK_ext_status(0, 1, values);
        build({});
        proxy_mi *list = nullptr;
        // No step is queued here, so a selection that waited would never return.
        EXPECT_EQ(GTK_ext_select_menu(win, 0, &list), 0) << "the inventory does not wait";
        drain_events();
        GtkWidget *w = gtkWindows[win].w;
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(gtk_widget_get_visible(w));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "Umbra Inventory");
        EXPECT_EQ(cell(0, 0), c.line);
        EXPECT_EQ(info()->cancelled, -1);
    }
}

TEST_F(Menus, InventoryIsRefreshedInPlaceThenTurnsModalForAChoice)
{
    server->set_winid("INVEN", win);
    copts.perm_invent = 1;
    build(fruit);
    proxy_mi *list = nullptr;
    EXPECT_EQ(GTK_ext_select_menu(win, 0, &list), 0);
    // Kept to check that the second build fills the same window rather than opening another.
    GtkWidget *first = gtkWindows[win].w;
    build({{31, 0, 0, 0, "a long sword"}});
    EXPECT_EQ(GTK_ext_select_menu(win, 0, &list), 0);
    EXPECT_EQ(gtkWindows[win].w, first) << "the same window, reloaded";
    EXPECT_EQ(cell(0, 3), "a long sword");
    EXPECT_EQ(find_button(first, "gtk-ok"), nullptr) << "no buttons beside the main window";

    // Choosing from the inventory is a modal dialogue of its own.
    Picks picks;
    EXPECT_EQ(select(1, {key(GDK_a, "a")}, &picks), 1);
    EXPECT_EQ(picks, Picks({{31, -1}}));
    // Answering closes the modal window, and the one beside the main window is not brought back by
    // the choice itself.
    EXPECT_EQ(gtkWindows[win].w, nullptr);
}

} // namespace
