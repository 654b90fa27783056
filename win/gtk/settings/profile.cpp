// The profile: our settings as lines of a small record language, one value
// of the user's key/value store per setting (name = left-hand side, data =
// value). The reader parses each value with GLib's scanner and hands it to
// the module that registered the setting; settings nobody registered are
// kept in canonical form and written back, so nothing a newer version saved
// is lost.
#include "platform.h"
#include "profile.h"
#include "support.h"
#include "winGTK.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

/* What went wrong in the last parse step. */
enum {
    RC_ERR_TOKEN = 1,    /* an expected token is missing */
    RC_ERR_RULE = 2,     /* an expected construct is missing */
    RC_ERR_RESOURCE = 3, /* out of memory */
    RC_ERR_VERSION = 4,  /* a profile version we do not read */
};

struct gtkdelverrc {
    int error_type;
    union {
        GTokenType token;
        const char *rule;
    } error;
    GtkDelverRcValue *value;
    GtkDelverRcValue *freelist;
    char *variable;
    plat_key *key;
};

/* Parse step results. */
enum { STEP_OK = 0, STEP_ABSENT = 1, STEP_ERROR = 2 };

namespace {

/* A registered setting: its key, what reads it and what writes its owner's
 * lines. type 0 is a variable, 1 a function call. */
struct Owner {
    int type;
    std::string key;
    dh_profile_reader v;
    dh_profile_call_reader f;
    dh_profile_saver save;
};

std::vector<Owner> owners; /* in the order they registered */

/* The profile is one plainly named file, $XDG_CONFIG_HOME/gtkdelver/profile.key.
 * Earlier versions kept one key per version under the registry-like path
 * below; the newest of those is read while there is no profile yet, and
 * left in place (the first write then makes the new file). */
const char rc_key[] = "profile";
const char rc_legacy_key_format[] = "Software\\Duskhold\\JGtkDelver\\%d.%d";
const int rc_major = 0, rc_minor = 2;

GList *unrecognized_settings; /* owned lines, in order */
bool writer_registered;

/* ---- allocation with a free list ---- */

GtkDelverRcValue *new_value(gtkdelverrc *rc, int type)
{
    GtkDelverRcValue *v = rc->freelist;
    if (v)
        rc->freelist = v->u.next;
    else if (!(v = static_cast<GtkDelverRcValue *>(g_try_malloc(sizeof *v))))
        return nullptr;
    std::memset(v, 0, sizeof *v);
    v->type = type;
    return v;
}

void release_vlist(gtkdelverrc *rc, GtkDelverRcVList *l);

void release_variable(GtkDelverRcVariable *var)
{
    for (int i = 0; i < var->n_idents; i++)
        g_free(var->idents[i]);
    g_free(var->idents);
    var->idents = nullptr;
    var->n_idents = 0;
}

void release_value(gtkdelverrc *rc, GtkDelverRcValue *v)
{
    if (!v)
        return;
    switch (v->type) {
    case RC_STRING:
        g_free(v->u.string);
        break;
    case RC_VARIABLE:
        release_variable(&v->u.var);
        break;
    case RC_FUNCTION:
        release_variable(&v->u.func.var);
        release_vlist(rc, &v->u.func.params);
        break;
    case RC_RECORD:
    case RC_VECTOR:
    case RC_VLIST:
        release_vlist(rc, &v->u.vlist);
        break;
    default:
        break;
    }
    v->type = RC_FREE;
    v->u.next = rc->freelist;
    rc->freelist = v;
}

void release_vlist(gtkdelverrc *rc, GtkDelverRcVList *l)
{
    for (int i = 0; i < l->n_values; i++)
        release_value(rc, l->values[i]);
    g_free(l->values);
    l->values = nullptr;
    l->n_values = 0;
}

void set_value(gtkdelverrc *rc, GtkDelverRcValue *v)
{
    release_value(rc, rc->value);
    rc->value = v;
}

/* Takes the state's value out of it, leaving nothing behind. */
GtkDelverRcValue *take_value(gtkdelverrc *rc)
{
    GtkDelverRcValue *v = rc->value;
    rc->value = nullptr;
    return v;
}

int fail_token(gtkdelverrc *rc, GTokenType token)
{
    rc->error_type = RC_ERR_TOKEN;
    rc->error.token = token;
    return STEP_ERROR;
}

int fail_rule(gtkdelverrc *rc, const char *rule)
{
    rc->error_type = RC_ERR_RULE;
    rc->error.rule = rule;
    return STEP_ERROR;
}

int fail_resource(gtkdelverrc *rc)
{
    rc->error_type = RC_ERR_RESOURCE;
    return STEP_ERROR;
}

bool vlist_append(GtkDelverRcVList *l, GtkDelverRcValue *v)
{
    auto *grown =
        static_cast<GtkDelverRcValue **>(g_try_realloc(l->values, sizeof *l->values * (l->n_values + 1)));
    if (!grown)
        return false;
    l->values = grown;
    l->values[l->n_values++] = v;
    return true;
}

/* ---- grammar ---- */

gtkdelverrc *state(GScanner *scanner)
{
    return static_cast<gtkdelverrc *>(scanner->user_data);
}

int parse_value(GScanner *scanner, bool required);

/* variable: identifier { "." identifier } */
int parse_variable(GScanner *scanner, bool required)
{
    gtkdelverrc *rc = state(scanner);
    if (g_scanner_peek_next_token(scanner) != G_TOKEN_IDENTIFIER)
        return required ? fail_token(rc, G_TOKEN_IDENTIFIER) : STEP_ABSENT;
    GtkDelverRcValue *v = new_value(rc, RC_VARIABLE);
    if (!v)
        return fail_resource(rc);
    for (;;) {
        g_scanner_get_next_token(scanner);
        auto *grown =
            static_cast<char **>(g_try_realloc(v->u.var.idents, sizeof(char *) * (v->u.var.n_idents + 1)));
        char *ident = grown ? g_strdup(scanner->value.v_identifier) : nullptr;
        if (!ident) {
            if (grown)
                v->u.var.idents = grown;
            release_value(rc, v);
            return fail_resource(rc);
        }
        v->u.var.idents = grown;
        v->u.var.idents[v->u.var.n_idents++] = ident;
        if (g_scanner_peek_next_token(scanner) != GTokenType('.'))
            break;
        g_scanner_get_next_token(scanner);
        if (g_scanner_peek_next_token(scanner) != G_TOKEN_IDENTIFIER) {
            release_value(rc, v);
            return fail_token(rc, G_TOKEN_IDENTIFIER);
        }
    }
    set_value(rc, v);
    return STEP_OK;
}

/* value list: value { "," value }; the result is a value of type vlist. */
int parse_vlist(GScanner *scanner, bool required)
{
    gtkdelverrc *rc = state(scanner);
    int r = parse_value(scanner, required);
    if (r != STEP_OK)
        return r;
    GtkDelverRcValue *list = new_value(rc, RC_VLIST);
    if (!list)
        return fail_resource(rc);
    for (;;) {
        GtkDelverRcValue *item = take_value(rc);
        if (!vlist_append(&list->u.vlist, item)) {
            release_value(rc, item);
            release_value(rc, list);
            return fail_resource(rc);
        }
        if (g_scanner_peek_next_token(scanner) != GTokenType(','))
            break;
        g_scanner_get_next_token(scanner);
        if ((r = parse_value(scanner, true)) != STEP_OK) {
            release_value(rc, list);
            return r;
        }
    }
    set_value(rc, list);
    return STEP_OK;
}

/* Consumes the closing token of a bracketed construct. */
int expect_close(GScanner *scanner, char close)
{
    if (g_scanner_peek_next_token(scanner) != GTokenType(close))
        return fail_token(state(scanner), GTokenType(close));
    g_scanner_get_next_token(scanner);
    return STEP_OK;
}

/* left-hand side: variable [ "(" [value list] ")" ] */
int parse_lhs(GScanner *scanner, bool required)
{
    gtkdelverrc *rc = state(scanner);
    int r = parse_variable(scanner, required);
    if (r != STEP_OK || g_scanner_peek_next_token(scanner) != GTokenType('('))
        return r;
    g_scanner_get_next_token(scanner);
    GtkDelverRcValue *var = take_value(rc);
    GtkDelverRcValue *func = new_value(rc, RC_FUNCTION);
    if (!func) {
        release_value(rc, var);
        return fail_resource(rc);
    }
    func->u.func.var = var->u.var;
    var->type = RC_NUMBER; /* its identifiers now belong to func */
    release_value(rc, var);
    r = parse_vlist(scanner, false);
    if (r == STEP_OK) {
        GtkDelverRcValue *list = take_value(rc);
        func->u.func.params = list->u.vlist;
        list->type = RC_NUMBER;
        release_value(rc, list);
    }
    if (r != STEP_ERROR)
        r = expect_close(scanner, ')');
    if (r == STEP_ERROR) {
        release_value(rc, func);
        return r;
    }
    set_value(rc, func);
    return STEP_OK;
}

/* record "{" value list "}" or vector "[" [value list] "]" */
int parse_bracketed(GScanner *scanner, int type, char close)
{
    gtkdelverrc *rc = state(scanner);
    g_scanner_get_next_token(scanner);
    int r = parse_vlist(scanner, type == RC_RECORD);
    if (r == STEP_ERROR)
        return r;
    GtkDelverRcValue *list = r == STEP_OK ? take_value(rc) : new_value(rc, RC_VLIST);
    if (!list)
        return fail_resource(rc);
    if (expect_close(scanner, close) != STEP_OK) {
        release_value(rc, list);
        return STEP_ERROR;
    }
    list->type = type;
    set_value(rc, list);
    return STEP_OK;
}

/* value: number | string | left-hand side | record | vector */
int parse_value(GScanner *scanner, bool required)
{
    gtkdelverrc *rc = state(scanner);
    GtkDelverRcValue *v;
    switch (g_scanner_peek_next_token(scanner)) {
    case G_TOKEN_INT:
        g_scanner_get_next_token(scanner);
        if (!(v = new_value(rc, RC_NUMBER)))
            return fail_resource(rc);
        v->u.number = long(scanner->value.v_int);
        set_value(rc, v);
        return STEP_OK;
    case G_TOKEN_STRING:
        g_scanner_get_next_token(scanner);
        if (!(v = new_value(rc, RC_STRING)))
            return fail_resource(rc);
        v->u.string = g_strdup(scanner->value.v_string);
        set_value(rc, v);
        return STEP_OK;
    case G_TOKEN_IDENTIFIER:
        return parse_lhs(scanner, true);
    case G_TOKEN_LEFT_CURLY:
        return parse_bracketed(scanner, RC_RECORD, '}');
    case G_TOKEN_LEFT_BRACE:
        return parse_bracketed(scanner, RC_VECTOR, ']');
    default:
        return required ? fail_rule(rc, "value") : STEP_ABSENT;
    }
}

/* ---- printing, for the settings we keep ---- */

void print_value(GString *out, const GtkDelverRcValue *v);

void print_vlist(GString *out, const GtkDelverRcVList *l)
{
    for (int i = 0; i < l->n_values; i++) {
        if (i)
            g_string_append_c(out, ',');
        print_value(out, l->values[i]);
    }
}

void print_variable(GString *out, const GtkDelverRcVariable *var)
{
    for (int i = 0; i < var->n_idents; i++) {
        if (i)
            g_string_append_c(out, '.');
        g_string_append(out, var->idents[i]);
    }
}

void print_value(GString *out, const GtkDelverRcValue *v)
{
    switch (v->type) {
    case RC_NUMBER:
        /* The language has no sign: a number past LONG_MAX must come back
         * as written, not as a negative that no longer parses. */
        g_string_append_printf(out, "%lu", (unsigned long)v->u.number);
        break;
    case RC_STRING: {
        /* g_strescape writes a vertical tab as "\v", which the scanner
         * reads back as a plain "v"; octal survives the round trip. */
        char *escaped = g_strescape(v->u.string, nullptr);
        g_string_append_c(out, '"');
        for (const char *p = escaped; *p; p++) {
            if (p[0] == '\\' && p[1] == 'v') {
                g_string_append(out, "\\013");
                p++;
            } else if (p[0] == '\\' && p[1]) {
                g_string_append_c(out, *p++);
                g_string_append_c(out, *p);
            } else {
                g_string_append_c(out, *p);
            }
        }
        g_string_append_c(out, '"');
        g_free(escaped);
        break;
    }
    case RC_VARIABLE:
        print_variable(out, &v->u.var);
        break;
    case RC_FUNCTION:
        print_variable(out, &v->u.func.var);
        g_string_append_c(out, '(');
        print_vlist(out, &v->u.func.params);
        g_string_append_c(out, ')');
        break;
    case RC_RECORD:
        g_string_append_c(out, '{');
        print_vlist(out, &v->u.record);
        g_string_append_c(out, '}');
        break;
    case RC_VECTOR:
        g_string_append_c(out, '[');
        print_vlist(out, &v->u.vector);
        g_string_append_c(out, ']');
        break;
    case RC_VLIST:
        print_vlist(out, &v->u.vlist);
        break;
    default:
        break;
    }
}

/* ---- checks that warn through the scanner ---- */

const char *type_name(int type)
{
    static const char *const names[] = {"number", "string", "variable",  "function",
                                        "record", "vector", "value list"};
    return type >= 0 && type <= RC_VLIST ? names[type] : "value of unknown type";
}

} // namespace

