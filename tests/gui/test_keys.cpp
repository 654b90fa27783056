// Keys: the ring buffer, translation of toolkit keys, the key waits, the menu
// bar's commands and accelerators, and the focus hierarchy.
#include "geometry.h"
#include "keys.h"
#include "locale_conv.h"
#include "menubar.h"
#include "netwait.h"
#include "text.h"
#include "windows_fixture.h"

// Feeds synthetic GDK events, menu activations and accelerators into the client and reads back,
// through dh_key_get, the keys the game would receive. The key buffer, the number pad option and
// the flags in_player_selection and exiting are globals that outlive a case, so TearDown clears
// the option and the buffer, and a case that sets another global by hand deals with it itself. Two
// cases block in the key waits and rely on work queued beforehand with later to end them. The last
// cases open extra windows to see whose handler gets a key, where a pop-up is placed and how null
// windows are treated.
class Keys : public MainWindowTest {
protected:
    void TearDown() override
    {
        copts.num_pad = 0;
        drop_keys();
    }
};

TEST_F(Keys, BufferHoldsThirtyOneKeysAndDropsTheNext)
{
    // Start from several read positions so the indexes wrap inside the run.
    for (int start = 0; start < 40; start += 13) {
        // Each add and get pair moves both positions on by one and leaves the buffer empty, so the
        // runs begin at offsets 0, 13, 26 and 39.
        for (int i = 0; i < start; i++) {
            dh_key_add('.');
            dh_key_get();
        }
        // The 31 keys that fit are 97 to 127, so none of them is altered by sign extension on the
        // way out. The 32nd is 128, and it is the new key that is dropped, not the oldest one.
        for (int i = 0; i < 32; i++)
            dh_key_add('a' + i);
        for (int i = 0; i < 31; i++)
            ASSERT_EQ(dh_key_get(), 'a' + i) << "start " << start;
        EXPECT_FALSE(dh_key_check());
        EXPECT_EQ(dh_key_get(), -1);
    }
}

TEST_F(Keys, HighCodesComeBackSignExtended)
{
    // Keys are read back as signed bytes: 233 gives 233 - 256 = -23, while 127 stays 127. Note
    // that 255 comes back as -1, the same value an empty buffer gives, so only dh_key_check tells
    // the two apart.
    for (int code : {233, 128, 255, 127, 4}) {
        dh_key_add(code);
        EXPECT_EQ(dh_key_get(), code > 127 ? code - 256 : code) << code;
    }
}

struct KeyCase {
    guint keyval;
    const char *text;
    // Both are written as dh_key_get returns them, so a Latin-1 byte above 127 is negative here:
    // 0xe9 is 233 and is listed as -23.
    int off, on; // the game key without and with the number pad
};

TEST_F(Keys, TranslationFollowsTheNumberPad)
{
    const KeyCase cases[] = {
        {GDK_Up, "", 'k', '8'},
        {GDK_KP_Up, "", 'k', '8'},
        {GDK_Right, "", 'l', '6'},
        {GDK_Down, "", 'j', '2'},
        {GDK_Left, "", 'h', '4'},
        {GDK_Page_Up, "", 'u', '9'},
        {GDK_Home, "", 'y', '7'},
        {GDK_KP_Page_Down, "", 'n', '3'},
        {GDK_End, "", 'b', '1'},
        {GDK_KP_Begin, "", '.', '.'},
        {GDK_Insert, "", 'i', 'i'},
        {GDK_KP_Enter, "", '\n', '\n'},
        {GDK_Return, "\r", '\n', '\n'},
        {GDK_Escape, "\033", 27, 27},
        {GDK_s, "s", 's', 's'},
        {GDK_eacute, "\xe9", -23, -23},
        // NumLock on: the keypad's digits move like their cursor twins; the
        // top row's digits stay digits
        {GDK_KP_8, "8", 'k', '8'},
        {GDK_KP_6, "6", 'l', '6'},
        {GDK_KP_2, "2", 'j', '2'},
        {GDK_KP_4, "4", 'h', '4'},
        {GDK_KP_9, "9", 'u', '9'},
        {GDK_KP_7, "7", 'y', '7'},
        {GDK_KP_3, "3", 'n', '3'},
        {GDK_KP_1, "1", 'b', '1'},
        {GDK_KP_5, "5", '.', '.'},
        {GDK_6, "6", '6', '6'},
        {GDK_1, "1", '1', '1'},
    };
    // The option is kept in an unsigned char, so -1 is stored as 255. Any nonzero value has to
    // select the digits, which is why the check below tests pad for truth and not for 1.
    for (int pad : {0, 1, -1}) {
        copts.num_pad = (unsigned char)pad;
        for (const KeyCase &c : cases) {
            // The event carries both a key value and a text, and the two can disagree: GDK_KP_8
            // comes with the text "8" but must give 'k' when the pad is off. The key value
            // therefore has to be looked at before the text.
            GdkEventKey ev = key_event(main_window, c.keyval, c.text);
            EXPECT_TRUE(GTK_default_key_press(main_window, &ev, nullptr));
            EXPECT_EQ(dh_key_get(), pad ? c.on : c.off) << "keyval " << c.keyval << " pad " << pad;
        }
    }
    // A modifier pressed alone is reported as not handled and stores nothing; otherwise the game
    // would read a key each time Shift went down.
    GdkEventKey shift = key_event(main_window, GDK_Shift_L, "");
    EXPECT_FALSE(GTK_default_key_press(main_window, &shift, nullptr));
    EXPECT_FALSE(dh_key_check());
}

