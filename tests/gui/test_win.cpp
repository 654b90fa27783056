// The window table and text windows: identifiers, limits, the digest that
// keeps one text from showing twice, blocking waits, help files, the
// tombstone, and the end of the game.
#include "keys.h"
#include "locale_conv.h"
#include "text.h"
#include "map.h"
#include "md5.h"
#include "panic.h"
#include "windows_fixture.h"
#include "window_table.h"

#include <algorithm>
#include <clocale>
#include <unistd.h>


// Each snprintf writes two digits and a terminator that the next pass overwrites, so the last
// pass, at offset 30, ends the string in s[32]. That is why the buffer has 33 bytes. A byte of 10
// gives "0a", with the leading zero kept.
static std::string hex(const md5_byte_t d[16])
{
    char s[33];
    for (int i = 0; i < 16; i++)
        snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

// Appends every part to one running MD5 state and returns the result in hex. The length comes from
// strlen, so terminators are not hashed; an empty list goes straight from init to finish and gives
// the digest of no bytes.
static std::string digest_of(std::initializer_list<const char *> parts)
{
    md5_state_t st{};
    md5_init(&st);
    for (const char *p : parts)
        md5_append(&st, reinterpret_cast<const md5_byte_t *>(p), strlen(p));
    md5_byte_t d[16];
    md5_finish(&st, d);
    return hex(d);
}

TEST(Md5, DigestCoversTheBytesWithoutSeparators)
{
    EXPECT_EQ(digest_of({}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(digest_of({"abc"}), "900150983cd24fb0d6963f7d28e17f72");
    // Both calls feed the stream "abc". Where one append ends and the next begins leaves no trace,
    // so two texts that differ only in where their parts are split share a digest.
    EXPECT_EQ(digest_of({"ab", "c"}), digest_of({"a", "bc"}));
    EXPECT_NE(digest_of({"ab", "c"}), digest_of({"ab", "d"}));
}

static std::string buffer_text(GtkTextBuffer *b)
{
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(b, &s, &e);
    // The toolkit returns a newly allocated string, which is copied into r before g_free releases
    // it.
    gchar *t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
    std::string r = t;
    g_free(t);
    return r;
}

// The text of the newest visible window of that name, or "" when none.
static std::string toplevel_text(const char *name)
{
    GList *tops = gtk_window_list_toplevels();
    std::string text;
    // There is no break: a later match in the list overwrites the text of an earlier one. A
    // matching window without a text view leaves the text as it was.
    for (GList *l = tops; l; l = l->next) {
        GtkWidget *w = GTK_WIDGET(l->data);
        if (strcmp(gtk_widget_get_name(w), name) != 0 || !gtk_widget_get_visible(w))
            continue;
        struct Find {
            GtkWidget *view = nullptr;
            // Static, so that it can serve as a plain C callback; the result travels through the
            // gpointer. It recurses into containers until a view is found. After that no further
            // container is entered, though a text view that is a direct sibling still replaces the
            // one found.
            static void visit(GtkWidget *c, gpointer d)
            {
                auto *f = static_cast<Find *>(d);
                if (GTK_IS_TEXT_VIEW(c))
                    f->view = c;
                else if (GTK_IS_CONTAINER(c) && !f->view)
                    gtk_container_forall(GTK_CONTAINER(c), visit, d);
            }
        } f;
        gtk_container_forall(GTK_CONTAINER(w), Find::visit, &f);
        if (f.view)
            text = buffer_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.view)));
    }
    // The list belongs to the caller but the windows in it do not, so just the list is freed.
    g_list_free(tops);
    return text;
}

class Windows : public MainWindowTest {
protected:
    // Runs over the whole table, including entries that are already free, but leaves the standard
    // windows to the session. Text windows can outlive their table entry, so text_destroy_all
    // closes those separately. Keys are dropped last because closing windows can push an Escape,
    // which would otherwise end the first wait of the next test.
    void TearDown() override
    {
        for (int i = 0; i < MAXWIN; i++)
            if (i < DHW_MESSAGE || i > DHW_MAP)
                GTK_destroy_dhwindow(i);
        text_destroy_all();
        drain_events();
        drop_keys();
    }
};

