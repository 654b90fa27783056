/* The callbacks: the client's calls into the game server. Each one logs its
 * call, hands its arguments to the RPC engine, logs the result and returns
 * it in our own types, or the procedure's failure value. */
#include "proxycb.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "panic.h"
#include "prxyclnt.h"

namespace {

/* Log lines are built whole and written in one go, so a line never comes
 * out half-formatted and no server text is ever used as a format. */
class LogLine {
public:
    explicit LogLine(unsigned short serial) { add("rpc [%u] ", serial); }

    // Appends formatted text and returns the line, so calls can be chained. The attribute counts
    // the implicit object as argument 1, which makes fmt number 2 and the first variadic argument
    // number 3.
    __attribute__((format(printf, 2, 3))) LogLine &add(const char *fmt, ...)
    {
        va_list args;
        va_start(args, fmt);
        char small[256];
        va_list again;
        // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
        // copy, taken beforehand.
        va_copy(again, args);
        int n = vsnprintf(small, sizeof small, fmt, args);
        // vsnprintf returns the full length even when it cut the text. 255 characters still fit
        // with the terminator; 256 or more take the second pass. A negative return, a formatting
        // error, adds nothing.
        if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
            text_.append(small, n);
        } else if (n > 0) {
            size_t at = text_.size();
            // One extra byte makes room for the terminator vsnprintf writes, and the second resize
            // drops it again. For 300 characters the string grows by 301, then ends 300 longer
            // than it was.
            text_.resize(at + n + 1);
            vsnprintf(&text_[at], n + 1, fmt, again);
            text_.resize(at + n);
        }
        va_end(again);
        va_end(args);
        return *this;
    }

    LogLine &str(const char *s) { return add("\"%s\"", s ? s : ""); }

    void write()
    {
        if (proxy_clnt_log)
            dhext_io_writet(proxy_clnt_log, text_.data(), text_.size());
    }

private:
    std::string text_;
};

bool logging()
{
    return proxy_clnt_log != nullptr;
}

/* The serial the coming call will get; only the log needs it. */
unsigned short next_serial()
{
    // Has to be read before the RPC is issued, since callers use the same number for the call line
    // and the result line. Without a log it is 0 and goes unused.
    return logging() ? dhext_rpc_get_next_serial() : 0;
}

// For short messages made of numbers, pointers and procedure names: buf holds 511 characters at
// most. Strings of unknown length go through LogLine::str instead, which has no such limit. The
// finished text is added with "%s", so a percent sign in it stays plain text.
__attribute__((format(printf, 2, 3))) void log_line(unsigned short serial, const char *fmt, ...)
{
    if (!logging())
        return;
    va_list args;
    va_start(args, fmt);
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    LogLine(serial).add("%s", buf).write();
}

/* Names go through a format, never as one. */
void log_str_call(unsigned short serial, const char *proc, const char *s)
{
    if (logging())
        LogLine(serial).add("%s(", proc).str(s).add(")\n").write();
}

void log_int_result(unsigned short serial, const char *proc, int value)
{
    log_line(serial, "%s = %d\n", proc, value);
}

// Keeps null and empty apart in the log: a null value prints as a bare NULL, an empty string as a
// pair of quotes.
void log_str_result(unsigned short serial, const char *proc, const char *value)
{
    if (!logging())
        return;
    LogLine line(serial);
    line.add("%s = ", proc);
    if (value)
        line.str(value);
    else
        line.add("NULL");
    line.add("\n").write();
}

// Callers apply this before both logging and sending, so the log shows the same string that goes
// to the server and dhext_rpc gets no null string.
const char *nonnull(const char *s)
{
    return s ? s : "";
}

// The two zeros are the argument count and the result count. Calls that carry data follow each
// count with that many tagged entries, where a bytes entry takes both a pointer and a length. The
// status comes straight from dhext_rpc, zero meaning failure.
int no_result_call(unsigned short id, const char *proc)
{
    log_line(next_serial(), "%s()\n", proc);
    return dhext_rpc(id, 0, 0);
}

// Zeroing matters because a decode can fail halfway: fields it never reached are then null
// pointers and zero counts when dhext_xdr_free walks the record. alloc panics rather than return
// null, so the memset needs no check. T must be a plain C struct.
template <typename T> T *new_record()
{
    auto *rec = static_cast<T *>(alloc(sizeof(T)));
    memset(rec, 0, sizeof(T));
    return rec;
}