TEST_F(Keys, NumberPadSlotStoresOneByte)
{
    // The value is cut to its low byte before it is used: 256 becomes 0 and leaves the pad off,
    // while -1 becomes 255 and turns it on.
    for (int state : {-1, 1, 0, 256}) {
        GTK_number_pad(state);
        GdkEventKey ev = key_event(main_window, GDK_Up);
        GTK_default_key_press(main_window, &ev, nullptr);
        EXPECT_EQ(dh_key_get(), (unsigned char)state ? '8' : 'k') << state;
    }
}

TEST_F(Keys, KeysReachTheGameThroughTheMainWindow)
{
    // Cursor keys are taken before the toolkit can move the focus with them.
    EXPECT_TRUE(send_key(main_window, GDK_Down));
    EXPECT_TRUE(send_key(main_window, GDK_x, "x"));
    // Return would otherwise activate whatever widget has the focus.
    EXPECT_TRUE(send_key(main_window, GDK_Return, "\r"));
    EXPECT_EQ(dh_key_get(), 'j');
    EXPECT_EQ(dh_key_get(), 'x');
    EXPECT_EQ(dh_key_get(), '\n');
    // While this flag is set, a key typed in the main window must not land in the game's buffer.
    // It is put back right after the key because TearDown does not touch it.
    in_player_selection = 1;
    send_key(main_window, GDK_y, "y");
    in_player_selection = 0;
    EXPECT_FALSE(dh_key_check());
}

TEST_F(Keys, DhgetchReturnsTheKeyTypedDuringTheWait)
{
    // The key is sent only after the wait has begun, so GTK_dhgetch has to keep dispatching events
    // while it blocks.
    later(20, [] { send_key(main_window, GDK_z, "z"); });
    EXPECT_EQ(GTK_dhgetch(), 'z');
    EXPECT_EQ(server->count(EXT_CID_QUIT_GAME), 0);
}

TEST_F(Keys, ClosingTheMainWindowAsksTheGameToQuitAndWaitsOn)
{
    // This is the event GTK delivers when the user closes a window. It lives on the stack and
    // borrows the window without taking a reference, so it must not be handed to gdk_event_free.
    later(20, [] {
        GdkEventAny del{};
        del.type = GDK_DELETE;
        del.window = gtk_widget_get_window(main_window);
        del.send_event = TRUE;
        gtk_widget_event(main_window, reinterpret_cast<GdkEvent *>(&del));
    });
    // The close at 20 yields no key by itself; the wait goes on until this later key ends it. By
    // then the quit command must have been sent once and exiting must be 0 again.
    later(200, [] { dh_key_add('q'); });
    EXPECT_EQ(GTK_dhgetch(), 'q');
    EXPECT_EQ(server->count(EXT_CID_QUIT_GAME), 1);
    EXPECT_EQ(exiting, 0);
    EXPECT_TRUE(gtk_widget_get_visible(main_window)) << "the main window is never destroyed by a close";
}

