/* The client's cache of the game's options: values read once from the
 * server, local changes sent in one batch, and options mirrored into client
 * variables with a function called when they change. */
#ifndef COMMON_OPTCACHE_H
#define COMMON_OPTCACHE_H

/* Boolean options are mirrored into one-byte variables. */
typedef unsigned char dh_option_bool;
typedef dh_option_bool boolean;

typedef void (*dh_option_callback)(const char *value);
typedef void (*dh_option_bool_callback)(dh_option_bool value);

#define DH_OPTION_CHANGED 1u /* changed here, not yet sent */
#define DH_OPTION_BOOLEAN 2u

#define DH_OPTION_CACHE_DISABLED 1u

typedef struct dh_option {
    char *option;
    /* Text options: an owned copy in the locale encoding. Boolean options:
     * boolean_set or boolean_reset, told apart by address. */
    char *value;
    void *addr;             /* char ** for text options, dh_option_bool * for booleans */
    void (*callback)(void); /* a dh_option_callback or dh_option_bool_callback */
    unsigned flags;
} dh_option;

extern dh_option *dh_option_cache;
extern int dh_option_cache_size;
extern unsigned dh_option_cache_flags;
extern char boolean_set[];   /* "yes" */
extern char boolean_reset[]; /* "no" */

// The entry of an option, made empty when it has none yet; null when memory runs out.
dh_option *dh_option_cache_getent(const char *option);
// A text option's value, asked of the server once and then cached; "" when unknown.
/* The value stays the cache's: do not free or keep it. */
char *dh_option_cache_get(const char *option);
// A boolean option's value, asked of the server once and then cached.
dh_option_bool dh_option_cache_get_bool(const char *option);
// Changes a text option locally (sent on sync; at once while the cache is off).
void dh_option_cache_set(const char *option, const char *utf8_value);
// Changes a boolean option locally (sent on sync; at once while the cache is off).
void dh_option_cache_set_bool(const char *option, dh_option_bool value);
// Mirrors a text option into *addr (an owned copy, replaced on each change).
void dh_option_cache_set_addr(const char *option, char **addr);
// Mirrors a boolean option into *addr.
void dh_option_cache_set_bool_addr(const char *option, dh_option_bool *addr);
// Calls func with a text option's new value whenever it changes.
void dh_option_cache_set_callback(const char *option, dh_option_callback func);
// Calls func with a boolean option's new value whenever it changes.
void dh_option_cache_set_bool_callback(const char *option, void (*func)(dh_option_bool));
// Sends every local change to the server in one batch.
void dh_option_cache_sync(void);
// Turns the cache off: reads and writes go straight to the server, cached values go.
void dh_option_cache_disable(void);
// Turns the cache back on, reading the mirrored options again and telling their owners.
void dh_option_cache_enable(void);

/* The server's notice that it changed an option itself. */
void GTK_ext_preference_update(const char *option, const char *value);

#endif
