// The Troubleshooting dialog (the two flags of the running connection) and
// the connection log window with its save-to-file dialog.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "geometry.h"
#include "locale_conv.h"
#include "log.h"
#include "shell.h"
#include "support.h"
#include "winGTK.h"

namespace {

// Builds the Troubleshooting dialog and the connection log window, and saves the log to a file.
// The check buttons change bits in the flags column of the row GTK_current_connection refers to,
// and the logging one also switches the log at once. The log window takes its text buffer from
// GTK_log_view_open and gives it up through GTK_log_view_close when destroyed, while saving
// fetches its own copy of the text. ViewLog and SaveAs point to the one open instance, and a
// destroy handler sets each back to null so that the next click builds a new one.
GtkWidget *ViewLog; /* the log window, at most one */
GtkWidget *SaveAs;  /* its file selection, at most one */

} // namespace

namespace {

// Registers w with top under name, the key lookup_widget later finds it by, so renaming a widget
// here means changing its lookups too (ViewLogTextView, DisableAsync, EnableLogging, ViewLog).
// Returns w so that creation can be nested in the call.
GtkWidget *hooked(GtkWidget *top, GtkWidget *w, const char *name)
{
    dh_hookup_object(top, w, name);
    gtk_widget_show(w);
    return w;
}

GtkWidget *left_label(GtkWidget *top, GtkWidget *box, const char *name, const char *text)
{
    GtkWidget *label = hooked(top, GTK_j_label_new(text), name);
    // 0.0 sets the text against the left edge, 0.5 centres it vertically.
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    return label;
}

/* The flags of the running session's row; false when there is none. */
bool current_flags(GtkTreeIter *iter, unsigned long *flags)
{
    // The reference turns invalid when its row is deleted while the pointer stays non-null, so
    // both tests are needed.
    if (!GTK_current_connection || !gtk_tree_row_reference_valid(GTK_current_connection))
        return false;
    GtkTreeModel *model = gtk_tree_row_reference_get_model(GTK_current_connection);
    // The path is a copy that we own and must free; the model is only borrowed.
    GtkTreePath *path = gtk_tree_row_reference_get_path(GTK_current_connection);
    bool ok = gtk_tree_model_get_iter(model, iter, path);
    gtk_tree_path_free(path);
    // flags is written on success only, so callers start it at 0.
    if (ok)
        gtk_tree_model_get(model, iter, CONN_COL_FLAGS, flags, -1);
    return ok;
}

// Reads the flags, changes one bit and writes them back, leaving the others as they were. Without
// a current row nothing is stored.
void set_current_flag(unsigned long bit, bool on)
{
    GtkTreeIter iter;
    unsigned long flags = 0;
    if (!current_flags(&iter, &flags))
        return;
    // With flags 6 and bit 2, on keeps 6 and off gives 6 & ~2 = 4.
    flags = on ? flags | bit : flags & ~bit;
    gtk_list_store_set(GTK_LIST_STORE(gtk_tree_row_reference_get_model(GTK_current_connection)), &iter,
                       CONN_COL_FLAGS, flags, -1);
}

// Whatever the response, the dialog goes: it is shown without a run, so nobody else waits to
// destroy it.
void destroy_response(GtkDialog *dialog, gint, gpointer)
{
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The stock id supplies label, icon and shortcut key; the key works only because accels is the
// group attached to the window. The handler gets no data and has to find its window through the
// item.
GtkWidget *stock_item(GtkWidget *top, GtkWidget *menu, const char *name, const char *stock,
                      GtkAccelGroup *accels, GCallback handler)
{
    GtkWidget *item = hooked(top, gtk_image_menu_item_new_from_stock(stock, accels), name);
    gtk_container_add(GTK_CONTAINER(menu), item);
    g_signal_connect(item, "activate", handler, nullptr);
    return item;
}

// Returns the submenu, not the item in the bar, since that is what the caller fills. The menu is
// not shown here; its item pops it up.
GtkWidget *menu_branch(GtkWidget *top, GtkWidget *bar, const char *name, const char *text,
                       const char *menu_name)
{
    GtkWidget *item = hooked(top, GTK_j_menu_item_new_with_mnemonic(text), name);
    gtk_container_add(GTK_CONTAINER(bar), item);
    GtkWidget *menu = gtk_menu_new();
    dh_hookup_object(top, menu, menu_name);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    return menu;
}

/* A message dialog over the file selection, run to its answer. */
gint ask(GtkWidget *parent, GtkMessageType type, GtkButtonsType buttons, gchar *text)
{
    // The text goes through "%s" because it holds a file name, whose percent signs must not be
    // read as a format.
    GtkWidget *dialog =
        gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", text);
    // ask owns the text it is given, and the dialog has its own copy by now, so callers can pass a
    // g_strdup_printf result directly.
    g_free(text);
    // GTK_BUTTONS_NONE stands for the overwrite question: Cancel and Overwrite, with Enter
    // choosing Overwrite.
    if (buttons == GTK_BUTTONS_NONE) {
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, "_Overwrite",
                               GTK_RESPONSE_OK, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    // Kept alive across the run: its parent may take it down meanwhile.
    g_object_ref(dialog);
    // Closing the dialog gives an answer other than GTK_RESPONSE_OK, so callers test for OK alone.
    gint answer = dh_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    return answer;
}

/* Writes the whole log; 0, or the error number of the failure. */
int write_log(const char *filename)
{
    // An allocated copy, freed at the end on the failing paths too.
    gchar *text = GTK_log_text();
    size_t len = std::strlen(text);
    int err = 0;
    // Mode "w" empties an existing file at once, so the overwrite question has to come before this
    // call.
    FILE *fp = std::fopen(filename, "w");
    if (!fp) {
        err = errno;
    } else {
        // The first error wins: the file is closed even after a short write, but the error of the
        // close counts only if the write had none.
        if (std::fwrite(text, 1, len, fp) != len)
            err = errno;
        // A full disk may only show when the data is flushed.
        if (std::fclose(fp) != 0 && !err)
            err = errno;
    }
    g_free(text);
    return err;
}

} // namespace

/* ---- Troubleshooting dialog ---- */

GtkWidget *create_Troubleshooting(void)
{
    GtkWidget *dialog = gtk_dialog_new();
    GTK_j_window_set_title(GTK_WINDOW(dialog), "トラブル解決");
    // It belongs to the game's window and goes with it.
    if (main_window)
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(main_window));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // Registered without a reference, as one to itself would keep the dialog from being freed.
    dh_hookup_object_no_ref(dialog, dialog, "Troubleshooting");
    dh_hookup_object(dialog, gtk_dialog_get_content_area(GTK_DIALOG(dialog)), "dialog-vbox3");
    dh_hookup_object(dialog, gtk_dialog_get_action_area(GTK_DIALOG(dialog)), "dialog-action_area3");

    GtkWidget *vbox = hooked(dialog, gtk_vbox_new(FALSE, 0), "vbox4");
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), vbox, TRUE, TRUE, 0);
    left_label(dialog, vbox, "label15", "ゲームサーバへの接続に関するトラブルが発生していますか？");
    left_label(dialog, vbox, "label16", "これらの設定はgtkdelverがどうサーバに接続するかを制御します．");
    left_label(dialog, vbox, "label17", "接続に関する問題の解決を手助けします．");
    GtkWidget *sep = hooked(dialog, gtk_hseparator_new(), "hseparator4");
    gtk_box_pack_start(GTK_BOX(vbox), sep, TRUE, TRUE, 4);

    GtkWidget *async = hooked(
        dialog, GTK_j_check_button_new_with_mnemonic("非同期サポートの無効化(_a)をしてみる"), "DisableAsync");
    gtk_box_pack_start(GTK_BOX(vbox), async, FALSE, FALSE, 4);
    GtkWidget *logging =
        hooked(dialog, GTK_j_check_button_new_with_mnemonic("ログ出力を有効にする(_l)"), "EnableLogging");
    gtk_box_pack_start(GTK_BOX(vbox), logging, FALSE, FALSE, 4);

    GtkWidget *area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
    gtk_button_box_set_layout(GTK_BUTTON_BOX(area), GTK_BUTTONBOX_END);
    GtkWidget *view = hooked(dialog, GTK_j_button_new_with_mnemonic("ログを参照する(_V)"), "ViewLog");
    GTK_WIDGET_SET_FLAGS(view, GTK_CAN_DEFAULT);
    // As an action widget the button makes the dialog respond with 0 on a click, which
    // destroy_response would take as a reason to close. GTK_troubleshooting_new blocks that, so a
    // dialog taken straight from here does close.
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), view, 0);
    GtkWidget *close = hooked(dialog, gtk_button_new_from_stock(GTK_STOCK_CLOSE), "closebutton1");
    GTK_WIDGET_SET_FLAGS(close, GTK_CAN_DEFAULT);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), close, GTK_RESPONSE_CLOSE);

    g_signal_connect(dialog, "response", G_CALLBACK(destroy_response), nullptr);
    g_signal_connect(async, "toggled", G_CALLBACK(on_DisableAsync_toggled), nullptr);
    g_signal_connect(logging, "toggled", G_CALLBACK(on_EnableLogging_toggled), nullptr);
    g_signal_connect(view, "clicked", G_CALLBACK(on_ViewLog_clicked), nullptr);
    return dialog;
}

