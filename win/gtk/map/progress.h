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

// The type of the check mark widget, registered on first use.
GType dh_gtk_progress_check_get_type(void);
// A new check mark, in the to-do state.
GtkWidget *dh_gtk_progress_check_new(void);
// Sets a check mark's state and redraws it.
void dh_gtk_progress_check_set(DhGtkProgressCheck *check, DhGtkProgressCheckState state);
// The type of the progress window, registered on first use.
GType dh_gtk_progress_window_get_type(void);
// A new modal progress window (the user cannot close it), not shown yet.
GtkWidget *dh_gtk_progress_window_new(const char *title, GtkWindow *parent);
// Adds a stage line below the others; the first one added is current.
void dh_gtk_progress_window_add_stage(DhGtkProgressWindow *w, const char *text);
// Sets the check mark of a stage (the current one in bold).
void dh_gtk_progress_window_set_stage(DhGtkProgressWindow *w, int stage, DhGtkProgressCheckState state);
// Marks the current stage complete and makes the next one current.
void dh_gtk_progress_window_complete_stage(DhGtkProgressWindow *w);
// Moves the bar of a stage whose end is unknown.
void dh_gtk_progress_window_stage_pulse(DhGtkProgressWindow *w);
// Sets the bar to the fraction (0 to 1) of the current stage done.
void dh_gtk_progress_window_stage_set_fraction(DhGtkProgressWindow *w, double fraction);

#endif
