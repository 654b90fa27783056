// The Troubleshooting dialog against the connection list and a real
// connection log, and the log window's commands on real files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "answering_peer.h"
#include "geometry.h"
#include "keys.h"
#include "locale_conv.h"
#include "log.h"
#include "menubar.h"
#include "connect.h"
#include "shell.h"
#include "profile.h"
#include "radar.h"
#include "message.h"
#include "options.h"
#include "progress.h"
#include "status.h"
#include "support.h"
#include "shell_support.h"
#include "windows_fixture.h"

using namespace shell_test;

namespace {

// Returns the log as a std::string; the text GTK_log_text() hands over belongs to the caller, so
// it is freed here after the copy. It works whether or not a log window is open, which the tests
// rely on when they compare a window with the log.
std::string log_text()
{
    gchar *t = GTK_log_text();
    std::string s = t;
    g_free(t);
    return s;
}

// Puts text into the emptied log as the connection would.
void log_lines(const char *text)
{
    // Emptying first makes the given text the whole log, so tests can compare against it exactly.
    GTK_log_clear();
    // The logging call takes a writable pointer and a length, so it gets a private copy instead of
    // the literal.
    std::string copy = text;
    gtkdelver_dhext_log(nullptr, copy.data(), unsigned(copy.size()));
}

// Reads the bytes untranslated, so comparisons are exact. A file that can't be opened also gives
// "", so a test for an empty file has to check separately that the file exists.
std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Finds a top-level window by widget name, or nullptr when there is none; with several of one name
// the last in the list wins. Only the list is freed, since the windows in it are borrowed.
GtkWidget *toplevel(const char *name)
{
    GList *tops = gtk_window_list_toplevels();
    GtkWidget *found = nullptr;
    for (GList *l = tops; l; l = l->next)
        if (!strcmp(gtk_widget_get_name(GTK_WIDGET(l->data)), name))
            found = GTK_WIDGET(l->data);
    g_list_free(tops);
    return found;
}

bool active(GtkWidget *dialog, const char *name)
{
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(lookup_widget(dialog, name)));
}

// Setting a toggle button to the state it already has emits no "toggled" signal, so a test that
// wants the handler to run must pass the opposite state. The drain lets queued events finish
// before the caller checks results.
void set_active(GtkWidget *dialog, const char *name, bool on)
{
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(dialog, name)), on);
    drain();
}