GtkWidget *GTK_troubleshooting_new(void)
{
    GtkWidget *dialog = create_Troubleshooting();
    GtkTreeIter iter;
    unsigned long flags = 0;
    // The toggled handlers are already connected, so setting a button active runs them: the same
    // bit is written back, and for EnableLogging gtkdelver_enable_logging is called again. Without
    // a current row both switches stay off.
    if (current_flags(&iter, &flags)) {
        if (flags & GTK_CONNECTION_SYNCHRONOUS)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(dialog, "DisableAsync")), TRUE);
        if (flags & GTK_CONNECTION_LOGGED)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(dialog, "EnableLogging")), TRUE);
    }
    // The dialog connected its own response handler to the button (with
    // itself as data); viewing the log must leave the dialog open.
    g_signal_handlers_block_matched(lookup_widget(dialog, "ViewLog"), G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                    nullptr, dialog);
    gtk_widget_show(dialog);
    return dialog;
}

void on_DisableAsync_toggled(GtkToggleButton *button, gpointer)
{
    // Read when this connection is next made; the running session keeps its sub-protocol.
    set_current_flag(GTK_CONNECTION_SYNCHRONOUS, gtk_toggle_button_get_active(button));
}

void on_EnableLogging_toggled(GtkToggleButton *button, gpointer)
{
    bool on = gtk_toggle_button_get_active(button);
    set_current_flag(GTK_CONNECTION_LOGGED, on);
    // Runs even when there was no current row to store the flag in.
    gtkdelver_enable_logging(on);
}

