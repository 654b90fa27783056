/* Size and position of the session windows "main", "radar", "inventory",
 * kept in the profile. */
#ifndef WINDOWS_GEOMETRY_H
#define WINDOWS_GEOMETRY_H

#include "winGTK.h"

#define DH_SESSION_RESIZABLE 1u
#define DH_SESSION_USER_POS 2u
#define DH_SESSION_USER_SIZE 4u
#define DH_SESSION_PLACED 8u
// A new top-level for a session window, placed and sized as the profile has it.
GtkWidget *dh_session_window_new(const char *name);
// A session window's DH_SESSION_* flags (0 for an unknown name).
unsigned dh_session_window_flags(const char *name);
// Takes a position and a size from the profile (negative: not given); -1 for an unknown name.
int dh_session_set_geometry(const char *name, int x, int y, int width, int height);
// Registers the profile lines window.position and window.size, which keep what the user chose.
void dh_session_register_profile(void);
/* Back to the start-up state (tests). */
void dh_session_reset(void);

#endif
