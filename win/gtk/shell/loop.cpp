// The connection chooser and the attempt it starts: offered again after
// every failed attempt until a game session is up or the user gives up.
#include "connect.h"
#include "locale_conv.h"
#include "login.h"
#include "netwait.h"
#include "panic.h"
#include "platform.h"
#include "profile.h"
#include "prxyclnt.h"
#include "replay.h"
#include "secure.h"
#include "shell.h"
#include "support.h"
#include "winGTK.h"

#include <cstdlib>
#include <cstring>

GtkWidget *GTK_connections_dialog_new(void)
{
    GtkWidget *dialog = create_Connections();
    /* The revert button restores the saved list and must not end the dialog:
     * silence the response the dialog connected to its click. */
    GtkWidget *revert = lookup_widget(dialog, "revertbutton1");
    g_signal_handlers_block_matched(revert, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, dialog);

    if (!gtk_tree_model_iter_n_children(GTK_TREE_MODEL(GTK_connections), nullptr))
        GTK_connection_add("local", "file", "jumbra", 0);

    treeview = GTK_TREE_VIEW(g_object_ref(lookup_widget(dialog, "ConnectionsTreeView")));
    gtk_tree_view_set_model(treeview, GTK_TREE_MODEL(GTK_connections));
    static const char *const titles[] = {"接続名", "形態", "アドレス"};
    for (int col = 0; col < 3; col++) {
        gchar *title = GTK_locale_to_utf8(titles[col], -1);
        GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes(
            title, gtk_cell_renderer_text_new(), "text", col, nullptr);
        gtk_tree_view_column_set_resizable(column, TRUE);
        gtk_tree_view_append_column(treeview, column);
        g_free(title);
    }
    if (GTK_default_connection && gtk_tree_row_reference_valid(GTK_default_connection)) {
        GtkTreePath *path = gtk_tree_row_reference_get_path(GTK_default_connection);
        gtk_tree_selection_select_path(gtk_tree_view_get_selection(treeview), path);
        gtk_tree_path_free(path);
    }
    return dialog;
}

namespace {

void forget_chooser(GtkWidget *dialog)
{
    g_object_unref(treeview);
    treeview = nullptr;
    gtk_widget_destroy(dialog);
}

void cancel_attempt(GtkDialog *, gint, gpointer)
{
    proxy_clnt_cancel();
}

GtkWidget *connecting_notice(const char *name)
{
    gchar *text = g_strdup_printf("%sへの接続を開始します．\n\n接続を確立中…", name);
    gchar *utf8 = GTK_locale_to_utf8(text, -1);
    GtkWidget *notice = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_CANCEL, "%s", utf8 ? utf8 : "");
    gtk_widget_set_name(notice, "ConnectingNotice");
    /* Cancel, or closing the notice, gives the attempt up at its next wait. */
    g_signal_connect(notice, "response", G_CALLBACK(cancel_attempt), nullptr);
    /* The attempt owns the notice and destroys it when it ends. */
    g_signal_connect(notice, "delete-event", G_CALLBACK(gtk_true), nullptr);
    GTK_j_window_set_title(GTK_WINDOW(notice), "GtkDelver: 接続中…");
    g_free(utf8);
    g_free(text);
    return notice;
}

void prepare_session(unsigned long flags)
{
    proxy_svc_set_ext_procs(win_GTK_init, &GTK_ext_procs);
    proxy_clnt_set_errhandler(GTK_proxy_clnt_errhandler);
    proxy_clnt_set_authhandler(GTK_proxy_clnt_authhandler);
    proxy_clnt_set_certhandler(GTK_proxy_clnt_certhandler);
    dhext_set_errhandler(GTK_dhext_errhandler);
    proxy_clnt_set_waithook(GTK_wait_fd);
    GTK_errors_reset();
    win_proxy_clnt_set_flags(PROXY_CLNT_SYNCHRONOUS, flags);
    /* Every session is logged, so that the log holds what happened when the
     * user opens it after trouble; the saved flag is what the
     * Troubleshooting dialog shows and switches during the game. */
    gtkdelver_enable_logging(1);
}

