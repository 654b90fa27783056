// Button handlers of the connection dialogs: they check what the user typed,
// say what is wrong in a message dialog, and change the connection list.
#include "gtk_locale.h"
#include "gtkconnect.h"
#include "gtkdelver.h"
#include "gtkdelverrc.h"
#include "gtksupport.h"
#include "winGTK.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* An input error, shown over the dialog it concerns; that dialog stays. */
void input_error(GtkWidget *parent, const char *locale_text)
{
    // A failed conversion gives null and so an empty message. The text goes through "%s" because
    // it may contain a typed name with percent signs.
    gchar *utf8 = g_locale_to_utf8(locale_text, -1, nullptr, nullptr, nullptr);
    GtkWidget *dialog = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", utf8 ? utf8 : "");
    g_free(utf8);
    // Waits for the answer, so the caller can simply return and leave the player's input as it
    // was.
    dh_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// The text belongs to the entry: do not free it, and do not use it after the dialog is destroyed.
// A missing widget reads as an empty string.
const char *entry_text(GtkWidget *any, const char *name)
{
    GtkWidget *entry = lookup_widget(any, name);
    return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
}

bool toggled_on(GtkWidget *any, const char *name)
{
    GtkWidget *button = lookup_widget(any, name);
    return button && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button));
}

/* The dialog that will save the connection carries its name and flags. */
void attach_connection(GtkWidget *dialog, const char *name, unsigned long flags)
{
    // The dialog owns this copy, so the name survives the destruction of the dialog it was typed
    // in.
    g_object_set_data_full(G_OBJECT(dialog), "connection-name", g_strdup(name), g_free);
    g_object_set_data(G_OBJECT(dialog), "proxy-clnt-flags", GSIZE_TO_POINTER(flags));
}

const char *attached_name(GtkWidget *dialog)
{
    // Points into the dialog's data, so it must be used before the dialog is destroyed.
    auto *name = static_cast<const char *>(g_object_get_data(G_OBJECT(dialog), "connection-name"));
    return name ? name : "";
}

unsigned long attached_flags(GtkWidget *dialog)
{
    return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(dialog), "proxy-clnt-flags"));
}

// Returns false, with iter unusable, when no row is selected.
bool selected_row(GtkTreeView *view, GtkTreeIter *iter)
{
    return gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), nullptr, iter);
}

const char kTcpPort[] = "2700", kTlsPort[] = "2701";

/* "host:port" split at the last colon; without one the port is ours. */
void split_address(const char *address, const char *default_port, std::string *host, std::string *port)
{
    // The last colon is used so that a host may contain colons itself: "a:b:2701" gives "a:b" and
    // "2701". Plain "localhost" gets default_port, and "localhost:" gives an empty port.
    const char *colon = std::strrchr(address, ':');
    if (!colon) {
        *host = address;
        *port = default_port;
        return;
    }
    host->assign(address, colon);
    *port = colon + 1;
}

} // namespace

void GTK_add_connection(void)
{
    gtk_widget_show(create_AddConnection());
}

// Checks the name, picks the second dialog by server type and hands name and flags on to it. The
// connection itself is added later, by that dialog's OK handler.
void GTK_create_connection(GtkWidget *dialog)
{
    const char *name = entry_text(dialog, "ConnectionName");
    const char *type = entry_text(dialog, "ServerType");
    if (!*name) {
        input_error(dialog, "新しい接続名を入力してください．");
        return;
    }
    // The lookup returns a row reference that we own, so it is freed even though only its
    // existence matters.
    if (GtkTreeRowReference *existing = GTK_connection_lookup(name)) {
        gtk_tree_row_reference_free(existing);
        gchar *text =
            g_strdup_printf("接続名%sは既に接続されています．\n\n別の接続名を入力してください．", name);
        input_error(dialog, text);
        g_free(text);
        return;
    }
    GtkWidget *next;
    // These strings must match the list in create_AddConnection() exactly; they are keys as well
    // as visible text.
    if (!std::strcmp(type, "Local executable"))
        next = create_LocalExecutable();
    else if (!std::strcmp(type, "Remote machine"))
        next = create_RemoteMachine();
    else if (!std::strcmp(type, "Remote machine (TLS)")) {
        next = create_RemoteMachine();
        // Switching this on runs GTK_remote_tls_toggled(), which fills the empty port with 2701.
        // For the plain type the port stays empty.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(next, "RemoteMachineTls")), TRUE);
    } else {
        g_critical("Unknown server type '%s'", type);
        return;
    }
    unsigned long flags = (toggled_on(dialog, "EnableLogging") ? GTK_CONNECTION_LOGGED : 0) |
                          (toggled_on(dialog, "DisableAsync") ? GTK_CONNECTION_SYNCHRONOUS : 0) |
                          (toggled_on(dialog, "EnableRecording") ? GTK_CONNECTION_RECORDED : 0);
    // name still points into the first dialog's entry, so it must be copied before that dialog is
    // destroyed.
    attach_connection(next, name, flags);
    gtk_widget_destroy(dialog);
    gtk_widget_show(next);
}

