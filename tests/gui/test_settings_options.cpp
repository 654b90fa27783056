// The game options dialog against a server on a socket pair that answers
// option reads and records what it is sent; the dialog's nested loop is
// driven from timeouts, as a user would click.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "answering_peer.h"
#include "map.h"
#include "options.h"
#include "optcache.h"
#include "windows_fixture.h"
#include "tile.h"

namespace {

using Texts = std::vector<std::string>;

// Frees the client's option cache by hand and resets its globals, so the next read has to fetch
// the values again. A second call does no harm: the size is then 0 and the freed pointer is null.
void clear_cache()
{
    for (int i = 0; i < dh_option_cache_size; i++) {
        dh_option &e = dh_option_cache[i];
        std::free(e.option);
        // A boolean entry points at one of two shared markers, told apart by address rather than
        // by content. They are not heap strings of the entry, so only other values may be freed.
        if (e.value != boolean_set && e.value != boolean_reset)
            std::free(e.value);
    }
    std::free(dh_option_cache);
    dh_option_cache = nullptr;
    dh_option_cache_size = 0;
    dh_option_cache_flags = 0;
}

// EXPECT_NE records a failure but does not stop the test, so null still reaches the caller. The
// helpers below therefore check the result before they use it.
GtkWidget *w(const char *name)
{
    GtkWidget *found = find_anywhere(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A missing button reads as false. An EXPECT_FALSE on it would hold, but w() has already failed
// the test by then.
bool on(const char *name)
{
    GtkWidget *b = w(name);
    return b && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b));
}

// The clicked signal is emitted synchronously, so the handler has finished when this returns. For
// a handler that runs a nested loop, that means after the inner dialog has ended.
void press(const char *name)
{
    if (GtkWidget *b = w(name))
        gtk_button_clicked(GTK_BUTTON(b));
}

// Activating a radio button also releases the one that was active in its group. Picking one that
// is already active changes nothing.
void pick(const char *name)
{
    if (GtkWidget *b = w(name))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), TRUE);
}

std::string text(const char *entry)
{
    GtkWidget *e = w(entry);
    return e ? gtk_entry_get_text(GTK_ENTRY(e)) : "";
}

void type(const char *entry, const char *value)
{
    if (GtkWidget *e = w(entry))
        gtk_entry_set_text(GTK_ENTRY(e), value);
}

// Returns null without a failure, unlike w(), because tests also use it to prove that a window is
// gone. If several windows share the name, the last one in the list is returned.
GtkWidget *toplevel(const char *name)
{
    GList *tops = gtk_window_list_toplevels();
    GtkWidget *found = nullptr;
    for (GList *l = tops; l; l = l->next)
        if (!strcmp(gtk_widget_get_name(GTK_WIDGET(l->data)), name))
            found = GTK_WIDGET(l->data);
    // Only the list nodes belong to the caller; the windows in it are borrowed.
    g_list_free(tops);
    return found;
}

class GameOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Character display, as after start-up; the switch sets "tileset".
        dh_set_map_visual(0);
        // Cleared after the switch above, so that the "tileset" it sets does not linger in the
        // cache when the test starts.
        clear_cache();
        dh_option_lock(0);
        // Tests count on these starting values: a change is only sent if it differs from them. For
        // example, "time" starts as "no", so picking its on button yields "time" in the batch.
        const std::pair<const char *, const char *> options[] = {
            {"name", "Ann"},      {"catname", "Tom"},    {"dogname", "Rex"},  {"fruit", "apple"},
            {"pettype", "cat"},   {"menustyle", "full"}, {"safe_pet", "yes"}, {"confirm", "yes"},
            {"hilite_pet", "no"}, {"time", "no"},        {"verbose", "yes"},  {"tombstone", "1"},
            {"tileset", ""}};
        for (const auto &[name, value] : options)
            server.set_option(name, value);
    }
    // The lock and the cache are globals that outlive the fixture. Resetting them here also covers
    // a test that fails while the names are locked.
    void TearDown() override
    {
        dh_option_lock(0);
        clear_cache();
    }

    // Runs the dialog; script runs once it is up, from the main loop. A
    // dialog still open after some seconds is closed so a test cannot hang.
    void run(std::function<void()> script)
    {
        // Both timeouts must be set up before dh_option_new(), which does not return until the
        // dialog has ended.
        later(50, std::move(script));
        guint watchdog = g_timeout_add_seconds(
            10,
            [](gpointer) -> gboolean {
                ADD_FAILURE() << "the dialog did not end";
                // The confirmation is destroyed first because its nested loop runs inside that of
                // the options dialog. Destroying both lets the two loops unwind and the test go
                // on.
                for (const char *n : {"option_more_confirm", "option_dialog"})
                    if (GtkWidget *t = toplevel(n))
                        gtk_widget_destroy(t);
                return FALSE;
            },
            nullptr);
        dh_option_new();
        // Some tests call run() several times. A watchdog left over from an earlier round would
        // fail a later one and destroy its dialog.
        g_source_remove(watchdog);
        drain_events();
        EXPECT_EQ(toplevel("option_dialog"), nullptr);
    }

    // Gives one element per option message, so comparing with a single string also proves that the
    // changes were not split over several messages.
    Texts sent() const
    {
        Texts out;
        for (const auto &r : server.received())
            if (r.id == EXT_CID_PARSE_OPTIONS)
                out.push_back(r.text);
        return out;
    }
    // Ids of the calls that change or show options, in order.
    std::vector<unsigned> option_calls() const
    {
        // Option reads and other traffic are left out, so the exact comparison in a test depends
        // only on these three calls and their order.
        std::vector<unsigned> out;
        for (const auto &r : server.received())
            if (r.id == EXT_CID_PARSE_OPTIONS || r.id == EXT_CID_DOSET || r.id == EXT_CID_FLUSH_SCREEN)
                out.push_back(r.id);
        return out;
    }

    AnsweringPeer server;
};

TEST_F(GameOptions, FieldsShowTheCachedValues)
{
    run([] {
        EXPECT_EQ(text("entry_plname"), "Ann");
        EXPECT_EQ(text("entry_catname"), "Tom");
        EXPECT_EQ(text("entry_dogname"), "Rex");
        EXPECT_EQ(text("entry_fruit"), "apple");
        EXPECT_TRUE(on("radio_k"));
        EXPECT_TRUE(on("radio_menu_f"));
        EXPECT_TRUE(on("gtk_option_on_safe_pet"));
        EXPECT_TRUE(on("gtk_option_off_hilite_pet"));
        EXPECT_TRUE(on("gtk_option_on_tombstone")); // a number that is not 0
        EXPECT_TRUE(on("gtk_option_off_news"));     // unknown to the server
        EXPECT_TRUE(on("map_visual_0"));
        GtkWidget *dialog = toplevel("option_dialog");
        EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(dialog)), 5u);
        // Each script has to end the dialog itself; otherwise run() waits for the watchdog, which
        // fails the test.
        press("option_cancel");
    });
}

// Every label of a widget tree, in packing order.
void collect_labels(GtkWidget *w, Texts *out)
{
    if (GTK_IS_LABEL(w))
        out->push_back(gtk_label_get_text(GTK_LABEL(w)));
    // Tab labels are internal children of a notebook and do not turn up among the container's
    // children below, so they are read page by page.
    if (GTK_IS_NOTEBOOK(w))
        for (int i = 0; i < gtk_notebook_get_n_pages(GTK_NOTEBOOK(w)); i++)
            out->push_back(gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(w),
                                                           gtk_notebook_get_nth_page(GTK_NOTEBOOK(w), i)));
    // gtk_frame_get_label() gives null for a frame without a text label, and a std::string must
    // not be built from null.
    if (GTK_IS_FRAME(w) && gtk_frame_get_label(GTK_FRAME(w)))
        out->push_back(gtk_frame_get_label(GTK_FRAME(w)));
    // Buttons are containers too, so the recursion reaches the label inside each radio button. The
    // count of "はい" relies on that.
    if (GTK_IS_CONTAINER(w)) {
        GList *children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList *l = children; l; l = l->next)
            collect_labels(GTK_WIDGET(l->data), out);
        g_list_free(children);
    }
}

// Compares whole strings, not parts: "ペット" must exist as a label of its own and is not satisfied
// by "ペットを強調表示する".
bool contains(const Texts &all, const char *text)
{
    return std::find(all.begin(), all.end(), text) != all.end();
}