// Gives each test the same start: two file and tcp rows with no flags, logging switched on, an
// empty log and a temporary directory of its own. No session is current until a test calls
// run_on(). Tests may leave dialogs, log windows and file selections open, because TearDown
// destroys them.
class Troubleshooting : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_connections();
        GTK_connection_add("local", "file", "jumbra", 0);
        GTK_connection_add("far", "tcp", "127.0.0.1:9", 0);
        gtkdelver_enable_logging(1);
        GTK_log_clear();
        // mkdtemp() replaces the X's in place, so the template must be a writable array; dir
        // copies the result before the array goes out of scope.
        char tmpl[] = "/tmp/delver-log-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        // The loop looks the name up again after each destroy, so it also clears several windows
        // of one name and ends once none is listed.
        for (const char *name : {"Troubleshooting", "ViewLog"})
            while (GtkWidget *w = toplevel(name))
                gtk_widget_destroy(w);
        destroy_selection();
        drain();
        gtkdelver_enable_logging(0);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // The running session is on the row of that name, with these flags.
    void run_on(const char *name, unsigned long flags)
    {
        // SetUp has already added "local", so for that name this sets the flags of the existing
        // row and doesn't append a second one; the profile test below sees "local" once, still
        // ahead of "far".
        GTK_connection_add(name, "file", "jumbra", flags);
        GtkTreeRowReference *ref = GTK_connection_lookup(name);
        // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
        // test goes on.
        ASSERT_NE(ref, nullptr);
        GTK_current_connection = ref;
    }

    // Reads the flags from the stored rows, not from the dialog's buttons. A missing name records
    // a failure before returning 0, so a check that expects 0 can't pass because the row has gone.
    unsigned long flags_of(const char *name)
    {
        for (const Row &r : connection_rows())
            if (r.name == name)
                return r.flags;
        ADD_FAILURE() << "no row " << name;
        return 0;
    }

    // Recognises the selection by its type, not by a widget name, and returns nullptr when none is
    // open. Tests use that nullptr to tell that a save has closed it.
    static GtkFileSelection *selection()
    {
        GList *tops = gtk_window_list_toplevels();
        GtkFileSelection *found = nullptr;
        for (GList *l = tops; l; l = l->next)
            if (GTK_IS_FILE_SELECTION(l->data))
                found = GTK_FILE_SELECTION(l->data);
        g_list_free(tops);
        return found;
    }
    static void destroy_selection()
    {
        while (GtkFileSelection *fs = selection())
            gtk_widget_destroy(GTK_WIDGET(fs));
    }

    // Opens the log window from a fresh dialog and its save-as selection.
    GtkFileSelection *open_save_as()
    {
        // The dialog and the log window both stay open after this returns; a caller that needs the
        // window finds it with toplevel("ViewLog"). The result is nullptr if no selection
        // appeared, so callers assert on it before using it.
        GtkWidget *d = GTK_troubleshooting_new();
        gtk_button_clicked(GTK_BUTTON(lookup_widget(d, "ViewLog")));
        drain();
        GtkWidget *save = find_anywhere("save_as1");
        EXPECT_NE(save, nullptr);
        gtk_menu_item_activate(GTK_MENU_ITEM(save));
        drain();
        return selection();
    }

    // Confirms the path as a click on OK would. Message boxes raised on the way are answered by
    // the DialogScript the test has in place, so that must be set up before this call.
    void save_to(GtkFileSelection *fs, const std::string &path)
    {
        gtk_file_selection_set_filename(fs, path.c_str());
        gtk_button_clicked(GTK_BUTTON(fs->ok_button));
        drain();
    }

    std::string dir;
    AnsweringPeer server;
};

TEST_F(Troubleshooting, ShowsTheSessionFlagsAndTogglesOnlyItsRow)
{
    // Each case pairs the stored flags with the button states they must produce, covering the four
    // combinations of the two flags.
    struct Case {
        unsigned long flags;
        bool async_off, logged;
    } cases[] = {{0, false, false},
                 {GTK_CONNECTION_SYNCHRONOUS, true, false},
                 {GTK_CONNECTION_LOGGED, false, true},
                 {GTK_CONNECTION_SYNCHRONOUS | GTK_CONNECTION_LOGGED, true, true}};
    for (const Case &c : cases) {
        run_on("local", c.flags);
        GtkWidget *d = GTK_troubleshooting_new();
        EXPECT_EQ(active(d, "DisableAsync"), c.async_off) << c.flags;
        EXPECT_EQ(active(d, "EnableLogging"), c.logged) << c.flags;
        // Opening the dialog leaves the stored flags as they were.
        EXPECT_EQ(flags_of("local"), c.flags);
        // Each button must flip its own bit only. Starting from LOGGED, the first toggle gives
        // SYNCHRONOUS | LOGGED, and the second takes LOGGED away and leaves SYNCHRONOUS.
        set_active(d, "DisableAsync", !c.async_off);
        EXPECT_EQ(flags_of("local"), c.flags ^ GTK_CONNECTION_SYNCHRONOUS);
        set_active(d, "EnableLogging", !c.logged);
        EXPECT_EQ(flags_of("local"), c.flags ^ GTK_CONNECTION_SYNCHRONOUS ^ GTK_CONNECTION_LOGGED);
        EXPECT_EQ(flags_of("far"), 0u);
        gtk_widget_destroy(d);
    }
}

