// The progress window of tile-set loading: stage marks and weights, the bar,
// the 50 ms throttle of event processing, the greyed cancel button and the
// size of a mark.
#include <gtest/gtest.h>

#include "progress.h"
#include "test_map_support.h"

namespace {

// The tests drive a progress window directly through its calls and read the outcome back from its
// public fields, its labels and its bar. Progress owns one window per test, and its accessors
// reach into the stage array. Two observers stand in for a person watching: a log handler that
// collects critical messages, and a GtkStyle subclass that notes where a mark is painted instead
// of drawing it. Both write to state shared by the tests, so it is reset right before the step
// being checked.
std::vector<std::string> &criticals()
{
    static std::vector<std::string> c;
    return c;
}

void catch_criticals()
{
    // Replaces GLib's default handler until someone sets it back. Messages below critical level
    // are dropped meanwhile.
    g_log_set_default_handler(
        [](const gchar *, GLogLevelFlags level, const gchar *message, gpointer) {
            if (level & G_LOG_LEVEL_CRITICAL)
                criticals().push_back(message);
        },
        nullptr);
}

// Reads the weight in force at the start of the text, where a new iterator stands. The result is
// -1 both for a label without attributes and for one whose attributes set no weight. The list and
// the attribute are borrowed; the iterator is ours to destroy.
int weight_of(GtkWidget *label)
{
    PangoAttrList *attrs = gtk_label_get_attributes(GTK_LABEL(label));
    if (!attrs)
        return -1;
    PangoAttrIterator *it = pango_attr_list_get_iterator(attrs);
    PangoAttribute *a = pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT);
    int w = a ? reinterpret_cast<PangoAttrInt *>(a)->value : -1;
    pango_attr_iterator_destroy(it);
    return w;
}

struct Progress {
    // Must stay declared before w, which is initialised from it.
    GtkWidget *widget = dh_gtk_progress_window_new("Selecting test", nullptr);
    DhGtkProgressWindow *w = DH_GTK_PROGRESS_WINDOW(widget);
    ~Progress() { gtk_widget_destroy(widget); }
    // The reference points into the GArray, so fetch it anew after adding a stage, which may move
    // the array.
    DhGtkProgresStage &stage(int i) { return g_array_index(w->stages, DhGtkProgresStage, i); }
    DhGtkProgressCheckState state(int i) { return DH_GTK_PROGRESS_CHECK(stage(i).check)->state; }
    double bar() { return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w->bar)); }
};

TEST(ProgressWindow, StagesMoveFromArrowToCheck)
{
    Progress p;
    EXPECT_EQ(p.w->current_stage, -1);
    for (const char *s : {"one", "two", "three"})
        dh_gtk_progress_window_add_stage(p.w, s);
    gtk_widget_show(p.widget);
    drain_events();
    EXPECT_EQ(p.w->n_stages, 3);
    EXPECT_EQ(p.w->current_stage, 0);
    EXPECT_EQ(p.state(0), DH_GTK_PROGRESS_CHECK_CURRENT);
    EXPECT_EQ(p.state(1), DH_GTK_PROGRESS_CHECK_TODO);
    EXPECT_EQ(weight_of(p.stage(0).text), PANGO_WEIGHT_BOLD);
    EXPECT_EQ(weight_of(p.stage(1).text), PANGO_WEIGHT_NORMAL);

    dh_gtk_progress_window_stage_set_fraction(p.w, 0.6);
    EXPECT_DOUBLE_EQ(p.bar(), 0.6);
    dh_gtk_progress_window_complete_stage(p.w);
    EXPECT_EQ(p.state(0), DH_GTK_PROGRESS_CHECK_COMPLETE);
    EXPECT_EQ(p.state(1), DH_GTK_PROGRESS_CHECK_CURRENT);
    EXPECT_EQ(weight_of(p.stage(0).text), PANGO_WEIGHT_NORMAL);
    EXPECT_EQ(weight_of(p.stage(1).text), PANGO_WEIGHT_BOLD);
    EXPECT_DOUBLE_EQ(p.bar(), 0.0) << "the bar starts again for the next stage";

    // Two stages are left, so current_stage goes from 1 to 3, one past the last index.
    dh_gtk_progress_window_complete_stage(p.w);
    dh_gtk_progress_window_complete_stage(p.w);
    EXPECT_EQ(p.w->current_stage, p.w->n_stages);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(p.state(i), DH_GTK_PROGRESS_CHECK_COMPLETE);

    // Caught only from here on, so that the single message counted below belongs to the surplus
    // call: with 3 of 3 stages done, 3 < 3 fails.
    catch_criticals();
    criticals().clear();
    dh_gtk_progress_window_complete_stage(p.w);
    ASSERT_EQ(criticals().size(), 1u);
    EXPECT_NE(criticals()[0].find("w->current_stage < w->n_stages"), std::string::npos) << criticals()[0];
    EXPECT_EQ(p.w->current_stage, 3) << "a surplus completion changes nothing";
    g_log_set_default_handler(g_log_default_handler, nullptr);
}