TEST_F(GameOptions, TheDialogSaysWhatTheGameCallsThings)
{
    run([] {
        Texts labels;
        collect_labels(toplevel("option_dialog"), &labels);
        for (const char *t : {"プレイヤー",
                              "ゲーム",
                              "その他",
                              "ペット",
                              "子猫",
                              "仔犬",
                              "好きな果物",
                              "名前:",
                              "名称:",
                              "初期ペット:",
                              "ランダム",
                              "メニュースタイル",
                              "マップ表示",
                              "文字表示",
                              "追加オプション",
                              "(わかっているなら)ペットを攻撃するのを避ける",
                              "ペットや友好的な怪物を攻撃する前に確認する",
                              "ペットを強調表示する",
                              "経験値を表示する",
                              "ゲームの経過時間を表示する",
                              "移動したとき自動で物を拾う",
                              "ゲーム最初にイントロダクションを表示する",
                              "スタートアップ時にゲーム管理者からのメッセージを表示する．",
                              "スペースバーで休憩する",
                              "ゲームのコメントを詳しく表示する",
                              "死んだとき墓石を表示する",
                              "できるだけ，同じ物は同じ文字に当てる",
                              "似たような種類の物をまとめる",
                              "はい",
                              "いいえ"})
            EXPECT_TRUE(contains(labels, t)) << t;
        // 13 yes/no rows between the separators, each a group of two.
        EXPECT_EQ(std::count(labels.begin(), labels.end(), "はい"), 13);
        // The group list includes the button itself, so a length of 2 means just on and off. A
        // larger number would mean that rows share a group and switch each other off.
        GSList *group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(w("gtk_option_on_verbose")));
        EXPECT_EQ(g_slist_length(group), 2u);
        EXPECT_NE(g_slist_find(group, w("gtk_option_off_verbose")), nullptr);
        press("option_cancel");
    });
}

TEST_F(GameOptions, ASecondOpeningWhileOneRunsMakesNoNewDialog)
{
    run([] {
        GtkWidget *first = toplevel("option_dialog");
        // This call comes from inside the first dialog's loop. If it started another loop, the
        // script would be stuck here and never reach the cancel below.
        dh_option_new(); // returns at once
        EXPECT_EQ(toplevel("option_dialog"), first);
        EXPECT_EQ(text("entry_fruit"), "apple");
        press("option_cancel");
    });
}

TEST_F(GameOptions, OkSendsOneBatchInCacheOrder)
{
    run([] {
        pick("gtk_option_off_confirm");
        pick("gtk_option_on_time");
        type("entry_fruit", "slime mold");
        press("option_ok");
    });
    // The script changes confirm, time and then fruit, yet fruit comes first: the order is that of
    // the cache, not of the clicks. A boolean is sent as its bare name when set and with "!" when
    // reset.
    EXPECT_EQ(sent(), Texts{"fruit=slime mold,!confirm,time"});
    // The server is asked to flush its screen before the changes arrive.
    EXPECT_EQ(option_calls(), (std::vector<unsigned>{EXT_CID_FLUSH_SCREEN, EXT_CID_PARSE_OPTIONS}));
}

TEST_F(GameOptions, PetTypeAndMenuStyleGoBothWays)
{
    // Each row gives the server's values, the buttons that must be active for them, the buttons to
    // pick and the resulting message. A value without a button of its own falls back: "horse"
    // shows as random, and picking radio_k then sends "pettype=cat".
    struct Case {
        const char *pettype, *pet_button, *menustyle, *style_button;
        const char *pick_pet, *pick_style, *want;
    } cases[] = {
        {"cat", "radio_k", "full", "radio_menu_f", "radio_d", "radio_menu_c",
         "pettype=dog,menustyle=combination"},
        {"dog", "radio_d", "partial", "radio_menu_p", "radio_r", "radio_menu_t",
         "pettype=random,menustyle=traditional"},
        {"horse", "radio_r", "combination", "radio_menu_c", "radio_k", "radio_menu_p",
         "pettype=cat,menustyle=partial"},
        {"", "radio_r", "tty", "radio_menu_t", "radio_d", "radio_menu_f", "pettype=dog,menustyle=full"},
    };
    for (const Case &c : cases) {
        // Both are cleared for each row: the cache so that the new server values are read, the
        // peer's record so that sent() holds this row's message alone.
        clear_cache();
        server.clear();
        server.set_option("pettype", c.pettype);
        server.set_option("menustyle", c.menustyle);
        run([&] {
            EXPECT_TRUE(on(c.pet_button)) << c.pettype;
            EXPECT_TRUE(on(c.style_button)) << c.menustyle;
            pick(c.pick_pet);
            pick(c.pick_style);
            press("option_ok");
        });
        EXPECT_EQ(sent(), Texts{c.want}) << c.pettype;
    }
}