void show_notice_now(GtkWidget *notice)
{
    gtk_widget_realize(notice);
    GdkCursor *watch = gdk_cursor_new(GDK_WATCH);
    gdk_window_set_cursor(gtk_widget_get_window(notice), watch);
    gdk_cursor_unref(watch);
    gtk_widget_show(notice);
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

/* A program installed beside us (jumbra next to gtkdelver in bin/), so the
 * installed pair plays together whatever the search path holds. */
gchar *beside_us(const char *name)
{
    if (!*name || std::strchr(name, G_DIR_SEPARATOR))
        return nullptr;
    gchar *dir = plat_exe_dir();
    gchar *path = dir ? g_build_filename(dir, name, nullptr) : nullptr;
    g_free(dir);
    if (path && g_file_test(path, G_FILE_TEST_IS_EXECUTABLE) && !g_file_test(path, G_FILE_TEST_IS_DIR))
        return path;
    g_free(path);
    return nullptr;
}

/* A local program named without a directory is looked for beside us, then
 * on the search path; one that is not found there is started as written. */
int connect_file(GtkWidget *notice, const char *address, int *argc, char **argv)
{
    GError *error = nullptr;
    gchar *name = g_filename_from_utf8(address, -1, nullptr, nullptr, &error);
    if (!name) {
        gchar *text = g_strdup_printf("OSに特化したファイルパスに変換できません．\n\n%s", error->message);
        gchar *utf8 = g_locale_to_utf8(text, -1, nullptr, nullptr, nullptr);
        GtkWidget *dialog =
            gtk_message_dialog_new(GTK_WINDOW(notice), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                   GTK_BUTTONS_CLOSE, "%s", utf8 ? utf8 : "");
        dh_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        g_free(utf8);
        g_free(text);
        g_error_free(error);
        return 1;
    }
    gchar *found = beside_us(name);
    if (!found && *name)
        found = g_find_program_in_path(name);
    int result = proxy_connect("file", found ? found : name, argc, argv);
    g_free(found);
    g_free(name);
    return result;
}

int attempt(GtkTreeIter *iter, int *argc, char **argv)
{
    GtkTreeModel *model = GTK_TREE_MODEL(GTK_connections);
    gchar *name, *scheme, *address;
    gulong flags;
    gtk_tree_model_get(model, iter, CONN_COL_NAME, &name, CONN_COL_SCHEME, &scheme, CONN_COL_ADDRESS,
                       &address, CONN_COL_FLAGS, &flags, -1);
    if (scheme && !std::strcmp(scheme, "watch")) /* a watch port: no game of our own */
        std::exit(GTK_watch_main(address ? address : "", *argc, argv));
    if (GTK_current_connection)
        gtk_tree_row_reference_free(GTK_current_connection);
    GtkTreePath *path = gtk_tree_model_get_path(model, iter);
    GTK_current_connection = gtk_tree_row_reference_new(model, path);
    gtk_tree_path_free(path);
    GTK_connection_set_weak_default(name ? name : "");

    GtkWidget *notice = connecting_notice(name ? name : "");
    prepare_session(flags);
    GTK_start_recording(name ? name : "", flags);
    show_notice_now(notice);
    int result;
    if (scheme && !std::strcmp(scheme, "file"))
        result = connect_file(notice, address ? address : "", argc, argv);
    else
        result = proxy_connect(scheme ? scheme : "", address ? address : "", argc, argv);
    if (result == 0 && win_proxy_clnt_refused()) {
        proxy_disconnect();
        result = 1;
    }
    gtk_widget_destroy(notice);
    g_free(name);
    g_free(scheme);
    g_free(address);
    return result;
}

} // namespace

GtkWidget *GTK_connecting_notice_show(const char *name)
{
    GtkWidget *notice = connecting_notice(name);
    show_notice_now(notice);
    return notice;
}

int GTK_choose_connection(GtkWidget *dialog, int *argc, char **argv)
{
    for (;;) {
        gtk_widget_show(dialog);
        if (dh_dialog_run(GTK_DIALOG(dialog)) != GTK_RESPONSE_OK) {
            forget_chooser(dialog);
            return -1;
        }
        GtkTreeIter iter;
        if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(treeview), nullptr, &iter))
            continue;
        gtk_widget_hide(dialog);
        if (attempt(&iter, argc, argv) != 0)
            continue;
        forget_chooser(dialog);
        dh_write_gtkdelverrc();
        return 0;
    }
}
