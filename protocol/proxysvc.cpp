/* The services: the procedures the game server calls on us. Each handler
 * decodes its arguments, logs the call, runs one window procedure and sends
 * the results (or nothing, for an asynchronous service in sub-protocol 2).
 * Nothing the server sends is ever used as a format. */
#include "prxyclnt.h"

#include <cstdlib>
#include <vector>

// Turns numbered requests from the game server into calls on the installed table of window
// procedures. The services array at the end pairs each id with a handler, which takes its slot
// from procs(), and proxy_svc_set_ext_procs must have installed a table before any slot counts as
// present. When a slot is absent, have() reports it and the handler goes on with a default result.
// Str and Rec own the decoded arguments until the handler returns, so a slot that wants to keep a
// string must copy it. The init service exchanges the masks of services that never reply, and
// reply_none consults ours before it writes an empty reply.
int proxy_svc_protocol = 0;

/* Bit (id - 1) marks service id as one that never replies in sub-protocol 2. */
const uint32_t async_procedures[2] = {0x4FF3BEF0, 0x00007678};

namespace {

// Borrowed from the caller of proxy_svc_set_ext_procs and not copied, so the table has to stay
// alive as long as requests can arrive.
const window_ext_procs *proxy_svc = nullptr;
// Optional hook that proxy_svc_init runs while it handles the init request, before it writes the
// reply.
void (*proxy_ini)(void) = nullptr;

/* Before the shell installs its table every slot reads as absent. */
const window_ext_procs no_procs{};

// Handlers ask again on every request, so a newly installed table takes effect with the next one.
// Returning a reference to an empty table lets them read a field without testing for null first.
const window_ext_procs &procs()
{
    return proxy_svc ? *proxy_svc : no_procs;
}

/* A decoded string argument, released when the handler is done. Slots get
 * "" where the request could not be decoded, never a null pointer. */
struct Str {
    // The decoder stores a heap string through the address of this pointer. Starting at null lets
    // the destructor run harmlessly when nothing was decoded.
    char *p = nullptr;
    Str() = default;
    // A copy would hold the same pointer and free it a second time.
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    ~Str() { std::free(p); }
    // The result is valid only while this object lives. The fallback is a literal and must not be
    // written to, which is why slots that take a plain char * get a local buffer instead.
    const char *c() const { return p ? p : ""; }
    // Used after a failed decode. Clearing the pointer keeps the destructor from freeing it again
    // and makes c() return "".
    void drop()
    {
        std::free(p);
        p = nullptr;
    }
};

/* A decoded record, released with its codec's free operation. */
template <class T> struct Rec {
    // Value-initialised, so counts start at 0 and pointers at null, and freeing a record that was
    // never filled finds nothing to release.
    T r{};
    // Handlers pass this same member to the decoder, so a record is decoded and freed by one
    // codec. It must be the codec for T, which the compiler cannot check.
    dhext_xdr_codec codec;
    explicit Rec(dhext_xdr_codec c) : codec(c) {}
    // The record owns the arrays and strings its codec allocated, so a copy would release them
    // twice.
    Rec(const Rec &) = delete;
    Rec &operator=(const Rec &) = delete;
    ~Rec() { dhext_xdr_free(codec, &r); }
    /* After a failed decode the partial contents cannot be trusted. */
    void reset()
    {
        // The free operation needs the pointers and counts, so it runs before they are wiped.
        // Afterwards the record reads as an empty request: the log loops print nothing and the
        // slot gets counts of 0.
        dhext_xdr_free(codec, &r);
        r = T{};
    }
};

const char *tf(int b)
{
    return b ? "TRUE" : "FALSE";
}

// For callers whose log output takes work to build. logp and logl make the same test themselves,
// so simple calls need no guard.
bool logging()
{
    return proxy_clnt_log != nullptr;
}

/* One piece of the connection log, with no serial prefix. */
__attribute__((format(printf, 1, 2))) void logp(const char *fmt, ...)
{
    // Without an open log the arguments are still evaluated by the caller, but nothing is
    // formatted.
    if (!proxy_clnt_log)
        return;
    va_list ap;
    va_start(ap, fmt);
    dhext_io_vprintf(proxy_clnt_log, fmt, ap);
    va_end(ap);
}

/* "[serial] " and then the rest of a log line. */
__attribute__((format(printf, 1, 2))) void logl(const char *fmt, ...)
{
    // A line built in pieces starts with one logl and goes on with logp; the last piece has to
    // carry the newline, since neither function adds one.
    if (!proxy_clnt_log)
        return;
    dhext_io_printf(proxy_clnt_log, "[%u] ", (unsigned)dhext_svc_get_serial());
    va_list ap;
    va_start(ap, fmt);
    dhext_io_vprintf(proxy_clnt_log, fmt, ap);
    va_end(ap);
}

/* Strings as "\"a\", \"b\"". */
void log_strings(int n, char *const *v)
{
    // With a count of 0 the array is never touched, so it may be null, as it is after
    // Rec::reset().
    for (int i = 0; i < n; i++)
        logp("%s\"%s\"", i ? ", " : "", v[i]);
}

// Id 5 gives b = 4, and bit 4 of the first word is set, so the service is asynchronous. Id 33
// gives b = 32, which is bit 0 of the second word and clear, so that service replies.
bool is_async(unsigned short id)
{
    // Unsigned arithmetic turns id 0 into the largest value instead of a negative shift count. Ids
    // above 64 have no bit in the two words and count as replying.
    unsigned b = id - 1u;
    return id >= 1 && b < 64 && (async_procedures[b / 32] >> (b % 32) & 1);
}

/* The end of a service without results. */
void reply_none(unsigned short id, DhExtXdr *reply)
{
    // Both conditions must hold before the reply is left untouched. Outside the asynchronous mode
    // the server still gets an empty reply, even from a service whose bit is set.
    if (!(dhext_async_mode() && is_async(id)))
        dhext_rpc_params(reply, 0);
}

/* True when the slot is there; otherwise the server hears of it in
 * sub-protocol 2 and the caller goes on with the default result. */
bool have(bool present, unsigned short id, const char *name)
{
    // Call this once per request: in sub-protocol 2 each call with an absent slot sends another
    // error message.
    if (present)
        return true;
    // In sub-protocol 1 nothing is logged or sent here, so the default result in the reply is all
    // the server sees.
    if (proxy_svc_protocol > 1) {
        logl("%s not supported\n", name);
        dhext_send_error(id, DHEXT_ERROR_NOTSUPPORTED);
    }
    return false;
}

/* Log names of small wire enums; null where the value has no name. */
const char *name_of(int v, int lo, std::initializer_list<const char *> names)
{
    // lo is the value that the first name stands for: with lo = 1, value 3 picks the third name.
    // Testing v < lo first keeps the index from going negative.
    if (v < lo || v - lo >= (int)names.size())
        return nullptr;
    // The list itself ends with the caller's full expression, but its elements point to string
    // literals, so the returned name stays valid.
    return names.begin()[v - lo];
}

/* ---- services without arguments or results ---- */

using Slot0 = void (*)(void);

// Shared body of the handlers that VOID_SERVICE generates. The reply is settled after the slot
// returns, so a server that waits for it knows the call is finished.
void void_service(unsigned short id, DhExtXdr *reply, Slot0 slot, const char *name)
{
    logl("%s()\n", name);
    if (have(slot != nullptr, id, name))
        slot();
    reply_none(id, reply);
}

// Generates a handler that leaves the request unread. The field is looked up when the handler
// runs, not when it is defined. The log name is a separate argument because it can differ from the
// procedure's name, as with mark_synch, which is logged as mark_sync.
#define VOID_SERVICE(proc, field, logname)                                                                   \
    void proxy_svc_##proc(unsigned short id, DhExtXdr *, DhExtXdr *reply)                                    \
    {                                                                                                        \
        void_service(id, reply, procs().field, logname);                                                     \
    }

VOID_SERVICE(get_dh_event, winext_get_dh_event, "get_dh_event")
VOID_SERVICE(resume_dhwindows, winext_resume_dhwindows, "resume_dhwindows")
VOID_SERVICE(update_inventory, winext_update_inventory, "update_inventory")
VOID_SERVICE(mark_synch, winext_mark_synch, "mark_sync")
VOID_SERVICE(wait_synch, winext_wait_synch, "wait_sync")
VOID_SERVICE(dhbell, winext_dhbell, "dhbell")
VOID_SERVICE(delay_output, winext_delay_output, "delay_output")
VOID_SERVICE(start_screen, winext_start_screen, "start_screen")
VOID_SERVICE(end_screen, winext_end_screen, "end_screen")

/* ---- services with one string argument and no results ---- */

using SlotS = void (*)(const char *);

// Common path for a slot that takes a read-only string. A request that cannot be decoded does not
// cancel the call: the slot still runs, with "".
void string_service(unsigned short id, DhExtXdr *rq, DhExtXdr *reply, SlotS slot, const char *name)
{
    Str s;
    // A failed decode may have left something in the pointer, so it is released before anything
    // reads it.
    if (!dhext_rpc_params(rq, 1, DHEXT_PARAM_STRING_OUT, &s.p))
        s.drop();
    logl("%s(\"%s\")\n", name, s.p);
    if (have(slot != nullptr, id, name))
        slot(s.c());
    reply_none(id, reply);
}

void proxy_svc_exit_dhwindows(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    string_service(id, rq, rp, procs().winext_exit_dhwindows, "exit_dhwindows");
}

void proxy_svc_suspend_dhwindows(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    string_service(id, rq, rp, procs().winext_suspend_dhwindows, "suspend_dhwindows");
}

void proxy_svc_raw_print(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    string_service(id, rq, rp, procs().winext_raw_print, "raw_print");
}

void proxy_svc_raw_print_bold(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    string_service(id, rq, rp, procs().winext_raw_print_bold, "raw_print_bold");
}

// Written out instead of using string_service because this slot takes a writable char *, which
// does not match SlotS.
void proxy_svc_update_positionbar(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "update_positionbar";
    auto slot = procs().winext_update_positionbar;
    Str s;
    if (!dhext_rpc_params(rq, 1, DHEXT_PARAM_STRING_OUT, &s.p))
        s.drop();
    logl("%s(\"%s\")\n", name, s.p);
    if (have(slot != nullptr, id, name)) {
        // The slot may write to its argument, so the fallback is an array on the stack and not a
        // literal. It has to stay in scope until the slot returns.
        char empty[1] = "";
        slot(s.p ? s.p : empty);
    }
    reply_none(id, rp);
}

/* ---- services with one int argument and no results ---- */

using SlotI = void (*)(int);

// The decode result is not tested. The initial 0 is what the slot gets if the decoder fails before
// it fills the value.
void int_service(unsigned short id, DhExtXdr *rq, DhExtXdr *reply, SlotI slot, const char *name)
{
    int a = 0;
    dhext_rpc_params(rq, 1, DHEXT_PARAM_INT_OUT, &a);
    logl("%s(%d)\n", name, a);
    if (have(slot != nullptr, id, name))
        slot(a);
    reply_none(id, reply);
}

void proxy_svc_destroy_dhwindow(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    int_service(id, rq, rp, procs().winext_destroy_dhwindow, "destroy_dhwindow");
}

void proxy_svc_display_file(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    int_service(id, rq, rp, procs().winext_display_file, "display_file");
}

void proxy_svc_start_menu(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    int_service(id, rq, rp, procs().winext_start_menu, "start_menu");
}

void proxy_svc_send_config_file(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    int_service(id, rq, rp, procs().winext_send_config_file, "send_config_file");
}

// Differs from int_service in decoding an XDR boolean and in logging it as TRUE or FALSE.
void proxy_svc_change_background(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "change_background";
    auto slot = procs().winext_change_background;
    int flag = 0;
    dhext_rpc_params(rq, 1, DHEXT_PARAM_BOOL_OUT, &flag);
    logl("%s(%s)\n", name, tf(flag));
    if (have(slot != nullptr, id, name))
        slot(flag);
    reply_none(id, rp);
}

void proxy_svc_number_pad(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "number_pad";
    auto slot = procs().winext_number_pad;
    int state = 0;
    dhext_rpc_params(rq, 1, DHEXT_PARAM_INT_OUT, &state);
    // The two named values are -1 and 1 with an unnamed 0 between them, so name_of, which takes an
    // unbroken run of names, does not fit. The name is for the log only; the slot gets the number.
    const char *sn = state == -1 ? "NP_KEYPAD" : state == 1 ? "NP_NUMERIC" : nullptr;
    if (sn)
        logl("%s(%s)\n", name, sn);
    else
        logl("%s(%d)\n", name, state);
    if (have(slot != nullptr, id, name))
        slot(state);
    reply_none(id, rp);
}

/* ---- the remaining services without results ---- */

void proxy_svc_clear_dhwindow(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "clear_dhwindow";
    auto slot = procs().winext_clear_dhwindow;
    int window = 0, rows = 0, cols = 0, layers = 0;
    // The 4 is the number of type and pointer pairs that follow. The compiler cannot check a
    // variable argument list, so count, types and order have to be kept in step with the request
    // by hand.
    dhext_rpc_params(rq, 4, DHEXT_PARAM_INT_OUT, &window, DHEXT_PARAM_INT_OUT, &rows, DHEXT_PARAM_INT_OUT,
                     &cols, DHEXT_PARAM_INT_OUT, &layers);
    logl("%s(%d, %d, %d, %d)\n", name, window, rows, cols, layers);
    if (have(slot != nullptr, id, name))
        slot(window, rows, cols, layers);
    reply_none(id, rp);
}

void proxy_svc_display_dhwindow(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "display_dhwindow";
    auto slot = procs().winext_display_dhwindow;
    int window = 0, blocking = 0;
    // The blocking flag is an int in memory but a boolean on the wire, hence the different
    // parameter type.
    dhext_rpc_params(rq, 2, DHEXT_PARAM_INT_OUT, &window, DHEXT_PARAM_BOOL_OUT, &blocking);
    logl("%s(%d, %s)\n", name, window, tf(blocking));
    if (have(slot != nullptr, id, name))
        slot(window, blocking);
    reply_none(id, rp);
}

void proxy_svc_curs(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "curs";
    auto slot = procs().winext_curs;
    int window = 0, x = 0, y = 0;
    dhext_rpc_params(rq, 3, DHEXT_PARAM_INT_OUT, &window, DHEXT_PARAM_INT_OUT, &x, DHEXT_PARAM_INT_OUT, &y);
    logl("%s(%d, %d, %d)\n", name, window, x, y);
    if (have(slot != nullptr, id, name))
        slot(window, x, y);
    reply_none(id, rp);
}

void proxy_svc_putstr(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "putstr";
    auto slot = procs().winext_putstr;
    int window = 0, attr = 0;
    Str s;
    // If any of the three fails, the string is dropped, while the integers keep whatever they held
    // at that point, with 0 as the start.
    if (!dhext_rpc_params(rq, 3, DHEXT_PARAM_INT_OUT, &window, DHEXT_PARAM_INT_OUT, &attr,
                          DHEXT_PARAM_STRING_OUT, &s.p))
        s.drop();
    // Attributes 0 to 5 are logged by name, so 1 appears as ATR_BOLD, and 7 would appear as a
    // plain number. The slot gets the raw value either way.
    const char *an =
        name_of(attr, 0, {"ATR_NONE", "ATR_BOLD", "ATR_DIM", "ATR_ULINE", "ATR_BLINK", "ATR_INVERSE"});
    if (an)
        logl("%s(%d, %s, \"%s\")\n", name, window, an, s.p);
    else
        logl("%s(%d, %d, \"%s\")\n", name, window, attr, s.p);
    if (have(slot != nullptr, id, name))
        slot(window, attr, s.c());
    reply_none(id, rp);
}

void proxy_svc_add_menu(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "add_menu";
    auto slot = procs().winext_add_menu;
    int window = 0, glyph = 0, identifier = 0, ch = 0, gch = 0, attr = 0, pre = 0;
    Str s;
    // Eight pairs in wire order, with the string seventh and the boolean last. The slot takes its
    // arguments in the same order.
    if (!dhext_rpc_params(rq, 8, DHEXT_PARAM_INT_OUT, &window, DHEXT_PARAM_INT_OUT, &glyph,
                          DHEXT_PARAM_INT_OUT, &identifier, DHEXT_PARAM_INT_OUT, &ch, DHEXT_PARAM_INT_OUT,
                          &gch, DHEXT_PARAM_INT_OUT, &attr, DHEXT_PARAM_STRING_OUT, &s.p,
                          DHEXT_PARAM_BOOL_OUT, &pre))
        s.drop();
    logl("%s(%d, %d, %d, %d, %d, %d, \"%s\", %s)\n", name, window, glyph, identifier, ch, gch, attr, s.p,
         tf(pre));
    if (have(slot != nullptr, id, name))
        slot(window, glyph, identifier, ch, gch, attr, s.c(), pre);
    reply_none(id, rp);
}

void proxy_svc_end_menu(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "end_menu";
    auto slot = procs().winext_end_menu;
    int window = 0;
    Str prompt;
    // The prompt is passed on as "" when decoding fails, so the slot is called and the menu is
    // still ended.
    if (!dhext_rpc_params(rq, 2, DHEXT_PARAM_INT_OUT, &window, DHEXT_PARAM_STRING_OUT, &prompt.p))
        prompt.drop();
    logl("%s(%d, \"%s\")\n", name, window, prompt.p);
    if (have(slot != nullptr, id, name))
        slot(window, prompt.c());
    reply_none(id, rp);
}

void proxy_svc_cliparound(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "cliparound";
    auto slot = procs().winext_cliparound;
    int x = 0, y = 0;
    dhext_rpc_params(rq, 2, DHEXT_PARAM_INT_OUT, &x, DHEXT_PARAM_INT_OUT, &y);
    logl("%s(%d, %d)\n", name, x, y);
    if (have(slot != nullptr, id, name))
        slot(x, y);
    reply_none(id, rp);
}

void proxy_svc_print_glyph(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "print_glyph";
    auto slot = procs().winext_print_glyph;
    int window = 0, x = 0, y = 0, glyph = 0;
    dhext_rpc_params(rq, 4, DHEXT_PARAM_INT_OUT, &window, DHEXT_PARAM_INT_OUT, &x, DHEXT_PARAM_INT_OUT, &y,
                     DHEXT_PARAM_INT_OUT, &glyph);
    logl("%s(%d, %d, %d, %d)\n", name, window, x, y, glyph);
    if (have(slot != nullptr, id, name))
        slot(window, x, y, glyph);
    reply_none(id, rp);
}

void proxy_svc_change_color(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "change_color";
    auto slot = procs().winext_change_color;
    int color = 0, flag = 0;
    // Has to be a long to match DHEXT_PARAM_LONG_OUT, which stores through a long pointer; an int
    // could be too small to receive it.
    long value = 0;
    dhext_rpc_params(rq, 3, DHEXT_PARAM_INT_OUT, &color, DHEXT_PARAM_LONG_OUT, &value, DHEXT_PARAM_BOOL_OUT,
                     &flag);
    /* The value is 32 bits on the wire; the log's numbers are too. */
    logl("%s(%d, %d, %s)\n", name, color, (int)value, tf(flag));
    if (have(slot != nullptr, id, name))
        slot(color, value, flag);
    reply_none(id, rp);
}

void proxy_svc_preference_update(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "preference_update";
    auto slot = procs().winext_preference_update;
    Str option, value;
    // Both strings go together, so the slot never sees an option that was decoded paired with a
    // value that was not.
    if (!dhext_rpc_params(rq, 2, DHEXT_PARAM_STRING_OUT, &option.p, DHEXT_PARAM_STRING_OUT, &value.p)) {
        option.drop();
        value.drop();
    }
    logl("%s(\"%s\", \"%s\")\n", name, option.p, value.p);
    if (have(slot != nullptr, id, name))
        slot(option.c(), value.c());
    reply_none(id, rp);
}

/* ---- services with results ---- */

void proxy_svc_player_selection(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "player_selection";
    auto slot = procs().winext_player_selection;
    int role = 0, race = 0, gend = 0, align = 0, exiting = 0;
    dhext_rpc_params(rq, 4, DHEXT_PARAM_INT_OUT, &role, DHEXT_PARAM_INT_OUT, &race, DHEXT_PARAM_INT_OUT,
                     &gend, DHEXT_PARAM_INT_OUT, &align);
    logl("%s(%d, %d, %d, %d)\n", name, role, race, gend, align);
    // The slot changes the four choices in place through the pointers. Without a slot, the server
    // gets its own values back and exiting stays 0.
    if (have(slot != nullptr, id, name))
        exiting = slot(&role, &race, &gend, &align);
    logl("%s = %d, %d, %d, %d, %s\n", name, role, race, gend, align, tf(exiting));
    // The choices go back in the order in which they arrived, followed by the exit flag.
    dhext_rpc_params(rp, 5, DHEXT_PARAM_INT, role, DHEXT_PARAM_INT, race, DHEXT_PARAM_INT, gend,
                     DHEXT_PARAM_INT, align, DHEXT_PARAM_BOOL, exiting);
}

/* Replies with a heap string a slot returned (or a default), then frees it. */
void reply_string(DhExtXdr *rp, const char *name, char *s, bool owned)
{
    // A null from the slot, or the null that stands for an absent slot, is sent as an empty
    // string.
    const char *v = s ? s : "";
    logl("%s = \"%s\"\n", name, v);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_STRING, v);
    // Freed last, because v points into the same memory and both the log line and the reply read
    // it. The slot therefore has to return memory that free() accepts, never a literal or a static
    // buffer.
    if (owned)
        std::free(s);
}

