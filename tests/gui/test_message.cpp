// The message pane: one line per message, trimmed at whole lines, red while
// the hero is in trouble, fed by pline once the main window exists.
#include "message.h"
#include "status.h"
#include "panic.h"
#include "windows_fixture.h"
#include "window_table.h"
#include "../support/screen_read.h"

#include <algorithm>
#include <vector>


static GtkTextBuffer *pane()
{
    GtkWidget *view = find_widget(main_window, "message_text");
    EXPECT_NE(view, nullptr);
    return gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
}

static std::string pane_text()
{
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(pane(), &a, &b);
    gchar *t = gtk_text_buffer_get_text(pane(), &a, &b, FALSE);
    std::string s = t;
    g_free(t);
    return s;
}

static std::string last_line()
{
    std::string s = pane_text();
    return s.substr(s.rfind('\n') + 1);
}

static bool line_is_red(int line)
{
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_line(pane(), &it, line);
    if (gtk_text_iter_ends_line(&it))
        return false;
    GtkTextTag *warning = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(pane()), "warning");
    return gtk_text_iter_has_tag(&it, warning);
}

class Message : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        GtkTextIter a, b;
        gtk_text_buffer_get_bounds(pane(), &a, &b);
        gtk_text_buffer_delete(pane(), &a, &b);
        const char *names[] = {"hp", "hpmax"}, *ok[] = {"30", "30"};
        GTK_ext_status(1, 2, names);
        GTK_ext_status(0, 2, ok);
    }
};

TEST_F(Message, EveryMessageStartsANewLine)
{
    dh_message_putstr("You see here a dagger.");
    dh_message_putstr("");
    dh_message_putstr("迷宮へようこそ");
    EXPECT_EQ(pane_text(), "\nYou see here a dagger.\n\n迷宮へようこそ");
}

TEST_F(Message, MessagesReachThePaneThroughTheWindowTableAndPline)
{
    EXPECT_EQ(GTK_create_dhwindow(DHW_MESSAGE), DHW_MESSAGE);
    GTK_putstr(DHW_MESSAGE, 1, "from the server");
    EXPECT_EQ(last_line(), "from the server");
    pline("%d gold pieces.", 12);
    EXPECT_EQ(last_line(), "12 gold pieces.");
    pline("no format here");
    EXPECT_EQ(last_line(), "no format here");
}

TEST_F(Message, HistoryIsTrimmedAtWholeLines)
{
    // Lines of varying length so the limit falls inside a message.
    std::vector<std::string> sent;
    for (int i = 0; i < 400; i++) {
        std::string m = "message " + std::to_string(i) + std::string(i % 37, '.');
        sent.push_back(m);
        dh_message_putstr(m.c_str());
        ASSERT_LE(gtk_text_buffer_get_char_count(pane()), 4096);
    }
    std::string text = pane_text();
    ASSERT_FALSE(text.empty());
    // Whatever is left begins with a whole message and ends with the newest.
    size_t first_end = text.find('\n');
    std::string first = text.substr(0, first_end);
    EXPECT_NE(std::find(sent.begin(), sent.end(), first), sent.end()) << "cut: " << first;
    EXPECT_EQ(last_line(), sent.back());
    EXPECT_GT(gtk_text_buffer_get_char_count(pane()), 4096 - 80) << "only the straddling line goes";
}

TEST_F(Message, CharactersNotBytesCount)
{
    // 3000 Japanese characters are 9000 bytes but fit.
    std::string jp;
    for (int i = 0; i < 3000; i++)
        jp += "迷";
    dh_message_putstr(jp.c_str());
    dh_message_putstr("next");
    EXPECT_EQ(gtk_text_buffer_get_char_count(pane()), 1 + 3000 + 1 + 4);
}

TEST_F(Message, AMessageLongerThanTheHistoryIsKept)
{
    std::string huge(5000, 'x');
    dh_message_putstr("old");
    dh_message_putstr(huge.c_str());
    EXPECT_EQ(last_line(), huge);
    EXPECT_EQ(pane_text().find("old"), std::string::npos);
}

TEST_F(Message, LinesAreRedWhileTheHeroIsInTrouble)
{
    const char *low[] = {"5", "30"}, *high[] = {"25", "30"};
    dh_message_putstr("fine");
    GTK_ext_status(0, 2, low);
    dh_message_putstr("You feel weak.");
    GTK_ext_status(0, 2, high);
    dh_message_putstr("You feel better.");
    EXPECT_FALSE(line_is_red(1));
    EXPECT_TRUE(line_is_red(2));
    EXPECT_FALSE(line_is_red(3));
}

TEST_F(Message, PaneNeverTakesTheKeyboardFocus)
{
    GtkWidget *view = find_widget(main_window, "message_text");
    EXPECT_FALSE(GTK_WIDGET_CAN_FOCUS(view));
    dh_message_putstr("scrolls into view");
    drain_events();
    EXPECT_NE(gtk_window_get_focus(GTK_WINDOW(main_window)), view);
}