bool gtkdelverrc_check_no(GScanner *scanner, const GtkDelverRcVList *list, const char *what, int min, int max)
{
    const char *name = state(scanner)->variable;
    if (list->n_values > max) {
        g_scanner_warn(scanner, "too many %s to function `%s'", what, name);
        return false;
    }
    if (list->n_values < min) {
        g_scanner_warn(scanner, "too few %s to function `%s'", what, name);
        return false;
    }
    return true;
}

bool gtkdelverrc_check_type(GScanner *scanner, const GtkDelverRcValue *value, const char *what, int type)
{
    if (value->type == type)
        return true;
    g_scanner_warn(scanner, "incompatible type for %s of `%s'", what, state(scanner)->variable);
    g_scanner_warn(scanner, "(expected %s, got %s)", type_name(type), type_name(value->type));
    return false;
}

/* ---- the owners of the settings ---- */

namespace {

void register_owner(const Owner &owner)
{
    for (Owner &o : owners)
        if (o.key == owner.key) {
            o = owner;
            return;
        }
    owners.push_back(owner);
}

} // namespace

void dh_profile_register(const char *key, dh_profile_reader read, dh_profile_saver save)
{
    register_owner({0, key, read, nullptr, save});
}

void dh_profile_register(const char *key, dh_profile_call_reader read, dh_profile_saver save)
{
    register_owner({1, key, nullptr, read, save});
}