void proxy_svc_askname(unsigned short id, DhExtXdr *, DhExtXdr *rp)
{
    const char *name = "askname";
    auto slot = procs().winext_askname;
    logl("%s()\n", name);
    // The answer is stored because it is needed twice, to choose the call and to mark ownership,
    // and a second have() could send a second error.
    bool present = have(slot != nullptr, id, name);
    reply_string(rp, name, present ? slot() : nullptr, present);
}

void proxy_svc_getlin(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "getlin";
    auto slot = procs().winext_getlin;
    Str query;
    if (!dhext_rpc_params(rq, 1, DHEXT_PARAM_STRING_OUT, &query.p))
        query.drop();
    logl("%s(\"%s\")\n", name, query.p);
    // The query belongs to this handler and is released on return, so the text the slot returns
    // must be separate memory of its own.
    bool present = have(slot != nullptr, id, name);
    reply_string(rp, name, present ? slot(query.c()) : nullptr, present);
}

void proxy_svc_get_color_string(unsigned short id, DhExtXdr *, DhExtXdr *rp)
{
    const char *name = "get_color_string";
    auto slot = procs().winext_get_color_string;
    logl("%s()\n", name);
    bool present = have(slot != nullptr, id, name);
    reply_string(rp, name, present ? slot() : nullptr, present);
}

