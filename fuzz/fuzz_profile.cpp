// libFuzzer entry of the profile target, with stand-ins for the modules
// that own the settings: registered under the real keys, they check and
// read what the reader hands them and keep nothing (nor write anything), so
// every input starts from the same state.
#include "profile.h"
#include "support.h"
#include "profile_target.h"

namespace {
volatile size_t seen;
void touch(const char *s)
{
    seen = seen + (s ? std::strlen(s) : 0);
}

// Every part of a value, as an owner that uses all of it would read it.
void walk(const GtkDelverRcValue *v)
{
    switch (v->type) {
    case RC_NUMBER:
        seen = seen + size_t(v->u.number);
        break;
    case RC_STRING:
        touch(v->u.string);
        break;
    case RC_VARIABLE:
        for (int i = 0; i < v->u.var.n_idents; i++)
            touch(v->u.var.idents[i]);
        break;
    case RC_FUNCTION:
        for (int i = 0; i < v->u.func.var.n_idents; i++)
            touch(v->u.func.var.idents[i]);
        for (int i = 0; i < v->u.func.params.n_values; i++)
            walk(v->u.func.params.values[i]);
        break;
    case RC_RECORD:
    case RC_VECTOR:
    case RC_VLIST:
        for (int i = 0; i < v->u.vlist.n_values; i++)
            walk(v->u.vlist.values[i]);
        break;
    default:
        break;
    }
}

void read_string(GScanner *scanner, GtkDelverRcValue *value)
{
    if (gtkdelverrc_check_type(scanner, value, "value", RC_STRING))
        touch(value->u.string);
}

void read_number(GScanner *scanner, GtkDelverRcValue *value)
{
    if (gtkdelverrc_check_type(scanner, value, "value", RC_NUMBER))
        walk(value);
}

// As the connection list: a vector of records of three or four fields.
void read_records(GScanner *scanner, GtkDelverRcValue *value)
{
    if (!gtkdelverrc_check_type(scanner, value, "value", RC_VECTOR))
        return;
    for (int i = 0; i < value->u.vector.n_values; i++) {
        const GtkDelverRcValue *entry = value->u.vector.values[i];
        if (gtkdelverrc_check_type(scanner, entry, "connection", RC_RECORD) &&
            gtkdelverrc_check_no(scanner, &entry->u.record, "fields in connection", 3, 4))
            walk(entry);
    }
}

// As the window geometry: f("name") = {a, b}.
void read_pair(GScanner *scanner, GtkDelverRcVList *params, GtkDelverRcValue *value)
{
    if (gtkdelverrc_check_no(scanner, params, "arguments", 1, 1) &&
        gtkdelverrc_check_type(scanner, params->values[0], "argument 1", RC_STRING) &&
        gtkdelverrc_check_type(scanner, value, "value", RC_RECORD) &&
        gtkdelverrc_check_no(scanner, &value->u.record, "fields in value", 2, 2))
        walk(value);
}

void register_stand_ins()
{
    dh_profile_register("window.position", read_pair, nullptr);
    dh_profile_register("window.size", read_pair, nullptr);
    dh_profile_register("map.font", read_string, nullptr);
    dh_profile_register("map.clip_dist2", read_number, nullptr);
    dh_profile_register("radar", read_number, nullptr);
    dh_profile_register("map.tileset", read_string, nullptr);
    dh_profile_register("connections", read_records, nullptr);
    dh_profile_register("default_connection", read_string, nullptr);
    dh_profile_register("proxy.cachedir", read_string, nullptr);
    dh_profile_register("help.font", read_string, nullptr);
}
} // namespace

// The reader reports a bad file in a dialog; nobody is there to answer it.
gint dh_dialog_run(GtkDialog *)
{
    return GTK_RESPONSE_NONE;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_profile_setup();
    register_stand_ins();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_profile(data, size);
    return 0;
}
