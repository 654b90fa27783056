// The game's options as the client sees them: cached after the first read,
// changed locally and sent in one batch, mirrored into client variables.
// While the server runs its own options menu the cache is disabled and every
// read and write goes straight to the server.
#include "optcache.h"
#include "panic.h"
#include "proxycb.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>


// Keeps one entry per option name in an array that grows on demand, holding the known value, a
// bound client variable, a callback and flags. A read is answered from the entry or asks the
// server. A set updates the entry, then the bound variable, then runs the callback, and leaves a
// mark for dh_option_cache_sync, which sends the marked entries as one string.
// GTK_ext_preference_update brings changes in from the server. Disabling empties the cache;
// enabling it refreshes the bound variables. Growth can move the array, so an entry pointer lasts
// only until something may add an option.
dh_option *dh_option_cache = nullptr;
int dh_option_cache_size = 0;
unsigned dh_option_cache_flags = 0;
// Boolean values point at these two arrays rather than at heap copies, so they are told apart by
// address and must not be freed.
char boolean_set[] = "yes";
char boolean_reset[] = "no";

namespace {

char empty_text[] = "";
// What an uncached read returned last: the cache keeps ownership of every
// text it hands out, cached or not.
char *uncached_answer = nullptr;

bool disabled()
{
    return dh_option_cache_flags & DH_OPTION_CACHE_DISABLED;
}

bool is_boolean(const dh_option *e)
{
    return e->flags & DH_OPTION_BOOLEAN;
}

bool is_shared(const char *value)
{
    return value == boolean_set || value == boolean_reset;
}

// Leaves the entry without a value, which makes the next read ask the server. Flags, binding and
// callback stay as they are.
void drop_value(dh_option *e)
{
    if (e->value && !is_shared(e->value))
        std::free(e->value);
    e->value = nullptr;
}

char *copy(const char *s)
{
    size_t n = std::strlen(s) + 1;
    return static_cast<char *>(std::memcpy(alloc(n), s, n));
}

// "yes" is true; a decimal number is true when it is not 0; the rest false.
bool answer_is_true(const char *answer)
{
    if (!answer)
        return false;
    if (std::strcmp(answer, "yes") == 0)
        return true;
    if (std::strcmp(answer, "no") == 0)
        return false;
    char *end;
    errno = 0;
    long n = std::strtol(answer, &end, 10);
    // The whole text must be a number: "12" and "-3" are true, while "0", "", "5x" and "0x10" are
    // false, the last because base 10 stops at the x.
    return end != answer && *end == '\0' && (n != 0 || errno == ERANGE);
}

// A text entry that only ever held the server's "yes" or "no" (a notice
// about an option nobody had asked for yet) and has no text binding turns
// boolean when first used as one; anything else used the wrong way is a
// programming error.
bool becomes_boolean(dh_option *e)
{
    if (is_boolean(e))
        return true;
    if (e->addr || e->callback)
        return false;
    // With no value, binding or callback nothing marks the entry as text yet, so it can simply
    // take the flag.
    if (!e->value) {
        e->flags |= DH_OPTION_BOOLEAN;
        return true;
    }
    // Compared before drop_value frees the text; the outcome then selects the shared string.
    bool yes = std::strcmp(e->value, "yes") == 0;
    if (!yes && std::strcmp(e->value, "no") != 0)
        return false;
    drop_value(e);
    e->value = yes ? boolean_set : boolean_reset;
    e->flags |= DH_OPTION_BOOLEAN;
    return true;
}

// A new entry without value, binding or callback is neither text nor boolean; its first use
// decides.
bool is_text(const dh_option *e)
{
    return !is_boolean(e) && (e->value || e->addr || e->callback);
}

// The entry at index i may move when a callback creates another entry:
// callers look it up again afterwards rather than keep the pointer.
void call_text(void (*cb)(void), const char *value)
{
    // Callbacks are stored under one generic type and must be cast back to their real one before
    // the call, so DH_OPTION_BOOLEAN has to agree with the kind of function registered.
    if (cb)
        reinterpret_cast<dh_option_callback>(cb)(value);
}

void call_bool(void (*cb)(void), bool value)
{
    if (cb)
        reinterpret_cast<dh_option_bool_callback>(cb)(value ? 1 : 0);
}

// The bound variable owns its text: it must hold null or memory from malloc, because the old text
// is freed here.
void replace_text_binding(dh_option *e, const char *value)
{
    char **var = static_cast<char **>(e->addr);
    std::free(*var);
    *var = copy(value);
}

char *to_locale(const char *utf8)
{
    gchar *s = g_locale_from_utf8(utf8, -1, nullptr, nullptr, nullptr);
    // Copied so that callers release the result with free, whereas GLib's string needs g_free.
    // Text the locale cannot hold is passed on as UTF-8.
    char *out = copy(s ? s : utf8);
    g_free(s);
    return out;
}

} // namespace

