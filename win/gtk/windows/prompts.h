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
    char *prompt;     /* the frame's title, or null */
    DHMenuItem *dhMenuItem;
    int alloc_menuitem; /* room in dhMenuItem */
    int n_menuitem;     /* items in dhMenuItem */
    int c_menuitem;     /* next letter handed out; 0 once they run out */
} menu;

struct menu_info_t {
    menu curr_menu;    /* shown, or last shown */
    menu new_menu;     /* being built */
    int cancelled;     /* 1 cancelled, -1 the non-modal inventory */
    int n_select;      /* rows selected in the dialogue */
    int selmode;       /* how many to choose: 0 none, 1 one, 2 any */
    int keysym;        /* the last command key from a key or button; 0 none */
    int valid_widgets; /* 1 while the window's widgets exist */
    long count;        /* the count being typed; -1 none */
    int pixmaps;       /* 1 when a row shows a glyph's picture */
};

// Gives a new menu window its empty menu state.
void GTK_create_menu_window(DHWindow *w);
// Destroys a menu window's widgets and frees its menus.
void GTK_destroy_menu_window(DHWindow *w);
// Hides a menu window.
void GTK_unmap_menu_window(DHWindow *w);
// Starts building a new menu in a menu window (panics for another kind of window).
void GTK_start_menu(int id);
// Adds an item to the menu being built, giving a selectable item without a letter the next one.
void GTK_ext_add_menu(int id, int glyph, int identifier, int ch, int gch, int attr, const char *str,
                      int preselected);
// Ends the menu being built, with its prompt.
void GTK_end_menu(int id, const char *prompt);
// Shows a menu and lets the player choose (how: 0 none, 1 one, 2 any); the count chosen, or -1.
int GTK_ext_select_menu(int id, int how, proxy_mi **menu_list);
// Shows mesg as a message; 0.
int GTK_ext_message_menu(int let, int how, const char *mesg);

/* ---- prompts ---- */

// Asks a one-key question (resp: the keys allowed, "" any); the key, def on Return or Escape.
char GTK_ext_yn_function(const char *query, const char *resp, int def, int *count);
// Asks for a line of text in a modal dialog; the text (malloc, locale encoding), "" when cancelled.
char *GTK_getline(const char *query, int cancelable);
// Asks for a line of text, with a cancel button.
char *GTK_ext_getlin(const char *query);
// Lets the player pick an extended command: its index, or -1 when cancelled.
int GTK_get_ext_cmd(void);
// Presets the chooser's next answer to main-menu command cmd; that command's index.
int GTK_extcmd_set(int cmd);

/* ---- player selection ---- */

// Lets the player pick role, race, gender and alignment from the game menu; 1 when the game is quit.
int GTK_ext_player_selection(int *role, int *race, int *gend, int *align);
// Builds the player-selection cascade from the server's choices (start), or frees it.
void init_select_player(bool start);
// The n-th option (an index) at depth for a cascade node of that key, or -1.
int select_node_option(unsigned key, int depth, int n);
// Whether the server allows a gender with a role and race (negative: any).
bool valid_gend(int role, int race, int gend);
// Whether the server allows an alignment with a role and race (negative: any).
bool valid_align(int role, int race, int align);

#endif
