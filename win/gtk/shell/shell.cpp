// The application shell: the list of saved connections and its profile
// lines, toolkit start-up, the handlers through which the protocol layers
// reach the user, and the connection log's buffer.
#include "args.h"
#include "errors.h"
#include "log_store.h"
#include "netwait.h"
#include "panic.h"
#include "platform.h"
#include "profile.h"
#include "prxyclnt.h"
#include "shell.h"
#include "support.h"
#include "winGTK.h"

#include <cstdlib>
#include <cstring>
#include <string>

GtkListStore *GTK_connections;
GtkTreeRowReference *GTK_default_connection;
GtkTreeRowReference *GTK_current_connection;
GtkTreeView *treeview;
GtkTextBuffer *GTK_dhext_log;

/* ---- connection list ---- */

GtkListStore *GTK_connections_new(void)
{
    return gtk_list_store_new(CONN_N_COLS, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_ULONG,
                              G_TYPE_STRING);
}

/* The list exists before anything reads the profile in the program; code
 * that reads or writes the profile without it (a test of another module)
 * gets an empty one rather than a crash. */
namespace {

GtkTreeModel *connections_model(void)
{
    if (!GTK_connections)
        GTK_connections = GTK_connections_new();
    return GTK_TREE_MODEL(GTK_connections);
}

/* The iterator of the first row named name. */
bool find_connection(const char *name, GtkTreeIter *iter)
{
    GtkTreeModel *model = connections_model();
    for (gboolean ok = gtk_tree_model_get_iter_first(model, iter); ok;
         ok = gtk_tree_model_iter_next(model, iter)) {
        gchar *row_name = nullptr;
        gtk_tree_model_get(model, iter, CONN_COL_NAME, &row_name, -1);
        bool same = row_name && !std::strcmp(row_name, name);
        g_free(row_name);
        if (same)
            return true;
    }
    return false;
}

} // namespace

GtkTreeRowReference *GTK_connection_lookup(const char *name)
{
    GtkTreeIter iter;
    if (!find_connection(name, &iter))
        return nullptr;
    GtkTreeModel *model = connections_model();
    GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
    GtkTreeRowReference *ref = gtk_tree_row_reference_new(model, path);
    gtk_tree_path_free(path);
    return ref;
}

void GTK_connection_add(const char *name, const char *scheme, const char *address, unsigned long flags)
{
    GtkTreeIter iter;
    if (!find_connection(name, &iter))
        gtk_list_store_append(GTK_connections, &iter);
    gtk_list_store_set(GTK_connections, &iter, CONN_COL_NAME, name, CONN_COL_SCHEME, scheme, CONN_COL_ADDRESS,
                       address, CONN_COL_FLAGS, (gulong)flags, -1);
    GTK_connection_set_weak_default(name);
    if (treeview && find_connection(name, &iter))
        gtk_tree_selection_select_iter(gtk_tree_view_get_selection(treeview), &iter);
}

void GTK_connection_update(GtkTreeRowReference *row, const char *name, const char *scheme,
                           const char *address, unsigned long flags)
{
    GtkTreePath *path = row ? gtk_tree_row_reference_get_path(row) : nullptr;
    GtkTreeIter iter;
    bool found = path && gtk_tree_model_get_iter(connections_model(), &iter, path);
    if (path)
        gtk_tree_path_free(path);
    if (!found) {
        GTK_connection_add(name, scheme, address, flags);
        return;
    }
    // The default and current references follow the row, not its name.
    gtk_list_store_set(GTK_connections, &iter, CONN_COL_NAME, name, CONN_COL_SCHEME, scheme, CONN_COL_ADDRESS,
                       address, CONN_COL_FLAGS, (gulong)flags, -1);
    if (treeview)
        gtk_tree_selection_select_iter(gtk_tree_view_get_selection(treeview), &iter);
}

void GTK_connection_set_user(const char *name, const char *user)
{
    GtkTreeIter iter;
    if (find_connection(name, &iter))
        gtk_list_store_set(GTK_connections, &iter, CONN_COL_USER, user && *user ? user : nullptr, -1);
}