// However the messages come (one at a time with the toolkit idle between
// them, or many at once), the pane then shows the newest line whole at its
// bottom, long wrapped lines included.
TEST_F(Message, TheNewestLineIsShownWholeAtTheBottom)
{
    gtk_widget_show(main_window);
    GtkTextView *view = GTK_TEXT_VIEW(find_widget(main_window, "message_text"));
    GtkAdjustment *adj = gtk_text_view_get_vadjustment(view);
    std::string wide(300, 'w');
    auto settle = [] {
        for (int k = 0; k < 10; k++) {
            drain_events();
            g_usleep(3000);
        }
    };
    auto newest_shown = [&](const char *what) {
        SCOPED_TRACE(what);
        GtkTextIter last;
        gtk_text_buffer_get_end_iter(pane(), &last);
        gtk_text_iter_set_line_offset(&last, 0);
        int y, height;
        gtk_text_view_get_line_yrange(view, &last, &y, &height);
        ASSERT_GT(adj->page_size, 0);
        EXPECT_GE(y, adj->value) << "the newest line starts in view";
        EXPECT_LE(y + height, adj->value + adj->page_size) << "and ends in view";
        EXPECT_EQ(adj->value + adj->page_size, adj->upper) << "scrolled to the end";
    };
    for (int i = 0; i < 30; i++) {
        dh_message_putstr(i % 7 == 3 ? (wide + " " + wide).c_str() : ("line " + std::to_string(i)).c_str());
        settle();
    }
    newest_shown("one at a time");
    for (int i = 0; i < 40; i++)
        dh_message_putstr(i % 5 == 4 ? (wide + " " + wide + " " + wide).c_str()
                                     : ("burst " + std::to_string(i)).c_str());
    settle();
    newest_shown("many at once");
    dh_message_putstr((wide + " " + wide + " " + wide + " end").c_str());
    settle();
    newest_shown("a long one last");
    // The pane grows, then shrinks back (the status beside it asks for more
    // room and then less): the newest line stays in view.
    GtkWidget *handle = gtk_widget_get_parent(gtk_widget_get_parent(GTK_WIDGET(view)));
    int height = handle->allocation.height;
    gtk_widget_set_size_request(handle, -1, height + 120);
    settle();
    newest_shown("a taller pane");
    gtk_widget_set_size_request(handle, -1, -1);
    settle();
    newest_shown("the pane back to its height");
    // Scrolled back by the player, the pane stays there until a new message.
    gtk_adjustment_set_value(adj, 0);
    settle();
    EXPECT_EQ(adj->value, 0);
    dh_message_putstr("news");
    settle();
    newest_shown("a message after scrolling back");
}

// The pane as it is on the screen now, and how many of its bytes are dark
// (so that a blank read proves nothing).
struct PaneShot {
    std::vector<guchar> pixels;
    int inked = 0;
};

static PaneShot shoot_pane(GtkWidget *view)
{
    PaneShot s;
    GdkPixbuf *pb = read_screen(view, 0, 0, view->allocation.width, view->allocation.height);
    EXPECT_NE(pb, nullptr) << "the pane stayed covered";
    if (!pb)
        return s;
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), n = gdk_pixbuf_get_n_channels(pb);
    const guchar *p = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w * n; x++) {
            guchar v = p[y * gdk_pixbuf_get_rowstride(pb) + x];
            s.pixels.push_back(v);
            s.inked += v < 128;
        }
    g_object_unref(pb);
    return s;
}

// The font of the resource file draws the tails of g, p and y below its
// line. What grew message by message must look as the pane drawn afresh
// does: a line added under the tails (drawn before or after the view has
// laid it out, as a busy or an idle client does) or the pane scrolled by a
// line must not cut them off.
TEST_F(Message, TailsBelowTheLineSurviveTheNextMessage)
{
    struct Case {
        const char *what;
        int messages;
        bool drawn_before_layout;
    } cases[] = {
        {"a pane with room left, drawn at once", 4, true},
        {"a pane with room left, laid out first", 4, false},
        {"a full pane that scrolls, drawn at once", 30, true},
        {"a full pane that scrolls, laid out first", 30, false},
    };
    GtkWidget *view = find_widget(main_window, "message_text");
    PangoFontDescription *font = pango_font_description_from_string("Sans,IPAPGothic 10");
    gtk_widget_modify_font(view, font);
    pango_font_description_free(font);
    struct FontBack {
        GtkWidget *view;
        ~FontBack() { gtk_widget_modify_font(view, nullptr); }
    } font_back{view};
    gtk_widget_show(main_window);
    shoot_pane(view); // on the screen before the first message
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GtkTextIter a, b;
        gtk_text_buffer_get_bounds(pane(), &a, &b);
        gtk_text_buffer_delete(pane(), &a, &b);
        for (int i = 0; i < c.messages; i++) {
            dh_message_putstr(i % 2 ? "You swap places with your puppy."
                                    : "You cannot pass through the gap.");
            if (c.drawn_before_layout)
                gdk_window_process_all_updates();
            settle_screen();
        }
        PaneShot grown = shoot_pane(view);
        gtk_widget_queue_draw(view);
        settle_screen();
        PaneShot fresh = shoot_pane(view);
        ASSERT_GT(fresh.inked, 100) << "the messages are on the screen";
        ASSERT_EQ(grown.pixels.size(), fresh.pixels.size());
        size_t differ = 0;
        for (size_t i = 0; i < grown.pixels.size(); i++)
            differ += grown.pixels[i] != fresh.pixels[i];
        EXPECT_EQ(differ, 0u) << "bytes that the later messages changed";
    }
}
