// Button handlers of the connection dialogs: they check what the user typed,
// say what is wrong in a message dialog, and change the connection list.
#include "connect.h"
#include "locale_conv.h"
#include "profile.h"
#include "shell.h"
#include "support.h"
#include "winGTK.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* An input error, shown over the dialog it concerns; that dialog stays. */
void input_error(GtkWidget *parent, const char *locale_text)
{
    // GTK shows UTF-8, so the locale text is converted first; if that fails the message is empty,
    // not a null pointer. The "%s" keeps percent signs in the text, which may contain a typed
    // name, from being taken as format codes.
    gchar *utf8 = g_locale_to_utf8(locale_text, -1, nullptr, nullptr, nullptr);
    GtkWidget *dialog = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", utf8 ? utf8 : "");
    g_free(utf8);
    dh_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// The returned text belongs to the entry. It is good until the entry changes or is destroyed, so
// callers must finish with it before they destroy the dialog. A widget that is not found reads as
// empty text.
const char *entry_text(GtkWidget *any, const char *name)
{
    GtkWidget *entry = lookup_widget(any, name);
    return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
}

// A button that is not found counts as off.
bool toggled_on(GtkWidget *any, const char *name)
{
    GtkWidget *button = lookup_widget(any, name);
    return button && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button));
}

/* The dialog that will save the connection carries its name and flags. */
void attach_connection(GtkWidget *dialog, const char *name, unsigned long flags)
{
    // The name is copied because it points into the Add dialog's entry, which
    // GTK_create_connection destroys right afterwards. The copy is freed with the dialog that
    // carries it.
    g_object_set_data_full(G_OBJECT(dialog), "connection-name", g_strdup(name), g_free);
    // The flags are stored in the pointer itself, so there is nothing to free, and a dialog
    // without them reads back as 0.
    g_object_set_data(G_OBJECT(dialog), "proxy-clnt-flags", GSIZE_TO_POINTER(flags));
}

const char *attached_name(GtkWidget *dialog)
{
    auto *name = static_cast<const char *>(g_object_get_data(G_OBJECT(dialog), "connection-name"));
    return name ? name : "";
}

unsigned long attached_flags(GtkWidget *dialog)
{
    return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(dialog), "proxy-clnt-flags"));
}

// False means no row is selected, and iter must then not be used. gtk_tree_selection_get_selected
// does not work in multiple selection mode, so the view has to keep to single selection.
bool selected_row(GtkTreeView *view, GtkTreeIter *iter)
{
    return gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), nullptr, iter);
}

const char kTcpPort[] = "2700", kTlsPort[] = "2701";

/* "host:port" split at the last colon; without one the port is ours. */
void split_address(const char *address, const char *default_port, std::string *host, std::string *port)
{
    // The last colon counts because a host may itself contain colons: "::1:2700" gives "::1" and
    // "2700". With "myhost" and default "2700" the results are "myhost" and "2700".
    // GTK_add_tcp_server refuses a colon in the port, which keeps this split the exact reverse of
    // its joining.
    const char *colon = std::strrchr(address, ':');
    if (!colon) {
        *host = address;
        *port = default_port;
        return;
    }
    host->assign(address, colon);
    *port = colon + 1;
}

/* The Add dialog's switches, as connection flags. */
constexpr unsigned long kDialogFlags =
    GTK_CONNECTION_SYNCHRONOUS | GTK_CONNECTION_LOGGED | GTK_CONNECTION_RECORDED;

// Pairs the scheme stored in a row with the text the Add dialog shows for it. The type strings
// must equal those in the dialog's list and in GTK_create_connection.
const struct {
    const char *scheme, *type;
} kServerTypes[] = {{"file", "Local executable"}, {"tcp", "Remote machine"}, {"tls", "Remote machine (TLS)"}};

const char *type_of_scheme(const char *scheme)
{
    for (const auto &t : kServerTypes)
        if (!std::strcmp(t.scheme, scheme))
            return t.type;
    return nullptr;
}

/* The row a dialog edits (null when it adds one): it goes from the Add
 * dialog to the address dialog, so that saving changes that very row. */