// Two steps: the codec releases what the record points to, then free releases the record itself,
// which came from malloc through alloc. The codec must be the one that decoded the record. Null is
// accepted and ignored.
template <typename T> void free_record(dhext_xdr_codec codec, T *rec)
{
    if (!rec)
        return;
    dhext_xdr_free(codec, rec);
    free(rec);
}

/* A compound result: a new record, or null with whatever was decoded
 * released. */
template <typename T> T *record_call(unsigned short id, dhext_xdr_codec codec)
{
    T *rec = new_record<T>();
    // The codec pointer and the record travel as one result entry. The cast to void * is needed
    // because a variadic call converts nothing to the type the receiver reads.
    if (!dhext_rpc(id, 0, 1, DHEXT_PARAM_CODEC, codec, static_cast<void *>(rec))) {
        free_record(codec, rec);
        return nullptr;
    }
    return rec;
}

void add_str_list(LogLine &line, char **items, unsigned n)
{
    for (unsigned i = 0; i < n; i++) {
        if (i)
            line.add(", ");
        line.str(items[i]);
    }
}

void add_symdef(LogLine &line, const proxycb_get_glyph_mapping_res_symdef &s)
{
    line.add("{0x%08X, ", s.rgbsym).str(s.description).add("}");
}

} // namespace

/* ---- plain actions ---- */

int proxy_cb_display_inventory(void)
{
    return no_result_call(EXT_CID_DISPLAY_INVENTORY, "display_inventory");
}

int proxy_cb_flush_screen(void)
{
    return no_result_call(EXT_CID_FLUSH_SCREEN, "flush_screen");
}

int proxy_cb_doredraw(void)
{
    return no_result_call(EXT_CID_DOREDRAW, "doredraw");
}

int proxy_cb_quit_game(void)
{
    return no_result_call(EXT_CID_QUIT_GAME, "quit_game");
}

int proxy_cb_display_score(void)
{
    return no_result_call(EXT_CID_DISPLAY_SCORE, "display_score");
}

int proxy_cb_doset(void)
{
    return no_result_call(EXT_CID_DOSET, "doset");
}

// The mode is taken apart only for the log; the server receives the value unchanged.
int proxy_cb_interface_mode(unsigned long mode)
{
    unsigned short serial = next_serial();
    if (logging()) {
        LogLine line(serial);
        line.add("interface_mode(");
        // Stays empty until a name has been printed, so the separator appears only between parts.
        // With both flags set the log reads EXT_IM_STATUS | EXT_IM_DISPLAY_LAYERS.
        const char *sep = "";
        if (mode & EXT_IM_STATUS) {
            line.add("EXT_IM_STATUS");
            sep = " | ";
        }
        if (mode & EXT_IM_DISPLAY_LAYERS) {
            line.add("%sEXT_IM_DISPLAY_LAYERS", sep);
            sep = " | ";
        }
        // Bits without a name here are printed together as one decimal number. A mode of 0 has no
        // parts at all, so it is printed as 0 rather than as empty parentheses.
        unsigned long rest = mode & ~static_cast<unsigned long>(EXT_IM_STATUS | EXT_IM_DISPLAY_LAYERS);
        if (rest || mode == 0)
            line.add("%s%lu", sep, rest);
        line.add(")\n").write();
    }
    return dhext_rpc(EXT_CID_INTERFACE_MODE, 1, DHEXT_PARAM_LONG, static_cast<long>(mode), 0);
}

int proxy_cb_set_option_mod_status(const char *name, int mod_status)
{
    static const char *const names[] = {"SET_IN_FILE", "SET_VIA_PROG", "DISP_IN_GAME", "SET_IN_GAME"};
    name = nonnull(name);
    unsigned short serial = next_serial();
    if (logging()) {
        LogLine line(serial);
        line.add("set_option_mod_status(").str(name).add(", ");
        // The bounds match the four entries of names. A value outside 0 to 3 is logged as a number
        // and is still sent.
        if (mod_status >= 0 && mod_status <= 3)
            line.add("%s", names[mod_status]);
        else
            line.add("%d", mod_status);
        line.add(")\n").write();
    }
    return dhext_rpc(EXT_CID_SET_OPTION_MOD_STATUS, 2, DHEXT_PARAM_STRING, name, DHEXT_PARAM_INT, mod_status,
                     0);
}

/* ---- server-side files ---- */