TEST_F(Windows, MainWindowLayout)
{
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(main_window)), "Umbra");
    EXPECT_STREQ(gtk_widget_get_name(main_window), "Umbra");
    gint w, h;
    gtk_window_get_default_size(GTK_WINDOW(main_window), &w, &h);
    // The size follows the screen up to a ceiling. A 1920 by 1080 screen gives min(1870, 1000) =
    // 1000 by min(810, 700) = 700; an 800 by 600 screen gives 750 by 450.
    EXPECT_EQ(w, std::min(gdk_screen_width() - 50, 1000));
    EXPECT_EQ(h, std::min(gdk_screen_height() * 3 / 4, 700));
    EXPECT_EQ(gtkWindows[DHW_MESSAGE].type, DHW_MESSAGE);
    EXPECT_EQ(gtkWindows[DHW_STATUS].w, main_window);
    // The message pane comes first in the row under the menu bar, the status panel after it.
    GtkWidget *pane = find_widget(main_window, "message_text");
    GtkWidget *status = find_widget(main_window, "status_frame");
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(status, nullptr);
    // The text view sits two levels below its handle box and the status frame one level below its
    // own, hence the different number of parent steps.
    GtkWidget *pane_top = gtk_widget_get_parent(gtk_widget_get_parent(pane));
    GtkWidget *status_top = gtk_widget_get_parent(status);
    EXPECT_TRUE(GTK_IS_HANDLE_BOX(pane_top));
    EXPECT_TRUE(GTK_IS_HANDLE_BOX(status_top));
    GtkWidget *row = gtk_widget_get_parent(pane_top);
    // Fatal on a mismatch, because the child order checked below means something only when both
    // handle boxes share one row.
    ASSERT_EQ(row, gtk_widget_get_parent(status_top));
    GList *kids = gtk_container_get_children(GTK_CONTAINER(row));
    EXPECT_EQ(kids->data, pane_top);
    EXPECT_EQ(kids->next->data, status_top);
    g_list_free(kids);
    // The game's colours are in the window's colour map: red is not black.
    GdkColor red = dh_color[1];
    EXPECT_NE(red.pixel, dh_color[0].pixel);
}

TEST_F(Windows, IdentifiersSkipTheStandardWindows)
{
    EXPECT_EQ(GTK_create_dhwindow(DHW_STATUS), DHW_STATUS);
    EXPECT_EQ(GTK_create_dhwindow(DHW_MAP), DHW_MAP);
    EXPECT_EQ(GTK_create_dhwindow(DHW_TEXT), 0);
    // The lowest free entry is handed out. Entry 0 is taken and 1 to 3 are kept for the standard
    // windows, so the next number is 4.
    EXPECT_EQ(GTK_create_dhwindow(DHW_MENU), 4);
    EXPECT_EQ(GTK_create_dhwindow(DHW_TEXT), 5);
    GTK_destroy_dhwindow(4);
    EXPECT_EQ(gtkWindows[4].type, DHW_FREE);
    EXPECT_EQ(GTK_create_dhwindow(DHW_TEXT), 4) << "a freed entry is reused first";
    // Standard windows and numbers outside the table are left alone.
    for (int w : {DHW_MESSAGE, DHW_STATUS, DHW_MAP, -1, MAXWIN, 1000}) {
        GTK_destroy_dhwindow(w);
        GTK_display_dhwindow(w, FALSE);
        // Text goes just to the numbers outside the table, which are ignored. For the status and
        // map windows GTK_putstr ends the program, as BadRequestsStopTheProgram checks.
        if (w < 0 || w >= MAXWIN)
            GTK_putstr(w, 0, "x");
    }
    EXPECT_EQ(gtkWindows[DHW_STATUS].type, DHW_STATUS);
    EXPECT_EQ(gtkWindows[DHW_MAP].w, main_window);
}

