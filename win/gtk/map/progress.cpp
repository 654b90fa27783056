// The progress window shown while a tile set loads: a list of named stages
// with a mark each (to come, running, done) and one bar for the running
// stage. Every update lets the toolkit process its events, at most every
// 50 ms within a stage, so the program stays responsive during the work.
#include "locale_conv.h"
#include "progress.h"
#include "winGTK.h"

#include <cmath>
#include <cstdint>

/* ---- the stage mark ---- */

namespace {

GtkMiscClass *check_parent_class;

// Room for an 11 by 11 pixel mark plus the GtkMisc padding on each side. With a padding of 2 the
// request is 15 by 15.
void dh_gtk_progress_check_size_request(GtkWidget *widget, GtkRequisition *req)
{
    GtkMisc *misc = GTK_MISC(widget);
    req->width = 2 * misc->xpad + 11;
    req->height = 2 * misc->ypad + 11;
}

// A to-do mark draws nothing, but its row keeps its width because the size request does not depend
// on the state. The widget has no window of its own, so it paints into its parent's window, and
// the allocation's x and y must be part of every position.
gboolean dh_gtk_progress_check_expose(GtkWidget *widget, GdkEventExpose *event)
{
    DhGtkProgressCheck *check = DH_GTK_PROGRESS_CHECK(widget);
    if (!gtk_widget_get_visible(widget) || !gtk_widget_get_mapped(widget) ||
        check->state == DH_GTK_PROGRESS_CHECK_TODO)
        return FALSE;
    GtkMisc *misc = GTK_MISC(widget);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int extent = MIN(a.width - 2 * misc->xpad, a.height - 2 * misc->ypad);
    // The mark fills 70% of the smaller side. In an 11 by 11 allocation without padding, size is
    // int(7.7) = 7, and an alignment of 0.5 leaves (11 - 7) * 0.5 = 2 pixels before it.
    int size = int(0.7 * extent);
    // Right-to-left text mirrors the horizontal alignment: 0.2 from the left becomes 0.8.
    double xalign = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_LTR ? misc->xalign : 1 - misc->xalign;
    int x = int(std::floor(a.x + misc->xpad + (a.width - size) * xalign + 0.5));
    int y = int(std::floor(a.y + misc->ypad + (a.height - size) * misc->yalign + 0.5));
    GtkStateType state = GtkStateType(gtk_widget_get_state(widget));
    if (check->state == DH_GTK_PROGRESS_CHECK_CURRENT)
        gtk_paint_arrow(gtk_widget_get_style(widget), gtk_widget_get_window(widget), state, GTK_SHADOW_NONE,
                        &event->area, widget, "arrow", GTK_ARROW_RIGHT, TRUE, x, y, size, size);
    else
        gtk_paint_check(gtk_widget_get_style(widget), gtk_widget_get_window(widget), state, GTK_SHADOW_IN,
                        &event->area, widget, "check", x, y, size, size);
    return FALSE;
}

void dh_gtk_progress_check_class_init(gpointer klass, gpointer)
{
    check_parent_class = GTK_MISC_CLASS(g_type_class_peek_parent(klass));
    GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
    widget_class->expose_event = dh_gtk_progress_check_expose;
    widget_class->size_request = dh_gtk_progress_check_size_request;
}

// GObject runs this for each new instance. GTK_NO_WINDOW has to be set before the widget is
// realized, and it is what makes the expose handler paint into the parent's window.
void dh_gtk_progress_check_init(GTypeInstance *instance, gpointer)
{
    GTK_WIDGET_SET_FLAGS(GTK_WIDGET(instance), GTK_NO_WINDOW);
    DH_GTK_PROGRESS_CHECK(instance)->state = DH_GTK_PROGRESS_CHECK_TODO;
}

} // namespace

// A type name can be registered only once per process, so the id is kept in a static and later
// calls return it. The zero it starts with is not a valid type and means not registered yet.
GType dh_gtk_progress_check_get_type(void)
{
    static GType type;
    if (!type) {
        static const GTypeInfo info = {
            sizeof(DhGtkProgressCheckClass),
            nullptr,
            nullptr,
            dh_gtk_progress_check_class_init,
            nullptr,
            nullptr,
            sizeof(DhGtkProgressCheck),
            0,
            dh_gtk_progress_check_init,
            nullptr,
        };
        type = g_type_register_static(GTK_TYPE_MISC, "DhGtkProgressCheck", &info, GTypeFlags(0));
    }
    return type;
}