TEST_F(Troubleshooting, TheWindowsSayWhatTheyAre)
{
    GtkWidget *d = GTK_troubleshooting_new();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "トラブル解決");
    struct Text {
        const char *widget, *text;
    } labels[] = {{"label15", "ゲームサーバへの接続に関するトラブルが発生していますか？"},
                  {"label16", "これらの設定はgtkdelverがどうサーバに接続するかを制御します．"},
                  {"label17", "接続に関する問題の解決を手助けします．"}};
    for (const Text &t : labels)
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(lookup_widget(d, t.widget))), t.text);
    // gtk_button_get_label() returns the label as it was set, so the expected strings keep the
    // underscore that marks the mnemonic, and the close button reports its stock id instead of a
    // translated word.
    struct Text buttons[] = {{"DisableAsync", "非同期サポートの無効化(_a)をしてみる"},
                             {"EnableLogging", "ログ出力を有効にする(_l)"},
                             {"ViewLog", "ログを参照する(_V)"},
                             {"closebutton1", "gtk-close"}};
    for (const Text &t : buttons)
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(lookup_widget(d, t.widget))), t.text);
    gtk_button_clicked(GTK_BUTTON(lookup_widget(d, "ViewLog")));
    drain();
    GtkWidget *view = toplevel("ViewLog");
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(view)), "接続ログの参照");
    // A menu item holds its text in a child label. gtk_label_get_label() keeps the mnemonic
    // underscore, which gtk_label_get_text() would strip.
    EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(gtk_bin_get_child(GTK_BIN(lookup_widget(view, "menuitem4"))))),
                 "ファイル(_F)");
    EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(gtk_bin_get_child(GTK_BIN(lookup_widget(view, "menuitem5"))))),
                 "編集(_E)");
    gtk_widget_destroy(d);
}

// The log opens big enough for whole lines (80 columns by 24 rows of its
// font), over the window it was opened from, and comes back at the size and
// place the player gave it.
TEST_F(Troubleshooting, TheLogShowsWholeLinesOverItsWindowAndKeepsItsSize)
{
    // The remembered window size outlives the window, so it is reset here to measure the default
    // size, and again at the end so that 700x500 doesn't reach other tests.
    dh_session_reset();
    GtkWidget *d = GTK_troubleshooting_new();
    gtk_widget_show(d);
    drain();
    gtk_button_clicked(GTK_BUTTON(lookup_widget(d, "ViewLog")));
    drain();
    GtkWidget *view = toplevel("ViewLog");
    ASSERT_NE(view, nullptr);
    GtkWidget *text = lookup_widget(view, "ViewLogTextView");
    // Measuring 80 zeros in the text view's own font ties the expected size to whatever font is in
    // use, instead of to fixed pixel numbers.
    PangoLayout *line = gtk_widget_create_pango_layout(text, std::string(80, '0').c_str());
    int line_w, line_h;
    pango_layout_get_pixel_size(line, &line_w, &line_h);
    g_object_unref(line);
    gint w = 0, h = 0;
    gtk_window_get_default_size(GTK_WINDOW(view), &w, &h);
    EXPECT_GE(w, line_w) << "80 columns";
    EXPECT_GE(h, line_h * 24) << "24 rows";
    EXPECT_LE(w, 1280);
    EXPECT_NE(gtk_window_get_transient_for(GTK_WINDOW(view)), nullptr) << "over the window it came from";

    gtk_window_resize(GTK_WINDOW(view), 700, 500);
    // A resize takes effect only as events arrive, so this polls for the flag, with at most 20
    // sleeps of 20 ms, about 0.4 s in total. The check after the loop decides whether it came in
    // time.
    for (int i = 0; i < 20 && !(dh_session_window_flags("log") & DH_SESSION_USER_SIZE); i++) {
        drain();
        g_usleep(20000);
    }
    EXPECT_TRUE(dh_session_window_flags("log") & DH_SESSION_USER_SIZE) << "the player's size is kept";
    gtk_widget_destroy(view);
    drain();
    gtk_button_clicked(GTK_BUTTON(lookup_widget(d, "ViewLog")));
    drain();
    view = toplevel("ViewLog");
    ASSERT_NE(view, nullptr);
    // This is a new window that nobody has resized, so a default size of 700x500 can only come
    // from what was remembered when the first one was resized.
    gtk_window_get_default_size(GTK_WINDOW(view), &w, &h);
    EXPECT_EQ(w, 700);
    EXPECT_EQ(h, 500);
    gtk_widget_destroy(d);
    dh_session_reset();
}