TEST_F(Windows, SeventeenWindowsFillTheTable)
{
    // In this style the child process starts the test program afresh and runs this test from its
    // beginning, so the child fills its own table before it reaches the failing call.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the game server runs on a thread
    // The expected identifiers are 0 for the first window and then i + 3: 4 for i = 1, up to 19
    // for i = 16. With the three standard windows that makes 20 entries, and the next request
    // finds none.
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(GTK_create_dhwindow(i % 2 ? DHW_MENU : DHW_TEXT), i == 0 ? 0 : i + 3);
    EXPECT_EXIT(GTK_create_dhwindow(DHW_TEXT), testing::ExitedWithCode(1),
                "GTK_create_dhwindow: no free windows!");
}

TEST_F(Windows, BadRequestsStopTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last argument is a regular expression matched against what the child writes to standard
    // error, so the parentheses of the message are escaped. The exit happens in the child; this
    // process and its window table go on.
    EXPECT_EXIT(GTK_create_dhwindow(0), testing::ExitedWithCode(1),
                "GTK_create_dhwindow: Unknown type \\(0\\)!");
    EXPECT_EXIT(GTK_create_dhwindow(6), testing::ExitedWithCode(1), "Unknown type \\(6\\)!");
    EXPECT_EXIT(GTK_putstr(DHW_STATUS, 0, "hp"), testing::ExitedWithCode(1), "bad window");
    EXPECT_EXIT(GTK_putstr(DHW_MAP, 0, "@"), testing::ExitedWithCode(1), "bad window");
}

TEST_F(Windows, TextLinesAndAttributes)
{
    int w = GTK_create_dhwindow(DHW_TEXT);
    GTK_putstr(w, 0, "plain");
    GTK_putstr(w, 1, "bold");
    GTK_putstr(w, 4, "underlined");
    GTK_putstr(w, -1, "inverse");
    // A newline is put between lines, not after them. The empty fifth line therefore shows up as
    // the trailing newline in the expected text.
    GTK_putstr(w, 0, "");
    GtkTextBuffer *b = gtkWindows[w].Win_info.Text_info->buffer;
    EXPECT_EQ(buffer_text(b), "plain\nbold\nunderlined\ninverse\n");
    struct {
        int line;
        const char *tag;
    } tags[] = {{1, "bold"}, {2, "uline"}, {3, "inverse"}};
    for (auto t : tags) {
        GtkTextIter it;
        gtk_text_buffer_get_iter_at_line(b, &it, t.line);
        GtkTextTag *tag = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(b), t.tag);
        // Stops here on an unknown tag name, since the next check needs a real tag.
        ASSERT_NE(tag, nullptr) << t.tag;
        EXPECT_TRUE(gtk_text_iter_has_tag(&it, tag)) << t.tag;
    }
    GtkTextIter first;
    gtk_text_buffer_get_start_iter(b, &first);
    GSList *none = gtk_text_iter_get_tags(&first);
    EXPECT_EQ(none, nullptr) << "attribute 0 has no tag";
    g_slist_free(none);
}

TEST_F(Windows, TextPutToAMenuMakesItATextWindow)
{
    int w = GTK_create_dhwindow(DHW_MENU);
    GTK_putstr(w, 0, "Not a menu after all");
    // The entry changes type in place, so the identifier the caller holds stays valid.
    EXPECT_EQ(gtkWindows[w].type, DHW_TEXT);
    EXPECT_EQ(buffer_text(gtkWindows[w].Win_info.Text_info->buffer), "Not a menu after all");
}

// Plays the server's whole use of a non-blocking text window: create, fill, display, destroy. The
// window on screen stays open after the destroy, which is what the duplicate tests count. The
// returned identifier is already free again and may be handed to the next window.
static int show_text(std::initializer_list<const char *> lines, int attr = 0)
{
    int w = GTK_create_dhwindow(DHW_TEXT);
    for (const char *l : lines)
        GTK_putstr(w, attr, l);
    GTK_display_dhwindow(w, FALSE);
    GTK_destroy_dhwindow(w);
    drain_events();
    return w;
}