namespace {

const Owner *find_setting(int type, const char *name)
{
    for (const Owner &o : owners)
        if (o.type == type && o.key == name)
            return &o;
    return nullptr;
}

/* The profile says which version wrote it; one newer than ours is noted
 * and otherwise read as far as we understand it. */
void check_rc_version(GScanner *scanner, GtkDelverRcValue *value)
{
    gtkdelverrc *rc = state(scanner);
    int major, minor;
    char tail;
    if (!gtkdelverrc_check_type(scanner, value, "value", RC_STRING) ||
        std::sscanf(value->u.string, "%d.%d%c", &major, &minor, &tail) != 2 || major != rc_major ||
        minor > rc_minor)
        rc->error_type = RC_ERR_VERSION;
}

void retain_setting(const GtkDelverRcValue *lhs, const GtkDelverRcValue *value)
{
    GString *line = g_string_new(nullptr);
    print_value(line, lhs);
    g_string_append(line, " = ");
    print_value(line, value);
    unrecognized_settings = g_list_append(unrecognized_settings, g_string_free(line, FALSE));
}

void action_setting(GScanner *scanner, GtkDelverRcValue *lhs, GtkDelverRcValue *value)
{
    gtkdelverrc *rc = state(scanner);
    const GtkDelverRcVariable *var = lhs->type == RC_FUNCTION ? &lhs->u.func.var : &lhs->u.var;
    GString *name = g_string_new(nullptr);
    print_variable(name, var);
    g_free(rc->variable);
    rc->variable = g_string_free(name, FALSE);

    const Owner *s = find_setting(lhs->type == RC_FUNCTION ? 1 : 0, rc->variable);
    if (s && lhs->type == RC_FUNCTION)
        s->f(scanner, &lhs->u.func.params, value);
    else if (s)
        s->v(scanner, value);
    else if (lhs->type == RC_VARIABLE && !std::strcmp(rc->variable, "version"))
        check_rc_version(scanner, value);
    else
        retain_setting(lhs, value);
}

/* ---- reading ---- */

void rc_msg_handler(GScanner *scanner, gchar *message, gboolean is_error)
{
    g_printerr("%s:%u: %s%s\n", scanner->input_name ? scanner->input_name : "<memory>", scanner->line,
               is_error ? "error: " : "", message);
}

void report_error(GScanner *scanner)
{
    gtkdelverrc *rc = state(scanner);
    switch (rc->error_type) {
    case RC_ERR_TOKEN:
        g_scanner_get_next_token(scanner);
        g_scanner_unexp_token(scanner, rc->error.token, nullptr, nullptr, nullptr, nullptr, TRUE);
        break;
    case RC_ERR_RULE:
        g_scanner_get_next_token(scanner);
        g_scanner_unexp_token(scanner, G_TOKEN_SYMBOL, nullptr, rc->error.rule, nullptr, nullptr, TRUE);
        break;
    case RC_ERR_RESOURCE:
        g_scanner_error(scanner, "%s%s%s", "Resource failure", " - ", "Read of GtkDelver profile aborted");
        break;
    default:
        break;
    }
}

/* A stored line we could not parse. Settings that a module of ours writes
 * are rewritten by it; anything else goes back as it was, so a damaged or
 * future line is never silently dropped from the user's profile. */
void retain_raw(const GtkDelverRcValue *lhs, const std::string &name, const std::string &data)
{
    if (lhs) {
        const GtkDelverRcVariable *var = lhs->type == RC_FUNCTION ? &lhs->u.func.var : &lhs->u.var;
        GString *joined = g_string_new(nullptr);
        print_variable(joined, var);
        bool owned = find_setting(lhs->type == RC_FUNCTION ? 1 : 0, joined->str) ||
                     (lhs->type == RC_VARIABLE && !std::strcmp(joined->str, "version"));
        g_string_free(joined, TRUE);
        if (owned)
            return;
    }
    unrecognized_settings =
        g_list_append(unrecognized_settings, g_strdup_printf("%s = %s", name.c_str(), data.c_str()));
}

/* Switching the scanner to new text forgets its current and peeked tokens
 * without freeing their strings, so release them first. */
void scanner_set_text(GScanner *scanner, const std::string &text)
{
    GTokenType *tokens[] = {&scanner->token, &scanner->next_token};
    GTokenValue *values[] = {&scanner->value, &scanner->next_value};
    for (int i = 0; i < 2; i++) {
        switch (*tokens[i]) {
        case G_TOKEN_STRING:
        case G_TOKEN_IDENTIFIER:
        case G_TOKEN_IDENTIFIER_NULL:
        case G_TOKEN_COMMENT_SINGLE:
        case G_TOKEN_COMMENT_MULTI:
            g_free(values[i]->v_string);
            values[i]->v_string = nullptr;
            break;
        default:
            break;
        }
        *tokens[i] = G_TOKEN_NONE;
    }
    g_scanner_input_text(scanner, text.data(), guint(text.size()));
}

/* Parses and applies one stored value; false when reading must stop. */
bool scan_setting(GScanner *scanner, const std::string &name, const std::string &data)
{
    gtkdelverrc *rc = state(scanner);
    scanner->input_name = name.c_str();
    rc->error_type = 0;
    scanner_set_text(scanner, name);
    int r = parse_lhs(scanner, true);
    GtkDelverRcValue *lhs = nullptr;
    if (r == STEP_OK) {
        lhs = take_value(rc);
        scanner_set_text(scanner, data);
        r = parse_value(scanner, true);
    }
    if (r == STEP_OK) {
        GtkDelverRcValue *value = take_value(rc);
        action_setting(scanner, lhs, value);
        release_value(rc, value);
    } else {
        report_error(scanner);
        if (rc->error_type != RC_ERR_RESOURCE)
            retain_raw(lhs, name, data);
    }
    release_value(rc, lhs);
    scanner->input_name = nullptr;
    return rc->error_type != RC_ERR_RESOURCE;
}

/* Text of a stored name or data up to its first NUL, as the registry's
 * strings ended there. */
std::string stored_text(const char *p, size_t len)
{
    return std::string(p, strnlen(p, len));
}

plat_key *open_profile_for_reading(void)
{
    if (plat_key *key = plat_key_open(rc_key, 0))
        return key;
    for (int minor = rc_minor; minor >= 0; minor--) {
        char path[64];
        std::snprintf(path, sizeof path, rc_legacy_key_format, rc_major, minor);
        if (plat_key *key = plat_key_open(path, 0))
            return key;
    }
    return nullptr;
}

/* Where a stored line is applied: with the owner of the key its name
 * starts with, in the order the owners registered (so a setting that names
 * what another makes, as the default connection names a row, comes after
 * it whatever order the store keeps); lines nobody owns come last. */
size_t owner_rank(const std::string &name)
{
    size_t start = name.find_first_not_of(" \t\n"), end = start;
    while (end < name.size() && (g_ascii_isalnum(name[end]) || name[end] == '_' || name[end] == '.'))
        end++;
    for (size_t i = 0; start != std::string::npos && i < owners.size(); i++)
        if (!owners[i].key.compare(0, std::string::npos, name, start, end - start))
            return i;
    return owners.size();
}

struct StoredLine {
    size_t rank;
    std::string name, data;
};

bool dh_scan_gtkdelverrc(GScanner *scanner)
{
    plat_key *key = open_profile_for_reading();
    if (!key)
        return true;
    g_list_free_full(unrecognized_settings, g_free);
    unrecognized_settings = nullptr;

    std::vector<StoredLine> lines;
    const int n = plat_key_n_values(key);
    for (int i = 0; i < n; i++) {
        const char *name, *data;
        size_t name_len, data_len;
        if (plat_key_enum_value(key, i, &name, &name_len, &data, &data_len)) {
            std::string text = stored_text(name, name_len);
            lines.push_back({owner_rank(text), text, stored_text(data, data_len)});
        }
    }
    plat_key_close(key);

    std::stable_sort(lines.begin(), lines.end(),
                     [](const StoredLine &a, const StoredLine &b) { return a.rank < b.rank; });
    for (const StoredLine &l : lines)
        if (!scan_setting(scanner, l.name, l.data))
            return false;
    return true;
}

void write_at_exit(void);

} // namespace

