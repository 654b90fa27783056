/* The settings dialogs: game options, preferences, troubleshooting and the
 * connection log window. */
#ifndef SETTINGS_OPTIONS_H
#define SETTINGS_OPTIONS_H

#include <gtk/gtk.h>

/* Game options dialog; while locked the player's and pets' names stay as
 * they are. */
void dh_option_new(void);
void dh_option_lock(int lock);
/* A replay's viewer changes only how the game is shown (the map display);
 * the game's own options stay as the recording has them. */
void dh_option_viewer(int on);

/* Preferences dialog and its profile lines. */
struct gtkdelverrc;
GtkWidget *GTK_preferences_new(void);
void GTK_pref_apply(GtkButton *button, gpointer data);
void GTK_pref_ok(GtkButton *button, gpointer window);
void GTK_pref_cancel(GtkButton *button, gpointer window);
void GTK_preferences_save(struct gtkdelverrc *rc);

/* Troubleshooting dialog and connection log window. */
GtkWidget *GTK_troubleshooting_new(void);
GtkWidget *create_Troubleshooting(void);
GtkWidget *create_ViewLog(void);
void on_DisableAsync_toggled(GtkToggleButton *button, gpointer data);
void on_EnableLogging_toggled(GtkToggleButton *button, gpointer data);
void on_ViewLog_clicked(GtkButton *button, gpointer data);
void on_viewlog_clear(GtkMenuItem *item, gpointer data);
void on_viewlog_save_as(GtkMenuItem *item, gpointer data);
void on_viewlog_saveas_ok(GtkButton *button, gpointer selection);
void on_viewlog_quit(GtkMenuItem *item, gpointer data);
void on_viewlog_copy(GtkMenuItem *item, gpointer data);

#endif
