/* The progress window of long loads (tile sets) and its check marks. */
#ifndef MAP_PROGRESS_H
#define MAP_PROGRESS_H

#include <gtk/gtk.h>

typedef enum {
    DH_GTK_PROGRESS_CHECK_TODO = 0,
    DH_GTK_PROGRESS_CHECK_CURRENT = 1,
    DH_GTK_PROGRESS_CHECK_COMPLETE = 2
} DhGtkProgressCheckState;

#define DH_GTK_TYPE_PROGRESS_CHECK (dh_gtk_progress_check_get_type())
#define DH_GTK_PROGRESS_CHECK(o)                                                                             \
    (G_TYPE_CHECK_INSTANCE_CAST((o), DH_GTK_TYPE_PROGRESS_CHECK, DhGtkProgressCheck))
#define DH_GTK_IS_PROGRESS_CHECK(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), DH_GTK_TYPE_PROGRESS_CHECK))
typedef struct _DhGtkProgressCheck {
    GtkMisc parent_instance;
    DhGtkProgressCheckState state;
} DhGtkProgressCheck;
typedef struct _DhGtkProgressCheckClass {
    GtkMiscClass parent_class;
} DhGtkProgressCheckClass;

typedef struct _DhGtkProgresStage {
    GtkWidget *check;
    GtkWidget *text;
} DhGtkProgresStage;

#define DH_GTK_TYPE_PROGRESS_WINDOW (dh_gtk_progress_window_get_type())
#define DH_GTK_PROGRESS_WINDOW(o)                                                                            \
    (G_TYPE_CHECK_INSTANCE_CAST((o), DH_GTK_TYPE_PROGRESS_WINDOW, DhGtkProgressWindow))
#define DH_GTK_IS_PROGRESS_WINDOW(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), DH_GTK_TYPE_PROGRESS_WINDOW))
typedef struct _DhGtkProgressWindow {
    GtkDialog parent_instance;
    GtkWidget *checklist;
    GtkWidget *bar;
    GtkWidget *status;
    int current_stage;
    int n_stages;
    GArray *stages; /* of DhGtkProgresStage */
    unsigned long last_updated;
} DhGtkProgressWindow;
typedef struct _DhGtkProgressWindowClass {
    GtkDialogClass parent_class;
} DhGtkProgressWindowClass;

GType dh_gtk_progress_check_get_type(void);
GtkWidget *dh_gtk_progress_check_new(void);
void dh_gtk_progress_check_set(DhGtkProgressCheck *check, DhGtkProgressCheckState state);
GType dh_gtk_progress_window_get_type(void);
GtkWidget *dh_gtk_progress_window_new(const char *title, GtkWindow *parent);
void dh_gtk_progress_window_add_stage(DhGtkProgressWindow *w, const char *text);
void dh_gtk_progress_window_set_stage(DhGtkProgressWindow *w, int stage, DhGtkProgressCheckState state);
void dh_gtk_progress_window_complete_stage(DhGtkProgressWindow *w);
void dh_gtk_progress_window_stage_pulse(DhGtkProgressWindow *w);
void dh_gtk_progress_window_stage_set_fraction(DhGtkProgressWindow *w, double fraction);

#endif
