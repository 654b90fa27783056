// The status panel: placement by reconfiguration, values, bars, the
// in-trouble rule, condition words and the fading indicators.
#include "status.h"
#include "windows_fixture.h"
#include "../support/screen_read.h"
#undef Status // Xlib's, not this suite's name

#include <algorithm>
#include <vector>

static const char *label_text(GtkWidget *label)
{
    return gtk_label_get_text(GTK_LABEL(label));
}

// The attribute table of the panel: caption and value labels by column and row.
struct Panel {
    GtkWidget *table = nullptr;

    // The table is recognised by its shape, 8 rows by 4 columns, not by a name. A layout change in
    // the panel must be matched here, or every test using Panel fails at this point.
    Panel()
    {
        GtkWidget *frame = find_widget(main_window, "status_frame");
        EXPECT_NE(frame, nullptr);
        table = find_table(frame, 8, 4);
        EXPECT_NE(table, nullptr);
    }
    // Depth-first search that returns the first table of the wanted size. Widgets that are not
    // containers end a branch with null, and the loop stops as soon as a branch has found
    // something.
    static GtkWidget *find_table(GtkWidget *w, guint rows, guint cols)
    {
        if (GTK_IS_TABLE(w) && GTK_TABLE(w)->nrows == rows && GTK_TABLE(w)->ncols == cols)
            return w;
        if (!GTK_IS_CONTAINER(w))
            return nullptr;
        GList *children = gtk_container_get_children(GTK_CONTAINER(w));
        GtkWidget *found = nullptr;
        for (GList *l = children; l && !found; l = l->next)
            found = find_table(GTK_WIDGET(l->data), rows, cols);
        // gtk_container_get_children hands out a new list, so the list is freed here; the widgets
        // in it still belong to the container.
        g_list_free(children);
        return found;
    }
    // Matches on the top left corner of a child only, so a widget spanning several cells is found
    // by its first one. The list walked is the table's own and must not be freed. An unoccupied
    // position gives null, which the callers below do not expect.
    GtkWidget *cell(int left, int top) const
    {
        for (GList *l = GTK_TABLE(table)->children; l; l = l->next) {
            auto *c = static_cast<GtkTableChild *>(l->data);
            if ((int)c->left_attach == left && (int)c->top_attach == top)
                return c->widget;
        }
        return nullptr;
    }
    // Each panel column takes two table columns, caption then value: column 1 has its captions in
    // table column 2 and its value boxes in table column 3.
    std::string caption(int col, int row) const { return label_text(cell(2 * col, row)); }
    GtkWidget *value_box(int col, int row) const { return cell(2 * col + 1, row); }
    // The value box holds the text label as its first child and the light as its second; light()
    // relies on the same order.
    std::string value(int col, int row) const
    {
        GList *kids = gtk_container_get_children(GTK_CONTAINER(value_box(col, row)));
        std::string v = label_text(GTK_WIDGET(kids->data));
        g_list_free(kids);
        return v;
    }
    DhLight *light(int col, int row) const
    {
        GList *kids = gtk_container_get_children(GTK_CONTAINER(value_box(col, row)));
        DhLight *l = DH_LIGHT(g_list_nth_data(kids, 1));
        g_list_free(kids);
        return l;
    }
};

// A first argument of 1 announces field names, and 0 sends values. Values carry no names: each
// belongs to the name at the same position in the latest reconfig().
static void reconfig(std::vector<const char *> names)
{
    GTK_ext_status(1, (int)names.size(), names.data());
}

static void values(std::vector<const char *> v)
{
    GTK_ext_status(0, (int)v.size(), v.data());
}