TEST_F(GameOptions, NothingIsSentWithoutChangesOrWhenTheDialogIsLeft)
{
    // The rows without a change end the dialog by confirming it, so there is nothing to send. The
    // rows with a change leave it by other ways, and the edits must be dropped.
    struct Case {
        const char *what;
        bool change;
        std::function<void()> end;
    } cases[] = {
        {"ok, unchanged", false, [] { press("option_ok"); }},
        {"return in an entry", false,
         [] {
             // The key goes to the window, which hands it to the focused widget, so this tests
             // Return as pressed inside a text entry.
             gtk_widget_grab_focus(w("entry_fruit"));
             send_key(toplevel("option_dialog"), GDK_Return, "\r");
         }},
        {"cancel", true, [] { press("option_cancel"); }},
        {"escape", true, [] { send_key(toplevel("option_dialog"), GDK_Escape, "\033"); }},
        {"closed", true, [] { gtk_widget_destroy(toplevel("option_dialog")); }},
    };
    for (const Case &c : cases) {
        clear_cache();
        server.clear();
        run([&] {
            if (c.change) {
                pick("gtk_option_off_safe_pet");
                type("entry_fruit", "fig");
            }
            c.end();
        });
        EXPECT_EQ(sent(), Texts{}) << c.what;
        EXPECT_EQ(server.count(EXT_CID_DOSET), 0) << c.what;
    }
}

TEST_F(GameOptions, LockedNamesAreNeitherEditableNorSent)
{
    // Set before the dialog is built, since the fields are checked as soon as it is up.
    dh_option_lock(1);
    run([] {
        for (const char *e : {"entry_plname", "entry_catname", "entry_dogname"}) {
            EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(w(e)))) << e;
            EXPECT_FALSE(gtk_widget_get_sensitive(w(e))) << e;
        }
        EXPECT_TRUE(gtk_editable_get_editable(GTK_EDITABLE(w("entry_fruit"))));
        EXPECT_FALSE(gtk_widget_get_sensitive(w("radio_d")));
        // Even a text that got in some other way stays at home.
        type("entry_plname", "Zed");
        // gtk_entry_set_text() works on entries that are not editable, so the new text does get
        // in. The names must therefore be held back when the batch is put together, leaving
        // "fruit=pear" alone.
        type("entry_dogname", "Fang");
        type("entry_fruit", "pear");
        press("option_ok");
    });
    EXPECT_EQ(sent(), Texts{"fruit=pear"});

    // The second round shows that the lock does not stick: with it off, the same edit of the name
    // is sent.
    clear_cache();
    server.clear();
    dh_option_lock(0);
    run([] {
        EXPECT_TRUE(gtk_editable_get_editable(GTK_EDITABLE(w("entry_plname"))));
        type("entry_plname", "Zed");
        press("option_ok");
    });
    EXPECT_EQ(sent(), Texts{"name=Zed"});
}

TEST_F(GameOptions, MoreOptionsWithoutChangesGoesStraightToTheServersMenu)
{
    // The server's values change behind the client's back: the open dialog still shows "apple" and
    // "no". They can only appear in the fields if the dialog reads the options again after the
    // server's menu.
    run([this] {
        // What the server's menu will have set by the time it returns.
        server.set_option("fruit", "durian");
        server.set_option("time", "yes");
        press("option_more");
        EXPECT_EQ(toplevel("option_more_confirm"), nullptr);
        EXPECT_EQ(server.count(EXT_CID_DOSET), 1);
        EXPECT_EQ(text("entry_fruit"), "durian");
        EXPECT_TRUE(on("gtk_option_on_time"));
        // The dialog is still open and OK now has nothing to send.
        press("option_ok");
    });
    // The values read again become the new basis for comparison. Measured against the old "apple",
    // the "durian" in the entry would count as a change and be sent.
    EXPECT_EQ(sent(), Texts{});
}

