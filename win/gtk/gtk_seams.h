/* Entry points of front-end modules that join the tree after the window
 * procedures. They are declared weak so the window procedures build and run
 * without them: a null entry means the module is not linked, and the caller
 * leaves that part out (the main window keeps a plain widget where the map
 * goes). Once a module is in, its own header takes over these declarations;
 * keep the signatures identical to the module's. */
#ifndef GTK_SEAMS_H
#define GTK_SEAMS_H

#include "winGTK.h"
#include "gtkmisc_optcache.h"
#include "gtkmisc.h"

#define DH_SEAM __attribute__((weak))



/* Window geometry: the session windows "main", "radar", "inventory". */
DH_SEAM GtkWidget *dh_session_window_new(const char *name);
DH_SEAM unsigned dh_session_window_flags(const char *name);

/* Map window and radar. */
DH_SEAM GtkWidget *dh_map_new(void);
DH_SEAM void dh_map_destroy(void);
DH_SEAM void dh_map_clear(int rows, int cols, int layers);
DH_SEAM void dh_map_flush(void);
DH_SEAM void dh_map_check_visibility(void);
DH_SEAM void dh_map_click(int waiting);
DH_SEAM void dh_map_pos(int *x, int *y, int *mod);
DH_SEAM void dh_map_color_changed(dh_option_bool value);
DH_SEAM void dh_map_hilite_pet_changed(dh_option_bool value);
DH_SEAM GtkWidget *dh_radar_new(void);
DH_SEAM void dh_radar_destroy(void);
DH_SEAM void dh_radar_update(void);

/* Game options, preferences and troubleshooting dialogs. */
DH_SEAM GtkWidget *GTK_preferences_new(void);

#endif