int proxy_cb_dlbh_fopen(const char *name, const char *mode)
{
    name = nonnull(name);
    mode = nonnull(mode);
    unsigned short serial = next_serial();
    if (logging())
        LogLine(serial).add("dlbh_fopen(").str(name).add(", ").str(mode).add(")\n").write();
    // Left unset because it is read only after a successful call has filled it; a failed call sets
    // it to -1, which is then logged and returned.
    int fh;
    if (!dhext_rpc(EXT_CID_DLBH_FOPEN, 2, DHEXT_PARAM_STRING, name, DHEXT_PARAM_STRING, mode, 1,
                   DHEXT_PARAM_INT_OUT, &fh))
        fh = -1;
    log_int_result(serial, "dlbh_fopen", fh);
    return fh;
}

// Returns buf when a line was read, or null at end of file, on a failed call or when len is below
// 1. In those null cases buf is left untouched.
char *proxy_cb_dlbh_fgets(char *buf, int len, int fh)
{
    /* Like fgets, there is no room for even the terminator below 1. */
    if (len < 1)
        return nullptr;
    unsigned short serial = next_serial();
    log_line(serial, "dlbh_fgets(%d, %d)\n", len, fh);
    char *line = nullptr;
    if (!dhext_rpc(EXT_CID_DLBH_FGETS, 2, DHEXT_PARAM_INT, len, DHEXT_PARAM_INT, fh, 1,
                   DHEXT_PARAM_STRING_OUT, &line)) {
        // A failed call may already have stored a string, so it is released here too; free accepts
        // the null it started as.
        free(line);
        log_str_result(serial, "dlbh_fgets", nullptr);
        return nullptr;
    }
    log_str_result(serial, "dlbh_fgets", line);
    /* An empty line is how the server says end of file. */
    char *result = nullptr;
    if (*line) {
        // strncpy adds no terminator when the source fills the space, hence the explicit one. With
        // len 5 and the line "abcdef", buf receives "abcd" and the terminator.
        strncpy(buf, line, len - 1);
        buf[len - 1] = '\0';
        result = buf;
    }
    free(line);
    return result;
}

namespace {

/* One read request; the chunk is copied to dst but never beyond room bytes,
 * whatever the server sends. Returns false when the call failed. */
bool fread_chunk(char *dst, int want, int room, int fh, int *retval, int *got)
{
    char *data = nullptr;
    int len = 0;
    *retval = 0;
    *got = 0;
    // want is what the server is asked for, room is what dst can hold. The reply has two results:
    // a status in retval, which the caller must check separately, and the bytes with their length.
    if (!dhext_rpc(EXT_CID_DLBH_FREAD, 2, DHEXT_PARAM_INT, want, DHEXT_PARAM_INT, fh, 2, DHEXT_PARAM_INT_OUT,
                   retval, DHEXT_PARAM_BYTES_OUT, &data, &len)) {
        free(data);
        return false;
    }
    if (len > room)
        len = room;
    if (len > 0)
        memcpy(dst, data, len);
    free(data);
    *got = len;
    return true;
}

// Returns the number of whole items read, or -1 for negative sizes, an overflowing product, a
// failed first request or a nonzero server status. Zero size or count gives 0 without a request.
int fread_items(char *buf, int size, int nmemb, int fh)
{
    if (size == 0 || nmemb == 0)
        return 0;
    // Dividing avoids the overflow it tests for. With size 1000, INT_MAX / size is 2147483, so a
    // count of 3000000 is refused before the multiplication. The zero check above has to come
    // first, or this would divide by zero.
    if (size < 0 || nmemb < 0 || nmemb > INT_MAX / size)
        return -1;
    const int want = size * nmemb;
    int retval, chunk;
    if (!fread_chunk(buf, want, want, fh, &retval, &chunk))
        return -1;
    if (retval != 0)
        return -1;
    int total = 0;
    /* A chunk that ends inside an item means more of it is on its way. */
    while (chunk % size != 0 && total + chunk < want) {
        // For 3 items of 4 bytes want is 12. If the first chunk has 10 bytes, 10 % 4 is 2, so
        // total becomes 10 and the next request asks for 2 bytes at buf + 10. Once those arrive,
        // total + chunk is 12, the loop ends and 12 / 4 gives 3 items.
        total += chunk;
        // When a later request fails, a chunk of 0 ends the loop, and with retval still 0 the
        // whole items already received are counted.
        if (!fread_chunk(buf + total, want - total, want - total, fh, &retval, &chunk))
            chunk = 0;
        if (retval != 0)
            return -1;
    }
    return (total + chunk) / size;
}

} // namespace