/* A service without arguments whose one result is an int. */
void int_result_service(unsigned short id, DhExtXdr *rp, int (*slot)(void), const char *name, int absent)
{
    // Logged before the slot runs, so the request shows in the log even while a slot is still
    // waiting for input. The result gets a line of its own.
    logl("%s()\n", name);
    // absent is the value the server receives when the slot is missing; the present callers all
    // pass 0.
    int r = have(slot != nullptr, id, name) ? slot() : absent;
    logl("%s = %d\n", name, r);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, r);
}

void proxy_svc_dhgetch(unsigned short id, DhExtXdr *, DhExtXdr *rp)
{
    int_result_service(id, rp, procs().winext_dhgetch, "dhgetch", 0);
}

void proxy_svc_doprev_message(unsigned short id, DhExtXdr *, DhExtXdr *rp)
{
    int_result_service(id, rp, procs().winext_doprev_message, "doprev_message", 0);
}

void proxy_svc_get_ext_cmd(unsigned short id, DhExtXdr *, DhExtXdr *rp)
{
    int_result_service(id, rp, procs().winext_get_ext_cmd, "get_ext_cmd", 0);
}

void proxy_svc_create_dhwindow(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "create_dhwindow";
    auto slot = procs().winext_create_dhwindow;
    int type = 0, window = 0;
    dhext_rpc_params(rq, 1, DHEXT_PARAM_INT_OUT, &type);
    // Window types are named from 1, so type 3 is logged as DHW_MAP, while 0 or 6 is logged as a
    // number.
    const char *tn = name_of(type, 1, {"DHW_MESSAGE", "DHW_STATUS", "DHW_MAP", "DHW_MENU", "DHW_TEXT"});
    if (tn)
        logl("%s(%s)\n", name, tn);
    else
        logl("%s(%d)\n", name, type);
    // Without a slot the reply carries window 0.
    if (have(slot != nullptr, id, name))
        window = slot(type);
    logl("%s = %d\n", name, window);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, window);
}