// run_on() is not called, so there is no current row for the toggle to apply to, and both rows
// must keep their flags at 0.
TEST_F(Troubleshooting, WithoutASessionTheButtonsChangeNoRow)
{
    GtkWidget *d = GTK_troubleshooting_new();
    set_active(d, "DisableAsync", true);
    EXPECT_EQ(flags_of("local"), 0u);
    EXPECT_EQ(flags_of("far"), 0u);
    gtk_widget_destroy(d);
}

TEST_F(Troubleshooting, SwitchingTheLogOffStopsNewLinesAtOnceAndOnResumes)
{
    run_on("local", GTK_CONNECTION_LOGGED);
    GtkWidget *d = GTK_troubleshooting_new();
    ASSERT_TRUE(active(d, "EnableLogging"));
    // The proxy_cb_ functions stand for calls arriving from the game; each leaves its name in the
    // log while logging is on, which makes them an easy probe.
    proxy_cb_flush_screen();
    std::string before = log_text();
    EXPECT_NE(before.find("flush_screen"), std::string::npos) << before;

    set_active(d, "EnableLogging", false);
    proxy_cb_doredraw();
    // Equality with the earlier snapshot shows two things: the call made while logging was off
    // added nothing, and switching off didn't clear the log.
    EXPECT_EQ(log_text(), before);

    set_active(d, "EnableLogging", true);
    proxy_cb_doredraw();
    std::string after = log_text();
    // The old text must still be the start of the log. The search for the new call then begins
    // after it, so only text added since logging resumed can match.
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    EXPECT_NE(after.find("doredraw", before.size()), std::string::npos) << after;
    gtk_widget_destroy(d);
}

TEST_F(Troubleshooting, ViewingTheLogKeepsTheDialogAndOneWindow)
{
    // The row has no LOGGED flag; the lines expected below are logged because SetUp switched
    // logging on, and opening the dialog doesn't switch it off.
    run_on("local", 0);
    GtkWidget *d = GTK_troubleshooting_new();
    gtk_button_clicked(GTK_BUTTON(lookup_widget(d, "ViewLog")));
    drain();
    GtkWidget *view = toplevel("ViewLog");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(count_toplevels("Troubleshooting"), 1);
    gtk_button_clicked(GTK_BUTTON(lookup_widget(d, "ViewLog")));
    drain();
    EXPECT_EQ(count_toplevels("ViewLog"), 1);
    // The count alone would also pass if the old window were replaced; comparing pointers shows
    // that the second click reused it.
    EXPECT_EQ(toplevel("ViewLog"), view);

    // The window shows the live buffer: cleared, then new calls appear.
    GtkTextView *tv = GTK_TEXT_VIEW(lookup_widget(view, "ViewLogTextView"));
    EXPECT_EQ(gtk_text_view_get_buffer(tv), GTK_dhext_log);
    EXPECT_FALSE(gtk_text_view_get_editable(tv));
    proxy_cb_flush_screen();
    gtk_menu_item_activate(GTK_MENU_ITEM(lookup_widget(view, "clear1")));
    EXPECT_EQ(log_text(), "");
    proxy_cb_doredraw();
    EXPECT_NE(log_text().find("doredraw"), std::string::npos);
    {
        GtkTextIter a, b;
        gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(tv), &a, &b);
        gchar *t = gtk_text_buffer_get_text(gtk_text_view_get_buffer(tv), &a, &b, TRUE);
        EXPECT_EQ(t, log_text()) << "the window shows the log as it grows";
        g_free(t);
    }
    EXPECT_EQ(log_text().find("flush_screen"), std::string::npos);

    // Quit closes the window only; the log goes on, the dialog stays.
    gtk_menu_item_activate(GTK_MENU_ITEM(lookup_widget(view, "quit1")));
    drain();
    EXPECT_EQ(count_toplevels("ViewLog"), 0);
    EXPECT_EQ(count_toplevels("Troubleshooting"), 1);
    proxy_cb_flush_screen();
    EXPECT_NE(log_text().find("flush_screen"), std::string::npos);

    // The close button ends the dialog.
    gtk_button_clicked(GTK_BUTTON(lookup_widget(d, "closebutton1")));
    drain();
    EXPECT_EQ(count_toplevels("Troubleshooting"), 0);
}