// One call line and one result line cover the whole read, though fread_items may send several
// requests or none. The serial logged is the one the first request would get.
int proxy_cb_dlbh_fread(void *buf, int size, int nmemb, int fh)
{
    unsigned short serial = next_serial();
    log_line(serial, "dlbh_fread(%p, %d, %d, %d)\n", buf, size, nmemb, fh);
    int items = fread_items(static_cast<char *>(buf), size, nmemb, fh);
    log_int_result(serial, "dlbh_fread", items);
    return items;
}

int proxy_cb_dlbh_fwrite(const void *buf, int size, int nmemb, int fh)
{
    unsigned short serial = next_serial();
    log_line(serial, "dlbh_fwrite(%p, %d, %d, %d)\n", buf, size, nmemb, fh);
    int result = -1, retval;
    // The size checks come before dhext_rpc in the && chain, so a negative or overflowing size
    // sends nothing and leaves result at -1. Testing size == 0 first keeps the division valid; a
    // zero size still sends a request, with no bytes.
    if (size >= 0 && nmemb >= 0 && (size == 0 || nmemb <= INT_MAX / size) &&
        dhext_rpc(EXT_CID_DLBH_FWRITE, 2, DHEXT_PARAM_INT, fh, DHEXT_PARAM_BYTES,
                  static_cast<const char *>(buf), size * nmemb, 1, DHEXT_PARAM_INT_OUT, &retval))
        result = retval ? -1 : nmemb;
    log_int_result(serial, "dlbh_fwrite", result);
    return result;
}

// Returns the server's own status, or -1 when the call itself failed; the caller can't tell a -1
// from the server apart from that.
int proxy_cb_dlbh_fclose(int fh)
{
    unsigned short serial = next_serial();
    log_line(serial, "dlbh_fclose(%d)\n", fh);
    int retval;
    if (!dhext_rpc(EXT_CID_DLBH_FCLOSE, 1, DHEXT_PARAM_INT, fh, 1, DHEXT_PARAM_INT_OUT, &retval))
        retval = -1;
    log_int_result(serial, "dlbh_fclose", retval);
    return retval;
}

// Succeeds only if the call went through and the server's status is 0; otherwise any string
// received is released and null returned. The caller owns a returned digest and releases it with
// free.
char *proxy_cb_dlbh_fmd5sum(const char *name)
{
    name = nonnull(name);
    unsigned short serial = next_serial();
    log_str_call(serial, "dlbh_fmd5sum", name);
    int retval = -1;
    char *digest = nullptr;
    if (!dhext_rpc(EXT_CID_DLBH_FMD5SUM, 1, DHEXT_PARAM_STRING, name, 2, DHEXT_PARAM_INT_OUT, &retval,
                   DHEXT_PARAM_STRING_OUT, &digest) ||
        retval != 0) {
        free(digest);
        digest = nullptr;
    }
    log_str_result(serial, "dlbh_fmd5sum", digest);
    return digest;
}

/* ---- options and small questions ---- */

int proxy_cb_parse_options(const char *options)
{
    options = nonnull(options);
    unsigned short serial = next_serial();
    log_str_call(serial, "parse_options", options);
    int retval;
    if (!dhext_rpc(EXT_CID_PARSE_OPTIONS, 1, DHEXT_PARAM_STRING, options, 1, DHEXT_PARAM_INT_OUT, &retval))
        retval = -1;
    log_int_result(serial, "parse_options", retval);
    return retval;
}

// The string is allocated during decoding and passes to the caller, who releases it with free.
// Null means the call failed, while an option with an empty value comes back as an empty string.
char *proxy_cb_get_option(const char *name)
{
    name = nonnull(name);
    unsigned short serial = next_serial();
    log_str_call(serial, "get_option", name);
    char *value = nullptr;
    if (!dhext_rpc(EXT_CID_GET_OPTION, 1, DHEXT_PARAM_STRING, name, 1, DHEXT_PARAM_STRING_OUT, &value)) {
        free(value);
        value = nullptr;
    }
    log_str_result(serial, "get_option", value);
    return value;
}