void proxy_svc_message_menu(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "message_menu";
    auto slot = procs().winext_message_menu;
    int let = 0, how = 0, result = 0;
    Str mesg;
    if (!dhext_rpc_params(rq, 3, DHEXT_PARAM_INT_OUT, &let, DHEXT_PARAM_INT_OUT, &how, DHEXT_PARAM_STRING_OUT,
                          &mesg.p))
        mesg.drop();
    logl("%s(%d, %d, \"%s\")\n", name, let, how, mesg.p);
    // result keeps its initial 0 when the slot is absent, and that 0 is still logged and sent.
    if (have(slot != nullptr, id, name))
        result = slot(let, how, mesg.c());
    logl("%s = %d\n", name, result);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, result);
}

void proxy_svc_dh_poskey(unsigned short id, DhExtXdr *, DhExtXdr *rp)
{
    const char *name = "dh_poskey";
    auto slot = procs().winext_dh_poskey;
    // All start at 0, so a slot that sets only some of the outputs still yields a defined reply.
    int key = 0, x = 0, y = 0, mod = 0;
    logl("%s()\n", name);
    if (have(slot != nullptr, id, name))
        key = slot(&x, &y, &mod);
    // Looked up after the call, because mod is an output of the slot. A value of 0 has no name and
    // is logged as a number.
    const char *mn = name_of(mod, 1, {"CLICK_1", "CLICK_2"});
    if (mn)
        logl("%s = %d, %d, %d, %s\n", name, key, x, y, mn);
    else
        logl("%s = %d, %d, %d, %d\n", name, key, x, y, mod);
    dhext_rpc_params(rp, 4, DHEXT_PARAM_INT, key, DHEXT_PARAM_INT, x, DHEXT_PARAM_INT, y, DHEXT_PARAM_INT,
                     mod);
}

