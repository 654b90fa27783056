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

// The surface's buffer: one of the three is set, as the mode says (the others null).
extern GdkImage *xshm_map_image;
extern GdkPixmap *xshm_map_pixmap;
extern GdkPixbuf *xshm_map_pixbuf;
typedef gint (*xshm_map_button_func)(gpointer surface, GdkEventButton *event, gpointer data);
// The surface's widget, with buffers for mode and size (once realized; NONE: left as they are).
GtkWidget *xshm_map_init(xshm_map_mode mode, int width, int height);
// Releases the surface, its buffers and its widgets.
void xshm_map_destroy(void);
// Marks a part of the surface as drawn, to be shown at the next flush.
void xshm_map_draw(GdkRectangle *rect);
// Shows the parts drawn since the last flush, or the whole view after a scroll.
void xshm_map_flush(void);
/* Puts parts of r, drawn since, on the window at once when the window shows
 * the view as last exposed; what they show needs no flush. begin tells
 * whether they can be shown so; ready readies a part's pixels and may be
 * called on any thread, for parts apart, while this one waits or puts; put
 * puts a ready part on this thread; end closes. */
// Begins showing parts of r at once; false when they cannot be (they wait for the flush).
bool xshm_map_show_begin(const GdkRectangle *r);
// Readies the pixels of a part for showing (any thread).
void xshm_map_show_ready(const GdkRectangle *r);
// Puts a ready part on the window (this thread).
void xshm_map_show_put(const GdkRectangle *r);
// Ends showing parts at once.
void xshm_map_show_end(void);
// Scrolls the view to centre on surface pixel (x, y), within the surface's bounds.
void xshm_map_cliparound(int x, int y);
// Copies a w x h part of an image at (sx, sy) to (dx, dy) on the surface, clipped.
void xshm_map_draw_image(GdkImage *src, int sx, int sy, int dx, int dy, int w, int h);
// Copies a w x h part of a drawable at (sx, sy) to (dx, dy) on the surface, clipped.
void xshm_map_draw_drawable(GdkDrawable *src, int sx, int sy, int dx, int dy, int w, int h);
// Copies a w x h part of a pixbuf at (sx, sy) to (dx, dy) on the pixbuf surface, clipped.
void xshm_map_draw_pixbuf(GdkPixbuf *src, int sx, int sy, int dx, int dy, int w, int h);
// Calls func with data on a mouse button press on the surface (null: nothing is called).
void xshm_map_button_handler(xshm_map_button_func func, gpointer data);
/* Called with the part of the surface an expose is about to show, before it is shown. */
typedef void (*xshm_map_expose_func)(const GdkRectangle *area);
// Sets the function called before an expose (null: none).
void xshm_map_expose_handler(xshm_map_expose_func func);
/* The part of the surface in view (all of it while the area is not shown). */
void xshm_map_get_view(GdkRectangle *view);
// The view's horizontal scroll.
GtkAdjustment *xshm_map_get_hadjustment(void);
// The view's vertical scroll.
GtkAdjustment *xshm_map_get_vadjustment(void);
/* For tests and the map: the surface's drawing area, size, pending dirt. */
// The drawing area the view is shown in.
GtkWidget *xshm_map_get_area(void);
// The parts drawn and not shown yet (null: none).
GdkRegion *xshm_map_get_dirty(void);
// The parts of the client-side buffer not yet copied to the server (null: none).
GdkRegion *xshm_map_get_upload(void);
/* Changes whenever the surface's buffers are made anew. */
// The buffers' generation.
unsigned xshm_map_get_generation(void);
// The surface's width in pixels.
int xshm_map_get_width(void);
// The surface's height in pixels.
int xshm_map_get_height(void);
// The function called before an expose, or null.
xshm_map_expose_func xshm_map_get_expose_handler(void);

#endif