// Filled width of a bar, read back from the screen: the first black column.
static int bar_fill(const char *name)
{
    GtkWidget *area = find_widget(main_window, name);
    EXPECT_NE(area, nullptr);
    GTimer *t = g_timer_new();
    // Events are pumped for 50 ms so that the bar's pending redraw reaches the screen before it is
    // read.
    while (g_timer_elapsed(t, nullptr) < 0.05)
        drain_events();
    g_timer_destroy(t);
    GdkPixbuf *pb = read_screen(area, 0, 0, 150, 8);
    EXPECT_NE(pb, nullptr) << "the bar stayed covered";
    if (!pb)
        return -1;
    // Samples pixel row 4 of the 8 read, well inside the bar, away from its upper and lower edges.
    const guchar *row = gdk_pixbuf_get_pixels(pb) + 4 * gdk_pixbuf_get_rowstride(pb);
    int n = gdk_pixbuf_get_n_channels(pb), x = 0;
    // The OR is zero only if red, green and blue are all zero, so any coloured pixel counts as
    // filled. A full bar has no black column and gives 150.
    while (x < 150 && (row[x * n] | row[x * n + 1] | row[x * n + 2]) != 0)
        x++;
    g_object_unref(pb);
    return x;
}

class Status : public MainWindowTest {};

TEST_F(Status, FieldsTakeTheirColumnsRowsInTableOrder)
{
    Panel p;
    // The server's order does not matter; the table's does.
    reconfig({"time", "strength", "gold", "charisma"});
    EXPECT_EQ(p.caption(0, 0), "金貨");
    EXPECT_EQ(p.caption(0, 1), "TIME");
    EXPECT_EQ(p.caption(1, 0), "強");
    EXPECT_EQ(p.caption(1, 1), "魅");
    for (int r = 2; r < 8; r++) {
        EXPECT_EQ(p.caption(0, r), "") << r;
        EXPECT_EQ(p.caption(1, r), "") << r;
    }
    // Sent in the order of the names above: "1234" is the time, although it appears in row 1 below
    // gold.
    values({"1234", "18", "56", "10"});
    EXPECT_EQ(p.value(0, 0), "56");
    EXPECT_EQ(p.value(0, 1), "1234");
    EXPECT_EQ(p.value(1, 0), "18");
    EXPECT_EQ(p.value(1, 1), "10");
    EXPECT_STREQ(dh_status_last_displayed("gold"), "56");
    EXPECT_EQ(dh_status_last_displayed("nonesuch"), nullptr);
}

TEST_F(Status, FieldMovedToAnotherRowIsRedrawnThereUnchanged)
{
    Panel p;
    reconfig({"gold", "time"});
    values({"7", "100"});
    reconfig({"ac", "gold", "time"});
    values({"3", "7", "100"});
    EXPECT_EQ(p.value(0, 0), "3");
    EXPECT_EQ(p.value(0, 1), "7") << "gold moved from row 0 to row 1";
    EXPECT_EQ(p.value(0, 2), "100");
    // Dropping a field empties the rows that fall out.
    reconfig({"time"});
    EXPECT_EQ(p.caption(0, 0), "TIME");
    EXPECT_EQ(p.value(0, 1), "");
    EXPECT_EQ(p.value(0, 2), "");
    // A field that is no longer configured also loses its remembered text, just like a name that
    // never existed.
    EXPECT_EQ(dh_status_last_displayed("gold"), nullptr);
}

TEST_F(Status, ValueWithDivisorAndTooManyFieldsForOneColumn)
{
    Panel p;
    reconfig(
        {"ac", "gold", "elevel", "hitdice", "align", "time", "experience", "score", "weight", "capacity"});
    values({"1", "2", "3", "4", "5", "6", "7", "8", "500", "1000"});
    // The first eight names were given in table order, so row r shows the value r + 1.
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(p.value(0, r), std::to_string(r + 1)) << r;
    // The ninth field of the column has no row and is not shown anywhere.
    EXPECT_EQ(dh_status_last_displayed("weight"), nullptr);

    // Capacity comes first here, yet the pair is still shown as weight/capacity in a single row.
    reconfig({"capacity", "weight"});
    values({"1000", "500"});
    EXPECT_EQ(p.caption(0, 0), "荷重");
    EXPECT_EQ(p.value(0, 0), "500/1000");
}