TEST_F(GameOptions, MoreOptionsAfterChangesAsksFirst)
{
    // The closures run long after these helpers have returned, so they capture the arguments by
    // value.
    auto button = [](const char *name) { return [=] { press(name); }; };
    auto key = [](guint keyval, const char *chars) {
        return [=] { send_key(toplevel("option_more_confirm"), keyval, chars); };
    };
    // There are three outcomes. Yes sends the edit and then runs the server's menu, no drops the
    // edit and runs the menu, and cancel does neither and keeps the edit in the dialog.
    struct Case {
        const char *what;
        std::function<void()> answer;
        Texts want_sent; // before the server's menu
        bool menu_runs;
        const char *fruit_after; // the server's menu sets "durian"
    } cases[] = {
        {"yes", button("confirm_yes"), {"fruit=fig"}, true, "durian"},
        {"key a", key(GDK_a, "a"), {"fruit=fig"}, true, "durian"},
        {"key return", key(GDK_Return, "\r"), {"fruit=fig"}, true, "durian"},
        {"no", button("confirm_no"), {}, true, "durian"},
        {"key x", key(GDK_x, "x"), {}, true, "durian"},
        {"cancel", button("confirm_cancel"), {}, false, "fig"},
        {"key escape", key(GDK_Escape, "\033"), {}, false, "fig"},
        {"key C", key(GDK_C, "C"), {}, false, "fig"},
        {"closed", [] { gtk_widget_destroy(toplevel("option_more_confirm")); }, {}, false, "fig"},
    };
    for (const Case &c : cases) {
        clear_cache();
        server.clear();
        server.set_option("fruit", "apple");
        run([&, this] {
            type("entry_fruit", "fig");
            bool asked = false;
            // Must be queued before the press below, which blocks until the confirmation is
            // answered. For the same reason the lambda can refer to the local "asked".
            later(50, [&] {
                GtkWidget *confirm = toplevel("option_more_confirm");
                asked = confirm != nullptr;
                if (confirm) {
                    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(confirm)));
                }
                // Changed only now, so the entry tells whether the options were read again. After
                // yes, "fruit=fig" is sent and the entry shows "durian"; after cancel it still
                // shows the typed "fig".
                server.set_option("fruit", "durian");
                c.answer();
            });
            press("option_more");
            EXPECT_TRUE(asked) << c.what;
            EXPECT_EQ(toplevel("option_more_confirm"), nullptr) << c.what;
            EXPECT_EQ(sent(), c.want_sent) << c.what;
            EXPECT_EQ(server.count(EXT_CID_DOSET), c.menu_runs ? 1 : 0) << c.what;
            EXPECT_EQ(text("entry_fruit"), c.fruit_after) << c.what;
            press("option_cancel");
        });
    }
}

TEST_F(GameOptions, MapDisplayHasAButtonPerUsableMode)
{
    // The tile table is global, and its names are about to point at arrays local to this test, so
    // the old pointers are kept to be put back.
    const int saved_no = no_tileTab;
    char *saved[4];
    for (int i = 0; i < 4; i++)
        saved[i] = tileTab[i].ident;
    char flat[] = "Flat 16x16", none[] = "", spread[] = "Spread";
    // The highest index in use, not the number of slots: tile sets start at 1, and 0 stands for
    // character display. That is why four slots are saved.
    no_tileTab = 3;
    tileTab[1].ident = flat;
    tileTab[2].ident = none; // could not be loaded
    tileTab[3].ident = spread;

    run([] {
        EXPECT_NE(find_anywhere("map_visual_0"), nullptr);
        EXPECT_NE(find_anywhere("map_visual_1"), nullptr);
        EXPECT_EQ(find_anywhere("map_visual_2"), nullptr);
        EXPECT_NE(find_anywhere("map_visual_3"), nullptr);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w("map_visual_0"))), "文字表示");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w("map_visual_1"))), "Flat 16x16");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w("map_visual_3"))), "Spread");
        // One group: picking a tile set leaves character display.
        EXPECT_EQ(on("map_visual_0"), dh_get_map_visual() == 0);
        pick("map_visual_3");
        EXPECT_FALSE(on("map_visual_0"));
        press("option_cancel");
    });
    EXPECT_EQ(tileTab[3].data, nullptr); // no button outlives the dialog

    // Put back only after run(), as the dialog reads the names while it is open. The test uses
    // EXPECT checks alone, which do not return early, so a failed check does not skip this.
    no_tileTab = saved_no;
    for (int i = 0; i < 4; i++)
        tileTab[i].ident = saved[i];
}

} // namespace