GtkWidget *dh_gtk_progress_check_new(void)
{
    return GTK_WIDGET(g_object_new(DH_GTK_TYPE_PROGRESS_CHECK, nullptr));
}

// An unchanged state returns early and costs no redraw. A mark that is not on screen only stores
// its state, because the expose event that follows its mapping will paint it.
void dh_gtk_progress_check_set(DhGtkProgressCheck *check, DhGtkProgressCheckState state)
{
    g_return_if_fail(DH_GTK_IS_PROGRESS_CHECK(check));
    if (check->state == state)
        return;
    check->state = state;
    GtkWidget *w = GTK_WIDGET(check);
    if (gtk_widget_get_visible(w) && gtk_widget_get_mapped(w))
        gtk_widget_queue_draw(w);
}

/* ---- the window ---- */

namespace {

GtkDialogClass *window_parent_class;

// The reference points into the array's own storage. Appending a stage may move that storage, so
// do not hold the reference across dh_gtk_progress_window_add_stage.
DhGtkProgresStage &stage_at(DhGtkProgressWindow *w, int i)
{
    return g_array_index(w->stages, DhGtkProgresStage, i);
}

// Taking the pointer by reference lets it be cleared in place, so a second call on the same field
// does nothing.
void drop_ref(GtkWidget *&widget)
{
    if (widget)
        g_object_unref(widget);
    widget = nullptr;
}

// Gives up the references the window took for itself in its init function and in add_stage; the
// containers hold their own. GObject may run dispose more than once, so every pointer is cleared
// and n_stages drops to 0, which makes a second pass harmless and tells finalize that the stages
// are gone.
void dh_gtk_progress_window_dispose(GObject *object)
{
    g_return_if_fail(DH_GTK_IS_PROGRESS_WINDOW(object));
    DhGtkProgressWindow *w = DH_GTK_PROGRESS_WINDOW(object);
    drop_ref(w->checklist);
    drop_ref(w->bar);
    drop_ref(w->status);
    for (int i = 0; i < w->n_stages; i++) {
        drop_ref(stage_at(w, i).check);
        drop_ref(stage_at(w, i).text);
    }
    w->n_stages = 0;
    G_OBJECT_CLASS(window_parent_class)->dispose(object);
}

// Runs once, after dispose. The array's memory is freed only here, since dispose still needs it to
// reach the stage widgets.
void dh_gtk_progress_window_finalize(GObject *object)
{
    g_return_if_fail(DH_GTK_IS_PROGRESS_WINDOW(object));
    DhGtkProgressWindow *w = DH_GTK_PROGRESS_WINDOW(object);
    if (w->stages) {
        if (w->n_stages) {
            g_warning("DhGtkProgressWindow: finalized with undisposed stages");
            w->n_stages = 0;
        }
        g_array_free(w->stages, TRUE);
        w->stages = nullptr;
    }
    G_OBJECT_CLASS(window_parent_class)->finalize(object);
}

void dh_gtk_progress_window_class_init(gpointer klass, gpointer)
{
    window_parent_class = GTK_DIALOG_CLASS(g_type_class_peek_parent(klass));
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    object_class->dispose = dh_gtk_progress_window_dispose;
    object_class->finalize = dh_gtk_progress_window_finalize;
}

// The checklist and the bar are created here but enter the dialog only in
// dh_gtk_progress_window_new. Sinking their floating references makes the window an owner of both
// until dispose.
void dh_gtk_progress_window_init(GTypeInstance *instance, gpointer)
{
    DhGtkProgressWindow *w = DH_GTK_PROGRESS_WINDOW(instance);
    w->checklist = gtk_table_new(0, 2, FALSE);
    gtk_table_set_row_spacings(GTK_TABLE(w->checklist), 4);
    gtk_table_set_col_spacings(GTK_TABLE(w->checklist), 4);
    gtk_container_set_border_width(GTK_CONTAINER(w->checklist), 8);
    w->bar = gtk_progress_bar_new();
    // Each pulse moves the bar's block by 1% of its length, so a stage with many small steps still
    // moves smoothly.
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(w->bar), 0.01);
    g_object_ref_sink(w->checklist);
    g_object_ref_sink(w->bar);
    w->status = nullptr;
    // -1 means that no stage has been added; the first dh_gtk_progress_window_add_stage turns it
    // into 0.
    w->current_stage = -1;
    w->n_stages = 0;
    w->stages = g_array_new(FALSE, TRUE, sizeof(DhGtkProgresStage));
    w->last_updated = 0;
}

} // namespace