struct Trouble {
    const char *hp, *hpmax;
    bool in_trouble;
};

TEST_F(Status, HeroIsInTroubleAtFiveOrASeventhOfTheMaximum)
{
    // 6 of 42 is exactly a seventh and counts; 6 of 41 is just above it and does not. Neighbouring
    // cases must differ in their text, because an unchanged one clears the state, as checked
    // below.
    const Trouble cases[] = {
        {"5", "40", true},   {"6", "42", true}, {"6", "41", false},
        {"40", "40", false}, {"0", "0", true},  {"1", "300", true},
    };
    reconfig({"hp", "hpmax"});
    for (const Trouble &c : cases) {
        values({c.hp, c.hpmax});
        EXPECT_EQ(dh_status_in_trouble() != 0, c.in_trouble) << c.hp << "/" << c.hpmax;
    }
    // The last case was already 1/300, so another text has to come between for the next 1/300 to
    // count as a change.
    values({"40", "40"});
    values({"1", "300"});
    EXPECT_TRUE(dh_status_in_trouble());
    values({"1", "300"});
    EXPECT_FALSE(dh_status_in_trouble()) << "an unchanged hit point text clears it";
    EXPECT_STREQ(dh_status_last_displayed("hp"), "体 1/300");
}

struct BarCase {
    const char *cur, *max;
    int fill;
};

TEST_F(Status, BarsFillInProportion)
{
    // The full width is 150 pixels, so 20/40 gives 75 and 1/3 gives 50. Values above the maximum
    // stop at 150; a zero maximum or a negative value gives an empty bar. In the last case value
    // times 150 does not fit in 32 bits.
    const BarCase cases[] = {
        {"20", "40", 75},
        {"1", "3", 50},
        {"40", "40", 150},
        {"60", "40", 150},
        {"7", "0", 0},
        {"-5", "10", 0},
        {"2147483647", "2147483647", 150},
    };
    reconfig({"pw", "pwmax", "hp", "hpmax"});
    for (const BarCase &c : cases) {
        // Both bars get the same pair, so one expected width serves for both.
        values({c.cur, c.max, c.cur, c.max});
        EXPECT_EQ(bar_fill("hp_bar"), c.fill) << c.cur << "/" << c.max;
        EXPECT_EQ(bar_fill("pw_bar"), c.fill) << c.cur << "/" << c.max;
    }
    // A bar without its maximum fills as many pixels as the value.
    reconfig({"hp"});
    values({"33"});
    EXPECT_EQ(bar_fill("hp_bar"), 33);
}

struct FlagCase {
    const char *flags;
    std::vector<std::string> words;
};

TEST_F(Status, ConditionWordsFromTheFlagWord)
{
    // The flag word is read as hexadecimal: 13 sets bits 10, 02 and 01 and shows three words. 0C
    // contains 08 but shows only the first word, not the one 08 shows alone. 100 lies above the
    // low byte and shows none, as does text that is no number.
    const FlagCase cases[] = {
        {"0C", {" 食毒 "}},
        {"08", {" 病気 "}},
        {"13", {" 浮遊 ", " 混乱 ", " Blind "}},
        {"E0", {" 眩暈 ", " 幻覚 ", " 溶解 "}},
        {"100", {}},
        {"zz", {}},
    };
    reconfig({"flags", "hunger", "encumberance"});
    GtkWidget *row = find_widget(main_window, "status_conditions");
    ASSERT_NE(row, nullptr);
    for (const FlagCase &c : cases) {
        values({c.flags, "Hungry", ""});
        // The condition row: hunger first, then the seven condition words, then encumbrance.
        GList *kids = gtk_container_get_children(GTK_CONTAINER(row));
        GtkWidget *hunger_label = GTK_WIDGET(kids->data);
        EXPECT_STREQ(label_text(hunger_label), " Hungry ");
        EXPECT_STREQ(label_text(GTK_WIDGET(g_list_last(kids)->data)), "") << "empty: no spaces";
        std::vector<std::string> shown;
        // Starts after the hunger label and stops before the last one, encumbrance, so only the
        // condition words are collected, in display order.
        for (GList *l = kids->next; l && l->next; l = l->next)
            if (*label_text(GTK_WIDGET(l->data)))
                shown.push_back(label_text(GTK_WIDGET(l->data)));
        g_list_free(kids);
        EXPECT_EQ(shown, c.words) << c.flags;
    }
}