void proxy_svc_yn_function(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "yn_function";
    auto slot = procs().winext_yn_function;
    Str query, resp;
    int def = 0, key = 0, count = 0;
    if (!dhext_rpc_params(rq, 3, DHEXT_PARAM_STRING_OUT, &query.p, DHEXT_PARAM_STRING_OUT, &resp.p,
                          DHEXT_PARAM_INT_OUT, &def)) {
        query.drop();
        resp.drop();
    }
    logl("%s(\"%s\", \"%s\", %d)\n", name, query.p, resp.p, def);
    // The cast makes the result the same whether plain char is signed or not: a returned byte of
    // 0xFF is sent as -1, not as 255. count is an output of the slot and stays 0 unless the slot
    // sets it.
    if (have(slot != nullptr, id, name))
        key = (signed char)slot(query.c(), resp.c(), def, &count);
    logl("%s = %d, %d\n", name, key, count);
    dhext_rpc_params(rp, 2, DHEXT_PARAM_INT, key, DHEXT_PARAM_INT, count);
}

void proxy_svc_set_font_name(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "set_font_name";
    auto slot = procs().winext_set_font_name;
    // Here the default for an absent slot is -1, not the 0 that most other results use.
    int window = 0, result = -1;
    Str font;
    if (!dhext_rpc_params(rq, 2, DHEXT_PARAM_INT_OUT, &window, DHEXT_PARAM_STRING_OUT, &font.p))
        font.drop();
    logl("%s(%d, \"%s\")\n", name, window, font.p);
    if (have(slot != nullptr, id, name)) {
        // This slot also takes a writable char *, so the fallback is a local array that lives
        // through the call.
        char empty[1] = "";
        result = slot(window, font.p ? font.p : empty);
    }
    logl("%s = %d\n", name, result);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, result);
}