void GTK_connection_set_default(const char *name)
{
    if (GTK_default_connection)
        gtk_tree_row_reference_free(GTK_default_connection);
    GTK_default_connection = GTK_connection_lookup(name);
}

void GTK_connection_set_weak_default(const char *name)
{
    if (GTK_default_connection && gtk_tree_row_reference_valid(GTK_default_connection))
        return;
    GTK_connection_set_default(name);
}

namespace {

void append_escaped_string(GString *out, const char *text)
{
    gchar *escaped = g_strescape(text ? text : "", nullptr);
    g_string_append_printf(out, "\"%s\"", escaped);
    g_free(escaped);
}

/* The flag words of a saved connection; words of our own go after the
 * older ones, for readers that know only those. */
const struct {
    unsigned long bit;
    const char *word;
} flag_words[] = {
    {GTK_CONNECTION_SYNCHRONOUS, "synchronous"},
    {GTK_CONNECTION_LOGGED, "logged"},
    {GTK_CONNECTION_PLAIN_PASSWORD, "plain_password"},
    {GTK_CONNECTION_RECORDED, "recorded"},
};

void append_connection(GString *line, GtkTreeModel *model, GtkTreeIter *iter)
{
    gchar *name, *scheme, *address, *user;
    gulong flags;
    gtk_tree_model_get(model, iter, CONN_COL_NAME, &name, CONN_COL_SCHEME, &scheme, CONN_COL_ADDRESS,
                       &address, CONN_COL_FLAGS, &flags, CONN_COL_USER, &user, -1);
    g_string_append_c(line, '{');
    append_escaped_string(line, name);
    g_string_append_printf(line, ",\"%s\",", scheme ? scheme : "");
    append_escaped_string(line, address);
    g_string_append(line, ",[");
    const char *sep = "";
    for (const auto &w : flag_words)
        if (flags & w.bit) {
            g_string_append_printf(line, "%s\"%s\"", sep, w.word);
            sep = ", ";
        }
    if (user && *user) {
        gchar *word = g_strconcat("user=", user, nullptr);
        g_string_append(line, sep);
        append_escaped_string(line, word);
        g_free(word);
    }
    g_string_append(line, "]}");
    g_free(user);
    g_free(name);
    g_free(scheme);
    g_free(address);
}

void connections_save(gtkdelverrc *rc)
{
    GtkTreeModel *model = connections_model();
    GString *line = g_string_new("connections = [");
    GtkTreeIter iter;
    bool first = true;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok;
         ok = gtk_tree_model_iter_next(model, &iter), first = false) {
        if (!first)
            g_string_append_c(line, ',');
        append_connection(line, model, &iter);
    }
    g_string_append_c(line, ']');
    dh_gtkdelverrc_store(rc, "%s", line->str);
    g_string_free(line, TRUE);

    if (!GTK_default_connection || !gtk_tree_row_reference_valid(GTK_default_connection))
        return;
    GtkTreePath *path = gtk_tree_row_reference_get_path(GTK_default_connection);
    if (gtk_tree_model_get_iter(model, &iter, path)) {
        gchar *name = nullptr;
        gtk_tree_model_get(model, &iter, CONN_COL_NAME, &name, -1);
        GString *def = g_string_new("default_connection = ");
        append_escaped_string(def, name);
        dh_gtkdelverrc_store(rc, "%s", def->str);
        g_string_free(def, TRUE);
        g_free(name);
    }
    gtk_tree_path_free(path);
}

unsigned long read_flags(GScanner *scanner, const GtkDelverRcVList *words)
{
    unsigned long flags = 0;
    for (int i = 0; i < words->n_values; i++) {
        const GtkDelverRcValue *w = words->values[i];
        if (!gtkdelverrc_check_type(scanner, w, "flag", RC_STRING))
            continue;
        for (const auto &known : flag_words)
            if (!std::strcmp(w->u.string, known.word))
                flags |= known.bit;
    }
    return flags;
}