// A label given its text anew lays it out anew and asks for a resize: a
// turn that changes one condition must leave the others' labels as they
// were laid out, and each word still shows its right text.
TEST_F(Status, OnlyTheChangedConditionWordIsLaidOutAgain)
{
    struct Case {
        const char *from, *to;
        std::vector<int> relaid; // condition labels (1..7 after hunger) that change
    } cases[] = {
        {"00", "02", {2}},    // confusion comes
        {"03", "01", {2}},    // confusion goes, levitation stays
        {"13", "13", {}},     // nothing changes
        {"04", "08", {6}},    // one label, another word
        {"40", "C1", {1, 7}}, // two come, hallucination stays
    };
    reconfig({"flags", "hunger", "encumberance"});
    GtkWidget *row = find_widget(main_window, "status_conditions");
    ASSERT_NE(row, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        values({c.from, "Hungry", ""});
        GList *kids = gtk_container_get_children(GTK_CONTAINER(row));
        std::vector<PangoLayout *> before;
        for (GList *l = kids; l; l = l->next) {
            PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(l->data));
            before.push_back(PANGO_LAYOUT(g_object_ref(layout)));
        }
        std::vector<std::string> words_before;
        for (GList *l = kids; l; l = l->next)
            words_before.push_back(label_text(GTK_WIDGET(l->data)));
        values({c.to, "Hungry", ""});
        int i = 0;
        for (GList *l = kids; l; l = l->next, i++) {
            bool changes = std::find(c.relaid.begin(), c.relaid.end(), i) != c.relaid.end();
            bool same_layout = gtk_label_get_layout(GTK_LABEL(l->data)) == before[i];
            EXPECT_EQ(same_layout, !changes) << "label " << i;
            if (!changes) {
                EXPECT_EQ(words_before[i], label_text(GTK_WIDGET(l->data))) << "label " << i;
            }
            g_object_unref(before[i]);
        }
        g_list_free(kids);
    }
    // The words themselves still follow the flags (0xC1: levitation,
    // hallucination, slime).
    values({"C1", "Hungry", ""});
    GList *kids = gtk_container_get_children(GTK_CONTAINER(row));
    std::vector<std::string> shown;
    for (GList *l = kids->next; l && l->next; l = l->next)
        if (*label_text(GTK_WIDGET(l->data)))
            shown.push_back(label_text(GTK_WIDGET(l->data)));
    g_list_free(kids);
    EXPECT_EQ(shown, (std::vector<std::string>{" 浮遊 ", " 幻覚 ", " 溶解 "}));
}