void proxy_svc_outrip(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "outrip";
    auto slot = procs().winext_outrip;
    int window = 0, result = 0;
    Str str;
    if (!dhext_rpc_params(rq, 2, DHEXT_PARAM_INT_OUT, &window, DHEXT_PARAM_STRING_OUT, &str.p))
        str.drop();
    logl("%s(%d, \"%s\")\n", name, window, str.p);
    if (have(slot != nullptr, id, name)) {
        char empty[1] = "";
        // The result is held in an int but logged and sent as a boolean, unlike the numeric result
        // of set_font_name.
        result = slot(window, str.p ? str.p : empty);
    }
    logl("%s = %s\n", name, tf(result));
    dhext_rpc_params(rp, 1, DHEXT_PARAM_BOOL, result);
}

void proxy_svc_select_menu(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "select_menu";
    auto slot = procs().winext_select_menu;
    int window = 0, how = 0;
    dhext_rpc_params(rq, 2, DHEXT_PARAM_INT_OUT, &window, DHEXT_PARAM_INT_OUT, &how);
    const char *hn = name_of(how, 0, {"PICK_NONE", "PICK_ONE", "PICK_ANY"});
    if (hn)
        logl("%s(%d, %s)\n", name, window, hn);
    else
        logl("%s(%d, %d)\n", name, window, how);

    // Stays null when the slot is absent or sets no list, and the item count below is then forced
    // to 0.
    proxy_mi *selected = nullptr;
    int retval = have(slot != nullptr, id, name) ? slot(window, how, &selected) : 0;

    /* The front end keeps its list; the reply carries a copy. */
    proxy_select_menu_res res{};
    res.retval = retval;
    // The return value is sent as it is, but only a positive one counts items. With -1 the reply
    // carries retval -1 and an empty list; with 2 and a list it carries two items.
    res.n = retval > 0 && selected ? retval : 0;
    // With a count of 0 this is an empty range even for a null pointer. The vector has to outlive
    // the encoding below, because res.selected points into it.
    std::vector<proxy_mi> copy(selected, selected + res.n);
    res.selected = copy.data();

    logl("%s = %d, <", name, retval);
    for (int i = 0; i < res.n; i++)
        logp("%s{%d, %d}", i ? ", " : "", copy[i].item, (int)copy[i].count);
    logp(">\n");
    dhext_rpc_params(rp, 1, DHEXT_PARAM_CODEC, proxy_xdr_proxy_select_menu_res, &res);
}

/* ---- the capabilities exchange and the compound requests ---- */

void log_masks(int n, const uint32_t *m)
{
    for (int i = 0; i < n; i++)
        logp("%s0x%08X", i ? ", " : "", (unsigned)m[i]);
}

// The id is unused because this service replies in both modes: with nothing in the first, with our
// masks in the second.
void proxy_svc_init(unsigned short, DhExtXdr *rq, DhExtXdr *rp)
{
    // Outside the asynchronous mode there are no masks to exchange, so the request is not read and
    // the hook runs at once.
    if (!dhext_async_mode()) {
        logl("init()\n");
        if (proxy_ini)
            proxy_ini();
        dhext_rpc_params(rp, 0);
        return;
    }
    {
        // The inner block releases the decoded record before the hook runs; the masks have been
        // handed over by then.
        Rec<proxycb_subprot2_init> in(proxycb_xdr_proxycb_subprot2_init);
        if (!dhext_rpc_params(rq, 1, DHEXT_PARAM_CODEC, in.codec, &in.r))
            in.reset();
        logl("init(<");
        log_masks(in.r.n_masks, in.r.masks);
        logp(">)\n");
        // The wire words are 32 bits wide, while an unsigned long can be 64, so the values are
        // widened one by one instead of casting the pointer. After reset() the range is empty and
        // a count of 0 is passed.
        std::vector<unsigned long> words(in.r.masks, in.r.masks + in.r.n_masks);
        dhext_set_async_masks((int)words.size(), words.data());
    }
    // Runs after the server's masks are set, so whatever the hook does already works with them,
    // and before our own masks are sent.
    if (proxy_ini)
        proxy_ini();
    // The record's mask pointer is not const, so the constant table is copied. The 2 in the next
    // record must match the size of this array.
    uint32_t ours[2] = {async_procedures[0], async_procedures[1]};
    proxycb_subprot2_init out{2, ours};
    logl("init = <");
    log_masks(out.n_masks, out.masks);
    logp(">\n");
    dhext_rpc_params(rp, 1, DHEXT_PARAM_CODEC, proxycb_xdr_proxycb_subprot2_init, &out);
}

