/* Text files, the tombstone and the small window procedures around them. */
#ifndef WINDOWS_TEXT_H
#define WINDOWS_TEXT_H

#include "winGTK.h"

// Shows a server file in a help window; 0 when it does not open.
int GTK_display_file(const char *name);
// Shows an open server file in a help window and waits for it to close.
void GTK_ext_display_file(int fh);
// Sets the font of help and text windows by its Pango name (null: the default).
void dh_set_help_font(const char *font);
// The font the player picked for help and text windows, or null.
const char *dh_help_font(void);
// The font help and text windows use.
const char *dh_text_font(void);
// Shows the tombstone with its text and waits for a key or click; 1.
int GTK_ext_outrip(int window, char *str);
// Follows "perm_invent": shows the inventory window anew, or hides it when the option is off.
void GTK_update_inventory(void);
// Asks the server to show the inventory.
void GTK_display_inventory(void);
// Pauses 50 ms with the windows alive.
void GTK_delay_output(void);
// Turns the number pad mode of movement keys on or off.
void GTK_number_pad(int state);
// Asks for the player's name.
char *GTK_ext_askname(void);
// Registers the profile line help.font, written when a font is set.
void dh_help_register_profile(void);

#endif
