/* The window table that gives the server's window numbers meaning, and the
 * window procedures of GTK_ext_procs that create, show and write windows. */
#ifndef WINDOWS_WINDOW_TABLE_H
#define WINDOWS_WINDOW_TABLE_H

#include "md5.h"
#include "winGTK.h"

#define MAXWIN 20
#define DHW_FLAG_SHOWN 1u /* flags bit 0: shown by GTK_display_dhwindow */

/* The menu state belongs to the menu windows; it is a struct of this name. */
struct menu_info_t;

typedef struct text_info_t {
    md5_state_t md5_state; /* over every string written, no separators */
    GtkTextBuffer *buffer; /* the text until the window is shown */
} text_info_t;

typedef struct DHWindow {
    int type; /* DHW_*, DHW_FREE for a free entry */
    unsigned flags;
    unsigned long hid; /* "destroy" handler of the top-level, or 0 */
    GtkWidget *w;      /* the top-level */
    /* A menu's button row, list and vertical bar, close button row, and all of it. */
    GtkWidget *hbox, *hbox2, *hbox3, *vbox;
    GtkWidget *clist;                /* the shown list */
    GtkWidget *scrolled, *scrolled2; /* a menu's vertical and horizontal bars; a text's view */
    GtkWidget *frame;
    GtkAdjustment *adj, *adj2; /* a menu's vertical and horizontal scroll */
    int n_button;              /* buttons in button */
    GtkWidget *button[20];
    union {
        struct menu_info_t *Menu_info;
        text_info_t *Text_info;
    } Win_info;
} DHWindow;

extern DHWindow gtkWindows[MAXWIN];

/* Window procedures (slots of GTK_ext_procs). */
// Starts the toolkit and builds the main window; *capv the capabilities; 1.
int GTK_ext_init_dhwindows(int *argc, char **argv, char ***capv);
// Builds the main window and its panes; *capvp the capabilities.
void GTK_init_dhwindows(char ***capvp);
// Shows str (if any), then destroys every window and ends the toolkit part of the session.
void GTK_exit_dhwindows(const char *str);
// A window of type: the standard one for message, status and map, else a new entry.
int GTK_create_dhwindow(int type);
// Destroys a menu or text window and frees its entry (the standard ones stay).
void GTK_destroy_dhwindow(int window);
// Shows a window (blocking: waits for the player to dismiss it).
void GTK_display_dhwindow(int window, int blocking);
// Clears the map window to a new size.
void GTK_ext_clear_dhwindow(int window, int rows, int cols, int layers);
// Writes a line to a window (in text: attr 1 bold, 4 underline, 5 blink, other non-zero inverse).
void GTK_putstr(int window, int attr, const char *str);
// Writes a line to standard output.
void GTK_raw_print(const char *str);
// Writes a line to standard output (no bold there).
void GTK_raw_print_bold(const char *str);
// Destroys every non-blocking text window on screen.
void text_destroy_all(void);

#endif
