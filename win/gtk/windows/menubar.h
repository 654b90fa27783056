/* The main window's menu bar: its tables as stored and their sensitivity. */
#ifndef WINDOWS_MENUBAR_H
#define WINDOWS_MENUBAR_H

#include <gtk/gtk.h>

/* Menu bar tables as stored (locale encoding); converted copies in the shell. */
extern GtkItemFactoryEntry locale_mainmenu_items[11];
extern GtkItemFactoryEntry locale_playmenu_items[98];
extern GtkItemFactoryEntry locale_helpmenu_items[8];

// Turns a menu-bar item (its path, locale encoding) on or off; a held one takes it on release.
void dh_menu_sensitive(const char *menu, int f);
/* A dialog's hold on an item: off while held, then as the game last set it. */
void dh_menu_hold(const char *menu, int hold);
/* While a replay or a watch runs (active says so), the game's options and
 * quitting are the viewer's: the program's start-up hands them over. */
void dh_menu_set_viewer(bool (*active)(void), void (*options)(void), void (*quit)(void));

#endif
