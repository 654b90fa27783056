/* The status panel and its indicator widget. */
#ifndef WINDOWS_STATUS_H
#define WINDOWS_STATUS_H

#include <gtk/gtk.h>

GtkWidget *dh_status_new(void);
void dh_status_destroy(void);
int dh_status_in_trouble(void);
const char *dh_status_last_displayed(const char *name);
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
GType dh_light_get_type(void);
GtkWidget *dh_light_new(void);
void dh_light_set_contrast(DhLight *light, int contrast);

#endif