TEST_F(Status, ChangedValueGlowsAndFadesWithOneTimer)
{
    Panel p;
    // Let the lights of earlier changes go out, which stops the timer.
    GTimer *idle = g_timer_new();
    auto all_dark = [&] {
        for (int c = 0; c < 2; c++)
            for (int r = 0; r < 8; r++)
                if (p.light(c, r)->contrast)
                    return false;
        return true;
    };
    // The wait is bounded, so a light that never goes out fails the assertion below instead of
    // hanging the test. Iterations do not block, which lets the clock be checked about every
    // millisecond.
    while (!all_dark() && g_timer_elapsed(idle, nullptr) < 3.0)
        gtk_main_iteration_do(FALSE), g_usleep(1000);
    g_timer_destroy(idle);
    ASSERT_TRUE(all_dark());
    reconfig({"gold", "strength"});
    values({"1", "10"});
    EXPECT_EQ(p.light(0, 0)->contrast, 10);
    EXPECT_EQ(p.light(1, 0)->contrast, 10);
    // A second change within the period must not double the fading speed.
    later(100, [] { values({"2", "10"}); });
    GTimer *t = g_timer_new();
    while (g_timer_elapsed(t, nullptr) < 0.75)
        gtk_main_iteration_do(FALSE), g_usleep(1000);
    g_timer_destroy(t);
    // Three ticks of the one timer; a second timer would have made it six.
    EXPECT_EQ(p.light(0, 0)->contrast, 7);
    EXPECT_EQ(p.light(1, 0)->contrast, 7);
    t = g_timer_new();
    // Seven more steps are left from 7 down to 0, and 2.5 seconds leaves room for them.
    while (g_timer_elapsed(t, nullptr) < 2.5)
        gtk_main_iteration_do(FALSE), g_usleep(1000);
    g_timer_destroy(t);
    EXPECT_EQ(p.light(0, 0)->contrast, 0);
    EXPECT_EQ(p.light(1, 0)->contrast, 0);
}

TEST_F(Status, LevelTitleAndShortUpdates)
{
    reconfig({"player", "dlevel", "gold"});
    values({"Tarou the Stripling", "Dlvl:3", "12"});
    GtkWidget *frame = find_widget(main_window, "status_frame");
    EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(frame)), "Tarou the Stripling");
    // Fewer values than fields named: the missing ones stay as they were.
    values({"Tarou the Gallant"});
    EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(frame)), "Tarou the Gallant");
    EXPECT_STREQ(dh_status_last_displayed("gold"), "12");
    // A null array leaves every field as it was, even with a count of 3.
    GTK_ext_status(0, 3, nullptr);
    EXPECT_STREQ(dh_status_last_displayed("dlevel"), "Dlvl:3");
}

TEST(DhLight, SizeClampAndDrawing)
{
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *light = dh_light_new();
    EXPECT_TRUE(g_type_is_a(G_OBJECT_TYPE(light), GTK_TYPE_MISC));
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(light), "DhLight");
    gtk_misc_set_padding(GTK_MISC(light), 2, 3);
    GtkRequisition req;
    gtk_widget_size_request(light, &req);
    EXPECT_EQ(req.width, 8);
    EXPECT_EQ(req.height, 22);
    gtk_container_add(GTK_CONTAINER(w), light);
    gtk_widget_show_all(w);
    for (auto [set, got] : {std::pair{15, 10}, {-3, 0}, {4, 4}}) {
        dh_light_set_contrast(DH_LIGHT(light), set);
        EXPECT_EQ(DH_LIGHT(light)->contrast, got);
    }
    dh_light_set_contrast(DH_LIGHT(light), 10);
    // Full contrast is white, drawn on the parent's window inside the padding;
    // read until it is there, for a loaded machine maps and draws late.
    const GtkAllocation &a = light->allocation;
    GdkPixbuf *pb = nullptr;
    GTimer *t = g_timer_new();
    do {
        drain_events();
        if (pb)
            g_object_unref(pb);
        pb = read_screen(light, a.x + a.width / 2, a.y + a.height / 2, 1, 1);
        const guchar *p = pb ? gdk_pixbuf_get_pixels(pb) : nullptr;
        if (p && p[0] == 255 && p[1] == 255 && p[2] == 255)
            break;
        g_usleep(20000);
    } while (g_timer_elapsed(t, nullptr) < 10);
    g_timer_destroy(t);
    ASSERT_NE(pb, nullptr) << "the light stayed covered";
    const guchar *px = gdk_pixbuf_get_pixels(pb);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 255);
    g_object_unref(pb);
    gtk_widget_destroy(w);
}