/* The "user=NAME" word of a flags list, or null. */
const char *read_user(const GtkDelverRcVList *words)
{
    const char *user = nullptr;
    for (int i = 0; i < words->n_values; i++) {
        const GtkDelverRcValue *w = words->values[i];
        if (w->type == RC_STRING && !std::strncmp(w->u.string, "user=", 5))
            user = w->u.string + 5;
    }
    return user;
}

void read_connection(GScanner *scanner, const GtkDelverRcValue *entry)
{
    if (!gtkdelverrc_check_type(scanner, entry, "connection", RC_RECORD))
        return;
    const GtkDelverRcVList *f = &entry->u.record;
    if (!gtkdelverrc_check_no(scanner, f, "fields in connection", 3, 4) ||
        !gtkdelverrc_check_type(scanner, f->values[0], "name", RC_STRING) ||
        !gtkdelverrc_check_type(scanner, f->values[1], "scheme", RC_STRING) ||
        !gtkdelverrc_check_type(scanner, f->values[2], "address", RC_STRING))
        return;
    unsigned long flags = 0;
    const char *user = nullptr;
    if (f->n_values == 4) {
        if (!gtkdelverrc_check_type(scanner, f->values[3], "flags", RC_VECTOR))
            return;
        flags = read_flags(scanner, &f->values[3]->u.vector);
        user = read_user(&f->values[3]->u.vector);
    }
    GTK_connection_add(f->values[0]->u.string, f->values[1]->u.string, f->values[2]->u.string, flags);
    GTK_connection_set_user(f->values[0]->u.string, user);
}

void read_connections(GScanner *scanner, GtkDelverRcValue *value)
{
    if (!gtkdelverrc_check_type(scanner, value, "value", RC_VECTOR))
        return;
    for (int i = 0; i < value->u.vector.n_values; i++)
        read_connection(scanner, value->u.vector.values[i]);
}

void read_default(GScanner *scanner, GtkDelverRcValue *value)
{
    if (gtkdelverrc_check_type(scanner, value, "value", RC_STRING))
        GTK_connection_set_default(value->u.string);
}

} // namespace

void GTK_connection_register_profile(void)
{
    /* The default names a row: registered after the list, it is read after it. */
    dh_profile_register("connections", read_connections, connections_save);
    dh_profile_register("default_connection", read_default, connections_save);
}

/* ---- toolkit start-up ---- */

/* Our resource file: the working directory's, else the installed one. */
namespace {

gchar *shell_rc_file(void)
{
    gchar *found = plat_data_file("gtkrc");
    return found ? found : g_strdup("gtkrc");
}

/* Takes the toolkit's options out of a server's argument list once the
 * toolkit runs (when gtk_init no longer parses anything). The toolkit's own
 * parser decides what is its; it sees only the words before a "--", which
 * stays in the list with what follows it, and on a parse error (an option
 * of the toolkit without its value) the list stays as it came. */
void take_toolkit_options(int *argc, char **argv)
{
    int end = 0;
    while (end < *argc && argv[end] && std::strcmp(argv[end], "--"))
        end++;
    if (end < 2)
        return;
    int n = end;
    gchar **head = g_new0(gchar *, end + 1);
    std::memcpy(head, argv, sizeof *head * size_t(end));
    GOptionContext *context = g_option_context_new(nullptr);
    g_option_context_set_help_enabled(context, FALSE);
    g_option_context_set_ignore_unknown_options(context, TRUE);
    g_option_context_add_group(context, gtk_get_option_group(FALSE));
    gchar **parsed = head;
    if (g_option_context_parse(context, &n, &parsed, nullptr) && n < end) {
        std::memcpy(argv, parsed, sizeof *argv * size_t(n));
        std::memmove(argv + n, argv + end, sizeof *argv * size_t(*argc - end));
        *argc -= end - n;
        argv[*argc] = nullptr;
    }
    g_option_context_free(context);
    g_free(head);
}

} // namespace

