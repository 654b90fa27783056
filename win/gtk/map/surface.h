/* The off-screen map surface and its drawing area. */
#ifndef MAP_SURFACE_H
#define MAP_SURFACE_H

#include "winGTK.h"

/* Drawing modes of the off-screen map surface. */
typedef enum {
    XSHM_MAP_NONE = 0,
    XSHM_MAP_IMAGE = 1,
    XSHM_MAP_PIXMAP = 2,
    XSHM_MAP_PIXBUF = 3
} xshm_map_mode;

extern GdkImage *xshm_map_image;
extern GdkPixmap *xshm_map_pixmap;
extern GdkPixbuf *xshm_map_pixbuf;
typedef gint (*xshm_map_button_func)(gpointer surface, GdkEventButton *event, gpointer data);
GtkWidget *xshm_map_init(xshm_map_mode mode, int width, int height);
void xshm_map_destroy(void);
void xshm_map_draw(GdkRectangle *rect);
void xshm_map_flush(void);
/* Puts parts of r, drawn since, on the window at once when the window shows
 * the view as last exposed; what they show needs no flush. begin tells
 * whether they can be shown so; ready readies a part's pixels and may be
 * called on any thread, for parts apart, while this one waits or puts; put
 * puts a ready part on this thread; end closes. */
bool xshm_map_show_begin(const GdkRectangle *r);
void xshm_map_show_ready(const GdkRectangle *r);
void xshm_map_show_put(const GdkRectangle *r);
void xshm_map_show_end(void);
void xshm_map_cliparound(int x, int y);
void xshm_map_draw_image(GdkImage *src, int sx, int sy, int dx, int dy, int w, int h);
void xshm_map_draw_drawable(GdkDrawable *src, int sx, int sy, int dx, int dy, int w, int h);
void xshm_map_draw_pixbuf(GdkPixbuf *src, int sx, int sy, int dx, int dy, int w, int h);
void xshm_map_button_handler(xshm_map_button_func func, gpointer data);
/* Called with the part of the surface an expose is about to show, before it is shown. */
typedef void (*xshm_map_expose_func)(const GdkRectangle *area);
void xshm_map_expose_handler(xshm_map_expose_func func);
/* The part of the surface in view (all of it while the area is not shown). */
void xshm_map_get_view(GdkRectangle *view);
GtkAdjustment *xshm_map_get_hadjustment(void);
GtkAdjustment *xshm_map_get_vadjustment(void);
/* For tests and the map: the surface's drawing area, size, pending dirt. */
GtkWidget *xshm_map_get_area(void);
GdkRegion *xshm_map_get_dirty(void);
GdkRegion *xshm_map_get_upload(void);
/* Changes whenever the surface's buffers are made anew. */
unsigned xshm_map_get_generation(void);
int xshm_map_get_width(void);
int xshm_map_get_height(void);
xshm_map_expose_func xshm_map_get_expose_handler(void);

#endif