GType dh_gtk_progress_window_get_type(void)
{
    static GType type;
    if (!type) {
        static const GTypeInfo info = {
            sizeof(DhGtkProgressWindowClass),
            nullptr,
            nullptr,
            dh_gtk_progress_window_class_init,
            nullptr,
            nullptr,
            sizeof(DhGtkProgressWindow),
            0,
            dh_gtk_progress_window_init,
            nullptr,
        };
        type = g_type_register_static(GTK_TYPE_DIALOG, "DhGtkProgressWindow", &info, GTypeFlags(0));
    }
    return type;
}

// Builds the dialog around the widgets made by the init function. A null title or parent is
// skipped.
GtkWidget *dh_gtk_progress_window_new(const char *title, GtkWindow *parent)
{
    auto *w = DH_GTK_PROGRESS_WINDOW(g_object_new(DH_GTK_TYPE_PROGRESS_WINDOW, nullptr));
    GtkWindow *win = GTK_WINDOW(w);
    GtkDialog *dialog = GTK_DIALOG(w);
    if (title)
        gtk_window_set_title(win, title);
    if (parent)
        gtk_window_set_transient_for(win, parent);
    gtk_window_set_modal(win, TRUE);
    gtk_container_add(GTK_CONTAINER(dialog->vbox), w->checklist);
    GtkWidget *hbox = gtk_hbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(hbox), 2);
    gtk_container_add(GTK_CONTAINER(dialog->vbox), hbox);
    gtk_box_pack_start(GTK_BOX(hbox), w->bar, FALSE, FALSE, 6);
    if (w->status)
        gtk_box_pack_start(GTK_BOX(hbox), w->status, FALSE, FALSE, 6);
    gtk_dialog_add_button(dialog, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
    gtk_dialog_set_has_separator(dialog, FALSE);
    // The work cannot be interrupted; the button only says so.
    gtk_dialog_set_response_sensitive(dialog, GTK_RESPONSE_CANCEL, FALSE);
    // Nor can Escape or the window manager close it while the work runs.
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
    // The contents are shown but not the dialog itself, so the caller can add stages before
    // showing it.
    gtk_widget_show_all(dialog->vbox);
    gtk_widget_show_all(dialog->action_area);
    return GTK_WIDGET(w);
}

namespace {

// Runs the main loop until nothing is pending. Handlers, timeouts and idle functions can therefore
// run inside any update call, and callers must expect state to change across it. The functions
// here call it as their last step and do not touch the window afterwards.
void process_events(void)
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

} // namespace

void dh_gtk_progress_window_add_stage(DhGtkProgressWindow *w, const char *text)
{
    g_return_if_fail(DH_GTK_IS_PROGRESS_WINDOW(w));
    // The old count is both the new stage's array index and its table row.
    int index = w->n_stages;
    gtk_table_resize(GTK_TABLE(w->checklist), index + 1, 2);
    DhGtkProgresStage stage;
    stage.check = dh_gtk_progress_check_new();
    gtk_widget_show(stage.check);
    // The new widget has one floating reference, and this adds a second. Attaching it to the table
    // sinks the floating one, so the table and the window end up with one each; dispose gives back
    // the window's.
    g_object_ref(stage.check);
    stage.text = GTK_j_label_new(text);
    gtk_widget_show(stage.text);
    gtk_misc_set_alignment(GTK_MISC(stage.text), 0, 0.5);
    g_object_ref(stage.text);
    // The append and the new count must come before the set_stage call below, which rejects an
    // index not less than n_stages and reads the widgets from the array.
    g_array_append_val(w->stages, stage);
    w->n_stages++;
    gtk_table_attach(GTK_TABLE(w->checklist), stage.check, 0, 1, index, index + 1, GtkAttachOptions(0),
                     GtkAttachOptions(0), 0, 0);
    gtk_table_attach(GTK_TABLE(w->checklist), stage.text, 1, 2, index, index + 1,
                     GtkAttachOptions(GTK_SHRINK | GTK_FILL), GtkAttachOptions(0), 0, 0);
    dh_gtk_progress_window_set_stage(w, index,
                                     index == 0 ? DH_GTK_PROGRESS_CHECK_CURRENT : DH_GTK_PROGRESS_CHECK_TODO);
    if (w->current_stage == -1) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->bar), 0);
        w->current_stage = 0;
    }
}

