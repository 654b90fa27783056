/* The message pane of the main window. */
#ifndef WINDOWS_MESSAGE_H
#define WINDOWS_MESSAGE_H

#include <gtk/gtk.h>

// The message pane of the main window.
GtkWidget *dh_message_new(void);
// Adds a line to the pane (as a warning while the status is in trouble), oldest lines dropping.
void dh_message_putstr(const char *str);
/* A line of our own below the game's messages (locale encoding), shown
 * until the next hint or until null takes it away: it never joins the
 * history, so a replay of the game shows the same pane. */
void dh_message_hint(const char *str);
// Forgets the pane.
void dh_message_destroy(void);

#endif