// Finds the entry or creates an empty one, so even a read adds the name. Null comes back only for
// a null name or when memory runs out.
dh_option *dh_option_cache_getent(const char *option)
{
    if (!option)
        return nullptr;
    int free_slot = -1;
    for (int i = 0; i < dh_option_cache_size; i++) {
        if (!dh_option_cache[i].option) {
            // Only the first free slot is noted and the search goes on, since the name may still
            // turn up further along.
            if (free_slot < 0)
                free_slot = i;
        } else if (std::strcmp(dh_option_cache[i].option, option) == 0) {
            return &dh_option_cache[i];
        }
    }
    char *name = static_cast<char *>(std::malloc(std::strlen(option) + 1));
    if (!name)
        return nullptr;
    std::strcpy(name, option);
    if (free_slot < 0) {
        // The result goes to p first, so a failed realloc leaves the old array and its size
        // intact.
        void *p = std::realloc(dh_option_cache, (dh_option_cache_size + 1) * sizeof(dh_option));
        if (!p) {
            std::free(name);
            return nullptr;
        }
        dh_option_cache = static_cast<dh_option *>(p);
        free_slot = dh_option_cache_size++;
    }
    dh_option_cache[free_slot] = dh_option{name, nullptr, nullptr, nullptr, 0};
    return &dh_option_cache[free_slot];
}

char *dh_option_cache_get(const char *option)
{
    dh_option *e = dh_option_cache_getent(option);
    if (!e)
        return empty_text;
    if (e->value)
        return e->value;
    char *answer = proxy_cb_get_option(option);
    if (!answer)
        return empty_text; // not cached: ask again next time
    // Looked up again because the array may have moved while the server was asked. A disabled
    // cache stores nothing in the entry.
    e = disabled() ? nullptr : dh_option_cache_getent(option);
    if (!e) {
        // There is one slot for uncached answers, so such a text is valid only until the next
        // uncached read or until the cache is enabled.
        std::free(uncached_answer);
        uncached_answer = answer;
        return answer;
    }
    e->value = answer;
    return e->value;
}

dh_option_bool dh_option_cache_get_bool(const char *option)
{
    dh_option *e = dh_option_cache_getent(option);
    if (!e)
        return 0;
    // A text such as "abc" cannot turn boolean and reads as false, without a question to the
    // server.
    if (e->value && !becomes_boolean(e))
        return 0;
    if (e->value)
        return e->value == boolean_set;
    // A text binding is never reinterpreted: answer, but keep nothing.
    bool keep = !is_text(e);
    // Flagged before asking, so the entry stays boolean even if no answer comes or the cache is
    // disabled.
    if (keep)
        e->flags |= DH_OPTION_BOOLEAN;
    char *answer = proxy_cb_get_option(option);
    bool value = answer_is_true(answer);
    e = dh_option_cache_getent(option);
    if (e && keep && answer && !disabled())
        e->value = value ? boolean_set : boolean_reset;
    std::free(answer);
    return value;
}

void dh_option_cache_set(const char *option, const char *utf8_value)
{
    dh_option *e = dh_option_cache_getent(option);
    if (e && is_boolean(e))
        panic("Setting value for boolean option %s", option);
    // From here on the value is in the locale encoding: that form is compared, stored, sent and
    // given to the callback.
    char *value = to_locale(utf8_value ? utf8_value : "");
    bool changed = false;
    // A disabled cache sends "option=value" at once and stores nothing. With no old value to
    // compare against, it counts as a change.
    if (disabled()) {
        char *text = g_strdup_printf("%s=%s", option, value);
        proxy_cb_parse_options(text);
        g_free(text);
        changed = true;
        // Sending may have added entries and moved the array.
        e = dh_option_cache_getent(option);
    } else if (e && (!e->value || std::strcmp(e->value, value) != 0)) {
        drop_value(e);
        e->value = copy(value);
        e->flags |= DH_OPTION_CHANGED;
        changed = true;
    }
    if (e && e->addr)
        replace_text_binding(e, value);
    // Runs after the bound variable is updated, so the callback sees the new text there. It gets
    // the local copy, which outlives even a nested set of the same option.
    if (e && changed)
        call_text(e->callback, value);
    std::free(value);
}