void GTK_edit_connection(GtkTreeView *view)
{
    GtkTreeIter iter;
    if (!selected_row(view, &iter))
        return;
    gchar *name, *scheme, *address;
    gulong flags;
    // The model hands out copies of the strings, which are freed at the end whichever branch is
    // taken; the flags are a plain number.
    gtk_tree_model_get(gtk_tree_view_get_model(view), &iter, CONN_COL_NAME, &name, CONN_COL_SCHEME, &scheme,
                       CONN_COL_ADDRESS, &address, CONN_COL_FLAGS, &flags, -1);
    GtkWidget *dialog = nullptr;
    const char *addr = address ? address : "";
    if (scheme && !std::strcmp(scheme, "file")) {
        dialog = create_LocalExecutable();
        gtk_entry_set_text(GTK_ENTRY(lookup_widget(dialog, "LocalExecutablePath")), addr);
    } else if (scheme && (!std::strcmp(scheme, "tcp") || !std::strcmp(scheme, "tls"))) {
        dialog = create_RemoteMachine();
        const bool tls = !std::strcmp(scheme, "tls");
        // Set before the port, because the toggle handler rewrites a default port. A TLS address
        // ending in 2700 would become 2701 if the port were filled in first.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(dialog, "RemoteMachineTls")), tls);
        std::string host, port;
        split_address(addr, tls ? kTlsPort : kTcpPort, &host, &port);
        gtk_entry_set_text(GTK_ENTRY(lookup_widget(dialog, "RemoteMachineHostname")), host.c_str());
        gtk_entry_set_text(GTK_ENTRY(lookup_widget(dialog, "RemoteMachinePort")), port.c_str());
    } else {
        g_critical("Unknown server scheme '%s'", scheme ? scheme : "");
    }
    if (dialog) {
        // The edit dialogs have no fields for name and flags, so both are carried through
        // unchanged and read back on OK.
        attach_connection(dialog, name ? name : "", flags);
        gtk_widget_show(dialog);
    }
    g_free(name);
    g_free(scheme);
    g_free(address);
}

void GTK_add_file_server(GtkEntry *entry)
{
    // The OK button passes the path entry, so the dialog is found by the name modal_dialog() gave
    // it.
    GtkWidget *dialog = lookup_widget(GTK_WIDGET(entry), "LocalExecutable");
    if (!dialog)
        return;
    // Name and path both belong to the dialog, so the connection is added before it is destroyed.
    GTK_connection_add(attached_name(dialog), "file", gtk_entry_get_text(entry), attached_flags(dialog));
    gtk_widget_destroy(dialog);
}

