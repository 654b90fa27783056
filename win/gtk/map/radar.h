/* The radar: a small overview of the whole map in its own window. */
#ifndef MAP_RADAR_H
#define MAP_RADAR_H

#include <gtk/gtk.h>

/* Fills window, the toplevel the radar is shown in (the caller keeps its
 * place and size). */
GtkWidget *dh_radar_new(GtkWidget *window);
void dh_radar_destroy(void);
void dh_radar_configure(void);
void dh_print_radar(int x, int y, const int *cell);
void dh_radar_redraw(void);
void dh_radar_update(void);
int dh_radar_get_use(void);
void dh_radar_set_use(int on);
int dh_radar_color(int glyph);
GdkPixmap *dh_radar_get_pixmap(void);
GdkPixmap *dh_radar_get_view(void);

#endif