// A text window (the Goodbye box, an option list) is as large as its text,
// up to the screen: every line shows whole, without scroll bars, and in a
// monospace font so that columns line up.
TEST_F(Windows, TextWindowsFitTheirTextInAMonospaceFont)
{
    std::string wide = "Goodbye Ren the Stripling...   You were level 1 with 0 points and 12 gold";
    std::vector<std::string> lines;
    for (int i = 0; i < 18; i++)
        lines.push_back(i % 3 ? "  column " + std::to_string(i) + "   |   value"
                              : wide + " " + std::to_string(i));
    int w = GTK_create_dhwindow(DHW_TEXT);
    // Comparing addresses picks out the first element without a counter. Bold text is included
    // because it must fit as well.
    for (const std::string &l : lines)
        GTK_putstr(w, &l == &lines[0] ? 1 : 0, l.c_str()); // the first in bold
    GtkWidget *view = nullptr;
    double h_upper = 0, h_page = 0, v_upper = 0, v_page = 0;
    int narrow = 0, broad = 0;
    // Scheduled before the display call, which does not return until a key arrives; the
    // measurements have to be taken while the window is up.
    later(200, [&] {
        GtkWidget *top = find_anywhere("fixed font");
        view = top ? find_widget(top, "GtkTextView") : nullptr;
        if (view) {
            GtkAdjustment *h = gtk_text_view_get_hadjustment(GTK_TEXT_VIEW(view));
            GtkAdjustment *v = gtk_text_view_get_vadjustment(GTK_TEXT_VIEW(view));
            // In an adjustment, upper is the full extent of the text and page_size the part in
            // view, so upper <= page_size means there is nothing to scroll.
            h_upper = h->upper, h_page = h->page_size, v_upper = v->upper, v_page = v->page_size;
            // Eight narrow letters and eight broad ones have the same pixel width only when every
            // glyph has the same advance.
            PangoLayout *l = gtk_widget_create_pango_layout(view, "iiiiiiii");
            pango_layout_get_pixel_size(l, &narrow, nullptr);
            pango_layout_set_text(l, "MMMMMMMM", -1);
            pango_layout_get_pixel_size(l, &broad, nullptr);
            g_object_unref(l);
        }
        // Pushed whether or not the view was found. Otherwise a missing window would leave the
        // blocking display waiting, where now the test fails at the check below.
        dh_key_add(' ');
    });
    GTK_display_dhwindow(w, TRUE);
    ASSERT_NE(view, nullptr);
    // Guards the next two checks: with all values still at their initial 0, 0 <= 0 would pass
    // without anything having been measured.
    EXPECT_GT(h_page, 0);
    EXPECT_LE(h_upper, h_page) << "the longest line shows whole";
    EXPECT_LE(v_upper, v_page) << "every line shows";
    EXPECT_EQ(narrow, broad) << "a monospace font";
    GTK_destroy_dhwindow(w);
    drain_events();
}

// The last words of a saved game are one short line: the window still has
// room for its title, which names the game.
TEST_F(Windows, AOneLineTextWindowIsNoSliver)
{
    int w = GTK_create_dhwindow(DHW_TEXT);
    GTK_putstr(w, 0, "Be seeing you...");
    std::string title;
    int width = 0;
    later(200, [&] {
        GtkWidget *top = find_anywhere("fixed font");
        if (top) {
            // A window without a title returns null, which must not be assigned to a std::string.
            title = gtk_window_get_title(GTK_WINDOW(top)) ? gtk_window_get_title(GTK_WINDOW(top)) : "";
            width = top->allocation.width;
        }
        dh_key_add(' ');
    });
    GTK_display_dhwindow(w, TRUE);
    EXPECT_EQ(title, "Umbra");
    EXPECT_GE(width, 280);
    GTK_destroy_dhwindow(w);
    drain_events();
}

