// Window geometry of the session windows: what configure and size-request
// events teach, the decoration offset, and the profile lines.
#include <gtest/gtest.h>

#include "gtk_geometry.h"
#include "gtkdelverrc.h"
#include "shell_support.h"
#include "winGTK.h"

using namespace shell_test;

namespace {

// Session geometry is global state, so it is reset on both sides of a test. The windows are
// destroyed before the last reset, so nothing they report on the way out survives it.
class Geometry : public ::testing::Test {
protected:
    void SetUp() override { dh_session_reset(); }
    void TearDown() override
    {
        for (GtkWidget *w : made)
            gtk_widget_destroy(w);
        dh_session_reset();
    }
    // A session window holding one widget whose requested size the tests set.
    GtkWidget *window(const char *name)
    {
        GtkWidget *w = dh_session_window_new(name);
        gtk_container_add(GTK_CONTAINER(w), gtk_drawing_area_new());
        gtk_widget_show(gtk_bin_get_child(GTK_BIN(w)));
        gtk_widget_realize(w);
        made.push_back(w);
        return w;
    }
    // Emits the signal directly with made-up numbers. The real window is neither moved nor
    // resized; only the handlers see the event.
    static void configure(GtkWidget *w, int x, int y, int width, int height)
    {
        GdkEventConfigure ev{};
        ev.type = GDK_CONFIGURE;
        ev.window = gtk_widget_get_window(w);
        ev.x = x, ev.y = y, ev.width = width, ev.height = height;
        gboolean handled = FALSE;
        g_signal_emit_by_name(w, "configure_event", &ev, &handled);
    }
    // Sets the size on the child and then asks the window, which makes the request travel up
    // through the window's own handlers, as in a real layout pass.
    static void request(GtkWidget *w, int width, int height)
    {
        gtk_widget_set_size_request(gtk_bin_get_child(GTK_BIN(w)), width, height);
        GtkRequisition r;
        gtk_widget_size_request(w, &r);
        EXPECT_EQ(r.width, width);
    }
    static unsigned flags(const char *name) { return dh_session_window_flags(name); }
    // The profile lines dh_session_save writes, by the profile writer.
    static std::string saved()
    {
        // Starts from an empty profile, so a line in the result was written by this save and is
        // not left over from an earlier one.
        clear_profiles();
        dh_write_gtkdelverrc();
        std::string all;
        for (auto &[name, value] : stored_values(key_02))
            if (name.rfind("window.", 0) == 0)
                all += name + " = " + value + "\n";
        return all;
    }
    std::vector<GtkWidget *> made;
};

TEST_F(Geometry, TheUserMovingAndResizingTheWindow)
{
    GtkWidget *w = window("main");
    EXPECT_EQ(flags("main"), DH_SESSION_RESIZABLE);
    request(w, 300, 200);
    // The first configure after the request just fixes the reference position; later ones are
    // compared with it.
    configure(w, 100, 50, 300, 200);
    EXPECT_EQ(flags("main"), DH_SESSION_RESIZABLE | DH_SESSION_PLACED) << "placed, nothing the user's";
    configure(w, 100, 50, 300, 200);
    EXPECT_EQ(flags("main") & (DH_SESSION_USER_POS | DH_SESSION_USER_SIZE), 0u);

    // Same size, new position: 140, 70 against the reference 100, 50 marks the position as the
    // user's and leaves the size alone.
    configure(w, 140, 70, 300, 200);
    EXPECT_EQ(flags("main") & DH_SESSION_USER_POS, DH_SESSION_USER_POS);
    EXPECT_EQ(flags("main") & DH_SESSION_USER_SIZE, 0u) << "moved, not resized";
    EXPECT_EQ(saved(), "window.position(\"main\") = {140, 70}\n");

    // 350 by 260 differs from the requested 300 by 200, so the size becomes the user's and is
    // saved whole, not as the extra 50 by 60.
    configure(w, 140, 70, 350, 260);
    EXPECT_EQ(flags("main") & DH_SESSION_USER_SIZE, DH_SESSION_USER_SIZE);
    EXPECT_EQ(saved(), "window.position(\"main\") = {140, 70}\nwindow.size(\"main\") = {350, 260}\n")
        << "the window's own size";

    configure(w, 140, 70, 300, 200);
    EXPECT_EQ(flags("main") & DH_SESSION_USER_SIZE, 0u) << "back to the requested size";
    EXPECT_EQ(saved(), "window.position(\"main\") = {140, 70}\n");
}

TEST_F(Geometry, AGrowingRequestKeepsTheWindowsOwnSize)
{
    GtkWidget *w = window("inventory");
    request(w, 200, 100);
    configure(w, 10, 10, 200, 100);
    configure(w, 10, 10, 260, 130);
    // The content now wants 210 instead of 200, but the saved width stays 260 and does not grow to
    // 270. No position line appears because the window stayed at 10, 10.
    request(w, 210, 100);
    EXPECT_EQ(saved(), "window.size(\"inventory\") = {260, 130}\n");
}

TEST_F(Geometry, ProfilePositionWaitsForThePlacementWithItsOffset)
{
    // A pair of -1 leaves that half unset, so the two calls add up: the first gives the position,
    // the second the size.
    EXPECT_EQ(dh_session_set_geometry("main", 100, 100, -1, -1), 0);
    EXPECT_EQ(dh_session_set_geometry("main", -1, -1, 40, 30), 0);
    EXPECT_EQ(flags("main"), DH_SESSION_RESIZABLE | DH_SESSION_USER_POS | DH_SESSION_USER_SIZE);
    GtkWidget *w = window("main");
    request(w, 300, 200);
    // 340 by 230 is the request of 300 by 200 plus the profile's extra 40 by 30.
    configure(w, 0, 0, 340, 230);
    EXPECT_EQ(flags("main") & DH_SESSION_PLACED, 0u) << "far from where we asked: not yet";
    configure(w, 120, 100, 340, 230);
    EXPECT_EQ(flags("main") & DH_SESSION_PLACED, 0u) << "more than 8 pixels right";
    // 4 right and 22 down of the asked 100, 100 is taken as the window manager's frame. That
    // offset is subtracted on saving: 104 - 4 and 122 - 22 give 100, 100 again, so the window
    // doesn't creep from session to session.
    configure(w, 104, 122, 340, 230);
    EXPECT_EQ(flags("main") & DH_SESSION_PLACED, DH_SESSION_PLACED);
    configure(w, 104, 122, 340, 230);
    EXPECT_EQ(saved(), "window.position(\"main\") = {100, 100}\nwindow.size(\"main\") = {340, 230}\n")
        << "the decoration offset is not a move";
}

// The saved size is the window's own, given back whole; an older profile's
// extra beyond the content's request (smaller than the request) is added to it.
TEST_F(Geometry, ASavedSizeComesBackAsTheWindowsOwn)
{
    // The choice is made for width and height separately against the request of 300 by 200. 300
    // equals the request and is kept as it is; 40 is below it and becomes 340; in the last case
    // 600 is kept while 20 becomes 220.
    const struct {
        int saved_w, saved_h, want_w, want_h;
    } cases[] = {{500, 400, 500, 400}, {300, 200, 300, 200}, {40, 30, 340, 230}, {600, 20, 600, 220}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.saved_w << 'x' << c.saved_h);
        dh_session_reset();
        dh_session_set_geometry("main", -1, -1, c.saved_w, c.saved_h);
        GtkWidget *w = window("main");
        request(w, 300, 200);
        int dw, dh;
        // The default size tells what the window will ask for without having to show it.
        gtk_window_get_default_size(GTK_WINDOW(w), &dw, &dh);
        EXPECT_EQ(dw, c.want_w);
        EXPECT_EQ(dh, c.want_h);
    }
}

