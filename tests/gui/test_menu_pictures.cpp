// Glyph pictures in menu rows, from the map's tile set: shown in tile
// visuals only, with rows made tall enough for them.
#include <gtest/gtest.h>

#include "map.h"
#include "prompts.h"
#include "tile.h"
#include "test_map_support.h"
#include "window_table.h"

#include <gdk/gdkkeysyms.h>

namespace {

// Each test gets its own menu window. show() fills it and then waits in GTK_ext_select_menu, so
// the list can only be read from a timeout that runs while the menu is up.
class MenuPictures : public MapFixture {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        win = GTK_create_dhwindow(DHW_MENU);
    }
    void TearDown() override
    {
        // The window goes before the tile set is switched back to character mode, so no menu is
        // open across the change.
        GTK_destroy_dhwindow(win);
        use("");
    }

    struct Shown {
        std::vector<GtkCellType> cells;
        // The -1 values cannot pass for a result: if the timeout never ran, both pixmaps checks
        // fail, the one that wants 0 included.
        int pixmaps = -1, row_height = -1;
    };

    // Shows a menu of a picture item, a text line and an item without a
    // glyph, and reads its first column before leaving with Escape.
    Shown show()
    {
        GTK_start_menu(win);
        GTK_ext_add_menu(win, G_GREEN, 1, 0, 0, 0, "a green thing", 0);
        GTK_ext_add_menu(win, no_glyph, 0, 0, 0, 0, "Heading", 0);
        GTK_ext_add_menu(win, no_glyph, 2, 0, 0, 0, "nothing to see", 0);
        GTK_end_menu(win, nullptr);
        Shown s;
        // s is local to show(), so this pointer is good only until show() returns. The timeout
        // uses it before it sends the Escape that ends the wait.
        current = &s;
        g_timeout_add(
            100,
            [](gpointer data) -> gboolean {
                auto *self = static_cast<MenuPictures *>(data);
                DHWindow &w = gtkWindows[self->win];
                GtkCList *clist = GTK_CLIST(w.clist);
                for (int row = 0; row < 3; row++)
                    self->current->cells.push_back(gtk_clist_get_cell_type(clist, row, 0));
                self->current->pixmaps = w.Win_info.Menu_info->pixmaps;
                // A GtkCList has one height for all its rows, so a single value covers the text
                // rows too.
                self->current->row_height = clist->row_height;
                GdkEventKey ev{};
                ev.type = GDK_KEY_PRESS;
                ev.window = gtk_widget_get_window(w.w);
                ev.send_event = TRUE;
                ev.keyval = GDK_Escape;
                // GdkEventKey wants a writable string, but the event lives on the stack and is
                // handled before gtk_widget_event returns, so the literal is neither changed nor
                // freed here.
                ev.string = const_cast<gchar *>("\033");
                ev.length = 1;
                gtk_widget_event(w.w, reinterpret_cast<GdkEvent *>(&ev));
                return FALSE;
            },
            this);
        proxy_mi *list = nullptr;
        EXPECT_EQ(GTK_ext_select_menu(win, 1, &list), -1);
        return s;
    }

    int win = -1;
    Shown *current = nullptr;
};

TEST_F(MenuPictures, TileVisualsShowTheGlyphsPicture)
{
    use("spread");
    Shown s = show();
    EXPECT_EQ(s.cells, std::vector<GtkCellType>({GTK_CELL_PIXMAP, GTK_CELL_TEXT, GTK_CELL_TEXT}));
    EXPECT_EQ(s.pixmaps, 1);
    // The tile height is a lower bound, as a tall font may ask for more.
    EXPECT_GE(s.row_height, dh_tile_3dheight());
}

TEST_F(MenuPictures, CharacterModeShowsNone)
{
    use("");
    Shown s = show();
    EXPECT_EQ(s.cells, std::vector<GtkCellType>({GTK_CELL_TEXT, GTK_CELL_TEXT, GTK_CELL_TEXT}));
    EXPECT_EQ(s.pixmaps, 0);
}

} // namespace