void dh_option_cache_set_bool(const char *option, dh_option_bool value)
{
    dh_option *e = dh_option_cache_getent(option);
    if (e && is_text(e) && !becomes_boolean(e))
        panic("Setting boolean value for text option %s", option);
    bool v = value != 0;
    bool changed = false;
    if (disabled()) {
        // Off is written with a leading exclamation mark: false for pickup sends "!pickup", true
        // sends "pickup".
        char *text = g_strdup_printf("%s%s", v ? "" : "!", option);
        proxy_cb_parse_options(text);
        g_free(text);
        changed = true;
        e = dh_option_cache_getent(option);
        if (e)
            e->flags |= DH_OPTION_BOOLEAN;
    } else if (e) {
        char *want = v ? boolean_set : boolean_reset;
        e->flags |= DH_OPTION_BOOLEAN;
        if (e->value != want) {
            e->value = want;
            e->flags |= DH_OPTION_CHANGED;
            changed = true;
        }
    }
    if (e && e->addr)
        *static_cast<dh_option_bool *>(e->addr) = v;
    if (e && changed)
        call_bool(e->callback, v);
}

void dh_option_cache_set_addr(const char *option, char **addr)
{
    dh_option *e = dh_option_cache_getent(option);
    if (!e)
        return;
    if (is_boolean(e))
        panic("Setting address for boolean option %s", option);
    // The previous variable's text is freed and nulled before the switch, so binding the same
    // address twice works. A null addr only detaches.
    if (e->addr) {
        char **old = static_cast<char **>(e->addr);
        std::free(*old);
        *old = nullptr;
    }
    e->addr = addr;
    // The cache owns what dh_option_cache_get returns, so the variable needs a copy it can free
    // itself.
    if (addr)
        *addr = copy(dh_option_cache_get(option));
}

void dh_option_cache_set_bool_addr(const char *option, dh_option_bool *addr)
{
    dh_option *e = dh_option_cache_getent(option);
    if (!e)
        return;
    if (is_text(e) && !becomes_boolean(e))
        panic("Setting boolean address for text option %s", option);
    // Set before the read so that dh_option_cache_get_bool treats the entry as boolean and may
    // keep the answer.
    e->flags |= DH_OPTION_BOOLEAN;
    dh_option_bool value = dh_option_cache_get_bool(option);
    e = dh_option_cache_getent(option);
    if (!e)
        return;
    e->addr = addr;
    if (addr)
        *addr = value;
}

void dh_option_cache_set_callback(const char *option, dh_option_callback func)
{
    dh_option *e = dh_option_cache_getent(option);
    if (!e)
        return;
    if (is_boolean(e))
        panic("Setting callback for boolean option %s", option);
    // Registering does not run the callback; it waits for a later change.
    e->callback = reinterpret_cast<void (*)(void)>(func);
}

void dh_option_cache_set_bool_callback(const char *option, void (*func)(dh_option_bool))
{
    dh_option *e = dh_option_cache_getent(option);
    if (!e)
        return;
    if (is_text(e) && !becomes_boolean(e))
        panic("Setting boolean callback for text option %s", option);
    e->flags |= DH_OPTION_BOOLEAN;
    e->callback = reinterpret_cast<void (*)(void)>(func);
}

