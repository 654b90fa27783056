/* Key buffer, waiting for keys, and the focus hierarchy that routes keys to
 * the newest dialog. */
#ifndef WINDOWS_KEYS_H
#define WINDOWS_KEYS_H

#include <gtk/gtk.h>

/* Every key the game reads passes through the buffer. */
#define DH_KEY_BUFFER_SIZE 32
// Adds a key to the buffer (dropped when it is full).
void dh_key_add(int c);
// Whether the buffer holds a key.
int dh_key_check(void);
// Takes the oldest key from the buffer (128 to 255 as negative), or -1 when it is empty.
int dh_key_get(void);
// Runs the toolkit until a key comes or *watch is set (0), or the main window is closed (1).
int main_hook(int *watch);
// Wakes a wait for keys (nothing to do: the waits look after every event).
void quit_hook(void);
// Waits for a key and returns it; a close of the main window meanwhile ends the game.
int GTK_dhgetch(void);
// Waits for a key (returned) or a click on the map (0; its cell and cursm in x, y, mod).
int GTK_dh_poskey(int *x, int *y, int *mod);
// Turns a key press into a game key in the buffer; whether it was one.
gboolean GTK_default_key_press(GtkWidget *widget, GdkEventKey *event, gpointer data);
// The game key of a key press (Return, Escape or the text), or 0.
int dh_keysym(GdkEventKey *event);
// The movement key of an arrow or keypad key press, as the number pad option has it, or 0.
int dh_dir_keysym(GdkEventKey *event);
// In player selection; top ten shown; inventory to show at the next wait.
extern int in_player_selection, in_topten, display_inventory_needed;
// Has main_hook show the inventory (show) before it waits while display_inventory_needed is set.
void dh_key_set_inventory_hook(void (*show)(void));
// The movement keys of N, E, S, W, NE, NW, SE, SW: [0] letters, [1] number pad.
extern const char dir_keys[8][2];

/* Focus hierarchy: keys go to the newest master's handler while it lives. */
typedef gboolean (*dh_focus_key_handler)(GtkWidget *master, GdkEventKey *event, gpointer data);
// Sends keys to func while w lives, before older masters (use_focus_keys: w keeps arrows and Tab).
void dh_gtk_focus_set_master(GtkWindow *w, dh_focus_key_handler func, gpointer data, gboolean use_focus_keys);
// Makes w part of the master slave_for, its keys going to that master's handler.
void dh_gtk_focus_set_slave_for(GtkWindow *w, GtkWindow *slave_for);
// Centres a pop-up over the main window, within the screen, when it is shown.
void dh_position_popup_dialog(GtkWidget *w);
// A button's "clicked" handler that sends the key data (null: Return) to the game.
void default_button_press(GtkWidget *widget, GdkEvent *event, gpointer data);
// The main window's close: asks the game to end rather than closing.
gboolean dh_main_window_delete(GtkWidget *widget, GdkEvent *event, gpointer data);
// Asks the server to end the game (or has the running wait ask the player).
void game_quit(GtkWidget *widget, gpointer data);

#endif