void proxy_svc_init_dhwindows(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "init_dhwindows";
    auto slot = procs().winext_init_dhwindows;
    Rec<proxy_init_dhwindow_req> req(proxy_xdr_proxy_init_dhwindow_req);
    // After a failed decode the slot is still called, with an argument count of 0 and an array
    // that holds just the terminator.
    if (!dhext_rpc_params(rq, 1, DHEXT_PARAM_CODEC, req.codec, &req.r))
        req.reset();
    logl("%s(<", name);
    log_strings(req.r.argc, req.r.argv);
    logp(">)\n");

    /* The slot may drop and reorder entries in place, so it works on a
     * null-terminated copy of the pointers; the strings stay owned by req. */
    std::vector<char *> argv(req.r.argv, req.r.argv + req.r.argc);
    // The terminator is an extra element that argc does not count. It also keeps the vector from
    // being empty, so the slot gets a usable array even without arguments.
    argv.push_back(nullptr);
    int argc = req.r.argc;
    char **capv = nullptr;
    int inited = have(slot != nullptr, id, name) ? slot(&argc, argv.data(), &capv) : 0;
    // The slot may shorten the list but not lengthen it. If 3 arguments came in, a reported 5 is
    // cut to 3 and -1 becomes 0, which keeps the log and the encoder inside the copied array.
    if (argc < 0 || argc > req.r.argc)
        argc = argc < 0 ? 0 : req.r.argc;

    proxy_init_dhwindow_res res{};
    res.inited = inited;
    res.argc = argc;
    // These pointers still refer to strings owned by req, so req and argv both have to live until
    // the reply has been encoded.
    res.argv = argv.data();
    res.capv = capv;
    // The capability list ends at its first null pointer, and a null list counts as empty. It is
    // only read here and not freed, so it stays with the slot.
    while (capv && capv[res.capc])
        res.capc++;

    logl("%s = %s, <", name, tf(inited));
    log_strings(res.argc, res.argv);
    logp(">, <");
    log_strings(res.capc, res.capv);
    logp(">\n");
    dhext_rpc_params(rp, 1, DHEXT_PARAM_CODEC, proxy_xdr_proxy_init_dhwindow_res, &res);
}

void proxy_svc_status(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    const char *name = "status";
    auto slot = procs().winext_status;
    Rec<proxy_status_req> req(proxy_xdr_proxy_status_req);
    // A failed decode turns into a reconfig value of 0 and no values, and the slot is called with
    // those.
    if (!dhext_rpc_params(rq, 1, DHEXT_PARAM_CODEC, req.codec, &req.r))
        req.reset();
    logl("%s(%d, <", name, req.r.reconfig);
    log_strings(req.r.nv, req.r.values);
    logp(">\n");
    /* The panel copies what it shows, so the values go with the request. */
    if (have(slot != nullptr, id, name))
        slot(req.r.reconfig, req.r.nv, (const char **)req.r.values);
    reply_none(id, rp);
}

/* Layers of more than ten glyphs are broken over lines in the log. */
bool wide_layer(const proxy_glyph_layer &l)
{
    // Counts the glyphs of all rows together: rows of 6 and 5 make 11 and are wrapped, while a
    // total of exactly 10 stays on one line.
    long total = 0;
    for (int r = 0; r < l.nr; r++)
        total += l.rows[r].ng;
    return total > 10;
}

// Separators are written before each item except the first, so no trailing comma has to be
// removed. Window 3 with one layer at 0, holding one row at 5 with glyphs 7 and 8, prints "0, <5,
// <7, 8>>" on the line after the heading.
void log_layers(int window, int nl, const proxy_glyph_layer *layers)
{
    logl("print_glyph_layered(%d, <\n  ", window);
    for (int i = 0; i < nl; i++) {
        const proxy_glyph_layer &l = layers[i];
        bool wide = wide_layer(l);
        logp("%s%d, <%s", i ? ",\n  " : "", l.start, wide ? "\n    " : "");
        for (int r = 0; r < l.nr; r++) {
            const proxy_glyph_row &row = l.rows[r];
            logp("%s%d, <", r ? (wide ? ",\n    " : ", ") : "", row.start);
            for (int g = 0; g < row.ng; g++)
                logp("%s%d", g ? ", " : "", row.glyphs[g]);
            logp(">");
        }
        logp("%s", wide ? "\n    >" : ">");
    }
    logp("\n  >\n");
}