TEST_F(Keys, PoskeyClearsAPendingCloseFirstThenReturnsTheKey)
{
    // Setting the flag directly stands for a close that came in before the wait started. The
    // command has to go out once, and the wait must still return the key that follows.
    exiting = 1;
    later(20, [] { dh_key_add('.'); });
    // The start values of -1 make the check on mod meaningful: 0 can only be there if the call
    // wrote it, and it marks the result as a key and not a click.
    int x = -1, y = -1, mod = -1;
    EXPECT_EQ(GTK_dh_poskey(&x, &y, &mod), '.');
    EXPECT_EQ(server->count(EXT_CID_QUIT_GAME), 1);
    EXPECT_EQ(mod, 0);
}

struct MenuCase {
    const char *path;
    // In the order the game reads them, as signed bytes. A letter with the high bit set is
    // negative: 'n' is 110, plus 128 is 238, which reads back as -18.
    std::vector<int> keys;
};

TEST_F(Keys, MenuCommandsPushTheirKeys)
{
    const MenuCase cases[] = {
        {"/移動/北へ移動", {'m', 'k'}},
        {"/移動/南西へ移動", {'m', 'b'}},
        {"/戦闘/東にいる怪物と戦闘する", {'F', 'l'}},
        {"/移動/降りる", {'>'}},
        {"/ゲーム/保存", {'S'}},
        {"/名付け/アイテムに呼び名をつける", {-18}},
        {"/行動/蹴り付ける", {4}},
        {"/特殊/熟練度を上げる/確認する", {-27}},
        {"/装備品/二刀流をする", {'#'}},
    };
    for (const MenuCase &c : cases) {
        GtkWidget *item = gtk_item_factory_get_item(main_item_factory, c.path);
        ASSERT_NE(item, nullptr) << c.path;
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        for (int k : c.keys)
            EXPECT_EQ(dh_key_get(), k) << c.path;
        // An empty buffer after the expected keys shows that the entry pushed nothing extra, which
        // would also spoil the next entry's first read.
        EXPECT_FALSE(dh_key_check()) << c.path;
    }
    // The direction key depends on the option at the moment the item is activated, not when the
    // menu was built: with the pad on, north-east is sent as '9'.
    copts.num_pad = 1;
    gtk_menu_item_activate(GTK_MENU_ITEM(gtk_item_factory_get_item(main_item_factory, "/移動/北東へ移動")));
    EXPECT_EQ(dh_key_get(), 'm');
    EXPECT_EQ(dh_key_get(), '9');
}

TEST_F(Keys, MenuBarHasEveryEntryAndTheStartBranchIsOff)
{
    EXPECT_EQ(sizeof locale_mainmenu_items / sizeof *locale_mainmenu_items, 11u);
    EXPECT_EQ(sizeof locale_playmenu_items / sizeof *locale_playmenu_items, 98u);
    EXPECT_EQ(sizeof locale_helpmenu_items / sizeof *locale_helpmenu_items, 8u);
    for (auto *table : {locale_mainmenu_items, locale_playmenu_items, locale_helpmenu_items}) {
        // The loop sees the tables as plain pointers, so sizeof no longer gives their length and
        // the counts are repeated here. Change them together with the three checks above.
        int n = table == locale_mainmenu_items ? 11 : table == locale_playmenu_items ? 98 : 8;
        for (int i = 0; i < n; i++)
            EXPECT_NE(gtk_item_factory_get_item(main_item_factory, table[i].path), nullptr) << table[i].path;
    }
    GtkWidget *start = gtk_item_factory_get_item(main_item_factory, "/ゲーム/開始");
    EXPECT_FALSE(gtk_widget_get_sensitive(start));
    dh_menu_sensitive("/ゲーム/開始", TRUE);
    EXPECT_TRUE(gtk_widget_get_sensitive(start));
    // The item belongs to the menu bar, so its insensitive state is put back.
    dh_menu_sensitive("/ゲーム/開始", FALSE);
}

struct AccelCase {
    guint keyval;
    GdkModifierType mods;
    int key;
};