// Copy and Quit have the toolkit's stock shortcuts (Clear and Save As have none).
TEST_F(Troubleshooting, TheStockShortcutsWorkInTheLogWindow)
{
    log_lines("abc");
    GtkWidget *d = GTK_troubleshooting_new();
    gtk_button_clicked(GTK_BUTTON(lookup_widget(d, "ViewLog")));
    drain();
    GtkWidget *view = toplevel("ViewLog");
    ASSERT_NE(view, nullptr);
    GtkTextIter a, b;
    // Selecting the whole buffer gives the Copy shortcut something to act on.
    gtk_text_buffer_get_bounds(GTK_dhext_log, &a, &b);
    gtk_text_buffer_select_range(GTK_dhext_log, &a, &b);
    // The shortcut is activated through the window's accelerator groups, so no key event has to be
    // sent and no keyboard focus is needed.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(view), GDK_c, GDK_CONTROL_MASK));
    gchar *clip = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    EXPECT_STREQ(clip, "abc");
    g_free(clip);
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(view), GDK_q, GDK_CONTROL_MASK));
    drain();
    EXPECT_EQ(toplevel("ViewLog"), nullptr);
    EXPECT_EQ(count_toplevels("Troubleshooting"), 1);
}

TEST_F(Troubleshooting, CopyPutsTheSelectionOnTheClipboard)
{
    log_lines("first line\nsecond line\n");
    GtkWidget *d = GTK_troubleshooting_new();
    gtk_button_clicked(GTK_BUTTON(lookup_widget(d, "ViewLog")));
    drain();
    GtkTextIter a, b;
    // Offsets count characters from 0 and the end is exclusive. In "first line" the space is at 5,
    // so 6 to 10 selects "line".
    gtk_text_buffer_get_iter_at_offset(GTK_dhext_log, &a, 6);
    gtk_text_buffer_get_iter_at_offset(GTK_dhext_log, &b, 10);
    gtk_text_buffer_select_range(GTK_dhext_log, &a, &b);
    gtk_menu_item_activate(GTK_MENU_ITEM(find_anywhere("copy1")));
    drain();
    gchar *clip = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(clip, nullptr);
    EXPECT_STREQ(clip, "line");
    g_free(clip);
}

TEST_F(Troubleshooting, SavingWritesTheWholeLog)
{
    // An empty script expects no message box; the check that script.seen is empty at the end
    // confirms that a normal save shows none.
    DialogScript script({});
    // The Japanese line makes the comparison below cover multi-byte UTF-8 text as well as ASCII.
    log_lines("[1] flush_screen()\n日本語\n");
    GtkFileSelection *fs = open_save_as();
    ASSERT_NE(fs, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(fs)), "接続ロゴの保存");
    // A second save command brings the same selection forward.
    gtk_menu_item_activate(GTK_MENU_ITEM(find_anywhere("save_as1")));
    drain();
    EXPECT_EQ(selection(), fs);
    save_to(fs, dir + "/log.txt");
    EXPECT_EQ(file_text(dir + "/log.txt"), "[1] flush_screen()\n日本語\n");
    EXPECT_EQ(selection(), nullptr);
    EXPECT_TRUE(script.seen.empty());
}

TEST_F(Troubleshooting, AnEmptyLogIsAnEmptyFileWithoutADialog)
{
    DialogScript script({});
    GtkFileSelection *fs = open_save_as();
    ASSERT_NE(fs, nullptr);
    save_to(fs, dir + "/empty.txt");
    // file_text() returns "" for a missing file too, so this check is what proves that an empty
    // log still creates a file.
    EXPECT_TRUE(g_file_test((dir + "/empty.txt").c_str(), G_FILE_TEST_IS_REGULAR));
    EXPECT_EQ(file_text(dir + "/empty.txt"), "");
    EXPECT_TRUE(script.seen.empty());
    EXPECT_EQ(selection(), nullptr);
}