void GTK_add_tcp_server(GtkWidget *dialog)
{
    const char *host = entry_text(dialog, "RemoteMachineHostname");
    const char *port = entry_text(dialog, "RemoteMachinePort");
    if (!*host) {
        input_error(dialog, "サーバが起動しているホスト名を入力してください．");
        return;
    }
    if (!*port) {
        input_error(dialog, "サーバが接続待機を行っているTCP/IPポートを入力してください．");
        return;
    }
    // "0" and "abc" fail because strtol() gives 0, and "-5" because it does not start with a
    // digit. A colon is refused since split_address() would later cut the address there: host "h"
    // with port "27:01" would come back as "h:27" and "01".
    if (std::strtol(port, nullptr, 10) == 0 || !g_ascii_isdigit(*port) || std::strchr(port, ':')) {
        input_error(dialog,
                    "TCP/IPポート番号が正しくありません．\n\n接続可能なTCP/IPポートを入力してください．");
        return;
    }
    // The reverse of split_address(), which takes this form apart again for editing.
    gchar *address = g_strdup_printf("%s:%s", host, port);
    GTK_connection_add(attached_name(dialog), toggled_on(dialog, "RemoteMachineTls") ? "tls" : "tcp", address,
                       attached_flags(dialog));
    g_free(address);
    gtk_widget_destroy(dialog);
}

void GTK_remote_tls_toggled(GtkToggleButton *tls, GtkWidget *dialog)
{
    /* An untouched or default port follows the scheme's default. */
    GtkEntry *port = GTK_ENTRY(lookup_widget(dialog, "RemoteMachinePort"));
    const bool on = gtk_toggle_button_get_active(tls);
    const char *text = gtk_entry_get_text(port);
    // The port is compared with the default of the scheme just left. Switching TLS on turns 2700
    // into 2701, switching it off turns it back, and a port such as 4000 stays.
    if (!*text || !std::strcmp(text, on ? kTcpPort : kTlsPort))
        gtk_entry_set_text(port, on ? kTlsPort : kTcpPort);
}

void GTK_browse_server_executable(GtkEntry *entry)
{
    GtkWidget *chooser = GTK_j_file_selection_new("ローカル実行環境の選択");
    gtk_widget_set_name(chooser, "LocalExecutableSelection");
    gtk_file_selection_hide_fileop_buttons(GTK_FILE_SELECTION(chooser));
    gtk_window_set_transient_for(GTK_WINDOW(chooser), GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(entry))));
    const char *text = gtk_entry_get_text(entry);
    if (*text) {
        if (gchar *name = g_filename_from_utf8(text, -1, nullptr, nullptr, nullptr)) {
            // A bare program name is looked up in PATH so that the chooser opens at its real
            // location; if it is not found, the typed text is used.
            gchar *found = g_find_program_in_path(name);
            gtk_file_selection_set_filename(GTK_FILE_SELECTION(chooser), found ? found : name);
            g_free(found);
            g_free(name);
        }
    }
    if (dh_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_OK) {
        const gchar *chosen = gtk_file_selection_get_filename(GTK_FILE_SELECTION(chooser));
        // File names may be in another encoding than the entry's UTF-8. If the conversion fails,
        // the entry keeps its text.
        if (gchar *utf8 = g_filename_to_utf8(chosen, -1, nullptr, nullptr, nullptr)) {
            gtk_entry_set_text(entry, utf8);
            g_free(utf8);
        }
    }
    gtk_widget_destroy(chooser);
}

void GTK_delete_connection(GtkTreeView *view)
{
    GtkTreeIter iter;
    // Removes the row from the list in memory without asking, and does nothing when no row is
    // selected.
    if (selected_row(view, &iter))
        gtk_list_store_remove(GTK_LIST_STORE(gtk_tree_view_get_model(view)), &iter);
}

void GTK_set_default_connection(GtkTreeView *view)
{
    GtkTreeIter iter;
    if (!selected_row(view, &iter))
        return;
    gchar *name = nullptr;
    gtk_tree_model_get(gtk_tree_view_get_model(view), &iter, CONN_COL_NAME, &name, -1);
    GTK_connection_set_default(name ? name : "");
    g_free(name);
}

void GTK_revert_connections(GtkTreeView *)
{
    // The list is emptied first, so rows added or changed since the last read do not remain beside
    // the ones read back.
    gtk_list_store_clear(GTK_connections);
    dh_read_gtkdelverrc();
    // Leaves one local entry when reading gave no rows, so there is something to select.
    if (!gtk_tree_model_iter_n_children(GTK_TREE_MODEL(GTK_connections), nullptr))
        GTK_connection_add("local", "file", "jumbra", 0);
}