int proxy_cb_map_menu_cmd(int ch)
{
    unsigned short serial = next_serial();
    log_line(serial, "map_menu_cmd(%d)\n", ch);
    int cmd;
    if (!dhext_rpc(EXT_CID_MAP_MENU_CMD, 1, DHEXT_PARAM_INT, ch, 1, DHEXT_PARAM_INT_OUT, &cmd))
        cmd = ch; /* menu keys keep working against a server without it */
    log_int_result(serial, "map_menu_cmd", cmd);
    return cmd;
}

int proxy_cb_get_standard_winid(const char *window)
{
    window = nonnull(window);
    unsigned short serial = next_serial();
    log_str_call(serial, "get_standard_winid", window);
    int winid;
    if (!dhext_rpc(EXT_CID_GET_STANDARD_WINID, 1, DHEXT_PARAM_STRING, window, 1, DHEXT_PARAM_INT_OUT, &winid))
        winid = -1;
    log_int_result(serial, "get_standard_winid", winid);
    return winid;
}

/* ---- compound results ---- */

proxycb_get_player_choices_res *proxy_cb_get_player_choices(void)
{
    unsigned short serial = next_serial();
    log_line(serial, "get_player_choices()\n");
    auto *rec = record_call<proxycb_get_player_choices_res>(EXT_CID_GET_PLAYER_CHOICES,
                                                            proxycb_xdr_get_player_choices_res);
    // Without a log the record is returned at once, and the walk below is skipped.
    if (!logging())
        return rec;
    LogLine line(serial);
    if (!rec) {
        line.add("get_player_choices = NULL\n").write();
        return rec;
    }
    line.add("get_player_choices = <");
    add_str_list(line, rec->aligns, rec->n_aligns);
    line.add(">, <");
    add_str_list(line, rec->genders, rec->n_genders);
    line.add(">, <");
    add_str_list(line, rec->races, rec->n_races);
    line.add(">, <");
    for (unsigned i = 0; i < rec->n_roles; i++) {
        if (i)
            line.add(", ");
        line.add("{").str(rec->roles[i].male).add(", ").str(rec->roles[i].female).add("}");
    }
    line.add(">\n").write();
    return rec;
}

// The caller owns the record and releases it with proxy_cb_free_valid_selections; null means the
// call failed.
proxycb_get_valid_selections_res *proxy_cb_get_valid_selections(void)
{
    unsigned short serial = next_serial();
    log_line(serial, "get_valid_selections()\n");
    auto *rec = record_call<proxycb_get_valid_selections_res>(EXT_CID_GET_VALID_SELECTIONS,
                                                              proxycb_xdr_get_valid_selections_res);
    if (!logging())
        return rec;
    LogLine line(serial);
    if (!rec) {
        line.add("get_valid_selections = NULL\n").write();
        return rec;
    }
    line.add("get_valid_selections = %d, %d, %d, %d, <", rec->no_roles, rec->no_races, rec->no_aligns,
             rec->no_genders);
    // The first mask gets no separator, so masks 1 and 2 print as 0x00000001, 0x00000002.
    for (unsigned i = 0; i < rec->n_masks; i++)
        line.add(i ? ", 0x%08X" : "0x%08X", rec->masks[i]);
    line.add(">\n").write();
    return rec;
}

// On success the caller holds the record and the strings in it until
// proxy_cb_free_extended_commands, so a command name kept longer has to be copied.
proxycb_get_extended_commands_res *proxy_cb_get_extended_commands(void)
{
    unsigned short serial = next_serial();
    log_line(serial, "get_extended_commands()\n");
    auto *rec = record_call<proxycb_get_extended_commands_res>(EXT_CID_GET_EXTENDED_COMMANDS,
                                                               proxycb_xdr_get_extended_commands_res);
    if (!logging())
        return rec;
    LogLine line(serial);
    if (!rec) {
        line.add("get_extended_commands = NULL\n").write();
        return rec;
    }
    line.add("get_extended_commands = <");
    add_str_list(line, rec->commands, rec->n_commands);
    line.add(">\n").write();
    return rec;
}

proxycb_get_tilesets_res *proxy_cb_get_tilesets(void)
{
    unsigned short serial = next_serial();
    log_line(serial, "get_tilesets()\n");
    auto *rec = record_call<proxycb_get_tilesets_res>(EXT_CID_GET_TILESETS, proxycb_xdr_get_tilesets_res);
    if (!logging())
        return rec;
    LogLine line(serial);
    if (!rec) {
        line.add("get_tilesets = NULL\n").write();
        return rec;
    }
    line.add("get_tilesets = <");
    for (unsigned i = 0; i < rec->n_tilesets; i++) {
        const auto &t = rec->tilesets[i];
        line.add(i ? ", {" : "{").str(t.name).add(",").str(t.file).add(",").str(t.mapfile);
        // The cast makes the argument match %ld whatever integer type flags has.
        line.add(",%ld}", static_cast<long>(t.flags));
    }
    line.add(">\n").write();
    return rec;
}