int dh_read_gtkdelverrc(void)
{
    plat_key_remove_stale();
    GScanner *scanner = g_scanner_new(nullptr);
    if (!scanner)
        return -1;
    scanner->config->scan_float = FALSE;
    scanner->msg_handler = rc_msg_handler;
    gtkdelverrc rc{};
    scanner->user_data = &rc;

    if (dh_scan_gtkdelverrc(scanner) && !writer_registered) {
        /* Registered once: each write replaces the whole key, so writing
         * again at exit for every read would only repeat the same data. */
        writer_registered = true;
        std::atexit(write_at_exit);
    }
    release_value(&rc, rc.value);
    while (GtkDelverRcValue *v = rc.freelist) {
        rc.freelist = v->u.next;
        g_free(v);
    }
    g_free(rc.variable);
    g_scanner_destroy(scanner);
    return 0;
}

/* ---- writing ---- */

void dh_gtkdelverrc_store(gtkdelverrc *rc, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *line = g_strdup_vprintf(fmt, args);
    va_end(args);
    const char *eq = std::strchr(line, '=');
    if (eq && rc->key) {
        const char *data = eq + 1;
        while (*data == ' ' || *data == '\t')
            data++;
        const char *end = eq;
        while (end > line && (end[-1] == ' ' || end[-1] == '\t'))
            end--;
        plat_key_set_value(rc->key, line, size_t(end - line), data, std::strlen(data));
    }
    g_free(line);
}