void GTK_init_gtk(int *argc, char **argv)
{
    gtk_set_locale();
    g_type_init();

    gchar *ours = shell_rc_file();
    gchar **defaults = gtk_rc_get_default_files();
    GPtrArray *files = g_ptr_array_new_with_free_func(g_free);
    g_ptr_array_add(files, g_strdup(ours));
    /* A second start-up must not put our file in front twice. */
    for (gchar **f = defaults; f && *f; f++)
        if (std::strcmp(*f, ours))
            g_ptr_array_add(files, g_strdup(*f));
    g_ptr_array_add(files, nullptr);
    gtk_rc_set_default_files(reinterpret_cast<gchar **>(files->pdata));
    g_ptr_array_free(files, TRUE);
    g_free(ours);

    dh_read_gtkdelverrc();
    if (gdk_display_get_default()) {
        /* A second run, with the list a game server sent: the game's own
         * options are its business, and go back to it unchanged. */
        take_toolkit_options(argc, argv);
        return;
    }
    /* The toolkit takes its options before the display opens, so a wrong
     * option is reported as such even where there is no display. */
    gtk_parse_args(argc, &argv);
    if (int status = GTK_check_args(argc, argv); status >= 0)
        std::exit(status);
    gtk_init(argc, &argv);
}

void win_GTK_init(void) {}

/* ---- error handlers ---- */

/* Messages and log lines carry what the server sent, which need not be in
 * our encoding: rather than show an empty dialog or drop a log chunk, the
 * bytes that do not convert are shown as replacement characters. */
namespace {

gchar *shown_text(const char *text, gssize len)
{
    if (gchar *utf8 = g_locale_to_utf8(text, len, nullptr, nullptr, nullptr))
        return utf8;
    return g_utf8_make_valid(text, len);
}

void show_error(GtkWindow *parent, const char *utf8)
{
    GtkWidget *dialog =
        gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0),
                               GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", utf8);
    dh_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

/* A server that sends the same bad packet again and again gets one dialog
 * for it (the repeats go to the log), and past a limit the session ends:
 * pressing Return two hundred times is no way to learn the server is bad. */
constexpr int max_session_errors = 20;
int session_errors;
GHashTable *errors_seen; /* kind of error -> times */

} // namespace

void GTK_errors_reset(void)
{
    session_errors = 0;
    if (errors_seen)
        g_hash_table_remove_all(errors_seen);
}

/* Errors of a kind differ only in their numbers (serials, IDs, lengths). */
namespace {

bool first_of_kind(const char *text)
{
    if (!errors_seen)
        errors_seen = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
    gchar *kind = g_strdup(GTK_error_kind(text).c_str());
    int times = GPOINTER_TO_INT(g_hash_table_lookup(errors_seen, kind)) + 1;
    g_hash_table_replace(errors_seen, kind, GINT_TO_POINTER(times));
    if (times > 1 && proxy_clnt_log) {
        gchar *line = g_strdup_printf("Repeated error (%d times): %s\n", times, text);
        gtkdelver_dhext_log(nullptr, line, unsigned(std::strlen(line)));
        g_free(line);
    }
    return times == 1;
}

void too_many_errors(void)
{
    gchar *msg = g_strdup_printf(
        "ゲームサーバから不正なデータが続いたため，接続を終了します．\n\n(エラー %d 件)", session_errors);
    gchar *utf8 = shown_text(msg, -1);
    show_error(nullptr, utf8);
    g_free(utf8);
    g_free(msg);
    std::exit(1);
}

} // namespace

void GTK_proxy_clnt_errhandler(const char *text)
{
    /* The user gave the attempt up: what failed because of it is no news. */
    if (proxy_clnt_cancelled())
        return;
    if (!text)
        text = "";
    bool first = first_of_kind(text);
    if (++session_errors > max_session_errors)
        too_many_errors();
    if (!first)
        return;
    gchar *utf8 = shown_text(text, -1);
    show_error(nullptr, utf8);
    g_free(utf8);
}

