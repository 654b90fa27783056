// The preferences dialog against the map's real settings and the profile
// store, and the main menu's entries for the settings windows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "profile.h"
#include "map.h"
#include "radar.h"
#include "options.h"
#include "shell_support.h"
#include "windows_fixture.h"

using namespace shell_test;

namespace {

// Walks GTK's list of top-level windows to the end, so with several visible windows of the same
// name the last one in the list is returned. Hidden windows are passed over, and null means no
// visible match. Freeing the list leaves the windows alone; the caller gets a borrowed pointer.
GtkWidget *toplevel(const char *name)
{
    GList *tops = gtk_window_list_toplevels();
    GtkWidget *found = nullptr;
    for (GList *l = tops; l; l = l->next)
        if (!strcmp(gtk_widget_get_name(GTK_WIDGET(l->data)), name) &&
            gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(tops);
    return found;
}

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value. A
// wrong name marks the test failed and the null still goes back to the caller.
GtkWidget *in(GtkWidget *top, const char *name)
{
    GtkWidget *w = find_widget(top, name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

GtkSpinButton *spin(GtkWidget *prefs)
{
    return GTK_SPIN_BUTTON(in(prefs, "map_clip_spinbutton"));
}

void set_spin(GtkWidget *prefs, int v)
{
    gtk_spin_button_set_value(spin(prefs), v);
}

void press(GtkWidget *top, const char *name)
{
    gtk_button_clicked(GTK_BUTTON(in(top, name)));
    drain_events();
}

// Writes the current settings to the store before reading them back, so each call reports the
// settings of that moment and replaces what the store held. "(none)" marks an absent entry and
// keeps it apart from an entry with an empty value.
std::string profile(const char *name)
{
    dh_write_gtkdelverrc();
    auto stored = stored_values(key_02);
    auto it = stored.find(name);
    return it == stored.end() ? "(none)" : it->second;
}

// The settings outlive a single test, so the tolerance and the radar switch go back to 0 before
// each one. The map font is not reset here.
class Preferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        map_clip_dist2 = 0;
        dh_radar_set_use(0);
    }
    void TearDown() override
    {
        // Closes dialogs left behind when an ASSERT ended a test early. The loop ends because a
        // destroyed window no longer turns up in the search.
        while (GtkWidget *w = toplevel("preferences"))
            gtk_widget_destroy(w);
        drain_events();
    }
};

// First: any Apply sets a map font for the rest of the process.
TEST_F(Preferences, WithoutAMapFontTheProfileHasNoFontLine)
{
    ASSERT_EQ(dh_get_map_font(), nullptr) << "this process has a map font already";
    // The dialog is open during the checks but Apply is not pressed: building it must not set a
    // font by itself.
    GtkWidget *prefs = GTK_preferences_new();
    EXPECT_EQ(profile("map.font"), "(none)");
    EXPECT_EQ(profile("radar"), "0");
    EXPECT_EQ(profile("map.clip_dist2"), "0");
    gtk_widget_destroy(prefs);
}

TEST_F(Preferences, ToleranceIsTheRoundedRootOfTheSquare)
{
    // The cases sit on both sides of the rounding points: the root of 2 is 1.41 and shows 1, the
    // root of 3 is 1.73 and shows 2; 56 gives 7.48 and shows 7, 57 gives 7.55 and shows 8. 65025
    // is 255 squared, the top of the range.
    struct Case {
        int dist2, shown;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {49, 7}, {50, 7}, {56, 7}, {57, 8}, {65025, 255}};
    for (const Case &c : cases) {
        map_clip_dist2 = c.dist2;
        GtkWidget *prefs = GTK_preferences_new();
        EXPECT_EQ(gtk_spin_button_get_value_as_int(spin(prefs)), c.shown) << c.dist2;
        gtk_widget_destroy(prefs);
    }
}

TEST_F(Preferences, ApplyStoresTheSquareAndTheProfileCarriesIt)
{
    GtkWidget *prefs = GTK_preferences_new();
    set_spin(prefs, 7);
    EXPECT_EQ(map_clip_dist2, 0); // nothing before Apply
    press(prefs, "pref_apply");
    EXPECT_EQ(map_clip_dist2, 49);
    EXPECT_EQ(profile("map.clip_dist2"), "49");
    // The spin button keeps to 0..255.
    set_spin(prefs, 300);
    press(prefs, "pref_apply");
    // 300 was cut to 255 before squaring; without the limit the result would be 90000.
    EXPECT_EQ(map_clip_dist2, 255 * 255);
}

TEST_F(Preferences, ApplyThenCancelKeepsTheAppliedValues)
{
    // Set before the dialog is built, so the font selector has a known value to start from.
    dh_set_map_font("Monospace 9");
    GtkWidget *prefs = GTK_preferences_new();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(prefs)), "Umbra カスタマイズ");
    GtkWidget *radar = in(prefs, "radar_button");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(radar)), "レーダー表示を行う");
    GtkNotebook *pages = GTK_NOTEBOOK(gtk_widget_get_ancestor(radar, GTK_TYPE_NOTEBOOK));
    ASSERT_NE(pages, nullptr);
    EXPECT_STREQ(gtk_notebook_get_tab_label_text(pages, gtk_notebook_get_nth_page(pages, 0)), "一般");
    EXPECT_STREQ(gtk_notebook_get_tab_label_text(pages, gtk_notebook_get_nth_page(pages, 1)), "マップ");
    // Climbing from the control to its nearest frame checks that the label belongs to the group
    // that really holds the control.
    GtkWidget *scroll = gtk_widget_get_ancestor(GTK_WIDGET(spin(prefs)), GTK_TYPE_FRAME);
    EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(scroll)), "自動スクロール");
    GtkWidget *font_frame = gtk_widget_get_ancestor(in(prefs, "font_selection_map"), GTK_TYPE_FRAME);
    EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(font_frame)), "フォント");
    GtkFontSelection *fonts = GTK_FONT_SELECTION(in(prefs, "font_selection_map"));
    // The selector returns a newly allocated string, which the caller frees.
    gchar *preset = gtk_font_selection_get_font_name(fonts);
    EXPECT_STREQ(preset, "Monospace 9");
    g_free(preset);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radar)));

    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radar), TRUE);
    set_spin(prefs, 3);
    // The call returns FALSE when the font cannot be selected. The later checks depend on this
    // font, so the test stops here in that case.
    ASSERT_TRUE(gtk_font_selection_set_font_name(fonts, "Monospace 14"));
    press(prefs, "pref_apply");
    // Changed after Apply, then thrown away with Cancel.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radar), FALSE);
    set_spin(prefs, 10);
    press(prefs, "pref_cancel");
    EXPECT_EQ(toplevel("preferences"), nullptr);

    EXPECT_TRUE(dh_radar_get_use());
    // 9 is the applied 3 squared; the 10 typed before Cancel would have given 100.
    EXPECT_EQ(map_clip_dist2, 9);
    gchar *font = dh_get_map_font();
    EXPECT_STREQ(font, "Monospace 14");
    g_free(font);
    dh_write_gtkdelverrc();
    auto stored = stored_values(key_02);
    // The font is stored with its quotation marks, while the numbers are stored bare.
    EXPECT_EQ(stored["map.font"], "\"Monospace 14\"");
    EXPECT_EQ(stored["radar"], "1");
    EXPECT_EQ(stored["map.clip_dist2"], "9");

    // The next dialog starts from what was applied; OK applies and closes.
    prefs = GTK_preferences_new();
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(in(prefs, "radar_button"))));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(spin(prefs)), 3);
    set_spin(prefs, 5);
    press(prefs, "pref_ok");
    EXPECT_EQ(toplevel("preferences"), nullptr);
    EXPECT_EQ(map_clip_dist2, 25);
}

