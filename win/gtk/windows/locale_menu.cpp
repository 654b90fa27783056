// The menu-bar tables in UTF-8: converted once when the main window is
// built and released when it goes.
#include "locale_conv.h"
#include "menubar.h"
#include "winGTK.h"

#include <cstdlib>

// Both functions walk one table that ties each public pointer and count to its source entries, so
// a menu added there is converted and released alike. A non-null pointer marks a menu as
// converted, which makes a second create or destroy do nothing.
GtkItemFactoryEntry *mainmenu_items, *helpmenu_items, *playmenu_items;
int n_mainmenu_items, n_helpmenu_items, n_playmenu_items;

namespace {

struct MenuTable {
    GtkItemFactoryEntry **items;
    int *count;
    const GtkItemFactoryEntry *locale_items;
    int size;
};

const MenuTable menu_tables[] = {
    {&mainmenu_items, &n_mainmenu_items, locale_mainmenu_items, 11},
    {&helpmenu_items, &n_helpmenu_items, locale_helpmenu_items, 8},
    {&playmenu_items, &n_playmenu_items, locale_playmenu_items, 98},
};

} // namespace

void create_utf8_menu(void)
{
    for (const auto &t : menu_tables) {
        if (*t.items)
            continue;
        *t.count = t.size;
        *t.items = G_j_locale_to_utf8_menu(t.size, t.locale_items);
    }
}

void destroy_utf8_menu(void)
{
    for (const auto &t : menu_tables) {
        if (!*t.items)
            continue;
        // Each path is a GLib string of its own and goes before the array that holds it.
        for (int i = 0; i < *t.count; i++)
            g_free((*t.items)[i].path);
        std::free(*t.items);
        *t.items = nullptr;
        *t.count = 0;
    }
}