void attach_edited_row(GtkWidget *dialog, GtkTreeRowReference *row)
{
    // The dialog owns a copy of the reference, so the caller may free its own or destroy the
    // dialog it came from. A row reference follows its row when the list is reordered and turns
    // invalid when the row is removed, which a stored path would not do.
    g_object_set_data_full(G_OBJECT(dialog), "edited-row", row ? gtk_tree_row_reference_copy(row) : nullptr,
                           GDestroyNotify(gtk_tree_row_reference_free));
}

// Still owned by the dialog: callers must not free it, and null means a connection is being added.
GtkTreeRowReference *edited_row(GtkWidget *dialog)
{
    return static_cast<GtkTreeRowReference *>(g_object_get_data(G_OBJECT(dialog), "edited-row"));
}

/* The edited row's scheme, address and flags, while it exists. */
bool read_edited_row(GtkWidget *dialog, std::string *scheme, std::string *address, unsigned long *flags)
{
    // False covers both a dialog that adds and a row deleted since the dialog opened, whose
    // reference no longer yields a path. The outputs are then left untouched.
    GtkTreeRowReference *row = edited_row(dialog);
    GtkTreePath *path = row ? gtk_tree_row_reference_get_path(row) : nullptr;
    GtkTreeIter iter;
    GtkTreeModel *model = GTK_TREE_MODEL(GTK_connections);
    bool found = path && gtk_tree_model_get_iter(model, &iter, path);
    if (path)
        gtk_tree_path_free(path);
    if (!found)
        return false;
    gchar *s = nullptr, *a = nullptr;
    gulong f = 0;
    // gtk_tree_model_get hands out copies of string columns, hence the two g_free calls once they
    // are in the std::strings.
    gtk_tree_model_get(model, &iter, CONN_COL_SCHEME, &s, CONN_COL_ADDRESS, &a, CONN_COL_FLAGS, &f, -1);
    *scheme = s ? s : "";
    *address = a ? a : "";
    *flags = f;
    g_free(s);
    g_free(a);
    return true;
}

/* A name another row has; the edited row may keep its own. */
bool name_taken(GtkWidget *dialog, const char *name)
{
    GtkTreeRowReference *existing = GTK_connection_lookup(name);
    if (!existing)
        return false;
    GtkTreeRowReference *row = edited_row(dialog);
    GtkTreePath *a = gtk_tree_row_reference_get_path(existing);
    GtkTreePath *b = row ? gtk_tree_row_reference_get_path(row) : nullptr;
    // Rows are compared by position. Editing row 2 and keeping its name finds row 2 again, so the
    // name is free; finding row 0 means it is taken. With no edited row b is null, so any existing
    // name is refused.
    bool taken = !a || !b || gtk_tree_path_compare(a, b) != 0;
    if (a)
        gtk_tree_path_free(a);
    if (b)
        gtk_tree_path_free(b);
    gtk_tree_row_reference_free(existing);
    return taken;
}

/* The address dialog of an edit shows the address the row has, when the
 * row was of the same kind. */
void show_edited_address(GtkWidget *next, const std::string &scheme, const std::string &address)
{
    // An address is carried over just between like kinds. A file row changed to a remote type
    // starts with no host, and a remote row changed to a local one starts with no path.
    if (!std::strcmp(gtk_widget_get_name(next), "LocalExecutable")) {
        if (scheme == "file")
            gtk_entry_set_text(GTK_ENTRY(lookup_widget(next, "LocalExecutablePath")), address.c_str());
        return;
    }
    if (scheme != "tcp" && scheme != "tls")
        return;
    std::string host, port;
    // The default port matters for a stored address without a colon; otherwise the row's own port
    // is shown.
    split_address(address.c_str(), scheme == "tls" ? kTlsPort : kTcpPort, &host, &port);
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(next, "RemoteMachineHostname")), host.c_str());
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(next, "RemoteMachinePort")), port.c_str());
}

/* Saves what the address dialog holds: into the edited row, else as a new
 * connection (or over the one of that name). */