TEST_F(Keys, AcceleratorsOfTheMainWindow)
{
    const AccelCase cases[] = {
        {GDK_w, (GdkModifierType)0, 'w'},       {GDK_S, GDK_SHIFT_MASK, 'S'},
        {GDK_n, GDK_MOD1_MASK, 238 - 256},      {GDK_d, GDK_CONTROL_MASK, 4},
        {GDK_greater, (GdkModifierType)0, '>'}, {GDK_backslash, (GdkModifierType)0, '\\'},
    };
    for (const AccelCase &c : cases) {
        // This goes straight to the window's accelerator groups and skips the key press handler,
        // so a key in the buffer can only have come from the accelerator.
        EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(main_window), c.keyval, c.mods)) << c.keyval;
        EXPECT_EQ(dh_key_get(), c.key) << c.keyval;
    }
}

TEST_F(Keys, NonModalDialogTakesTheMenusAwayWhileItLives)
{
    GtkWidget *game = gtk_item_factory_get_item(main_item_factory, "/ゲーム");
    GtkWidget *help = gtk_item_factory_get_item(main_item_factory, "/ヘルプ");
    GtkWidget *dialog = dh_gtk_window_dialog(FALSE);
    EXPECT_FALSE(gtk_widget_get_sensitive(game));
    EXPECT_FALSE(gtk_widget_get_sensitive(help));
    // With the menus insensitive the accelerator must report that nothing was activated. The same
    // call succeeds once the dialog is gone, which shows that the dialog was the cause.
    EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(main_window), GDK_w, (GdkModifierType)0));
    gtk_widget_destroy(dialog);
    EXPECT_TRUE(gtk_widget_get_sensitive(game));
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(main_window), GDK_w, (GdkModifierType)0));
    // Discards the 'w' stored by the successful activation above.
    drop_keys();
}

struct Seen {
    int calls = 0;
    guint last = 0;
};

// Returning TRUE ends the handling of the event, so a recorded key neither moves the focus nor
// reaches the game's buffer. The data pointer must be a Seen that outlives the window the handler
// is set on.
static gboolean record_key(GtkWidget *, GdkEventKey *event, gpointer data)
{
    auto *seen = static_cast<Seen *>(data);
    seen->calls++;
    seen->last = event->keyval;
    return TRUE;
}

TEST_F(Keys, NewestMasterGetsTabUnlessItHandlesFocusKeys)
{
    for (gboolean own_focus_keys : {gboolean(FALSE), gboolean(TRUE)}) {
        GtkWidget *dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget *box = gtk_vbox_new(FALSE, 0);
        GtkWidget *a = gtk_button_new_with_label("a"), *b = gtk_button_new_with_label("b");
        gtk_container_add(GTK_CONTAINER(dialog), box);
        gtk_box_pack_start(GTK_BOX(box), a, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
        Seen seen;
        dh_gtk_focus_set_master(GTK_WINDOW(dialog), record_key, &seen, own_focus_keys);
        gtk_widget_show_all(dialog);
        // Tab needs a known starting point: if the dialog moved the focus itself, it would leave
        // this button, and the check on the focus widget would notice.
        gtk_widget_grab_focus(a);
        drain_events();

        send_key(dialog, GDK_Tab);
        if (own_focus_keys) {
            EXPECT_EQ(seen.calls, 0) << "the dialog's own focus handling took Tab";
        } else {
            EXPECT_EQ(seen.calls, 1);
            EXPECT_EQ(seen.last, (guint)GDK_Tab);
            EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), a) << "Tab reached the handler instead";
        }
        // Keys typed in the main window now go to the dialog's handler too.
        seen = Seen{};
        send_key(main_window, GDK_g, "g");
        EXPECT_EQ(seen.calls, 1);
        EXPECT_FALSE(dh_key_check());
        // Destroying the dialog has to take its handler out of the hierarchy as well, because seen
        // goes out of scope at the end of this pass.
        gtk_widget_destroy(dialog);
        drain_events();
        send_key(main_window, GDK_g, "g");
        EXPECT_EQ(dh_key_get(), 'g') << "the main window's handler is back";
    }
}

