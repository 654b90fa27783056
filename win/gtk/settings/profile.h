/* The profile: settings in the record language, kept in the user's store.
 * The profile knows no module: each module that owns settings registers
 * their keys with a reader and a writer before the profile is read. */
#ifndef SETTINGS_PROFILE_H
#define SETTINGS_PROFILE_H

#include <glib.h>
#include "winGTK.h"

/* Types of a parsed value; a number is its name's index in messages. */
enum {
    RC_NUMBER = 0,
    RC_STRING = 1,
    RC_VARIABLE = 2,
    RC_FUNCTION = 3,
    RC_RECORD = 4,
    RC_VECTOR = 5,
    RC_VLIST = 6,
    RC_FREE = -1,
};

struct GtkDelverRcValue;

/* A dotted name such as map.font. */
struct GtkDelverRcVariable {
    int n_idents;
    char **idents;
};

struct GtkDelverRcVList {
    int n_values;
    GtkDelverRcValue **values;
};

/* A call: its name and its arguments. */
struct GtkDelverRcFunc {
    GtkDelverRcVariable var;
    GtkDelverRcVList params;
};

/* A parsed value; it owns everything it holds. */
struct GtkDelverRcValue {
    int type;
    union {
        long number;
        char *string;
        GtkDelverRcVariable var;
        GtkDelverRcFunc func;
        GtkDelverRcVList record;
        GtkDelverRcVList vector;
        GtkDelverRcVList vlist;
        GtkDelverRcValue *next;
    } u;
};

/* An owner's reader of "key = value", of "key(params) = value", and its
 * writer, which stores the owner's lines with dh_gtkdelverrc_store. */
typedef void (*dh_profile_reader)(GScanner *scanner, GtkDelverRcValue *value);
typedef void (*dh_profile_call_reader)(GScanner *scanner, GtkDelverRcVList *params, GtkDelverRcValue *value);
typedef void (*dh_profile_saver)(gtkdelverrc *rc);

/* Makes key a setting of its owner: read hands it what the profile holds
 * for it, save (which may be null, or the same for several keys: it runs
 * once) writes the owner's lines. The profile is applied and written in the
 * order of registration; registering a key again replaces its owner. */
void dh_profile_register(const char *key, dh_profile_reader read, dh_profile_saver save);
// The same for a key whose lines carry parameters: key(params) = value.
void dh_profile_register(const char *key, dh_profile_call_reader read, dh_profile_saver save);

/* Whether list holds min to max values; warns through the scanner if not. */
bool gtkdelverrc_check_no(GScanner *scanner, const GtkDelverRcVList *list, const char *what, int min,
                          int max);
/* Whether value is of type; warns through the scanner if not. */
bool gtkdelverrc_check_type(GScanner *scanner, const GtkDelverRcValue *value, const char *what, int type);

/* Reads the profile and hands each setting to its owner; -1 when the
 * scanner cannot be made, else 0. */
int dh_read_gtkdelverrc(void);
/* Writes the whole profile: the owners' lines, then those nobody owns. */
void dh_write_gtkdelverrc(void);
/* Stores one line "name = value" of the profile being written. */
void dh_gtkdelverrc_store(gtkdelverrc *rc, const char *fmt, ...) G_GNUC_PRINTF(2, 3);

#endif
