/* Entry points of front-end modules that join the tree after the window
 * procedures. They are declared weak so the window procedures build and run
 * without them: a null entry means the module is not linked, and the caller
 * leaves that part out. Once a module is in, its own header takes over and
 * its entry leaves this file. */
#ifndef GTK_SEAMS_H
#define GTK_SEAMS_H

#include "winGTK.h"
#include "gtkmisc_optcache.h"
#include "gtkmisc.h"

#define DH_SEAM __attribute__((weak))

/* Window geometry: the session windows "main", "radar", "inventory" (the
 * inventory menu still checks for them). */
DH_SEAM GtkWidget *dh_session_window_new(const char *name);
DH_SEAM unsigned dh_session_window_flags(const char *name);

#endif