TEST_F(Preferences, TheProfileReaderAppliesTheLines)
{
    store_values(key_02, {{"map.font", "\"Sans 11\""}, {"radar", "1"}, {"map.clip_dist2", "50"}});
    ASSERT_EQ(dh_read_gtkdelverrc(), 0);
    EXPECT_TRUE(dh_radar_get_use());
    GtkWidget *prefs = GTK_preferences_new();
    EXPECT_EQ(gtk_spin_button_get_value_as_int(spin(prefs)), 7);
    gchar *font = gtk_font_selection_get_font_name(GTK_FONT_SELECTION(in(prefs, "font_selection_map")));
    EXPECT_STREQ(font, "Sans 11");
    g_free(font);
    // 50 shows as 7, but the profile still says 50 and not 49: opening the dialog without Apply
    // must not round the stored square.
    EXPECT_EQ(profile("map.clip_dist2"), "50");
}

// The main menu keeps one window of each kind and makes a new one after
// the old is gone.
class SettingsMenu : public MainWindowTest {};

TEST_F(SettingsMenu, EntriesOpenOneWindowOfEachKind)
{
    struct Case {
        const char *path, *window;
    } cases[] = {{"/ゲーム/カスタマイズ", "preferences"}, {"/ゲーム/トラブルの解決", "Troubleshooting"}};
    for (const Case &c : cases) {
        GtkWidget *item = gtk_item_factory_get_widget(main_item_factory, c.path);
        ASSERT_NE(item, nullptr) << c.path;
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        drain_events();
        GtkWidget *first = toplevel(c.window);
        ASSERT_NE(first, nullptr) << c.path;
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        drain_events();
        EXPECT_EQ(count_toplevels(c.window), 1) << c.path;
        // Comparing the pointer as well rules out that the second activation replaced the window
        // by a new one, which the count alone would not show.
        EXPECT_EQ(toplevel(c.window), first);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(first)), GTK_WINDOW(main_window));
        EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(first)));
        gtk_widget_destroy(first);
        drain_events();
        // The entry has to notice that its earlier window was destroyed; holding on to the old
        // pointer would open nothing or touch a dead widget.
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        drain_events();
        EXPECT_EQ(count_toplevels(c.window), 1) << c.path;
        gtk_widget_destroy(toplevel(c.window));
        drain_events();
    }
}

TEST_F(SettingsMenu, GameOptionsRunsTheDialogToItsEnd)
{
    GtkWidget *item = gtk_item_factory_get_widget(main_item_factory, "/ゲーム/ゲーム設定");
    ASSERT_NE(item, nullptr);
    bool seen = false;
    // Queued before the activation, because that call does not return until the dialog has ended.
    // The callback cancels the dialog from inside its loop and records that it was there at all.
    later(50, [&] {
        GtkWidget *dialog = toplevel("option_dialog");
        seen = dialog != nullptr;
        if (dialog)
            gtk_button_clicked(GTK_BUTTON(find_widget(dialog, "option_cancel")));
    });
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    EXPECT_TRUE(seen);
    EXPECT_EQ(toplevel("option_dialog"), nullptr);
}

} // namespace