// Changes only how the stage looks; current_stage stays as it is. To move on to the next stage,
// use dh_gtk_progress_window_complete_stage.
void dh_gtk_progress_window_set_stage(DhGtkProgressWindow *w, int stage, DhGtkProgressCheckState state)
{
    g_return_if_fail(DH_GTK_IS_PROGRESS_WINDOW(w));
    g_return_if_fail(stage < w->n_stages);
    g_return_if_fail(stage >= 0);
    DhGtkProgresStage &s = stage_at(w, stage);
    PangoAttrList *attrs = pango_attr_list_new();
    PangoAttribute *weight = pango_attr_weight_new(
        state == DH_GTK_PROGRESS_CHECK_CURRENT ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // The range covers the whole label whatever its length. The list takes over the attribute and
    // the label takes its own reference to the list, so only the list is unreferenced here.
    weight->start_index = 0;
    weight->end_index = G_MAXUINT;
    pango_attr_list_insert(attrs, weight);
    gtk_label_set_attributes(GTK_LABEL(s.text), attrs);
    pango_attr_list_unref(attrs);
    dh_gtk_progress_check_set(DH_GTK_PROGRESS_CHECK(s.check), state);
}

// With three stages current_stage goes 0, 1, 2 and then 3. At 3 there is no next stage to mark,
// the bar keeps its last value, and a further call is refused by the check against n_stages.
// Events are processed without the time limit so that the new marks show at once.
void dh_gtk_progress_window_complete_stage(DhGtkProgressWindow *w)
{
    g_return_if_fail(DH_GTK_IS_PROGRESS_WINDOW(w));
    g_return_if_fail(w->n_stages != 0);
    g_return_if_fail(w->current_stage < w->n_stages);
    dh_gtk_progress_window_set_stage(w, w->current_stage, DH_GTK_PROGRESS_CHECK_COMPLETE);
    w->current_stage++;
    if (w->current_stage < w->n_stages) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->bar), 0);
        dh_gtk_progress_window_set_stage(w, w->current_stage, DH_GTK_PROGRESS_CHECK_CURRENT);
    }
    process_events();
}

namespace {

// Works in milliseconds cut to 32 bits. With last at 1000, a call at 1040 or 1050 does nothing and
// one at 1051 processes events. A time below last means the clock was set back or the count
// wrapped, and then events are processed at once instead of waiting for the clock to catch up.
void throttled_update(DhGtkProgressWindow *w)
{
    GTimeVal tv;
    g_get_current_time(&tv);
    uint32_t now = uint32_t(tv.tv_sec) * 1000u + uint32_t(tv.tv_usec / 1000);
    uint32_t last = uint32_t(w->last_updated);
    if (now < last || last < now - 50u) {
        // Stored before the events run, so an update made from a handler inside process_events is
        // held to the same limit.
        w->last_updated = now;
        process_events();
    }
}

} // namespace

// Pulsing puts the bar into its activity mode; the next gtk_progress_bar_set_fraction, such as the
// reset to 0 when a stage completes, takes it out again. The bar changes on every call, while the
// event processing is limited.
void dh_gtk_progress_window_stage_pulse(DhGtkProgressWindow *w)
{
    g_return_if_fail(DH_GTK_IS_PROGRESS_WINDOW(w));
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(w->bar));
    throttled_update(w);
}

void dh_gtk_progress_window_stage_set_fraction(DhGtkProgressWindow *w, double fraction)
{
    g_return_if_fail(DH_GTK_IS_PROGRESS_WINDOW(w));
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->bar), fraction);
    throttled_update(w);
}