TEST_F(Troubleshooting, SavingOverAFileAsksFirst)
{
    std::string path = dir + "/old.txt";
    // The temporary stream closes at the end of the statement, so the old contents are on disk
    // before the save is tried.
    std::ofstream(path) << "keep me";
    log_lines("new log\n");
    {
        DialogScript script({respond(GTK_RESPONSE_CANCEL)});
        GtkFileSelection *fs = open_save_as();
        ASSERT_NE(fs, nullptr);
        save_to(fs, path);
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0], "ファイル'" + path + "'は既に存在します．");
        EXPECT_EQ(file_text(path), "keep me");
        // Cancelling the question leaves the file alone and keeps the selection open, so the same
        // selection can be confirmed again below.
        EXPECT_EQ(selection(), fs);
        // The second attempt is answered with Overwrite.
        DialogScript again({[](GtkDialog *d) {
            // The question must sit over the file selection, not over the log window or the
            // dialog.
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), GTK_WINDOW(selection()));
            return gint(GTK_RESPONSE_OK);
        }});
        save_to(fs, path);
        EXPECT_EQ(again.seen.size(), 1u);
    }
    EXPECT_EQ(file_text(path), "new log\n");
    EXPECT_EQ(selection(), nullptr);
    EXPECT_EQ(log_text(), "new log\n");
}

TEST_F(Troubleshooting, AFailedSaveIsShownAndClosesTheSelection)
{
    log_lines("kept\n");
    DialogScript script({respond(GTK_RESPONSE_CLOSE)});
    GtkFileSelection *fs = open_save_as();
    ASSERT_NE(fs, nullptr);
    // A name no file system takes.
    std::string path = dir + "/" + std::string(300, 'x');
    save_to(fs, path);
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0], "ファイル'" + path + "'への保存に失敗しました：" + g_strerror(ENAMETOOLONG));
    // Unlike a cancelled overwrite, a failed save closes the selection; the log keeps its text, so
    // it can be saved again under another name.
    EXPECT_EQ(selection(), nullptr);
    EXPECT_EQ(log_text(), "kept\n");
}

TEST_F(Troubleshooting, AToggledFlagIsInTheProfileWrittenAtExit)
{
    run_on("local", GTK_CONNECTION_LOGGED);
    GtkWidget *d = GTK_troubleshooting_new();
    // The row starts with LOGGED and this adds SYNCHRONOUS, so the profile must list both flags,
    // while "far" is written with an empty list.
    set_active(d, "DisableAsync", true);
    gtk_widget_destroy(d);
    dh_write_gtkdelverrc();
    auto stored = stored_values(key_02);
    EXPECT_EQ(stored["connections"], "[{\"local\",\"file\",\"jumbra\",[\"synchronous\", \"logged\"]},"
                                     "{\"far\",\"tcp\",\"127.0.0.1:9\",[]}]");
}

} // namespace

TEST_F(Troubleshooting, TheLogIsARingThatSaysWhatItDropped)
{
    on_viewlog_clear(nullptr, nullptr);
    const int lines = 120000; // 12 MB through the log, three times its limit
    long long written = 0;
    // Each line is exactly 100 bytes: 5 for "line ", 7 digits, a space, 86 x's and the newline.
    // 120000 of them make 12,000,000 bytes.
    for (int k = 0; k < lines; k++) {
        char line[128];
        int n = snprintf(line, sizeof line, "line %07d %s\n", k, std::string(86, 'x').c_str());
        gtkdelver_dhext_log(GTK_dhext_log, line, unsigned(n));
        written += n;
    }
    std::string text = log_text();
    // The limit is 4 MiB, with 200 bytes allowed for the marker line. The lower bound of 3 MiB
    // makes sure that trimming doesn't throw away much more than it has to.
    EXPECT_LE(text.size(), size_t(4 << 20) + 200);
    EXPECT_GE(text.size(), size_t(3 << 20));
    const std::string marker = "[... earlier lines dropped: ";
    ASSERT_EQ(text.compare(0, marker.size(), marker), 0) << text.substr(0, 80);
    size_t eol = text.find('\n');
    // atoll() stops at the space after the number, so the rest of the marker needs no parsing.
    long long dropped = atoll(text.c_str() + marker.size());
    const std::string tail = " characters ...]";
    EXPECT_EQ(text.substr(eol - tail.size(), tail.size()), tail);
    // Whole lines only, the newest kept, and the count adds up.
    EXPECT_EQ(text.compare(eol + 1, 5, "line "), 0);
    char last[32];
    snprintf(last, sizeof last, "line %07d ", lines - 1);
    EXPECT_NE(text.rfind(last), std::string::npos);
    // Text after the marker line plus the dropped count must equal all that was written. If 80000
    // lines had gone, the marker would say 8000000 and 4000000 bytes would remain. The marker
    // counts characters, which equal bytes here because the lines are ASCII.
    EXPECT_EQ(dropped + (long long)(text.size() - eol - 1), written);
    on_viewlog_clear(nullptr, nullptr);
}

