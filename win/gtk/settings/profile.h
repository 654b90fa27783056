/* The profile: settings in the record language, kept in the user's store. */
#ifndef SETTINGS_PROFILE_H
#define SETTINGS_PROFILE_H

#include <glib.h>
#include "winGTK.h"

int dh_read_gtkdelverrc(void);
void dh_write_gtkdelverrc(void);
void dh_gtkdelverrc_store(gtkdelverrc *rc, const char *fmt, ...) G_GNUC_PRINTF(2, 3);

#endif
