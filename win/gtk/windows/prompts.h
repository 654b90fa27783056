/* Menus, the one-key question, the text line, the extended command chooser
 * and the player-selection cascade under the game menu. */
#ifndef WINDOWS_PROMPTS_H
#define WINDOWS_PROMPTS_H

#include "window_table.h"
#include "winGTK.h"

/* ---- menu windows ---- */

typedef struct DHMenuItem {
    int ch;  /* accelerator letter, 0 for none */
    int gch; /* group accelerator, 0 for none */
    int selected;
    long count; /* -1: no count (all) */
    int id;     /* 0: a heading or text line */
    int attr;   /* 1 bold, 2 dim, 7 inverse */
    int glyph;
} DHMenuItem;

typedef struct menu {
    GtkWidget *clist; /* the rows as text; never shown itself */
    char *prompt;
    DHMenuItem *dhMenuItem;
    int alloc_menuitem;
    int n_menuitem;
    int c_menuitem; /* next letter handed out; 0 once they run out */
} menu;

struct menu_info_t {
    menu curr_menu;
    menu new_menu;
    int cancelled; /* 1 cancelled, -1 the non-modal inventory */
    int n_select;
    int selmode;
    int keysym;
    int valid_widgets;
    long count;
    int pixmaps;
};

void GTK_create_menu_window(DHWindow *w);
void GTK_destroy_menu_window(DHWindow *w);
void GTK_unmap_menu_window(DHWindow *w);
void GTK_start_menu(int id);
void GTK_ext_add_menu(int id, int glyph, int identifier, int ch, int gch, int attr, const char *str,
                      int preselected);
void GTK_end_menu(int id, const char *prompt);
int GTK_ext_select_menu(int id, int how, proxy_mi **menu_list);
int GTK_ext_message_menu(int let, int how, const char *mesg);

/* ---- prompts ---- */

char GTK_ext_yn_function(const char *query, const char *resp, int def, int *count);
char *GTK_getline(const char *query, int cancelable);
char *GTK_ext_getlin(const char *query);
int GTK_get_ext_cmd(void);
int GTK_extcmd_set(int cmd);

/* ---- player selection ---- */

int GTK_ext_player_selection(int *role, int *race, int *gend, int *align);
void init_select_player(bool start);
int select_node_option(unsigned key, int depth, int n);
bool valid_gend(int role, int race, int gend);
bool valid_align(int role, int race, int align);

#endif
