/* The client session: the handshake that opens a game connection, the
 * serving step of the service loop, the announcement's tags, the error
 * handler every client message goes through, and the connection log. */
#include "prxyclnt.h"
#include "dhxdr_io.h"
#include "proxycb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <string_view>

dhext_line *win_proxy_clnt_subprotocol0_lp;
unsigned long proxy_svc_ver_major, proxy_svc_ver_minor;
unsigned long proxy_clnt_flags;
DhExtIO *proxy_clnt_log;

/* The name of the window procedure table in use, when the services module
 * offers it; this program's table is "gtk". */

namespace {

/* The pairs the authentication handler adds; only while it runs. */
dhext_line *win_proxy_clnt_subprotocol0_resp;
proxy_clnt_authhandler proxy_clnt_auth_handler;
proxy_clnt_errhandler proxy_clnt_error_handler = proxy_clnt_default_handler;

/* Streams a handshake opened and has not yet handed to a running session:
 * after a failed announcement they wait for the text fallback. */
DhExtIO *pending_rs, *pending_ws;
/* The streams of the running session, replaced by the next one. */
DhExtIO *session_rs, *session_ws;
/* The last handshake sent credentials. */
bool authenticated;
/* The last handshake met a refusal in place of the announcement. */
bool hello_refused;

/* "major.minor" as two unsigned decimals; what follows the minor is not
 * looked at. */
bool parse_standard(const char *s, unsigned long *major, unsigned long *minor)
{
    char *end;
    if (*s < '0' || *s > '9')
        return false;
    *major = strtoul(s, &end, 10);
    if (*end != '.' || end[1] < '0' || end[1] > '9')
        return false;
    *minor = strtoul(end + 1, nullptr, 10);
    return true;
}

/* Bit k for each comma-separated item whose digits make k (0 to 31); the
 * other characters of an item are skipped. */
unsigned long method_mask(const char *s)
{
    unsigned long mask = 0;
    for (;;) {
        unsigned long k = 0;
        for (; *s && *s != ','; s++)
            if (*s >= '0' && *s <= '9' && k < 1000)
                k = k * 10 + static_cast<unsigned long>(*s - '0');
        if (k < 32)
            mask |= 1UL << k;
        if (!*s++)
            return mask;
    }
}

void free_pairs(dhext_line *line, bool scrub)
{
    if (!line)
        return;
    /* Credentials live in here; leave nothing of them in freed memory. */
    if (scrub)
        for (int i = 0; i < line->n; i++)
            explicit_bzero(line->values[i], strlen(line->values[i]));
    dhext_subprotocol0_free_line(line);
}

void write_raw(const char *text)
{
    dhext_io_write(dhext_connection.ws, text, static_cast<unsigned>(strlen(text)));
}

void close_streams()
{
    dhext_io_close(pending_rs);
    dhext_io_close(pending_ws);
    pending_rs = pending_ws = nullptr;
}

/* Streams of an earlier attempt: their descriptors may be closed and their
 * numbers reused by now, so what they still buffer is dropped unsent. */
void discard_streams(DhExtIO **rs, DhExtIO **ws)
{
    if (!*rs && !*ws)
        return;
    if (*ws)
        (*ws)->rp = (*ws)->wp = (*ws)->buffer;
    if (dhext_connection.rs == *rs)
        dhext_end();
    dhext_io_close(*rs);
    dhext_io_close(*ws);
    *rs = *ws = nullptr;
}

/* A failed handshake after the announcement: flush what was written (an
 * Error line), then drop the engine and the streams. */
int fail_handshake()
{
    dhext_end();
    close_streams();
    return 0;
}

void drop_announcement()
{
    dhext_subprotocol0_free_line(win_proxy_clnt_subprotocol0_lp);
    win_proxy_clnt_subprotocol0_lp = nullptr;
}

bool has_required_tags(const dhext_line *lp)
{
    static const char *const tags[] = {"game", "standard", "version", "protocols"};
    if (!lp || strcmp(lp->type, "DhExt"))
        return false;
    for (const char *tag : tags)
        if (!dhext_line_value(lp, tag))
            return false;
    return true;
}

int choose_protocol(const char *protocols)
{
    if (!(proxy_clnt_flags & PROXY_CLNT_SYNCHRONOUS) && dhext_list_offers(protocols, '2'))
        return 2;
    if (dhext_list_offers(protocols, '1'))
        return 1;
    return 0;
}

/* Runs the handler when the server asks for authentication; false when
 * the handshake must stop (the Error line has been written). */
bool authenticate()
{
    const char *methods = dhext_line_value(win_proxy_clnt_subprotocol0_lp, "authmethods");
    if (!proxy_clnt_auth_handler) {
        if (!methods || dhext_list_offers(methods, '0'))
            return true;
        proxy_clnt_error("No handler defined for required authorization");
        write_raw("Error mesg \"Authorization not supported\"\n");
        return false;
    }
    if (!methods || !strcmp(methods, "0"))
        return true;
    win_proxy_clnt_subprotocol0_resp = static_cast<dhext_line *>(calloc(1, sizeof(dhext_line)));
    if (!win_proxy_clnt_subprotocol0_resp) {
        write_raw("Error mesg \"Generic authorization failure\"\n");
        return false;
    }
    if (!proxy_clnt_auth_handler(method_mask(methods)))
        return true;
    dhext_line *resp = win_proxy_clnt_subprotocol0_resp;
    win_proxy_clnt_subprotocol0_resp = nullptr;
    if (resp->n > 0 && (resp->type = strdup("Error")))
        dhext_subprotocol0_write_line(resp);
    else
        write_raw("Error mesg \"Generic authorization failure\"\n");
    free_pairs(resp, true);
    return false;
}

/* What of a server's reason is shown: plain text, no control characters,
 * as long as the line format allows. */
constexpr size_t kReasonMax = 200;

void add_reason_char(std::string *reason, unsigned char c)
{
    if (reason->size() < kReasonMax)
        *reason += c < 0x20 || c == 0x7F ? ' ' : char(c);
}

/* A server that does not keep to the line format (a CR before the line
 * feed, bytes beyond ASCII, a longer text) still says why: the raw line
 * from its "mesg" on, to the closing quote or the line's end. */
bool raw_refusal(const char *raw, size_t len, std::string *reason)
{
    const std::string_view line(raw, std::find(raw, raw + len, '\n') - raw);
    if (line.substr(0, 5) != "Error" || (line.size() > 5 && line[5] != ' ' && line[5] != '\r'))
        return false;
    size_t at = line.find(" mesg ");
    if (at == std::string_view::npos)
        return true;
    at = line.find_first_not_of(' ', at + 6);
    if (at == std::string_view::npos || line[at] != '"')
        return true;
    for (size_t i = at + 1; i < line.size() && line[i] != '"' && line[i] != '\r'; i++) {
        if (line[i] == '\\' && i + 1 < line.size())
            i++;
        add_reason_char(reason, static_cast<unsigned char>(line[i]));
    }
    return true;
}

/* The server refused instead of announcing itself: its reason, shown. */
bool refused_at_hello(const dhext_line *lp)
{
    std::string reason;
    if (lp) {
        if (strcmp(lp->type, "Error"))
            return false;
        if (const char *m = dhext_line_value(lp, "mesg"))
            for (const char *p = m; *p; p++)
                add_reason_char(&reason, static_cast<unsigned char>(*p));
    } else {
        int len = 0;
        const void *raw = dhext_subprotocol0_get_failed_packet(&len);
        if (!raw || len <= 0 || !raw_refusal(static_cast<const char *>(raw), size_t(len), &reason))
            return false;
    }
    const std::string text =
        reason.empty() ? "ゲームサーバが接続を拒否しました．" : "ゲームサーバが接続を拒否しました：" + reason;
    proxy_clnt_message(text.c_str());
    return true;
}

/* A handshake given up at its time limit says so. */
void report_no_announcement()
{
    if (!proxy_clnt_handshake_expired()) {
        proxy_clnt_error("Failed to start DhExt");
        return;
    }
    char text[128];
    snprintf(text, sizeof text, "ゲームサーバが%g秒以内に応答しませんでした．",
             proxy_clnt_handshake_timeout() / 1000.0);
    proxy_clnt_message(text);
}

const char *window_type()
{
    const char *name = proxy_svc_windowtype();
    return name ? name : "gtk";
}

/* "Ack" windowtype, protocol, then the handler's pairs in their order. */
bool acknowledge(int protocol)
{
    dhext_line *resp = win_proxy_clnt_subprotocol0_resp;
    win_proxy_clnt_subprotocol0_resp = nullptr;
    const int extra = resp ? resp->n : 0;
    char number[4];
    snprintf(number, sizeof number, "%d", protocol);
    const char **tags = static_cast<const char **>(calloc(extra + 2, sizeof *tags));
    const char **values = static_cast<const char **>(calloc(extra + 2, sizeof *values));
    bool ok = false;
    if (tags && values) {
        tags[0] = "windowtype";
        values[0] = window_type();
        tags[1] = "protocol";
        values[1] = number;
        for (int i = 0; i < extra; i++) {
            tags[i + 2] = resp->tags[i];
            values[i + 2] = resp->values[i];
        }
        dhext_line ack = {const_cast<char *>("Ack"), extra + 2, const_cast<char **>(tags),
                          const_cast<char **>(values)};
        ok = dhext_subprotocol0_write_line(&ack);
    }
    free(tags);
    free(values);
    free_pairs(resp, true);
    return ok;
}

/* The byte at offset i of what the read stream holds (i < held). */
int held_byte(const DhExtIO *io, unsigned i)
{
    const unsigned char *p = io->rp + i;
    if (p >= io->buffer + DHEXT_IO_RING)
        p -= DHEXT_IO_RING;
    return *p;
}

/* Whether the first bytes to come may be an "Error" line, looked at
 * without taking them: sub-protocol 1 counts any byte held before a packet
 * as a length mismatch. A socket is peeked at; a pipe cannot be, so its
 * bytes are taken into the stream in sub-protocol 2 only. */
bool starts_with_error(DhExtIO *io)
{
    const int fd = proxy_clnt_session_fd();
    if (dhext_io_held(io))
        return true;
    if (fd < 0)
        return dhext_connection.protocol == 2;
    char head[5];
    for (;;) {
        if (proxy_clnt_wait_fd(fd, POLLIN) < 0)
            return false;
        const ssize_t n = recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            return dhext_connection.protocol == 2;
        if (n <= 0)
            return false; /* the service loop meets the end */
        if (memcmp(head, "Error", size_t(n)) != 0)
            return false;
        if (n == sizeof head)
            return true;
        /* A prefix so far: wait for more (the peek leaves it in place). */
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

/* A server that refuses the acknowledgement (a wrong password, most
 * often) answers with an "Error" line instead of its first packet; no
 * packet header begins with those bytes. True when it did; the refusal
 * has been shown. */
bool refused_after_ack()
{
    static const char kError[] = "Error";
    DhExtIO *io = dhext_connection.rs;
    if (!starts_with_error(io))
        return false;
    for (;;) {
        const unsigned held = dhext_io_held(io);
        for (unsigned i = 0; i < held && i < 5; i++)
            if (held_byte(io, i) != kError[i])
                return false;
        if (held >= 5)
            break;
        if (dhext_io_filbuf(io, 1) <= 0)
            return false; /* the service loop meets the end */
    }
    dhext_line *line = dhext_subprotocol0_read_line();
    const char *mesg = dhext_line_value(line, "mesg");
    std::string text = authenticated ? "認証に失敗しました．ゲームサーバが接続を拒否しました．"
                                     : "ゲームサーバが接続を拒否しました．";
    if (mesg && *mesg)
        text = text + "\n\n" + mesg;
    dhext_subprotocol0_free_line(line);
    (proxy_clnt_error_handler ? proxy_clnt_error_handler : proxy_clnt_default_handler)(text.c_str());
    return true;
}

} // namespace

extern "C" {

void proxy_clnt_default_handler(const char *text)
{
    fprintf(stderr, "proxy: %s\n", text);
}

void proxy_clnt_error(const char *format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    (proxy_clnt_error_handler ? proxy_clnt_error_handler : proxy_clnt_default_handler)(text);
}

void proxy_clnt_message(const char *text)
{
    (proxy_clnt_error_handler ? proxy_clnt_error_handler : proxy_clnt_default_handler)(text);
}

proxy_clnt_errhandler proxy_clnt_set_errhandler(proxy_clnt_errhandler handler)
{
    proxy_clnt_errhandler previous = proxy_clnt_error_handler;
    proxy_clnt_error_handler = handler;
    return previous;
}

proxy_clnt_authhandler proxy_clnt_set_authhandler(proxy_clnt_authhandler handler)
{
    proxy_clnt_authhandler previous = proxy_clnt_auth_handler;
    proxy_clnt_auth_handler = handler;
    return previous;
}

void win_proxy_clnt_set_flags(unsigned long mask, unsigned long value)
{
    proxy_clnt_flags = (proxy_clnt_flags & ~mask) | (value & mask);
}

void win_proxy_clnt_release(void)
{
    if (!pending_rs && !pending_ws)
        return;
    dhext_end();
    close_streams();
}

int win_proxy_clnt_init(dhext_io_func rfn, void *rh, dhext_io_func wfn, void *wh)
{
    discard_streams(&pending_rs, &pending_ws);
    discard_streams(&session_rs, &session_ws);
    drop_announcement();
    pending_rs = dhext_io_open(rfn, rh, DHEXT_IO_RDONLY);
    pending_ws = dhext_io_open(wfn, wh, DHEXT_IO_WRONLY);
    if (!pending_rs || !pending_ws) {
        proxy_clnt_error("Failed to open I/O streams");
        exit(1);
    }
    if (dhext_init(pending_rs, pending_ws, services) < 0) {
        proxy_clnt_error("Failed to initialize DhExt");
        close_streams();
        return 0;
    }
    hello_refused = false;
    win_proxy_clnt_subprotocol0_lp = dhext_subprotocol0_read_line();
    if (!has_required_tags(win_proxy_clnt_subprotocol0_lp)) {
        hello_refused = refused_at_hello(win_proxy_clnt_subprotocol0_lp);
        drop_announcement();
        if (hello_refused)
            return fail_handshake();
        /* The engine and streams stay: the fallback wants the raw bytes. */
        report_no_announcement();
        return 0;
    }
    const char *standard = dhext_line_value(win_proxy_clnt_subprotocol0_lp, "standard");
    if (!parse_standard(standard, &proxy_svc_ver_major, &proxy_svc_ver_minor) || proxy_svc_ver_major != 1) {
        proxy_clnt_error("Incompatible DhExt standard (%s)", standard);
        drop_announcement();
        write_raw("Error mesg \"Incompatible DhExt standard\"\n");
        return fail_handshake();
    }
    const int protocol = choose_protocol(dhext_line_value(win_proxy_clnt_subprotocol0_lp, "protocols"));
    if (!protocol) {
        drop_announcement();
        proxy_clnt_error(proxy_clnt_flags & PROXY_CLNT_SYNCHRONOUS ? "Sub-protocol 1 not supported"
                                                                   : "Sub-protocols 1 & 2 not supported");
        write_raw("Error mesg \"No supported protocols\"\n");
        return fail_handshake();
    }
    if (!authenticate()) {
        drop_announcement();
        return fail_handshake();
    }
    authenticated = win_proxy_clnt_subprotocol0_resp != nullptr;
    if (!acknowledge(protocol)) {
        drop_announcement();
        proxy_clnt_error("Failed to write DhExt acknowledgement");
        return fail_handshake();
    }
    dhext_set_protocol(protocol);
    proxy_svc_protocol = protocol;
    session_rs = pending_rs;
    session_ws = pending_ws;
    pending_rs = pending_ws = nullptr;
    return 1;
}

int win_proxy_clnt_iteration(void)
{
    int result = dhext_svc(services);
    if (result == 0) {
        proxy_clnt_error("Ignoring packet with zero ID");
        /* Skip the stray reply's body, or its words would be read as the
         * next header. */
        DhExtIO *rs = dhext_connection.rs;
        char sink[256];
        dhext_io_setautofill_limit(rs, static_cast<unsigned>(dhext_connection.length));
        for (int left = dhext_connection.length, got; left > 0; left -= got) {
            got = dhext_io_read(rs, sink, left < 256 ? static_cast<unsigned>(left) : 256u);
            if (got <= 0)
                break;
        }
    }
    return result;
}

int win_proxy_clnt_hello_refused(void)
{
    return hello_refused;
}

int win_proxy_clnt_refused(void)
{
    if (!session_rs || dhext_connection.rs != session_rs || !refused_after_ack())
        return 0;
    /* Nothing more comes: the session is over before it began. */
    drop_announcement();
    discard_streams(&session_rs, &session_ws);
    return 1;
}

int win_proxy_clnt_peer_finished(void)
{
    DhExtIO *rs = dhext_connection.rs;
    const int fd = proxy_clnt_session_fd();
    if (!rs || rs != session_rs || fd < 0)
        return 0;
    /* What comes after the current packet: the rest of the stream's ring,
     * then what the descriptor still holds (taken without disturbing the
     * stream, which gets it back at its next reads). */
    const unsigned char *extra;
    const size_t extra_len = proxy_clnt_take_unread(fd, &extra);
    const unsigned held = dhext_io_held(rs);
    const unsigned skip = (rs->mode & DHEXT_IO_BOUNDED) ? std::min(rs->packet_left, held) : 0;
    const size_t total = held - skip + extra_len;
    auto byte = [&](size_t i) -> uint32_t {
        return i < held - skip ? uint32_t(held_byte(rs, unsigned(skip + i))) : extra[i - (held - skip)];
    };
    size_t at = 0;
    while (at + 4 <= total) {
        const uint32_t h = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        const unsigned id = h >> 16, lo = h & 0xffff;
        unsigned words;
        if (id == 0)
            words = lo; /* a reply of sub-protocol 1 */
        else if (lo & 0x8000)
            words = lo & 0x7fff; /* a reply of sub-protocol 2 */
        else if (id == 0xffff)
            words = lo & 0xff; /* an error packet */
        else if (id == EXT_FID_EXIT_DHWINDOWS)
            return 1;
        else
            words = lo;
        at += 4 + 4 * size_t(words);
    }
    /* Past the bound of what was taken the end may still follow. */
    return extra_len >= (1u << 20) ? -1 : 0;
}

const char *win_proxy_clnt_gettag(const char *tag)
{
    return dhext_line_value(win_proxy_clnt_subprotocol0_lp, tag);
}

int win_proxy_clnt_settag(const char *tag, const char *value)
{
    dhext_line *resp = win_proxy_clnt_subprotocol0_resp;
    if (!resp || !tag || !value)
        return 1;
    for (int i = 0; i < resp->n; i++) {
        if (strcmp(resp->tags[i], tag))
            continue;
        char *copy = strdup(value);
        if (!copy)
            return 1;
        explicit_bzero(resp->values[i], strlen(resp->values[i]));
        free(resp->values[i]);
        resp->values[i] = copy;
        return 0;
    }
    size_t n = static_cast<size_t>(resp->n) + 1;
    char **tags = static_cast<char **>(realloc(resp->tags, n * sizeof *tags));
    if (!tags)
        return 1;
    resp->tags = tags;
    char **values = static_cast<char **>(realloc(resp->values, n * sizeof *values));
    if (!values)
        return 1;
    resp->values = values;
    char *tag_copy = strdup(tag);
    char *value_copy = strdup(value);
    if (!tag_copy || !value_copy) {
        free(tag_copy);
        free(value_copy);
        return 1;
    }
    tags[resp->n] = tag_copy;
    values[resp->n] = value_copy;
    resp->n++;
    return 0;
}

int win_proxy_clnt_log_open(dhext_io_func fn, void *handle)
{
    if (proxy_clnt_log) {
        dhext_io_close(proxy_clnt_log);
        proxy_clnt_log = nullptr;
    }
    if (fn)
        proxy_clnt_log = dhext_io_open(fn, handle, DHEXT_IO_WRONLY | DHEXT_IO_LINEBUF);
    return proxy_clnt_log != nullptr;
}

const void *win_proxy_clnt_get_failed_packet(int *len)
{
    return dhext_subprotocol0_get_failed_packet(len);
}

/* Extension procedures are numbered from 0x8000 on, each extension taking
 * as many IDs as it has procedures, in the server's order. */
char *win_proxy_clnt_get_extension(const char *name, const char *min_version, const char *max_version,
                                   unsigned short *id)
{
    if (!name || !min_version || !max_version)
        return nullptr;
    proxycb_get_extensions_res *list = proxy_cb_get_extensions();
    if (!list)
        return nullptr;
    char *found = nullptr;
    unsigned next_id = 0x8000;
    for (unsigned i = 0; i < list->n_extensions; i++) {
        const proxycb_get_extensions_res_extension &ext = list->extensions[i];
        if (ext.name && ext.version && !strcmp(ext.name, name) &&
            cmp_versions(min_version, ext.version) <= 0 && cmp_versions(max_version, ext.version) > 0) {
            found = strdup(ext.version);
            if (found && id)
                *id = static_cast<unsigned short>(next_id);
            break;
        }
        next_id += static_cast<unsigned>(ext.no_procedures);
    }
    proxy_cb_free_extensions(list);
    return found;
}

int cmp_versions(const char *a, const char *b)
{
    while (*a || *b) {
        long long na = 0, nb = 0;
        for (; *a >= '0' && *a <= '9'; a++)
            if (na < 100000000LL)
                na = na * 10 + (*a - '0');
        for (; *b >= '0' && *b <= '9'; b++)
            if (nb < 100000000LL)
                nb = nb * 10 + (*b - '0');
        if (na != nb)
            return static_cast<int>(na - nb);
        for (;; a++, b++) {
            const bool a_ends = !*a || *a == '.';
            const bool b_ends = !*b || *b == '.';
            if (a_ends && b_ends)
                break;
            if (a_ends)
                return -1;
            if (b_ends)
                return 1;
            if (*a != *b)
                return static_cast<signed char>(*a) - static_cast<signed char>(*b);
        }
        if (*a == '.')
            a++;
        if (*b == '.')
            b++;
    }
    return 0;
}

} // extern "C"