TEST_F(Keys, MasterDestroyedBeforeItsSlavesLeavesKeysToTheDefault)
{
    GtkWidget *master = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *slave = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    Seen seen;
    dh_gtk_focus_set_master(GTK_WINDOW(master), record_key, &seen, FALSE);
    dh_gtk_focus_set_slave_for(GTK_WINDOW(slave), GTK_WINDOW(master));
    gtk_widget_show(slave);
    // The slave is still open but its master is gone. A key typed in it must not call the dead
    // master's handler and goes to the game's buffer instead.
    gtk_widget_destroy(master);
    send_key(slave, GDK_a, "a");
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(dh_key_get(), 'a');
    gtk_widget_destroy(slave);
    send_key(main_window, GDK_b, "b");
    EXPECT_EQ(dh_key_get(), 'b');
}

// The position a pop-up asks for when it is realised, before the window
// manager has a say.
static std::pair<gint, gint> requested_position(gint width, gint height)
{
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_size_request(w, width, height);
    dh_position_popup_dialog(w);
    // Stays at -1, -1 if the window is never realised, which none of the expected positions can
    // match by accident.
    std::pair<gint, gint> pos{-1, -1};
    void (*record)(GtkWidget *, gpointer) = [](GtkWidget *w, gpointer data) {
        auto *p = static_cast<std::pair<gint, gint> *>(data);
        gtk_window_get_position(GTK_WINDOW(w), &p->first, &p->second);
    };
    // Connected to run after the normal handlers of the signal, so a position set by one of those
    // is already in place when it is read.
    g_signal_connect_after(w, "realize", G_CALLBACK(record), &pos);
    gtk_widget_show(w);
    drain_events();
    gtk_widget_destroy(w);
    return pos;
}

TEST_F(Keys, PopupLargerThanTheScreenGoesToTheCorner)
{
    // One dimension too large is enough for the corner: first only the width exceeds the screen,
    // then only the height, by a single pixel.
    EXPECT_EQ(requested_position(gdk_screen_width() + 100, 50), std::make_pair(0, 0));
    EXPECT_EQ(requested_position(50, gdk_screen_height() + 1), std::make_pair(0, 0));

    // An ordinary pop-up lands over the middle of the main window.
    gint mx = 0, my = 0;
    GTimer *t = g_timer_new(); // until the window manager has placed the main window
    // Waits for both a nonzero origin and the placed flag, but no longer than three seconds; after
    // that the case goes on with whatever position was read last.
    while (!((mx || my) && dh_session_window_flags("main") & DH_SESSION_PLACED) &&
           g_timer_elapsed(t, nullptr) < 3.0) {
        drain_events();
        g_usleep(10000);
        gdk_window_get_origin(gtk_widget_get_window(main_window), &mx, &my);
    }
    g_timer_destroy(t);
    auto [x, y] = requested_position(200, 100);
    gdk_window_get_origin(gtk_widget_get_window(main_window), &mx, &my);
    gint mw = main_window->allocation.width, mh = main_window->allocation.height;
    // Centred, give or take the window manager's frame.
    EXPECT_NEAR(x, mx + (mw - 200) / 2, 30);
    // For example, with the main window at y 50 and 600 high, the pop-up should be at 50 + (600 -
    // 100) / 2 = 300, and 270 to 330 is accepted.
    EXPECT_NEAR(y, my + (mh - 100) / 2, 30);
}

TEST_F(Keys, NullFocusWindowsAreLoggedAndIgnored)
{
    std::vector<std::string> logged;
    // The handler is set for the null log domain only, so just messages logged without a domain
    // are collected. It is removed before logged goes out of scope.
    guint id = g_log_set_handler(
        nullptr, G_LOG_LEVEL_CRITICAL,
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
            static_cast<std::vector<std::string> *>(data)->push_back(message);
        },
        &logged);
    // record_key would dereference its null data here, so the key sent at the end also shows that
    // the handler was not installed.
    dh_gtk_focus_set_master(nullptr, record_key, nullptr, FALSE);
    dh_gtk_focus_set_slave_for(nullptr, GTK_WINDOW(main_window));
    g_log_remove_handler(nullptr, id);
    ASSERT_EQ(logged.size(), 2u);
    for (const std::string &m : logged) {
        EXPECT_EQ(m.rfind("file ", 0), 0u) << m;
        EXPECT_NE(m.find("assertion `w != NULL' failed"), std::string::npos) << m;
    }
    send_key(main_window, GDK_g, "g");
    EXPECT_EQ(dh_key_get(), 'g') << "the hierarchy is unchanged";
}
