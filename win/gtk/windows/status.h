/* The status panel and its indicator widget. */
#ifndef WINDOWS_STATUS_H
#define WINDOWS_STATUS_H

#include <gtk/gtk.h>

// The status panel of the main window.
GtkWidget *dh_status_new(void);
// Releases the panel's bars and remembered values.
void dh_status_destroy(void);
// Whether the last update showed hit points low enough to warn about.
int dh_status_in_trouble(void);
// The text last shown for a status field, by its name; null when none.
const char *dh_status_last_displayed(const char *name);
// Lays out the status fields the server names (reconfig) or shows their new values.
void GTK_ext_status(int reconfig, int nv, const char **values);

#define DH_TYPE_LIGHT (dh_light_get_type())
#define DH_LIGHT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), DH_TYPE_LIGHT, DhLight))
#define DH_IS_LIGHT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), DH_TYPE_LIGHT))
typedef struct _DhLight {
    GtkMisc misc;
    int contrast; /* 0 (background) to 10 (white) */
} DhLight;
typedef struct _DhLightClass {
    GtkMiscClass parent_class;
} DhLightClass;
// The type of the indicator light, registered on first use.
GType dh_light_get_type(void);
// A new indicator light, dark.
GtkWidget *dh_light_new(void);
// Sets a light's brightness, 0 to 10 (clamped).
void dh_light_set_contrast(DhLight *light, int contrast);

#endif
