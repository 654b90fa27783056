/* Key buffer, waiting for keys, and the focus hierarchy that routes keys to
 * the newest dialog. */
#ifndef WINDOWS_KEYS_H
#define WINDOWS_KEYS_H

#include <gtk/gtk.h>

/* Every key the game reads passes through the buffer. */
#define DH_KEY_BUFFER_SIZE 32
void dh_key_add(int c);
int dh_key_check(void);
int dh_key_get(void);
int main_hook(int *watch);
void quit_hook(void);
int GTK_dhgetch(void);
int GTK_dh_poskey(int *x, int *y, int *mod);
gboolean GTK_default_key_press(GtkWidget *widget, GdkEventKey *event, gpointer data);
int dh_keysym(GdkEventKey *event);
int dh_dir_keysym(GdkEventKey *event);
extern int exiting, in_player_selection, in_topten, display_inventory_needed;
extern const char dir_keys[8][2];

/* Focus hierarchy: keys go to the newest master's handler while it lives. */
typedef gboolean (*dh_focus_key_handler)(GtkWidget *master, GdkEventKey *event, gpointer data);
void dh_gtk_focus_set_master(GtkWindow *w, dh_focus_key_handler func, gpointer data, gboolean use_focus_keys);
void dh_gtk_focus_set_slave_for(GtkWindow *w, GtkWindow *slave_for);
void dh_position_popup_dialog(GtkWidget *w);
void default_button_press(GtkWidget *widget, GdkEvent *event, gpointer data);
gboolean dh_main_window_delete(GtkWidget *widget, GdkEvent *event, gpointer data);
void game_quit(GtkWidget *widget, gpointer data);

#endif