void save_connection(GtkWidget *dialog, const char *scheme, const char *address)
{
    if (GtkTreeRowReference *row = edited_row(dialog))
        GTK_connection_update(row, attached_name(dialog), scheme, address, attached_flags(dialog));
    else
        GTK_connection_add(attached_name(dialog), scheme, address, attached_flags(dialog));
}

} // namespace

void GTK_add_connection(void)
{
    // No row is attached to this dialog, which is how the later steps know to add a connection and
    // not change one.
    gtk_widget_show(create_AddConnection());
}

void GTK_create_connection(GtkWidget *dialog)
{
    const char *name = entry_text(dialog, "ConnectionName");
    const char *type = entry_text(dialog, "ServerType");
    // All refusals come before the Add dialog is destroyed, so after a message the user returns to
    // it with the entries intact.
    if (!*name) {
        input_error(dialog, "新しい接続名を入力してください．");
        return;
    }
    if (name_taken(dialog, name)) {
        gchar *text =
            g_strdup_printf("接続名%sは既に接続されています．\n\n別の接続名を入力してください．", name);
        input_error(dialog, text);
        g_free(text);
        return;
    }
    GtkWidget *next;
    if (!std::strcmp(type, "Local executable"))
        next = create_LocalExecutable();
    else if (!std::strcmp(type, "Remote machine"))
        next = create_RemoteMachine();
    else if (!std::strcmp(type, "Remote machine (TLS)")) {
        next = create_RemoteMachine();
        // Ticking the box runs GTK_remote_tls_toggled, which puts 2701 into the still empty port.
        // For an edited remote row show_edited_address comes later and replaces it with the port
        // of the row.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(next, "RemoteMachineTls")), TRUE);
    } else {
        g_critical("Unknown server type '%s'", type);
        return;
    }
    unsigned long flags = (toggled_on(dialog, "EnableLogging") ? GTK_CONNECTION_LOGGED : 0) |
                          (toggled_on(dialog, "DisableAsync") ? GTK_CONNECTION_SYNCHRONOUS : 0) |
                          (toggled_on(dialog, "EnableRecording") ? GTK_CONNECTION_RECORDED : 0);
    std::string scheme, address;
    unsigned long old_flags;
    // If the edited row is gone by now, no reference is passed on and the address dialog will add
    // a new connection. The mask keeps bits that have no switch here: old flags of
    // GTK_CONNECTION_LOGGED plus some other bit, with logging now unticked, end up as that other
    // bit alone.
    if (read_edited_row(dialog, &scheme, &address, &old_flags)) {
        /* what the dialog does not show stays as it was */
        flags |= old_flags & ~kDialogFlags;
        attach_edited_row(next, edited_row(dialog));
        show_edited_address(next, scheme, address);
    }
    // Must precede the destroy, since name still points into the Add dialog's entry.
    attach_connection(next, name, flags);
    gtk_widget_destroy(dialog);
    gtk_widget_show(next);
}

void GTK_edit_connection(GtkTreeView *view)
{
    GtkTreeIter iter;
    if (!selected_row(view, &iter))
        return;
    GtkTreeModel *model = gtk_tree_view_get_model(view);
    gchar *name, *scheme;
    gulong flags;
    // The name and scheme are copies, freed at the end whether or not the scheme was known.
    gtk_tree_model_get(model, &iter, CONN_COL_NAME, &name, CONN_COL_SCHEME, &scheme, CONN_COL_FLAGS, &flags,
                       -1);
    if (const char *type = type_of_scheme(scheme ? scheme : "")) {
        /* The Add dialog, filled with the row: OK goes on to its address. */
        GtkWidget *dialog = create_AddConnection();
        GTK_j_window_set_title(GTK_WINDOW(dialog), "接続の編集");
        gtk_entry_set_text(GTK_ENTRY(lookup_widget(dialog, "ConnectionName")), name ? name : "");
        gtk_entry_set_text(GTK_ENTRY(lookup_widget(dialog, "ServerType")), type);
        const struct {
            const char *button;
            unsigned long bit;
        } switches[] = {{"DisableAsync", GTK_CONNECTION_SYNCHRONOUS},
                        {"EnableLogging", GTK_CONNECTION_LOGGED},
                        {"EnableRecording", GTK_CONNECTION_RECORDED}};
        for (const auto &sw : switches)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(dialog, sw.button)),
                                         (flags & sw.bit) != 0);
        // The path is just needed to make the reference, and attach_edited_row copies that, so
        // both can be freed here while the dialog keeps its own.
        GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
        GtkTreeRowReference *row = gtk_tree_row_reference_new(model, path);
        gtk_tree_path_free(path);
        attach_edited_row(dialog, row);
        gtk_tree_row_reference_free(row);
        gtk_widget_show(dialog);
    } else {
        g_critical("Unknown server scheme '%s'", scheme ? scheme : "");
    }
    g_free(name);
    g_free(scheme);
}

