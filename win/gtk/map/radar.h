/* The radar: a small overview of the whole map in its own window. */
#ifndef MAP_RADAR_H
#define MAP_RADAR_H

#include <gtk/gtk.h>

/* Fills window, the toplevel the radar is shown in (the caller keeps its
 * place and size). */
// Fills window with the radar and makes the radar the map's watcher; returns window.
GtkWidget *dh_radar_new(GtkWidget *window);
// Destroys the radar's window and pixmaps.
void dh_radar_destroy(void);
// Follows a new map size: four pixels a cell, nothing while the map has no size.
void dh_radar_configure(void);
// Paints one cell in the colour of its topmost glyph.
void dh_print_radar(int x, int y, const int *cell);
// Paints every cell anew and shows the result.
void dh_radar_redraw(void);
// Shows the painted cells with the outline of the map's view, raising the window.
void dh_radar_update(void);
// Whether the radar is switched on.
int dh_radar_get_use(void);
// Switches the radar on (its window shown) or off (hidden).
void dh_radar_set_use(int on);
// The dh_color entry that stands for a glyph on the radar.
int dh_radar_color(int glyph);
// The painted cells.
GdkPixmap *dh_radar_get_pixmap(void);
// The painted cells with the view's outline, as shown.
GdkPixmap *dh_radar_get_view(void);

#endif
