/* The program's start-up wiring of the rooms. */
#ifndef SHELL_STARTUP_H
#define SHELL_STARTUP_H

/* Hands the rooms what they need of each other, once, before the profile
 * is read: the profile's owners (in the order their lines are written) and
 * the viewer's commands of the menu bar. */
void GTK_link_rooms(void);

#endif
