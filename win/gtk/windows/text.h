/* Text files, the tombstone and the small window procedures around them. */
#ifndef WINDOWS_TEXT_H
#define WINDOWS_TEXT_H

#include "winGTK.h"

int GTK_display_file(const char *name);
void GTK_ext_display_file(int fh);
void dh_set_help_font(const char *font);
const char *dh_help_font(void);
const char *dh_text_font(void);
int GTK_ext_outrip(int window, char *str);
void GTK_update_inventory(void);
void GTK_display_inventory(void);
void GTK_delay_output(void);
void GTK_number_pad(int state);
char *GTK_ext_askname(void);
void dh_help_save(gtkdelverrc *rc); /* "help.font" when one is set */

#endif
