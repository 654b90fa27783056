/* Size and position of the session windows "main", "radar", "inventory",
 * kept in the profile. */
#ifndef WINDOWS_GEOMETRY_H
#define WINDOWS_GEOMETRY_H

#include "winGTK.h"

#define DH_SESSION_RESIZABLE 1u
#define DH_SESSION_USER_POS 2u
#define DH_SESSION_USER_SIZE 4u
#define DH_SESSION_PLACED 8u
GtkWidget *dh_session_window_new(const char *name);
unsigned dh_session_window_flags(const char *name);
int dh_session_set_geometry(const char *name, int x, int y, int width, int height);
void dh_session_save(gtkdelverrc *rc);
/* Back to the start-up state (tests). */
void dh_session_reset(void);

#endif
