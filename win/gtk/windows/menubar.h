/* The main window's menu bar: its tables as stored and their sensitivity. */
#ifndef WINDOWS_MENUBAR_H
#define WINDOWS_MENUBAR_H

#include <gtk/gtk.h>

/* Menu bar tables as stored (locale encoding); converted copies in the shell. */
extern GtkItemFactoryEntry locale_mainmenu_items[11];
extern GtkItemFactoryEntry locale_playmenu_items[98];
extern GtkItemFactoryEntry locale_helpmenu_items[8];

void dh_menu_sensitive(const char *menu, int f);
/* A dialog's hold on an item: off while held, then as the game last set it. */
void dh_menu_hold(const char *menu, int hold);

#endif
