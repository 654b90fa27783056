/* Records shared by the modules of the GTK front end. */
#ifndef WINGTK_H
#define WINGTK_H

#include <gtk/gtk.h>
#include "proxycom.h"

/* ==== window table, key buffer, focus (window procedures) ==== */
/* ==== end of window table ==== */

/* ==== application shell: connections, profile, locale wrappers ==== */
/* ==== end of application shell ==== */

/* ==== map, tiles, surface, radar ==== */
/* ==== end of map ==== */

#endif
