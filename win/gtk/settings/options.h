/* The settings dialogs: game options and preferences. */
#ifndef SETTINGS_OPTIONS_H
#define SETTINGS_OPTIONS_H

#include <gtk/gtk.h>

/* Game options dialog; while locked the player's and pets' names stay as
 * they are. */
// Opens the game options dialog (or raises the one open).
void dh_option_new(void);
// Locks (non-zero) or unlocks the names in the game options dialog.
void dh_option_lock(int lock);
/* A replay's viewer changes only how the game is shown (the map display);
 * the game's own options stay as the recording has them. */
// Makes the game options dialog the viewer's (non-zero) or the player's again.
void dh_option_viewer(int on);

/* Preferences dialog and its profile lines. */
// Opens the preferences dialog (map font, radar, scrolling).
GtkWidget *GTK_preferences_new(void);
// Takes the preferences dialog's settings into effect.
void GTK_pref_apply(GtkButton *button, gpointer data);
// Takes the preferences dialog's settings and closes it.
void GTK_pref_ok(GtkButton *button, gpointer window);
// Closes the preferences dialog without taking its settings.
void GTK_pref_cancel(GtkButton *button, gpointer window);
// Registers the profile lines of the map font, the radar, the scrolling and the tile set picked.
void GTK_preferences_register_profile(void);

#endif
