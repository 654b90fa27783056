/* The message pane of the main window. */
#ifndef GTKMESSAGE_H
#define GTKMESSAGE_H

#include <gtk/gtk.h>

GtkWidget *dh_message_new(void);
void dh_message_putstr(const char *str);
void dh_message_destroy(void);

#endif