// The log is kept compact while nobody looks at it: no text view's buffer
// exists until its window opens, and the window, the file saved and the
// log itself hold the same text, its bound and its marker included.
TEST_F(Troubleshooting, TheLogWindowIsBuiltWhenOpenedAndShowsWhatIsSaved)
{
    on_viewlog_clear(nullptr, nullptr);
    // Logs numbered lines for from <= k < to, with 0 to 69 y's, so that line lengths vary and the
    // multi-byte characters make byte and character counts differ.
    auto feed = [](int from, int to) {
        for (int k = from; k < to; k++) {
            char line[160];
            int n = snprintf(line, sizeof line, "[%d] 日本語 %s\n", k, std::string(k % 70, 'y').c_str());
            gtkdelver_dhext_log(GTK_dhext_log, line, unsigned(n));
        }
    };
    // Reads what the window's own text buffer holds, to be compared with log_text(), which asks
    // the log itself.
    auto shown = [](GtkWidget *view) {
        GtkTextBuffer *b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(lookup_widget(view, "ViewLogTextView")));
        GtkTextIter s, e;
        gtk_text_buffer_get_bounds(b, &s, &e);
        gchar *t = gtk_text_buffer_get_text(b, &s, &e, TRUE);
        std::string out = t;
        g_free(t);
        return out;
    };
    // The lines average about 47 characters, so 90000 of them come to roughly 4.26 million, just
    // over the limit of 4194304.
    feed(0, 90000); // past the bound: the oldest lines have gone
    EXPECT_EQ(GTK_dhext_log, nullptr) << "a text buffer of the log while no window shows it";
    std::string kept = log_text();
    ASSERT_EQ(kept.compare(0, 28, "[... earlier lines dropped: "), 0);
    // The bound is checked in characters, not bytes; the Japanese text makes the byte count
    // larger.
    ASSERT_LE(g_utf8_strlen(kept.c_str(), -1), 4 << 20);

    GtkFileSelection *fs = open_save_as();
    ASSERT_NE(fs, nullptr);
    GtkWidget *view = toplevel("ViewLog");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(shown(view), kept) << "the window shows the whole log";
    save_to(fs, dir + "/full.txt");
    EXPECT_EQ(file_text(dir + "/full.txt"), kept) << "the saved file is the log";

    // Lines logged while the window is open appear in it, and a trim
    // there leaves it showing the log.
    feed(90000, 100000);
    EXPECT_EQ(shown(view), log_text());
    EXPECT_NE(shown(view).find("[99999] "), std::string::npos);
    gtk_widget_destroy(view);
    drain();
    EXPECT_EQ(GTK_dhext_log, nullptr) << "the buffer goes with its window";
    // These lines arrive with no window open, so the one opened next must be filled from the kept
    // log and include them.
    feed(100000, 100010);
    GtkWidget *d = GTK_troubleshooting_new();
    gtk_button_clicked(GTK_BUTTON(lookup_widget(d, "ViewLog")));
    drain();
    view = toplevel("ViewLog");
    ASSERT_NE(view, nullptr);
    std::string again = shown(view);
    EXPECT_EQ(again, log_text());
    // The last line has k = 100009, and 100009 % 70 is 49, so it ends in 49 y's and the last 8
    // characters are seven y's and the newline.
    EXPECT_EQ(again.substr(again.size() - 8), std::string(100009 % 70 >= 1 ? "yyyyyyy\n" : "\n"));
    // Clearing while the window is open must empty both the window's buffer and the log.
    on_viewlog_clear(nullptr, nullptr);
    EXPECT_EQ(shown(view), "");
    EXPECT_EQ(log_text(), "");
}