proxycb_get_glyph_mapping_res *proxy_cb_get_glyph_mapping(void)
{
    unsigned short serial = next_serial();
    log_line(serial, "get_glyph_mapping()\n");
    auto *rec = record_call<proxycb_get_glyph_mapping_res>(EXT_CID_GET_GLYPH_MAPPING,
                                                           proxycb_xdr_get_glyph_mapping_res);
    if (!logging())
        return rec;
    LogLine line(serial);
    if (!rec) {
        line.add("get_glpyh_mapping = NULL\n").write();
        return rec;
    }
    line.add("get_glpyh_mapping = %d, 0x%08X, <\n  ", rec->no_glyph, rec->transparent);
    // Three nested levels: each mapping has a symdef and submappings, and each submapping has a
    // symdef and a list of glyphs, themselves symdefs. The whole dump goes out in one write, so
    // only its first row carries the rpc prefix.
    for (unsigned i = 0; i < rec->n_mappings; i++) {
        const auto &m = rec->mappings[i];
        if (i)
            line.add(",\n  ");
        line.add("{").str(m.flags).add(", %d, %d, ", m.base_mapping, m.alt_glyph);
        add_symdef(line, m.symdef);
        line.add(", <");
        for (unsigned j = 0; j < m.n_submappings; j++) {
            const auto &sm = m.submappings[j];
            line.add(j ? ",\n    {" : "\n    {");
            add_symdef(line, sm.symdef);
            line.add(", <");
            for (unsigned k = 0; k < sm.n_glyphs; k++) {
                if (k)
                    line.add(", ");
                add_symdef(line, sm.glyphs[k]);
            }
            line.add(">}");
        }
        line.add("\n    >}");
    }
    line.add("\n  >\n").write();
    return rec;
}

proxycb_get_extensions_res *proxy_cb_get_extensions(void)
{
    unsigned short serial = next_serial();
    log_line(serial, "get_extentions()\n");
    auto *rec =
        record_call<proxycb_get_extensions_res>(EXT_CID_GET_EXTENSIONS, proxycb_xdr_get_extensions_res);
    if (!logging())
        return rec;
    LogLine line(serial);
    if (!rec) {
        line.add("get_extentions = NULL\n").write();
        return rec;
    }
    line.add("get_extentions = <\n");
    for (unsigned i = 0; i < rec->n_extensions; i++) {
        const auto &e = rec->extensions[i];
        // Every extension is logged with its name, version and procedure count; from the second on
        // a comma goes in front.
        line.add(i ? ", {" : "{").str(e.name).add(", ").str(e.version).add(", %d}", e.no_procedures);
    }
    line.add(">\n").write();
    return rec;
}

// Strings in the lists belong to the record and die with it. Null, as returned by a failed call,
// is accepted.
void proxy_cb_free_player_choices(proxycb_get_player_choices_res *choices)
{
    free_record(proxycb_xdr_get_player_choices_res, choices);
}

void proxy_cb_free_valid_selections(proxycb_get_valid_selections_res *vs)
{
    free_record(proxycb_xdr_get_valid_selections_res, vs);
}

void proxy_cb_free_extended_commands(proxycb_get_extended_commands_res *list)
{
    free_record(proxycb_xdr_get_extended_commands_res, list);
}

void proxy_cb_free_tilesets(proxycb_get_tilesets_res *list)
{
    free_record(proxycb_xdr_get_tilesets_res, list);
}

// The codec follows the nested submappings and glyphs, so one call releases the whole tree;
// callers must not free parts of it themselves.
void proxy_cb_free_glyph_mapping(proxycb_get_glyph_mapping_res *mapping)
{
    free_record(proxycb_xdr_get_glyph_mapping_res, mapping);
}

// Takes only a record from proxy_cb_get_extensions, since the codec named here has to match the
// one that filled it.
void proxy_cb_free_extensions(proxycb_get_extensions_res *list)
{
    free_record(proxycb_xdr_get_extensions_res, list);
}