void proxy_svc_print_glyph_layered(unsigned short id, DhExtXdr *rq, DhExtXdr *rp)
{
    auto slot = procs().winext_print_glyph_layered;
    Rec<proxy_print_glyph_layered_req> req(proxy_xdr_proxy_print_glyph_layered_req);
    if (!dhext_rpc_params(rq, 1, DHEXT_PARAM_CODEC, req.codec, &req.r))
        req.reset();
    // Tested here so that, without a log, the layers are not walked and summed for nothing.
    if (logging())
        log_layers(req.r.window, req.r.nl, req.r.layers);
    // The slot gets the nested arrays themselves, not copies; they are freed when req goes out of
    // scope at the end of the handler.
    if (have(slot != nullptr, id, "print_glyph_layered"))
        slot(req.r.window, req.r.nl, req.r.layers);
    reply_none(id, rp);
}

} // namespace

// The handlers have internal linkage and can be reached from outside only through this table, so a
// new one needs an entry here. If it never replies in sub-protocol 2, its bit in async_procedures
// has to be set too. The entry with id 0 and a null handler marks the end and must stay last.
struct dhext_svc services[] = {
    {EXT_FID_INIT, proxy_svc_init},
    {EXT_FID_INIT_DHWINDOWS, proxy_svc_init_dhwindows},
    {EXT_FID_PLAYER_SELECTION, proxy_svc_player_selection},
    {EXT_FID_ASKNAME, proxy_svc_askname},
    {EXT_FID_GET_DH_EVENT, proxy_svc_get_dh_event},
    {EXT_FID_EXIT_DHWINDOWS, proxy_svc_exit_dhwindows},
    {EXT_FID_SUSPEND_DHWINDOWS, proxy_svc_suspend_dhwindows},
    {EXT_FID_RESUME_DHWINDOWS, proxy_svc_resume_dhwindows},
    {EXT_FID_CREATE_DHWINDOW, proxy_svc_create_dhwindow},
    {EXT_FID_CLEAR_DHWINDOW, proxy_svc_clear_dhwindow},
    {EXT_FID_DISPLAY_DHWINDOW, proxy_svc_display_dhwindow},
    {EXT_FID_DESTROY_DHWINDOW, proxy_svc_destroy_dhwindow},
    {EXT_FID_CURS, proxy_svc_curs},
    {EXT_FID_PUTSTR, proxy_svc_putstr},
    {EXT_FID_DISPLAY_FILE, proxy_svc_display_file},
    {EXT_FID_START_MENU, proxy_svc_start_menu},
    {EXT_FID_ADD_MENU, proxy_svc_add_menu},
    {EXT_FID_END_MENU, proxy_svc_end_menu},
    {EXT_FID_SELECT_MENU, proxy_svc_select_menu},
    {EXT_FID_MESSAGE_MENU, proxy_svc_message_menu},
    {EXT_FID_UPDATE_INVENTORY, proxy_svc_update_inventory},
    {EXT_FID_MARK_SYNCH, proxy_svc_mark_synch},
    {EXT_FID_WAIT_SYNCH, proxy_svc_wait_synch},
    {EXT_FID_CLIPAROUND, proxy_svc_cliparound},
    {EXT_FID_UPDATE_POSITIONBAR, proxy_svc_update_positionbar},
    {EXT_FID_PRINT_GLYPH, proxy_svc_print_glyph},
    {EXT_FID_RAW_PRINT, proxy_svc_raw_print},
    {EXT_FID_RAW_PRINT_BOLD, proxy_svc_raw_print_bold},
    {EXT_FID_DHGETCH, proxy_svc_dhgetch},
    {EXT_FID_DH_POSKEY, proxy_svc_dh_poskey},
    {EXT_FID_DHBELL, proxy_svc_dhbell},
    {EXT_FID_DOPREV_MESSAGE, proxy_svc_doprev_message},
    {EXT_FID_YN_FUNCTION, proxy_svc_yn_function},
    {EXT_FID_GETLIN, proxy_svc_getlin},
    {EXT_FID_GET_EXT_CMD, proxy_svc_get_ext_cmd},
    {EXT_FID_NUMBER_PAD, proxy_svc_number_pad},
    {EXT_FID_DELAY_OUTPUT, proxy_svc_delay_output},
    {EXT_FID_CHANGE_COLOR, proxy_svc_change_color},
    {EXT_FID_CHANGE_BACKGROUND, proxy_svc_change_background},
    {EXT_FID_SET_FONT_NAME, proxy_svc_set_font_name},
    {EXT_FID_GET_COLOR_STRING, proxy_svc_get_color_string},
    {EXT_FID_START_SCREEN, proxy_svc_start_screen},
    {EXT_FID_END_SCREEN, proxy_svc_end_screen},
    {EXT_FID_OUTRIP, proxy_svc_outrip},
    {EXT_FID_PREFERENCE_UPDATE, proxy_svc_preference_update},
    {EXT_FID_STATUS, proxy_svc_status},
    {EXT_FID_PRINT_GLYPH_LAYERED, proxy_svc_print_glyph_layered},
    {EXT_FID_SEND_CONFIG_FILE, proxy_svc_send_config_file},
    {0, nullptr},
};

// Replaces hook and table together. Both are kept as pointers, and a null is accepted for either:
// without a hook init skips that step, and without a table every slot counts as absent.
void proxy_svc_set_ext_procs(void (*ini)(void), const struct window_ext_procs *table)
{
    proxy_ini = ini;
    proxy_svc = table;
}

// Returns null until a table is installed, so callers have to allow for that. The string belongs
// to the table.
const char *proxy_svc_windowtype(void)
{
    return proxy_svc ? proxy_svc->name : nullptr;
}