/* A default size that shows whole lines of the log: columns by rows of the
 * text's font, with room for the menu bar and the scroll bar. */
namespace {

void size_for_lines(GtkWidget *window, GtkWidget *text, int columns, int rows)
{
    // The window is not realized yet, so the style must be forced into being before its font is
    // read.
    gtk_widget_ensure_style(text);
    PangoFontMetrics *m = pango_context_get_metrics(gtk_widget_get_pango_context(text),
                                                    gtk_widget_get_style(text)->font_desc, nullptr);
    // Pango measures in units of 1024 to the pixel; a digit of 8192 units counts as 8 pixels.
    int width = PANGO_PIXELS(pango_font_metrics_get_approximate_digit_width(m)) * columns;
    int height = PANGO_PIXELS(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) * rows;
    pango_font_metrics_unref(m);
    gtk_window_set_default_size(GTK_WINDOW(window), width + 40, height + 60);
}

} // namespace

namespace {

// The view's buffer goes with the window: a full log shown costs its
// layout only while someone reads it.
void log_window_gone(GtkWidget *, gpointer)
{
    ViewLog = nullptr;
    GTK_log_view_close();
}

} // namespace

void on_ViewLog_clicked(GtkButton *button, gpointer)
{
    if (ViewLog) {
        gtk_window_present(GTK_WINDOW(ViewLog));
        return;
    }
    ViewLog = create_ViewLog();
    GtkWidget *text = lookup_widget(ViewLog, "ViewLogTextView");
    // Replaces the empty buffer the new view would make for itself; log_window_gone makes the
    // matching close call.
    gtk_text_view_set_buffer(GTK_TEXT_VIEW(text), GTK_log_view_open());
    // A size or position the user has chosen before takes precedence over the defaults below.
    unsigned remembered = dh_session_window_flags("log");
    if (!(remembered & DH_SESSION_USER_SIZE))
        size_for_lines(ViewLog, text, 80, 24);
    // over the main window, or the window it was opened from
    GtkWindow *parent = dh_dialog_parent();
    // button may be null, and then there is no opener. The top of a widget tree need not be a
    // window, hence the type test that follows.
    GtkWidget *opener = button ? gtk_widget_get_toplevel(GTK_WIDGET(button)) : nullptr;
    if (!parent && opener && GTK_IS_WINDOW(opener))
        parent = GTK_WINDOW(opener);
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(ViewLog), parent);
        if (!(remembered & DH_SESSION_USER_POS))
            gtk_window_set_position(GTK_WINDOW(ViewLog), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    // Shown last, because the default size and position apply to the first showing.
    gtk_widget_show(ViewLog);
    g_signal_connect(ViewLog, "destroy", G_CALLBACK(log_window_gone), nullptr);
}

/* ---- log window ---- */

