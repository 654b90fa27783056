// Escape reaching the tile-set progress window before it is on screen: the
// switch neither hangs nor loses the window it is still reporting to.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "map.h"
#include "progress.h"
#include "test_map_support.h"

namespace {

struct Counts {
    int closes = 0;      // Escapes delivered
    int closed_away = 0; // windows the Escape destroyed
    int destroyed = 0;
};

void progress_destroyed(GtkObject *w, gpointer data)
{
    static_cast<Counts *>(data)->destroyed++;
    gtk_object_set_data(w, "gone", w);
}

/* Escape as the dialog's key binding turns it into "close", queued the
 * moment the window is realised, so that it is handled before the window
 * maps. */
gboolean close_when_realized(GSignalInvocationHint *, guint, const GValue *params, gpointer data)
{
    GObject *w = G_OBJECT(g_value_get_object(&params[0]));
    if (!DH_GTK_IS_PROGRESS_WINDOW(w))
        return TRUE;
    static Counts *counts;
    counts = static_cast<Counts *>(data);
    g_signal_connect(w, "destroy", G_CALLBACK(progress_destroyed), data);
    g_object_ref(w);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer p) {
            if (!gtk_object_get_data(GTK_OBJECT(p), "gone")) {
                counts->closes++;
                g_signal_emit_by_name(p, "close");
                if (gtk_object_get_data(GTK_OBJECT(p), "gone"))
                    counts->closed_away++;
            }
            g_object_unref(p);
            return gboolean(FALSE);
        },
        w, nullptr);
    return TRUE;
}

} // namespace

TEST_F(MapFixture, EscapeBeforeTheProgressWindowShowsNeitherHangsNorClosesIt)
{
    use("");
    Counts counts;
    guint hook = g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0,
                                            close_when_realized, &counts, nullptr);
    // A hang here is the fault: end the test rather than the suite's budget.
    signal(SIGALRM, [](int) {
        static const char msg[] = "the switch of visual hung\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(1);
    });
    alarm(20);
    for (const char *name : {"flat", "clear"}) {
        SCOPED_TRACE(name);
        const int before = counts.destroyed;
        EXPECT_EQ(dh_set_map_visual(visual_named(name)), 1);
        EXPECT_EQ(dh_get_map_visual(), visual_named(name));
        EXPECT_EQ(counts.closes, before + 1) << "the progress window met an Escape";
        EXPECT_EQ(counts.destroyed, before + 1) << "the switch ends its window";
        drain_events();
    }
    alarm(0);
    EXPECT_EQ(counts.closed_away, 0) << "Escape took the progress window away";
    g_signal_remove_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), hook);
    use("");
}