TEST_F(Windows, SameTextIsShownOnceAtATime)
{
    show_text({"You are lucky!", "Full moon tonight."});
    EXPECT_EQ(count_toplevels("fixed font"), 1);
    EXPECT_EQ(toplevel_text("fixed font"), "You are lucky!\nFull moon tonight.");
    // The window outlives the server's window.
    show_text({"You are lucky!", "Full moon tonight."}, 1);
    EXPECT_EQ(count_toplevels("fixed font"), 1) << "attributes do not make it another text";
    // One changed character gives another digest, so this text gets a window beside the first.
    show_text({"You are lucky!", "Full moon tonight!"});
    EXPECT_EQ(count_toplevels("fixed font"), 2);
    // Closing the windows must also drop their digests. If one were left behind, the show_text
    // below would be taken for a repeat and the count would stay at 0.
    text_destroy_all();
    drain_events();
    EXPECT_EQ(count_toplevels("fixed font"), 0);
    show_text({"You are lucky!", "Full moon tonight."});
    EXPECT_EQ(count_toplevels("fixed font"), 1) << "closed windows are forgotten";
}

TEST_F(Windows, ClosingANonBlockingWindowForgetsIt)
{
    show_text({"once"});
    GtkWidget *close = find_anywhere("fixed font");
    ASSERT_NE(close, nullptr);
    // Destroys the widget directly instead of going through text_destroy_all, so the window's own
    // destroy handling has to forget the digest.
    gtk_widget_destroy(close);
    drain_events();
    show_text({"once"});
    EXPECT_EQ(count_toplevels("fixed font"), 1);
}

static void close_by_window_manager(const char *name)
{
    GtkWidget *w = nullptr;
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l; l = l->next)
        if (strcmp(gtk_widget_get_name(GTK_WIDGET(l->data)), name) == 0 &&
            gtk_widget_get_visible(GTK_WIDGET(l->data)))
            w = GTK_WIDGET(l->data);
    g_list_free(tops);
    // A fatal assertion in a helper returns from the helper only; the calling test carries on.
    ASSERT_NE(w, nullptr);
    GdkEventAny del{};
    del.type = GDK_DELETE;
    del.window = gtk_widget_get_window(w);
    del.send_event = TRUE;
    // A true result means that a handler dealt with the delete and the window is left to it.
    if (!gtk_widget_event(w, reinterpret_cast<GdkEvent *>(&del)))
        gtk_widget_destroy(w); // what the toolkit does with an unhandled delete
}

TEST_F(Windows, BlockingWindowClosedByTheWindowManager)
{
    int w = GTK_create_dhwindow(DHW_TEXT);
    GTK_putstr(w, 0, "Welcome to the dungeon.");
    std::string seen;
    later(50, [&] {
        seen = toplevel_text("fixed font");
        close_by_window_manager("fixed font");
    });
    GTK_display_dhwindow(w, TRUE);
    EXPECT_EQ(seen, "Welcome to the dungeon.");
    // The table entry drops its widget pointer when the window goes away by itself, so the
    // server's later destroy has no stale widget to act on.
    EXPECT_EQ(gtkWindows[w].w, nullptr);
    EXPECT_FALSE(dh_key_check()) << "the Escape that ended the wait is spent";
    GTK_destroy_dhwindow(w);
    EXPECT_FALSE(dh_key_check()) << "the server's destroy pushes nothing";
}

TEST_F(Windows, BlockingWindowEndsOnAKeyAndStaysUntilDestroyed)
{
    int w = GTK_create_dhwindow(DHW_TEXT);
    GTK_putstr(w, 0, "Press a key.");
    later(50, [] { dh_key_add(' '); });
    GTK_display_dhwindow(w, TRUE);
    EXPECT_FALSE(dh_key_check());
    // Unlike a close by the window manager, a key ends just the wait: the widget stays in the
    // table, visible and flagged as shown, until the server destroys it.
    ASSERT_NE(gtkWindows[w].w, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(gtkWindows[w].w));
    EXPECT_TRUE(gtkWindows[w].flags & DHW_FLAG_SHOWN);
    GTK_destroy_dhwindow(w);
    drain_events();
    EXPECT_FALSE(dh_key_check()) << "no Escape from a destroy the server asked for";
    EXPECT_EQ(count_toplevels("fixed font"), 0);
}

