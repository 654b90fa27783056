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
    int type;
    unsigned flags;
    unsigned long hid; /* "destroy" handler of a blocking text window */
    GtkWidget *w;
    GtkWidget *hbox, *hbox2, *hbox3, *vbox;
    GtkWidget *clist;
    GtkWidget *scrolled, *scrolled2;
    GtkWidget *frame;
    GtkAdjustment *adj, *adj2;
    int n_button;
    GtkWidget *button[20];
    union {
        struct menu_info_t *Menu_info;
        text_info_t *Text_info;
    } Win_info;
} DHWindow;

extern DHWindow gtkWindows[MAXWIN];

/* Window procedures (slots of GTK_ext_procs). */
int GTK_ext_init_dhwindows(int *argc, char **argv, char ***capv);
void GTK_init_dhwindows(char ***capvp);
void GTK_exit_dhwindows(const char *str);
int GTK_create_dhwindow(int type);
void GTK_destroy_dhwindow(int window);
void GTK_display_dhwindow(int window, int blocking);
void GTK_ext_clear_dhwindow(int window, int rows, int cols, int layers);
void GTK_putstr(int window, int attr, const char *str);
void GTK_raw_print(const char *str);
void GTK_raw_print_bold(const char *str);
void text_destroy_all(void);

#endif