void GTK_add_file_server(GtkEntry *entry)
{
    GtkWidget *dialog = lookup_widget(GTK_WIDGET(entry), "LocalExecutable");
    if (!dialog)
        return;
    // The entry's text and the name attached to the dialog are both used here, so the dialog may
    // go only after saving.
    save_connection(dialog, "file", gtk_entry_get_text(entry));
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
    // The digit test refuses a sign or leading space, which strtol would accept, such as "-5". The
    // zero test refuses "0" and "000". A colon, as in "80:90", would make split_address cut the
    // saved address in the wrong place.
    if (std::strtol(port, nullptr, 10) == 0 || !g_ascii_isdigit(*port) || std::strchr(port, ':')) {
        input_error(dialog,
                    "TCP/IPポート番号が正しくありません．\n\n接続可能なTCP/IPポートを入力してください．");
        return;
    }
    gchar *address = g_strdup_printf("%s:%s", host, port);
    // The check button decides the scheme, so the user can still change the kind chosen in the Add
    // dialog.
    save_connection(dialog, toggled_on(dialog, "RemoteMachineTls") ? "tls" : "tcp", address);
    g_free(address);
    gtk_widget_destroy(dialog);
}

void GTK_remote_tls_toggled(GtkToggleButton *tls, GtkWidget *dialog)
{
    /* An untouched or default port follows the scheme's default. */
    GtkEntry *port = GTK_ENTRY(lookup_widget(dialog, "RemoteMachinePort"));
    // "toggled" arrives after the change, so this is the new state and the default to replace is
    // that of the opposite one. Switching on turns an empty port or "2700" into "2701"; "4000"
    // stays.
    const bool on = gtk_toggle_button_get_active(tls);
    const char *text = gtk_entry_get_text(port);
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
        // Entries hold UTF-8 while file names use GLib's file name encoding, so the text is
        // converted on the way in and out. If it cannot be converted, the chooser opens without a
        // preset file.
        if (gchar *name = g_filename_from_utf8(text, -1, nullptr, nullptr, nullptr)) {
            // A bare program name such as "jumbra" is looked up in PATH so that the chooser opens
            // at its real place; if it is not found, the typed name is used as it is.
            gchar *found = g_find_program_in_path(name);
            gtk_file_selection_set_filename(GTK_FILE_SELECTION(chooser), found ? found : name);
            g_free(found);
            g_free(name);
        }
    }
    // Cancelling, or a name that cannot be turned into UTF-8, leaves the entry as it was.
    if (dh_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_OK) {
        const gchar *chosen = gtk_file_selection_get_filename(GTK_FILE_SELECTION(chooser));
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
    // The default is passed by name and not by row, which fits with names being kept distinct by
    // name_taken.
    GTK_connection_set_default(name ? name : "");
    g_free(name);
}

void GTK_revert_connections(GtkTreeView *)
{
    // Emptied first, so the rows read from the profile replace the present ones and the count
    // below sees nothing but what was read. The store is shared, which is why the view argument is
    // not needed.
    gtk_list_store_clear(GTK_connections);
    dh_read_gtkdelverrc();
    if (!gtk_tree_model_iter_n_children(GTK_TREE_MODEL(GTK_connections), nullptr))
        GTK_connection_add("local", "file", "jumbra", 0);
}