TEST_F(Windows, HelpFileShowsItsLinesWithoutTheFirstCarriageReturn)
{
    // Only the first carriage return of each line is removed. "Commands\r\n" loses its only one,
    // while "a\rb\r\n" becomes "ab\r\n" and keeps the one before the newline.
    server->set_file("$(HELP)", {"Commands\r\n", "a\rb\r\n", "end"});
    std::string seen;
    bool menus_off = false;
    later(100, [&] {
        GtkWidget *view = find_anywhere("help_text");
        if (view)
            seen = buffer_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)));
        menus_off = !gtk_widget_get_sensitive(gtk_item_factory_get_item(main_item_factory, "/ゲーム"));
        // The q closes the help window and so lets GTK_display_file return. Without a help view it
        // goes to the main window, as there is no toplevel to ask for.
        send_key(find_anywhere("help_text") ? gtk_widget_get_toplevel(view) : main_window, GDK_q, "q");
    });
    EXPECT_EQ(GTK_display_file("$(HELP)"), 1);
    EXPECT_EQ(seen, "Commands\nab\r\nend");
    EXPECT_TRUE(menus_off) << "the help window holds the partial grab";
    EXPECT_TRUE(gtk_widget_get_sensitive(gtk_item_factory_get_item(main_item_factory, "/ゲーム")));
    EXPECT_EQ(find_anywhere("help_text"), nullptr);
    EXPECT_STREQ(dh_help_font(), "IPAGothic,Monospace 10");
    EXPECT_EQ(server->count(EXT_CID_DLBH_FCLOSE), 1);
    EXPECT_FALSE(dh_key_check());
}

TEST_F(Windows, MissingHelpFileGivesTheApology)
{
    GtkWidget *item = gtk_item_factory_get_item(main_item_factory, "/ヘルプ/UMBRAの歴史");
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    GtkWidget *view = find_widget(main_window, "message_text");
    std::string text = buffer_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)));
    // Takes the last line of the message pane. If there is no newline, rfind gives npos, npos + 1
    // wraps to 0, and the whole text is compared.
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Cannot display history.  Sorry.");
    // The file was not opened, so there must be no close request for it either.
    EXPECT_EQ(server->count(EXT_CID_DLBH_FCLOSE), 0);
}

// Rows of the tombstone picture holding black text pixels, per text line.
static std::vector<int> ink_per_line(GtkWidget *picture)
{
    // The image keeps ownership of this pixmap, so it is not released here; the pixbuf made from
    // it is a copy and is.
    GdkPixmap *pm = nullptr;
    gtk_image_get_pixmap(GTK_IMAGE(picture), &pm, nullptr);
    EXPECT_NE(pm, nullptr);
    GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, pm, nullptr, 0, 0, 0, 0, 310, 200);
    PangoLayout *layout = gtk_widget_create_pango_layout(picture, "Mg");
    int lh, unused;
    pango_layout_get_pixel_size(layout, &unused, &lh);
    int top = 78 - pango_layout_get_baseline(layout) / PANGO_SCALE;
    g_object_unref(layout);
    std::vector<int> ink(7, 0);
    // Rows can be padded and pixels can carry an alpha byte, so offsets are built from the stride
    // and the channel count instead of from 310 * 3.
    int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    // The bound of 200 keeps a tall font from reading past the bottom of the picture.
    for (int y = top; y < top + 7 * lh && y < 200; y++) {
        const guchar *row = gdk_pixbuf_get_pixels(pb) + y * stride;
        for (int x = 0; x < 310; x++)
            if (row[x * n] < 60 && row[x * n + 1] < 60 && row[x * n + 2] < 60)
                ink[(y - top) / lh]++;
    }
    g_object_unref(pb);
    return ink;
}