void dh_option_cache_sync(void)
{
    size_t len = 0;
    for (int i = 0; i < dh_option_cache_size; i++) {
        const dh_option &e = dh_option_cache[i];
        // The 2 covers "=" or "!" plus the comma or final NUL. Changing name to Bob and pickup to
        // false reserves 9 + 10 = 19 bytes for "name=Bob,!pickup", which needs 17.
        if (e.option && e.value && (e.flags & DH_OPTION_CHANGED))
            len += std::strlen(e.option) + std::strlen(e.value) + 2;
    }
    if (!len)
        return;
    char *text = static_cast<char *>(std::malloc(len));
    // Returning before any flag is cleared keeps the changes pending for the next sync.
    if (!text)
        return;
    char *p = text;
    for (int i = 0; i < dh_option_cache_size; i++) {
        dh_option &e = dh_option_cache[i];
        if (!e.option || !e.value || !(e.flags & DH_OPTION_CHANGED))
            continue;
        if (p != text)
            *p++ = ',';
        if (is_boolean(&e)) {
            if (e.value == boolean_reset)
                *p++ = '!';
            // stpcpy returns the position of the NUL it wrote, so the next piece overwrites it and
            // the last one ends the string.
            p = stpcpy(p, e.option);
        } else {
            p = stpcpy(stpcpy(stpcpy(p, e.option), "="), e.value);
        }
        e.flags &= ~DH_OPTION_CHANGED;
    }
    proxy_cb_parse_options(text);
    std::free(text);
}

// Changes not yet sent are dropped here, so dh_option_cache_sync has to run first if they are to
// reach the server.
void dh_option_cache_disable(void)
{
    dh_option_cache_flags |= DH_OPTION_CACHE_DISABLED;
    for (int i = 0; i < dh_option_cache_size; i++) {
        dh_option &e = dh_option_cache[i];
        if (!e.option)
            continue;
        drop_value(&e);
        // With its value gone a pending change has nothing left to send.
        e.flags &= ~DH_OPTION_CHANGED;
        // Only a bound variable keeps an entry alive. Other slots are blanked in place, and
        // dh_option_cache_getent reuses them, so the array never shrinks.
        if (!e.addr) {
            std::free(e.option);
            e = dh_option{nullptr, nullptr, nullptr, nullptr, 0};
        }
    }
}

void dh_option_cache_enable(void)
{
    dh_option_cache_flags &= ~DH_OPTION_CACHE_DISABLED;
    std::free(uncached_answer);
    uncached_answer = nullptr;
    for (int i = 0; i < dh_option_cache_size; i++) {
        if (!dh_option_cache[i].option || !dh_option_cache[i].addr)
            continue;
        char *answer = proxy_cb_get_option(dh_option_cache[i].option);
        // Taken only after the server was asked, as that may move the array; the index still names
        // the same entry.
        dh_option *e = &dh_option_cache[i];
        if (!answer)
            continue; // unknown still: asked again on the next read
        e->flags &= ~DH_OPTION_CHANGED;
        drop_value(e);
        if (is_boolean(e)) {
            bool v = std::strcmp(answer, "yes") == 0;
            e->value = v ? boolean_set : boolean_reset;
            auto *var = static_cast<dh_option_bool *>(e->addr);
            // Comparing truth values keeps a variable holding some other nonzero number from
            // counting as changed.
            bool differs = (*var != 0) != v;
            *var = v;
            std::free(answer);
            if (differs)
                call_bool(e->callback, v);
        } else {
            e->value = answer;
            char **var = static_cast<char **>(e->addr);
            char *old = *var;
            *var = copy(answer);
            // Compared before old is freed. The callback runs only if the text changed while the
            // cache was disabled.
            bool differs = !old || std::strcmp(old, answer) != 0;
            std::free(old);
            if (differs)
                call_text(e->callback, e->value);
        }
    }
}

// Takes a value from the server, creating the entry if the name is new. It does not set
// DH_OPTION_CHANGED, so sync does not send the value back, and the callback runs even when nothing
// differs.
void GTK_ext_preference_update(const char *option, const char *value)
{
    dh_option *e = dh_option_cache_getent(option);
    if (!e)
        return;
    if (!value)
        value = "";
    if (is_boolean(e)) {
        bool v = std::strcmp(value, "yes") == 0;
        if (!disabled())
            e->value = v ? boolean_set : boolean_reset;
        if (e->addr)
            *static_cast<dh_option_bool *>(e->addr) = v;
        call_bool(e->callback, v);
        return;
    }
    if (!disabled() && (!e->value || std::strcmp(e->value, value) != 0)) {
        drop_value(e);
        e->value = copy(value);
    }
    if (e->addr)
        replace_text_binding(e, value);
    // A disabled cache has stored no value, so the callback then gets the text that was passed in.
    call_text(e->callback, e->value ? e->value : value);
}