TEST_F(Geometry, RadarHasNoSizeAndUnknownNamesNothing)
{
    // The call succeeds and the position is kept, but the size is dropped because the radar can't
    // be resized.
    EXPECT_EQ(dh_session_set_geometry("radar", 5, 6, 50, 50), 0);
    EXPECT_EQ(flags("radar") & DH_SESSION_USER_SIZE, 0u);
    GtkWidget *r = window("radar");
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(r)));
    EXPECT_EQ(saved(), "window.position(\"radar\") = {5, 6}\n");
    // A name without session geometry is refused with -1 and leaves no flags, yet a window can
    // still be made under it.
    EXPECT_EQ(dh_session_set_geometry("status", 1, 1, 1, 1), -1);
    EXPECT_EQ(flags("status"), 0u);
    GtkWidget *plain = window("status");
    EXPECT_TRUE(GTK_IS_WINDOW(plain));
}

TEST_F(Geometry, ProfileLinesAreReadBack)
{
    store_values(key_02,
                 {{"window.position(\"inventory\")", "{7,8}"}, {"window.size(\"inventory\")", "{9,10}"}});
    dh_read_gtkdelverrc();
    EXPECT_EQ(flags("inventory"), DH_SESSION_RESIZABLE | DH_SESSION_USER_POS | DH_SESSION_USER_SIZE);
    // The lines come back with a space after the comma, though they were read without one. No
    // window exists here, so there is no request to add and 9, 10 is saved unchanged.
    EXPECT_EQ(saved(), "window.position(\"inventory\") = {7, 8}\nwindow.size(\"inventory\") = {9, 10}\n");
    clear_profiles();
}

} // namespace