static std::vector<int> outrip(const char *death)
{
    // GTK_ext_outrip blocks until a key comes, so the key has to be scheduled first.
    later(100, [] { dh_key_add('\n'); });
    EXPECT_EQ(GTK_ext_outrip(0, const_cast<char *>(death)), 1);
    EXPECT_FALSE(dh_key_check()) << "the key that ended the wait is spent";
    GtkWidget *picture = find_anywhere("tombstone_picture");
    EXPECT_NE(picture, nullptr);
    std::vector<int> ink = ink_per_line(picture);
    // Removes this tombstone so that a second call finds its own picture and not the one left by
    // the first.
    gtk_widget_destroy(gtk_widget_get_toplevel(picture));
    drain_events();
    drop_keys(); // closing it later answers with Escape, as closing it during the wait does
    return ink;
}

TEST_F(Windows, TombstoneCutsTheCauseOfDeathToTheStone)
{
    // Without a picture (none here, none installed) the stone is blank, so only the text has ink.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char tmpl[] = "/tmp/delver-rip-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    setenv("GTKDELVER_DATA", tmpl, 1);
    // Undoes the directory and environment changes however the test ends, a failed assertion
    // included. It goes back before rmdir, which removes the temporary directory only if it is
    // empty.
    struct Back {
        const char *dir, *tmp;
        ~Back()
        {
            (void)!chdir(dir);
            rmdir(tmp);
            unsetenv("GTKDELVER_DATA");
        }
    } back{cwd, tmpl};
    std::vector<int> longer = outrip("killed by a soldier ant, while helpless, on the fifth "
                                     "level of the dungeon beneath the old tower");
    std::vector<int> shorter = outrip("drowned");
    for (int line : {0, 1, 2, 3, 4, 5, 6})
        EXPECT_GT(longer[line], 0) << "line " << line;
    EXPECT_GT(shorter[2], 0);
    for (int line : {3, 4, 5})
        EXPECT_EQ(shorter[line], 0) << "line " << line << " stays empty";
    EXPECT_GT(shorter[6], 0) << "the year";
}

TEST_F(Windows, TombstoneOnThePicture)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative path: the test has to be started from the directory that contains "data".
    ASSERT_EQ(chdir("data"), 0);
    later(100, [] { dh_key_add('\n'); });
    GTK_ext_outrip(0, const_cast<char *>("killed by a newt"));
    // Goes back before the checks below, so that a fatal one cannot leave later tests in the wrong
    // directory.
    ASSERT_EQ(chdir(cwd), 0);
    GtkWidget *picture = find_anywhere("tombstone_picture");
    ASSERT_NE(picture, nullptr);
    GdkPixmap *pm = nullptr;
    gtk_image_get_pixmap(GTK_IMAGE(picture), &pm, nullptr);
    gint w, h;
    gdk_drawable_get_size(pm, &w, &h);
    EXPECT_EQ(w, 310);
    EXPECT_EQ(h, 200);
    GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, pm, nullptr, 2, 2, 0, 0, 1, 1);
    const guchar *px = gdk_pixbuf_get_pixels(pb);
    // A plain white pixel sums to 765, well above the limit of 600, so a blank stone fails here.
    EXPECT_LT(px[0] + px[1] + px[2], 3 * 200) << "the picture, not a plain white stone";
    g_object_unref(pb);
    EXPECT_TRUE(gtk_widget_get_visible(gtk_widget_get_toplevel(picture))) << "it stays on screen";
    gtk_widget_destroy(gtk_widget_get_toplevel(picture));
}

TEST_F(Windows, DelayOutputPausesWhileEventsRun)
{
    GTimer *t = g_timer_new();
    bool ran = false;
    // Due after 10 ms, within the pause. It can fire there only if the pause keeps the main loop
    // running instead of sleeping.
    later(10, [&] { ran = true; });
    GTK_delay_output();
    double s = g_timer_elapsed(t, nullptr);
    g_timer_destroy(t);
    EXPECT_TRUE(ran);
    EXPECT_GE(s, 0.045);
}