// The light's middle pixel once it reads as want (or after a long wait on a
// loaded machine, whatever it reads then); false when it cannot be read.
static bool light_pixel_becomes(GtkWidget *light, const guchar want[3], guchar got[3])
{
    const GtkAllocation &a = light->allocation;
    bool read = false;
    GTimer *t = g_timer_new();
    do {
        drain_events();
        GdkPixbuf *pb = read_screen(light, a.x + a.width / 2, a.y + a.height / 2, 1, 1);
        if (pb) {
            std::copy_n(gdk_pixbuf_get_pixels(pb), 3, got);
            g_object_unref(pb);
            read = true;
            if (std::equal(got, got + 3, want))
                break;
        }
        g_usleep(20000);
    } while (g_timer_elapsed(t, nullptr) < 10);
    g_timer_destroy(t);
    return read;
}

// Each shade is the light's own background brightened by tenths, and
// follows a background changed while the light glows; lights on different
// backgrounds side by side each keep their own.
TEST(DhLight, ShadesFollowTheBackground)
{
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *box = gtk_hbox_new(FALSE, 4);
    GtkWidget *lights[2] = {dh_light_new(), dh_light_new()};
    for (GtkWidget *l : lights)
        gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(w), box);
    gtk_widget_show_all(w);
    const GdkColor grey = {0, 0x4000, 0x4000, 0x4000}, blue = {0, 0x0000, 0x2000, 0x8000},
                   red = {0, 0x8000, 0x0000, 0x0000};
    struct Case {
        const char *what;
        GdkColor bg[2];
        int contrast[2];
    } cases[] = {
        {"grey, half and a fifth", {grey, grey}, {5, 2}},
        {"grey, other shades", {grey, grey}, {7, 5}},
        {"one turned blue while glowing", {blue, grey}, {7, 5}},
        {"the other turned red", {blue, red}, {7, 5}},
        {"both dark", {blue, red}, {0, 0}},
        {"both back to grey at one shade", {grey, grey}, {3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 2; i++) {
            gtk_widget_modify_bg(lights[i], GTK_STATE_NORMAL, &c.bg[i]);
            dh_light_set_contrast(DH_LIGHT(lights[i]), c.contrast[i]);
            gtk_widget_queue_draw(lights[i]);
        }
        for (int i = 0; i < 2; i++) {
            auto tenths = [&](guint16 v) { return guchar((v + (65535 - v) * c.contrast[i] / 10) >> 8); };
            const guchar want[3] = {tenths(c.bg[i].red), tenths(c.bg[i].green), tenths(c.bg[i].blue)};
            guchar got[3] = {};
            ASSERT_TRUE(light_pixel_becomes(lights[i], want, got)) << "the light stayed covered";
            EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(want, want + 3)) << "light " << i;
        }
    }
    gtk_widget_destroy(w);
}

// A light glows and fades over many redraws each turn: a redraw sends the
// server its bar (and the shade, when that changed), not a pen made and
// freed again each time.
TEST(DhLight, ARedrawSendsOnlyItsBar)
{
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *light = dh_light_new();
    gtk_container_add(GTK_CONTAINER(w), light);
    gtk_widget_show_all(w);
    drain_events();
    Display *dpy = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(light));
    GdkEventExpose ev = {};
    ev.type = GDK_EXPOSE;
    ev.window = gtk_widget_get_window(light);
    ev.area = light->allocation;
    ev.region = gdk_region_rectangle(&ev.area);
    gtk_widget_send_expose(light, reinterpret_cast<GdkEvent *>(&ev));
    constexpr int redraws = 20;
    unsigned long before = XNextRequest(dpy);
    for (int i = 0; i < redraws; i++) {
        DH_LIGHT(light)->contrast = 10 - i % 11;
        gtk_widget_send_expose(light, reinterpret_cast<GdkEvent *>(&ev));
    }
    XFlush(dpy);
    unsigned long sent = XNextRequest(dpy) - before;
    gdk_region_destroy(ev.region);
    EXPECT_LE(sent, 2ul * redraws) << "requests for " << redraws << " redraws of changing shade";
    gtk_widget_destroy(w);
}