/* A stored profile the store cannot read at all (cut short, overwritten by
 * something else) is moved aside rather than replaced, so the user can
 * still recover what it held. */
namespace {

void keep_unreadable_profile(const char *path)
{
    gchar *file = plat_key_filename(path);
    if (!file || !g_file_test(file, G_FILE_TEST_EXISTS)) {
        g_free(file);
        return;
    }
    if (plat_key *key = plat_key_open(path, 0)) {
        plat_key_close(key);
    } else {
        gchar *aside = g_strconcat(file, ".unreadable", nullptr);
        if (std::rename(file, aside) == 0)
            g_printerr("%s: unreadable profile kept as %s\n", path, aside);
        g_free(aside);
    }
    g_free(file);
}

/* A profile that cannot be saved (a read-only or full directory, no home)
 * is told once: on stderr, and in a dialog unless the program is ending. */
bool writing_at_exit, told_not_saved;

void profile_not_saved(const char *path, int err)
{
    if (told_not_saved)
        return;
    told_not_saved = true;
    gchar *file = plat_key_filename(path);
    gchar *msg = g_strdup_printf("設定を保存できません．変更はこのあと失われます．\n\n%s: %s",
                                 file ? file : path, g_strerror(err));
    g_printerr("gtkdelver: the profile cannot be saved: %s: %s\n", file ? file : path, g_strerror(err));
    if (!writing_at_exit && gdk_display_get_default()) {
        gchar *utf8 = g_locale_to_utf8(msg, -1, nullptr, nullptr, nullptr);
        GtkWidget *dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_WARNING,
                                                   GTK_BUTTONS_CLOSE, "%s", utf8 ? utf8 : msg);
        gtk_widget_set_name(dialog, "ProfileNotSaved");
        dh_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        g_free(utf8);
    }
    g_free(msg);
    g_free(file);
}

} // namespace

void dh_write_gtkdelverrc(void)
{
    const char *path = rc_key;
    keep_unreadable_profile(path);
    gtkdelverrc rc{};
    /* Replacing rather than deleting first: the store swaps the file whole,
     * so a crash while writing leaves the previous profile in place. */
    errno = 0;
    rc.key = plat_key_open(path, PLAT_KEY_CREATE | PLAT_KEY_REPLACE);
    if (!rc.key) {
        profile_not_saved(path, errno ? errno : EACCES);
        return;
    }
    std::vector<dh_profile_saver> saved;
    for (const Owner &o : owners)
        if (o.save && std::find(saved.begin(), saved.end(), o.save) == saved.end()) {
            saved.push_back(o.save);
            o.save(&rc);
        }
    for (GList *l = unrecognized_settings; l; l = l->next)
        dh_gtkdelverrc_store(&rc, "%s", static_cast<const char *>(l->data));
    errno = 0;
    if (plat_key_close(rc.key) != 0)
        profile_not_saved(path, errno ? errno : EIO);
}

namespace {

void write_at_exit(void)
{
    writing_at_exit = true;
    dh_write_gtkdelverrc();
}

} // namespace