TEST_F(Windows, InventoryIsRedrawnAtTheNextWaitWhenNeverShown)
{
    server->set_option("perm_invent", "yes");
    server->set_winid("INVEN", 7);
    GTK_update_inventory();
    // The update sends no request to the server yet; it only sets the flag. The next main_hook
    // sends the request and clears the flag.
    EXPECT_EQ(server->count(EXT_CID_DISPLAY_INVENTORY), 0);
    EXPECT_EQ(display_inventory_needed, 1);
    // Queued in advance so that the wait in main_hook has a key to end on.
    dh_key_add('x');
    main_hook(nullptr);
    EXPECT_EQ(server->count(EXT_CID_DISPLAY_INVENTORY), 1);
    EXPECT_EQ(display_inventory_needed, 0);
    server->set_option("perm_invent", "no");
}

// Last: these end the session, then start a new one.
TEST_F(Windows, EndOfGameWithoutAMessageShowsNoWindow)
{
    show_text({"left open"});
    dh_key_add('k'); // a final window would spend it
    GTK_exit_dhwindows(nullptr);
    // Getting the same key back shows that no wait took place during the exit.
    EXPECT_EQ(dh_key_get(), 'k');
    EXPECT_EQ(main_window, nullptr);
    drain_events();
    EXPECT_EQ(count_toplevels("fixed font"), 0);
    EXPECT_EQ(count_toplevels("Umbra"), 0);
    for (const DHWindow &w : gtkWindows)
        EXPECT_EQ(w.type, DHW_FREE);
    pline("after the end"); // back on standard output, not a destroyed pane
    bool ran = false;
    later(0, [&] { ran = true; });
    GTK_delay_output();
    EXPECT_FALSE(ran) << "no pause without a main window";
    // The callback is still pending and writes to ran, a local variable. Running the loop until it
    // has fired keeps it from writing there after the test has returned.
    while (!ran)
        gtk_main_iteration();

    char **capv = nullptr;
    // Starts a new session, so that the tests that follow have a main window again. It also hands
    // back the option names as a null-terminated array, here with three entries.
    GTK_init_dhwindows(&capv);
    EXPECT_STREQ(capv[0], "color");
    EXPECT_STREQ(capv[2], "perm_invent");
    EXPECT_EQ(capv[3], nullptr);
    EXPECT_EQ(GTK_create_dhwindow(DHW_MESSAGE), DHW_MESSAGE);
}

TEST_F(Windows, EndOfGameShowsTheFinalMessageAndWaits)
{
    std::string seen;
    later(100, [&] {
        seen = toplevel_text("fixed font");
        dh_key_add(' ');
    });
    GTK_exit_dhwindows("Goodbye, Tarou the Stripling...");
    // The final message appears in an ordinary blocking text window; the space pushed above ends
    // its wait and is used up by it.
    EXPECT_EQ(seen, "Goodbye, Tarou the Stripling...");
    EXPECT_EQ(main_window, nullptr);
    EXPECT_FALSE(dh_key_check());
    char **capv = nullptr;
    GTK_init_dhwindows(&capv);
}

TEST(LocaleTexts, ALocaleThatCannotShowThemGetsTheUtf8Texts)
{
    // Copied into a string because the next setlocale call may overwrite the storage the returned
    // pointer refers to.
    std::string before = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    GtkWidget *label = gtk_label_new("");
    // A new label has a floating reference and no parent to take it. Sinking it makes the test the
    // owner, which the unref at the end balances.
    g_object_ref_sink(label);
    GTK_j_label_set_text(GTK_LABEL(label), "接続名");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "接続名");
    // The literal is split because a hex escape takes every hex digit that follows: "\xffb" would
    // be read as one escape. The byte 0xff cannot occur in UTF-8, so the result must differ from
    // the input to be valid.
    gchar *bad = GTK_locale_to_utf8("a\xff"
                                    "b",
                                    -1);
    EXPECT_TRUE(g_utf8_validate(bad, -1, nullptr));
    g_free(bad);
    g_object_unref(label);
    setlocale(LC_ALL, before.c_str());
}