GtkWidget *create_ViewLog(void)
{
    // The key "log" must match the one on_ViewLog_clicked passes to dh_session_window_flags.
    GtkWidget *win = dh_session_window_new("log");
    GTK_j_window_set_title(GTK_WINDOW(win), "接続ログの参照");
    dh_hookup_object_no_ref(win, win, "ViewLog");
    GtkAccelGroup *accels = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(win), accels);
    // The window holds its own reference, so the group stays valid for the items below and ends
    // with the window.
    g_object_unref(accels);

    GtkWidget *vbox = hooked(win, gtk_vbox_new(FALSE, 0), "vbox5");
    gtk_container_add(GTK_CONTAINER(win), vbox);
    GtkWidget *bar = hooked(win, gtk_menu_bar_new(), "menubar1");
    gtk_box_pack_start(GTK_BOX(vbox), bar, FALSE, FALSE, 0);

    GtkWidget *file = menu_branch(win, bar, "menuitem4", "ファイル(_F)", "menuitem4_menu");
    stock_item(win, file, "clear1", GTK_STOCK_CLEAR, accels, G_CALLBACK(on_viewlog_clear));
    stock_item(win, file, "save_as1", GTK_STOCK_SAVE_AS, accels, G_CALLBACK(on_viewlog_save_as));
    GtkWidget *sep = hooked(win, gtk_separator_menu_item_new(), "separatormenuitem1");
    gtk_widget_set_sensitive(sep, FALSE);
    gtk_container_add(GTK_CONTAINER(file), sep);
    stock_item(win, file, "quit1", GTK_STOCK_QUIT, accels, G_CALLBACK(on_viewlog_quit));
    GtkWidget *edit = menu_branch(win, bar, "menuitem5", "編集(_E)", "menuitem5_menu");
    stock_item(win, edit, "copy1", GTK_STOCK_COPY, accels, G_CALLBACK(on_viewlog_copy));

    GtkWidget *scrolled = hooked(win, gtk_scrolled_window_new(nullptr, nullptr), "scrolledwindow3");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_box_pack_start(GTK_BOX(vbox), scrolled, TRUE, TRUE, 0);
    GtkWidget *text = hooked(win, gtk_text_view_new(), "ViewLogTextView");
    gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
    // A text view scrolls natively and needs no viewport in between.
    gtk_container_add(GTK_CONTAINER(scrolled), text);
    return win;
}

void on_viewlog_clear(GtkMenuItem *, gpointer)
{
    GTK_log_clear();
}

void on_viewlog_copy(GtkMenuItem *, gpointer)
{
    // The selection belongs to the buffer, so no widget is looked up; the buffer itself may be
    // null.
    if (GTK_dhext_log)
        gtk_text_buffer_copy_clipboard(GTK_dhext_log, gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

void on_viewlog_quit(GtkMenuItem *item, gpointer)
{
    // Destroying the window runs log_window_gone, which resets ViewLog.
    GtkWidget *win = lookup_widget(GTK_WIDGET(item), "ViewLog");
    if (win)
        gtk_widget_destroy(win);
}

void on_viewlog_save_as(GtkMenuItem *, gpointer)
{
    if (SaveAs) {
        gtk_window_present(GTK_WINDOW(SaveAs));
        return;
    }
    SaveAs = GTK_j_file_selection_new("接続ロゴの保存");
    GtkFileSelection *fs = GTK_FILE_SELECTION(SaveAs);
    // The selection itself is the data here, whereas the destroy handler below gets the address of
    // SaveAs in order to null it.
    g_signal_connect(fs->ok_button, "clicked", G_CALLBACK(on_viewlog_saveas_ok), SaveAs);
    // Swapped, so that gtk_widget_destroy receives the selection and not the button.
    g_signal_connect_swapped(fs->cancel_button, "clicked", G_CALLBACK(gtk_widget_destroy), SaveAs);
    gtk_widget_show(SaveAs);
    g_signal_connect(SaveAs, "destroy", G_CALLBACK(gtk_widget_destroyed), &SaveAs);
}

void on_viewlog_saveas_ok(GtkButton *, gpointer selection)
{
    GtkWidget *fs = GTK_WIDGET(selection);
    // GTK owns the returned string and may reuse it, so a copy is kept across the dialogs below.
    gchar *filename = g_strdup(gtk_file_selection_get_filename(GTK_FILE_SELECTION(fs)));
    // The UTF-8 form is for messages only; the file is opened by its unconverted name.
    gchar *shown = g_filename_display_name(filename);
    // Only an existing file raises the question. Any answer but Overwrite returns with the
    // selection still open, so another name can be chosen.
    if (g_file_test(filename, G_FILE_TEST_EXISTS) &&
        ask(fs, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
            g_strdup_printf("ファイル'%s'は既に存在します．", shown)) != GTK_RESPONSE_OK) {
        g_free(shown);
        g_free(filename);
        return;
    }
    if (int err = write_log(filename))
        ask(fs, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
            g_strdup_printf("ファイル'%s'への保存に失敗しました：%s", shown, g_strerror(err)));
    g_free(shown);
    g_free(filename);
    // Reached after a failed save too, once its message is dismissed.
    gtk_widget_destroy(fs);
}