TEST(ProgressWindow, EventsAreProcessedAtMostEvery50ms)
{
    Progress p;
    dh_gtk_progress_window_add_stage(p.w, "one");
    dh_gtk_progress_window_add_stage(p.w, "two");
    drain_events();
    int runs = 0;
    auto count = [](gpointer data) -> gboolean {
        ++*static_cast<int *>(data);
        return FALSE;
    };
    // The idle callback is a probe: it removes itself after one run, so runs grows by one if the
    // next call processed events.
    g_idle_add(count, &runs);
    dh_gtk_progress_window_stage_set_fraction(p.w, 0.1);
    EXPECT_EQ(runs, 1) << "the first update processes events";
    // This probe stays queued through both throttled calls below, and the stage change then runs
    // it, taking runs from 1 to 2.
    g_idle_add(count, &runs);
    g_usleep(10000);
    dh_gtk_progress_window_stage_set_fraction(p.w, 0.2);
    dh_gtk_progress_window_stage_pulse(p.w);
    EXPECT_EQ(runs, 1) << "10 ms later: not again";
    dh_gtk_progress_window_complete_stage(p.w);
    EXPECT_EQ(runs, 2) << "a stage change always does";
    g_idle_add(count, &runs);
    g_usleep(60000);
    dh_gtk_progress_window_stage_pulse(p.w);
    EXPECT_EQ(runs, 3) << "after 50 ms again";
}

TEST(ProgressWindow, CancelIsThereButGreyed)
{
    Progress p;
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(p.widget)));
    EXPECT_FALSE(gtk_dialog_get_has_separator(GTK_DIALOG(p.widget)));
    GList *buttons =
        gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(p.widget))));
    ASSERT_EQ(g_list_length(buttons), 1u);
    GtkWidget *cancel = GTK_WIDGET(buttons->data);
    g_list_free(buttons);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(cancel)), GTK_STOCK_CANCEL);
    EXPECT_FALSE(gtk_widget_get_sensitive(cancel));
    EXPECT_EQ(g_type_from_name("DhGtkProgressWindow"), dh_gtk_progress_window_get_type());
    EXPECT_TRUE(g_type_is_a(dh_gtk_progress_check_get_type(), GTK_TYPE_MISC));
}

// A style that records where the mark asks for its symbol.
struct Painted {
    // A width of -1 after a reset means that nothing has been painted since.
    int x = -1, y = -1, w = -1, h = -1;
    const char *what = "";
} painted;

void record_check(GtkStyle *, GdkWindow *, GtkStateType, GtkShadowType, GdkRectangle *, GtkWidget *,
                  const gchar *detail, gint x, gint y, gint w, gint h)
{
    painted = {x, y, w, h, detail};
}

void record_arrow(GtkStyle *, GdkWindow *, GtkStateType, GtkShadowType, GdkRectangle *, GtkWidget *,
                  const gchar *detail, GtkArrowType, gboolean, gint x, gint y, gint w, gint h)
{
    painted = {x, y, w, h, detail};
}

GType recording_style_type()
{
    // The static makes the registration happen once, as GLib refuses a second type of the same
    // name. What the class initialiser does not override is inherited from GtkStyle.
    static GType t = g_type_register_static_simple(
        GTK_TYPE_STYLE, "RecordingStyle", sizeof(GtkStyleClass),
        [](gpointer klass, gpointer) {
            GTK_STYLE_CLASS(klass)->draw_check = record_check;
            GTK_STYLE_CLASS(klass)->draw_arrow = record_arrow;
        },
        sizeof(GtkStyle), nullptr, GTypeFlags(0));
    return t;
}

TEST(ProgressWindow, AMarkIsSevenTenthsOfItsCell)
{
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *fixed = gtk_fixed_new();
    GtkWidget *check = dh_gtk_progress_check_new();
    GtkRequisition req;
    // Asked before the size is forced to 21 x 21, which would hide the mark's own request.
    gtk_widget_size_request(check, &req);
    EXPECT_EQ(req.width, 11);
    EXPECT_EQ(req.height, 11);
    gtk_widget_set_size_request(check, 21, 21);
    gtk_fixed_put(GTK_FIXED(fixed), check, 30, 40);
    gtk_container_add(GTK_CONTAINER(win), fixed);
    GtkStyle *style = GTK_STYLE(g_object_new(recording_style_type(), nullptr));
    gtk_widget_set_style(check, style);
    g_object_unref(style);
    gtk_widget_show_all(win);
    // A window not yet on screen gets no expose, and the mark would never paint.
    wait_viewable(win);

    struct {
        DhGtkProgressCheckState state;
        const char *detail;
    } cases[] = {{DH_GTK_PROGRESS_CHECK_CURRENT, "arrow"}, {DH_GTK_PROGRESS_CHECK_COMPLETE, "check"}};
    for (auto &c : cases) {
        painted = {};
        dh_gtk_progress_check_set(DH_GTK_PROGRESS_CHECK(check), c.state);
        // Paints the pending redraw now rather than at some later idle moment.
        gdk_window_process_all_updates();
        drain_events();
        EXPECT_STREQ(painted.what, c.detail);
        // Seven tenths of 21 is 14.7, cut to 14. That leaves 7 pixels around the mark, 3.5 a side,
        // rounded up to 4.
        EXPECT_EQ(painted.w, 14);
        EXPECT_EQ(painted.h, 14);
        EXPECT_EQ(painted.x, 30 + 4) << "centred: floor(30 + 7 * 0.5 + 0.5)";
        EXPECT_EQ(painted.y, 40 + 4);
    }
    painted = {};
    dh_gtk_progress_check_set(DH_GTK_PROGRESS_CHECK(check), DH_GTK_PROGRESS_CHECK_TODO);
    gdk_window_process_all_updates();
    drain_events();
    EXPECT_EQ(painted.w, -1) << "nothing for a stage to come";
    gtk_widget_destroy(win);
}

} // namespace