void GTK_dhext_errhandler(int err_class, const char *text)
{
    /* Once the game has ended the server may hang up at any moment. */
    if (err_class == DHEXT_ERR_COMMS && GTK_session_is_over())
        return;
    if (err_class != DHEXT_ERR_COMMS) {
        GTK_proxy_clnt_errhandler(text);
        return;
    }
    gchar *msg = g_strdup_printf("ゲームサーバへの接続が切断されました．\n\n%s", text ? text : "");
    gchar *utf8 = shown_text(msg, -1);
    GtkWidget *dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", utf8);
    gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_QUIT, 0);
    g_free(utf8);
    g_free(msg);
    dh_dialog_run(GTK_DIALOG(dialog));
    std::exit(1);
}

/* ---- connection log ---- */

/* The log is always on, so it is a ring: past its limit the oldest lines
 * go, whole, and its first line says how much went (the saved log too).
 * Its text is kept in deflated blocks (a plain string of a full log costs
 * megabytes, a text buffer several times more) behind that first line; the
 * log window's buffer exists only while the window is open and follows it. */
namespace {

constexpr long log_limit_chars = 4 << 20;
constexpr long log_kept_chars = 3 << 20;
long long log_dropped_chars;
std::string log_marker; // the first line once lines have been dropped
long log_marker_chars;
LogStore log_body;

const char *dropped_marker = "[... earlier lines dropped: ";

long log_chars()
{
    return log_marker_chars + log_body.chars();
}

std::string whole_log()
{
    return log_marker + log_body.text();
}

void view_set_text()
{
    if (GTK_dhext_log) {
        std::string text = whole_log();
        gtk_text_buffer_set_text(GTK_dhext_log, text.data(), gint(text.size()));
    }
}

void log_trim()
{
    if (log_chars() <= log_limit_chars)
        return;
    // The marker of an earlier trim goes with the rest; its count is kept.
    log_dropped_chars += log_body.drop_front_lines(log_chars() - log_kept_chars - log_marker_chars);
    gchar *line = g_strdup_printf("%s%lld characters ...]\n", dropped_marker, log_dropped_chars);
    log_marker = line;
    log_marker_chars = long(g_utf8_strlen(line, -1));
    g_free(line);
    view_set_text();
}

} // namespace

gchar *GTK_log_text(void)
{
    size_t n = log_marker.size() + log_body.bytes();
    gchar *text = static_cast<gchar *>(g_malloc(n + 1));
    log_marker.copy(text, log_marker.size());
    log_body.copy_to(text + log_marker.size());
    text[n] = '\0';
    return text;
}

size_t GTK_log_held_bytes(void)
{
    return log_marker.capacity() + log_body.held_bytes();
}

void GTK_log_clear(void)
{
    log_body.clear();
    log_marker.clear();
    log_marker_chars = 0;
    log_dropped_chars = 0;
    view_set_text();
}

GtkTextBuffer *GTK_log_view_open(void)
{
    if (!GTK_dhext_log) {
        GTK_dhext_log = gtk_text_buffer_new(nullptr);
        view_set_text();
    }
    return GTK_dhext_log;
}

void GTK_log_view_close(void)
{
    if (GTK_dhext_log)
        g_object_unref(GTK_dhext_log);
    GTK_dhext_log = nullptr;
}

int gtkdelver_dhext_log(void *, void *buf, unsigned len)
{
    gchar *utf8 = shown_text(static_cast<const char *>(buf), gssize(len));
    size_t n = std::strlen(utf8);
    log_body.append(utf8, n);
    if (GTK_dhext_log) {
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(GTK_dhext_log, &end);
        gtk_text_buffer_insert(GTK_dhext_log, &end, utf8, gint(n));
    }
    g_free(utf8);
    log_trim();
    return int(len);
}

void gtkdelver_enable_logging(int setting)
{
    if (!setting) {
        win_proxy_clnt_log_open(nullptr, nullptr);
        return;
    }
    win_proxy_clnt_log_open(gtkdelver_dhext_log, nullptr);
}
