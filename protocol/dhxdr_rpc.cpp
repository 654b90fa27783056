/* The RPC engine: packet headers, implicit serials, nested calls in both
 * directions, replies stored for outer waiting calls, async procedures,
 * error packets and the parameter lists callers describe calls with. */
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dhxdr.h"
#include "dhxdr_io.h"
#include "panic.h"

// Runs remote calls in both directions over one connection. An outgoing call pushes a frame,
// counts and sends its arguments, then serves incoming packets through dhext_svc until its own
// reply is at the head of the stream or stored in its frame, and last decodes the results.
// dhext_svc reads one header and either runs a handler, acts on an error packet, or returns 0 with
// a reply's body still unread. The connection, both frame chains, the serial counters and the flag
// table are shared globals. dhext_init comes first, then dhext_set_protocol, and calls are refused
// until both are done.
dhext_connection_t dhext_connection;
// Flag bits indexed by procedure ID. dhext_extend_flags may move the table, so no pointer into it
// should be kept across a call that can grow it.
uint32_t *dhext_flags;
int dhext_n_flags;
// While this is non-zero dhext_rpc returns 0 without sending. Calls arriving from the other side
// are still served.
int dhext_rpc_held;

namespace {

// Serial of our latest call. It is not sent with the call: the receiver counts arrivals in its own
// svc_serial and puts that number in the reply, so both counts must move in step. It wraps from
// 65535 to 0.
unsigned short rpc_serial;
unsigned short svc_serial; /* calls received */
// Innermost waiting call. The frames live on the stack of plain_rpc and are linked outward through
// next.
dhext_rpc_frame *dhext_rpc_fp;
// Innermost call being served. Replies and error packets take their serial from it, so it must be
// on top before a handler runs.
dhext_svc_frame *dhext_svc_fp;

// The text goes in as an argument and not as the format, so a percent sign in a message is printed
// as it stands.
void default_handler(int, const char *text)
{
    impossible("%s", text);
}

dhext_errhandler dhext_error_handler = default_handler;

dhext_connection_t &conn = dhext_connection;
// Null while no tap is set. The structure is kept by address, so it must stay alive as long as it
// is set.
const dhext_tap *rpc_tap;

// dhext_init sets the protocol to 0, so this is false until dhext_set_protocol has accepted a
// value.
bool protocol_ok()
{
    return conn.protocol == 1 || conn.protocol == 2;
}

/* The largest body a header can announce, in words. */
unsigned max_words()
{
    // Sub-protocol 1 uses the low 16 bits of a header for the length. Sub-protocol 2 needs bit 15
    // to mark replies, which leaves 15 bits.
    return conn.protocol == 1 ? 0xffffu : 0x7fffu;
}

// IDs past the end of the table simply have no flags, so readers need not grow it first.
uint32_t flags_of(unsigned id)
{
    return int(id) < dhext_n_flags ? dhext_flags[id] : 0;
}

// Asked after a packet was dropped: bytes still owed then mean that the rest of the body could not
// be read.
bool packet_exhausted(DhExtIO *io)
{
    return dhext_io_left(io) == 0;
}

/* Pops the innermost waiting call and releases what it holds. */
struct RpcFrameGuard {
    dhext_rpc_frame frame{};
    // Linking in the constructor and unlinking in the destructor keeps the chain right on each
    // early return of plain_rpc. Frames must go in the reverse order of their creation.
    RpcFrameGuard()
    {
        frame.next = dhext_rpc_fp;
        dhext_rpc_fp = &frame;
    }
    ~RpcFrameGuard()
    {
        // Still null when the reply was decoded straight from the stream, which free accepts.
        std::free(frame.reply);
        dhext_rpc_fp = frame.next;
    }
};

/* Decode or encode one list entry. Value keys carry what is sent, pointer
 * keys where a decoded value goes. */
bool run_param(DhExtXdr *x, int key, va_list *ap)
{
    // Operands are consumed for any operation, decoding included, so that the list stays in step.
    // A value key met while decoding reads into a local and the value is thrown away.
    const bool decoding = x->x_op == DHEXT_XDR_DECODE;
    switch (key) {
    case DHEXT_PARAM_INT:
    case DHEXT_PARAM_CHAR: {
        // A char argument reaches a variable list promoted to int, so both keys read an int.
        int v = va_arg(*ap, int);
        return dhext_xdr_int(x, &v);
    }
    case DHEXT_PARAM_LONG: {
        // The wire carries 32 bits, so the upper half of a 64-bit long is cut off here.
        int32_t v = int32_t(va_arg(*ap, long));
        return dhext_xdr_long(x, &v);
    }
    case DHEXT_PARAM_BOOL: {
        int v = va_arg(*ap, int);
        return dhext_xdr_bool(x, &v);
    }
    case DHEXT_PARAM_STRING: {
        const char *s = va_arg(*ap, const char *);
        // A null string is sent as an empty one. For decoding, the null pointer makes the codec
        // allocate a buffer, which is released below because the caller gave no place for it.
        char *p = decoding ? nullptr : const_cast<char *>(s ? s : "");
        bool ok = dhext_xdr_string(x, &p, ~0u);
        if (decoding)
            std::free(p);
        return ok;
    }
    case DHEXT_PARAM_BYTES: {
        const char *s = va_arg(*ap, const char *);
        int len = va_arg(*ap, int);
        char *p = decoding ? nullptr : const_cast<char *>(s);
        // A negative length is sent as zero bytes.
        unsigned n = len < 0 ? 0 : unsigned(len);
        bool ok = dhext_xdr_bytes(x, &p, &n, ~0u);
        if (decoding)
            std::free(p);
        return ok;
    }
    case DHEXT_PARAM_CODEC: {
        // The codec sees the handle's operation itself, so the same pair of operands serves
        // counting, encoding, decoding and freeing.
        dhext_xdr_codec codec = va_arg(*ap, dhext_xdr_codec);
        void *data = va_arg(*ap, void *);
        return codec(x, data);
    }
    case DHEXT_PARAM_INT_OUT:
        return dhext_xdr_int(x, va_arg(*ap, int *));
    case DHEXT_PARAM_LONG_OUT: {
        long *p = va_arg(*ap, long *);
        // The codec works on exactly 32 bits, so it gets a local and not the caller's long, which
        // may be wider.
        int32_t v = int32_t(*p);
        if (!dhext_xdr_long(x, &v))
            return false;
        if (decoding)
            *p = v; /* 32 bits on the wire, sign-extended in a long */
        return true;
    }
    case DHEXT_PARAM_STRING_OUT: {
        char **p = va_arg(*ap, char **);
        // Clearing the pointer makes the codec allocate. Otherwise it would take the old value for
        // a buffer with room and decode into it. The caller owns the string afterwards.
        if (decoding)
            *p = nullptr;
        return dhext_xdr_string(x, p, ~0u);
    }
    case DHEXT_PARAM_BYTES_OUT: {
        char **p = va_arg(*ap, char **);
        int *len = va_arg(*ap, int *);
        if (decoding)
            *p = nullptr;
        // The condition covers both tests: the length starts at 0 when decoding or when the
        // caller's length is negative, and only otherwise is the caller's value used.
        unsigned n = decoding || *len < 0 ? 0 : unsigned(*len);
        bool ok = dhext_xdr_bytes(x, p, &n, ~0u);
        // Stored after a failure too: the codec then reports 0, so no length is left without its
        // bytes.
        if (decoding)
            *len = n > unsigned(INT_MAX) ? INT_MAX : int(n);
        return ok;
    }
    case DHEXT_PARAM_BOOL_OUT:
        return dhext_xdr_bool(x, va_arg(*ap, int *));
    case DHEXT_PARAM_CHAR_OUT:
        return dhext_xdr_char(x, va_arg(*ap, char *));
    default:
        // The list cannot go on past an unknown key, because the size of its operands is unknown
        // too.
        dhext_error(DHEXT_ERR_INTERNAL, "Bad key in proxy rpc (%d)", key);
        return false;
    }
}

/* Steps over one list entry: its key and operands. */
void run_param_skip(va_list *ap)
{
    // The operand types must mirror run_param key by key. One operand too few or of the wrong type
    // would shift the reading of all later entries.
    switch (va_arg(*ap, int)) {
    case DHEXT_PARAM_LONG:
        (void)va_arg(*ap, long);
        break;
    case DHEXT_PARAM_BYTES:
        (void)va_arg(*ap, const char *);
        (void)va_arg(*ap, int);
        break;
    case DHEXT_PARAM_CODEC:
    case DHEXT_PARAM_BYTES_OUT:
        (void)va_arg(*ap, void *);
        (void)va_arg(*ap, void *);
        break;
    case DHEXT_PARAM_INT:
    case DHEXT_PARAM_CHAR:
    case DHEXT_PARAM_BOOL:
        (void)va_arg(*ap, int);
        break;
    // The remaining keys, strings and single output pointers, carry one pointer.
    default:
        (void)va_arg(*ap, void *);
        break;
    }
}

// Runs the list with the counting operation, which needs neither stream nor buffer. It works on a
// copy, so the caller can walk the same entries again to encode them.
bool count_params(int n, va_list ap, unsigned *bytes)
{
    DhExtXdr cx{};
    cx.x_op = DHEXT_XDR_COUNT;
    va_list copy;
    va_copy(copy, ap);
    bool ok = dhext_rpc_vparams1(&cx, n, &copy);
    va_end(copy);
    *bytes = cx.x_pos;
    return ok;
}

// Takes the word by value so that callers can pass an expression, where the codec wants an
// address.
bool write_word(uint32_t w)
{
    return dhext_xdr_u_int(conn.xdrs_wr, &w);
}

void drop_body(unsigned length)
{
    // The limit goes first: it tells the drop where this packet ends, so the next header is left
    // alone.
    dhext_io_setautofill_limit(conn.rs, length);
    dhext_io_drop_packet(conn.rs);
}

/* Sub-protocol 1 sends nothing after a packet until it is answered, so
 * bytes still buffered are a length mismatch. */
int drop_stray_p1(DhExtIO *rs)
{
    // In sub-protocol 2 further packets may follow at once, so buffered bytes are no sign of an
    // error there.
    return conn.protocol == 1 ? dhext_io_drop_buffered(rs) : 0;
}

/* An error packet: act on its code. */
int serve_error(uint32_t header)
{
    dhext_io_setautofill_limit(conn.rs, unsigned(conn.length));
    // Two words are needed, and bits 8 to 14 of the header must be clear. A header of 0xffff0002
    // gives a length of 8 and passes; other shapes are dropped without a message.
    if ((header & 0x7f00) || conn.length < 8) {
        dhext_io_drop_packet(conn.rs);
        // A positive result makes wait_reply go on waiting. An error packet does not end a call by
        // itself, the reply does.
        return 0xffff;
    }
    uint32_t what, code;
    if (!dhext_xdr_u_int(conn.xdrs_rd, &what) || !dhext_xdr_u_int(conn.xdrs_rd, &code)) {
        dhext_error(DHEXT_ERR_COMMS, "Read from proxy interface failed");
        return -1;
    }
    dhext_io_drop_packet(conn.rs);
    // A word of 0x00050012 means serial 5 and procedure ID 0x12.
    unsigned serial = what >> 16, id = what & 0xffff;
    code &= 0xff;
    switch (code) {
    case DHEXT_ERROR_NOTSUPPORTED:
        // From here on dhext_rpc returns 0 for this ID without sending anything. No error is
        // raised for this code.
        dhext_set_unsupported(int(id));
        break;
    case DHEXT_ERROR_UNAVAILABLE:
        dhext_error(2, "Unavailable function %X in RPC serial %X", id, serial);
        break;
    case DHEXT_ERROR_DECODING:
        dhext_error(3, "Decoding error in RPC serial %X (ID %X)", serial, id);
        break;
    case DHEXT_ERROR_INVALID:
        dhext_error(4, "Invalid parameter(s) in RPC serial %X (ID %X)", serial, id);
        break;
    case DHEXT_ERROR_RESOURCE:
        dhext_error(5, "Ran out of resources in RPC serial %X (ID %X)", serial, id);
        break;
    default:
        dhext_error(DHEXT_ERR_GENERIC, "Error %X in RPC serial %X (ID %X)", code, serial, id);
        break;
    }
    return 0xffff;
}

/* Calls served inside the waits of other calls, at most: far above any real
 * game, far below what the stack holds, and each level may hold a file or a
 * window of its own. */
constexpr int max_nesting = 64;

int serving_depth()
{
    int n = 0;
    for (dhext_svc_frame *f = dhext_svc_fp; f; f = f->next)
        n++;
    return n;
}

/* A call from a peer that nests calls without end: answered at once with an
 * error packet (sub-protocol 2) and an empty reply, never served. */
void refuse_nested(unsigned short id)
{
    // The refused call's frame must already be on top, since the error packet and the empty reply
    // both take their serial from it.
    dhext_io_drop_packet(conn.rs);
    dhext_error(DHEXT_ERR_PROTOCOL, "Calls nested too deep (ID %d beyond %d levels)", id, max_nesting);
    // The error packet goes ahead of the reply, so the caller reads the reason before its wait
    // ends.
    if (conn.protocol == 2)
        dhext_send_error(id, DHEXT_ERROR_RESOURCE);
    dhext_rpc_params(conn.xdrs_wr, 0);
}

/* A call whose body is in memory: the handler works on memory both ways so
 * that the tap sees the bytes as they were; the reply is sent when asked. */
int serve_tapped(struct dhext_svc *services, unsigned short id, const unsigned char *req, unsigned len,
                 bool send)
{
    // The call is counted before the table is searched, so an unsupported one also moves the
    // serial, as it did on the calling side.
    dhext_svc_frame frame{dhext_svc_fp, ++svc_serial, id};
    dhext_svc_fp = &frame;
    if (rpc_tap && rpc_tap->call_in)
        rpc_tap->call_in(id, req, len);
    const struct dhext_svc *s = services;
    // The table ends at the entry whose ID is 0. A null table counts as empty.
    while (s && s->id && s->id != id)
        s++;
    // Header plus the largest body: 4 + 65535 * 4 = 262144 bytes in sub-protocol 1, 4 + 32767 * 4
    // = 131072 in sub-protocol 2. It sits on the heap because served calls nest on the stack.
    const unsigned size = 4 + max_words() * 4;
    std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
    DhExtXdr rq, rp;
    dhext_xdrmem_create(&rq, const_cast<unsigned char *>(req), len, DHEXT_XDR_DECODE);
    dhext_xdrmem_create(&rp, out.get(), size, DHEXT_XDR_ENCODE);
    if (s && s->id && s->handler) {
        s->handler(id, &rq, &rp);
        // Leftover arguments are reported in sub-protocol 1 and ignored in 2. Nothing has to be
        // dropped, as the body is already off the stream.
        if (rq.x_pos < len && conn.protocol == 1)
            dhext_error(DHEXT_ERR_PROTOCOL, "Mismatch in callback ID %d request length (%d of %d unused)", id,
                        int(len - rq.x_pos), int(len));
    } else {
        dhext_error(DHEXT_ERR_UNSUPPORTED, "Procedure %d not supported", id);
        // An empty reply is the answer for an unsupported procedure; decode_results on the calling
        // side reads it that way when results were expected.
        dhext_rpc_params(&rp, 0);
    }
    dhext_svc_fp = frame.next;
    // The tap gets the reply body without its 4-byte header, or a length of 0 when the handler
    // wrote nothing.
    if (rpc_tap && rpc_tap->reply_in)
        rpc_tap->reply_in(id, out.get() + (rp.x_pos >= 4 ? 4 : 0), rp.x_pos >= 4 ? rp.x_pos - 4 : 0);
    // Flushes even when the handler left no reply, and counts a partly written reply as a failure.
    if (send && ((rp.x_pos && dhext_io_write(conn.ws, out.get(), rp.x_pos) != int(rp.x_pos)) ||
                 dhext_io_flush(conn.ws))) {
        dhext_error(DHEXT_ERR_COMMS, "Write to proxy interface failed");
        return -1;
    }
    return id;
}

/* The whole body of the call at the head of the read stream, for the tap. */
int serve_call_tapped(struct dhext_svc *services, unsigned short id)
{
    const unsigned len = unsigned(conn.length);
    std::vector<unsigned char> body(len);
    dhext_io_setautofill_limit(conn.rs, len);
    unsigned got = 0;
    while (got < len) {
        // One read may bring fewer bytes than asked for, so it is repeated until the body is
        // complete or the stream gives out.
        int r = dhext_io_read(conn.rs, body.data() + got, len - got);
        if (r <= 0)
            break;
        got += unsigned(r);
    }
    if (got < len) {
        dhext_error(DHEXT_ERR_COMMS, "Read from proxy interface failed");
        return -1;
    }
    return serve_tapped(services, id, body.data(), len, true);
}

/* A call from the other side: run its handler with the served-call entry on top. */
int serve_call(struct dhext_svc *services, unsigned short id)
{
    // Measured before this call's own frame is pushed: with 64 calls in progress the next one is
    // refused.
    const bool too_deep = serving_depth() >= max_nesting;
    if (rpc_tap && !too_deep)
        return serve_call_tapped(services, id);
    // Refused and unsupported calls are counted too. The peer has counted them, and their empty
    // replies need the matching serial.
    dhext_svc_frame frame{dhext_svc_fp, ++svc_serial, id};
    dhext_svc_fp = &frame;
    dhext_io_setautofill_limit(conn.rs, unsigned(conn.length));
    // Without a table the search finds no handler, which leads a call that is too deep to
    // refuse_nested.
    const struct dhext_svc *s = too_deep ? nullptr : services;
    while (s && s->id && s->id != id)
        s++;
    if (s && s->id && s->handler) {
        s->handler(id, conn.xdrs_rd, conn.xdrs_wr);
        /* Whatever the handler left of the body must go, or it would be
         * read as the next header. */
        int unused = dhext_io_drop_packet(conn.rs);
        if (unused && conn.protocol == 1)
            dhext_error(DHEXT_ERR_PROTOCOL, "Mismatch in callback ID %d request length (%d of %d unused)", id,
                        unused, conn.length);
    } else if (too_deep) {
        refuse_nested(id);
    } else {
        dhext_io_drop_packet(conn.rs);
        dhext_error(DHEXT_ERR_UNSUPPORTED, "Procedure %d not supported", id);
        dhext_rpc_params(conn.xdrs_wr, 0);
    }
    dhext_svc_fp = frame.next;
    // This sends the reply that the handler left in the write stream, so handlers need no flush of
    // their own.
    if (dhext_io_flush(conn.ws)) {
        dhext_error(DHEXT_ERR_COMMS, "Write to proxy interface failed");
        return -1;
    }
    return id;
}

/* Send the call's header and arguments; false when the call fails. */
bool send_call(unsigned short id, int nargs, va_list *ap)
{
    unsigned counted;
    // The length stands in the header ahead of the body, so the arguments are measured in a dry
    // run before anything is written.
    if (!count_params(nargs, *ap, &counted)) {
        dhext_error(DHEXT_ERR_INTERNAL, "Codec failed in sink");
        // Nothing was sent, so the serial taken by plain_rpc is given back. Otherwise the peer's
        // count would lag behind and later replies would not match.
        rpc_serial--;
        return false;
    }
    if (counted / 4 > max_words()) {
        /* The length would run into the ID bits and garble the stream. */
        dhext_error(DHEXT_ERR_INTERNAL, "Call too long for proxy rpc ID %d (%u bytes)", id, counted);
        rpc_serial--;
        return false;
    }
    DhExtXdr *wr = conn.xdrs_wr;
    // ID above, length in words below: ID 0x12 with one int gives 0x00120001. Bit 15 stays clear,
    // which marks a call in sub-protocol 2.
    bool ok = write_word(uint32_t(id) << 16 | counted / 4);
    // Taken after the header, so the difference below covers the arguments alone.
    unsigned start = wr->x_pos;
    ok = ok && dhext_rpc_vparams1(wr, nargs, ap);
    // The serial is not given back from here on, because the header may already have reached the
    // peer.
    if (dhext_io_flush(conn.ws) || !ok) {
        dhext_error(DHEXT_ERR_COMMS, "Write to proxy interface failed");
        return false;
    }
    unsigned written = wr->x_pos - start;
    // A codec that writes a different size than it counts has put a wrong length on the wire, so
    // the call is failed without waiting for a reply.
    if (written != counted) {
        dhext_error(DHEXT_ERR_INTERNAL, "Miscounted length in proxy rpc ID %d (counted %lu, wrote %lu)", id,
                    (unsigned long)counted, (unsigned long)written);
        return false;
    }
    return true;
}

/* Serve what arrives until this call's reply is at the head of the read
 * stream or stored. Returns false when the connection fails. */
bool wait_reply(dhext_rpc_frame *f, bool *have)
{
    *have = false;
    for (;;) {
        // An asynchronous call has no reply to wait for. It serves what has already arrived and
        // returns as soon as a read would block.
        if (f->async && dhext_io_willblock(conn.rs))
            return true;
        int r = dhext_svc(conn.services);
        if (r < 0)
            return false;
        if (r > 0) {
            // While a handler ran, a call nested in it may have met our reply and stored it in
            // this frame.
            if (f->reply) {
                *have = true;
                return true;
            }
            continue;
        }
        // Sub-protocol 1 has no serial in its replies, so a reply belongs to the innermost call.
        // In sub-protocol 2 the serial decides.
        if (!f->async && (conn.protocol == 1 || conn.serial == f->serial)) {
            // Copied now because the next header overwrites conn.length. The body itself stays on
            // the stream for decode_results.
            f->reply_len = uint32_t(conn.length);
            *have = true;
            return true;
        }
        // A reply may be for an outer call. If call 6 waits, a handler makes call 7 and the reply
        // to 6 comes first, it is stored in frame 6 and 7 keeps waiting.
        dhext_rpc_frame *o = f->next;
        while (o && (o->serial != conn.serial || o->async || o->reply))
            o = o->next;
        if (o) {
            dhext_store_reply(o);
        } else {
            dhext_error(DHEXT_ERR_PROTOCOL, "Reply received for unexpected serial %u (%d bytes)", conn.serial,
                        conn.length);
            drop_body(unsigned(conn.length));
        }
    }
}

int params_run; /* entries whose codec the last list run reached */

/* A failed call hands back no half-decoded results: release what the
 * entries reached so far decoded, and their pointers read null. */
void release_results(int reached, va_list results)
{
    // The entry count is passed in by value because this run overwrites params_run. The count
    // includes the entry that failed, which may hold a part of its data.
    DhExtXdr fx{};
    fx.x_op = DHEXT_XDR_FREE;
    va_list copy;
    va_copy(copy, results);
    dhext_rpc_vparams1(&fx, reached, &copy);
    va_end(copy);
}

bool decode_results(unsigned short id, dhext_rpc_frame *f, int nresults, va_list *ap);

/* Decode the results from the stored reply or the read stream. */
bool take_results(unsigned short id, dhext_rpc_frame *f, int nresults, va_list *ap)
{
    va_list results;
    // Decoding moves the caller's list forward, so the start of the results is kept for a release
    // after a failure.
    va_copy(results, *ap);
    // decode_results can fail before it runs any list. A count left from the arguments would then
    // release results that were never decoded.
    params_run = 0;
    bool ok = decode_results(id, f, nresults, ap);
    if (!ok && params_run)
        release_results(params_run, results);
    va_end(results);
    return ok;
}

bool decode_results(unsigned short id, dhext_rpc_frame *f, int nresults, va_list *ap)
{
    // An empty body where results were expected means that the peer has no such procedure. The ID
    // is marked, so later calls return at once. A call that expects no results accepts an empty
    // body.
    if (nresults > 0 && f->reply_len == 0) {
        dhext_error(DHEXT_ERR_UNSUPPORTED, "Procedure %d not supported by remote end", id);
        dhext_set_unsupported(id);
        return false;
    }
    DhExtXdr mem;
    DhExtXdr *src = conn.xdrs_rd;
    // A stored reply has already left the stream, so it is decoded from memory and the stream is
    // not touched.
    if (f->reply) {
        dhext_xdrmem_create(&mem, f->reply, f->reply_len, DHEXT_XDR_DECODE);
        src = &mem;
    } else {
        // Keeps the codecs inside this body, so a bad length in it cannot eat into the next
        // packet.
        dhext_io_setautofill_limit(conn.rs, f->reply_len);
    }
    if (!dhext_rpc_vparams1(src, nresults, ap)) {
        /* Keep the stream on a packet boundary. If the rest of the body
         * cannot be had, the stream failed; otherwise the body did not hold
         * what we asked for (too short, or lengths beyond it). */
        bool lost = false;
        if (src != &mem) {
            dhext_io_drop_packet(conn.rs);
            lost = !packet_exhausted(conn.rs);
            if (!lost)
                drop_stray_p1(conn.rs);
        }
        if (lost)
            dhext_error(DHEXT_ERR_COMMS, "Read from proxy interface failed");
        else
            dhext_error(DHEXT_ERR_PROTOCOL, "Short reply received for protocol %d (received %d)", id,
                        int(f->reply_len));
        return false;
    }
    int unused;
    if (src == &mem) {
        unused = int(f->reply_len - mem.x_pos);
    } else {
        unused = dhext_io_drop_packet(conn.rs);
        if (!packet_exhausted(conn.rs)) {
            /* The rest of the body never came. */
            dhext_error(DHEXT_ERR_COMMS, "Read from proxy interface failed");
            return false;
        }
        // In sub-protocol 1 bytes beyond the announced body count as unused as well, so a reply
        // that is too long fails like one that was not fully read.
        unused += drop_stray_p1(conn.rs);
    }
    // The results did decode, yet a leftover shows that the two sides disagree on their form. The
    // call fails and take_results releases them.
    if (unused) {
        dhext_error(DHEXT_ERR_PROTOCOL, "Mismatch in RPC ID %d reply length (%d of %d unused)", id, unused,
                    conn.length);
        return false;
    }
    return true;
}

/* The bytes a parameter list encodes to. */
std::vector<unsigned char> encode_list(int n, va_list *ap)
{
    unsigned counted;
    std::vector<unsigned char> bytes;
    // Counting leaves the list where it was, so the encoding below walks the same entries into a
    // buffer of the exact size. A failed count gives an empty vector.
    if (!count_params(n, *ap, &counted))
        return bytes;
    bytes.resize(counted);
    DhExtXdr mx;
    dhext_xdrmem_create(&mx, bytes.data(), counted, DHEXT_XDR_ENCODE);
    dhext_rpc_vparams1(&mx, n, ap);
    return bytes;
}

int plain_rpc(unsigned short id, int nargs, va_list *ap);

/* Our call with the tap on: answered from it in replay, else sent to the
 * peer; the tap sees the arguments and, re-encoded, the results. */
int tapped_rpc(unsigned short id, int nargs, va_list *ap)
{
    va_list args;
    va_copy(args, *ap);
    std::vector<unsigned char> in = encode_list(nargs, &args);
    va_end(args);
    int ok;
    va_list results;
    if (rpc_tap->answer) {
        // The list holds the argument entries, then the number of results, then the result
        // entries, so the arguments must be passed to reach that number.
        for (int i = 0; i < nargs; i++) /* step over the arguments */
            run_param_skip(ap);
        int nresults = va_arg(*ap, int);
        const void *res = nullptr;
        unsigned rlen = 0;
        ok = 0;
        va_copy(results, *ap);
        // In replay no serial is used and nothing is sent. Without an answer from the tap the call
        // fails with 0.
        if (rpc_tap->answer(id, in.data(), unsigned(in.size()), &res, &rlen)) {
            DhExtXdr mx;
            dhext_xdrmem_create(&mx, const_cast<void *>(res), rlen, DHEXT_XDR_DECODE);
            params_run = 0;
            ok = dhext_rpc_vparams1(&mx, nresults, ap);
            if (!ok && params_run)
                release_results(params_run, results);
        }
        va_end(results);
        return ok;
    }
    va_list rest;
    // plain_rpc uses up the list, so a copy from before it is kept to find the result entries
    // again.
    va_copy(rest, *ap);
    ok = plain_rpc(id, nargs, ap);
    for (int i = 0; i < nargs; i++)
        run_param_skip(&rest);
    int nresults = va_arg(rest, int);
    std::vector<unsigned char> out;
    // Output keys encode from the caller's variables, which now hold the decoded results, so the
    // same entries give back the reply's bytes.
    if (ok && !(flags_of(id) & DHEXT_FLAG_ASYNC))
        out = encode_list(nresults, &rest);
    va_end(rest);
    // The tap is tested again because a handler served during the wait may have changed it.
    if (rpc_tap && rpc_tap->call_out)
        rpc_tap->call_out(id, in.data(), unsigned(in.size()), out.data(), unsigned(out.size()), ok);
    return ok;
}

} // namespace

void dhext_set_tap(const dhext_tap *tap)
{
    rpc_tap = tap;
}

// Nothing is read from or sent on the connection here: the reply reaches the tap alone. The call
// still takes a serial, and a protocol must be set for the reply to be built.
int dhext_serve_memory(struct dhext_svc *services, unsigned short id, const void *req, unsigned len)
{
    return serve_tapped(services, id, static_cast<const unsigned char *>(req), len, false);
}

int dhext_init(DhExtIO *rs, DhExtIO *ws, struct dhext_svc *services)
{
    /* Handles left from an earlier connection: its streams may be gone. */
    std::free(conn.xdrs_rd);
    // Released without x_destroy, which would flush a stream that may no longer exist.
    std::free(conn.xdrs_wr);
    dhext_io_setmode(rs, DHEXT_IO_NOAUTOFILL);
    conn.rs = rs;
    conn.ws = ws;
    conn.services = services;
    conn.xdrs_rd = static_cast<DhExtXdr *>(alloc(sizeof(DhExtXdr)));
    conn.xdrs_wr = static_cast<DhExtXdr *>(alloc(sizeof(DhExtXdr)));
    dhext_xdrio_create(conn.xdrs_rd, rs, DHEXT_XDR_DECODE);
    dhext_xdrio_create(conn.xdrs_wr, ws, DHEXT_XDR_ENCODE);
    // Calls are refused until the protocol is agreed and set.
    conn.protocol = 0;
    conn.length = 0;
    conn.serial = 0;
    /* A new connection counts its calls from the start and learns the
     * other side's procedures afresh. */
    rpc_serial = svc_serial = 0;
    // The table keeps its size. Asynchronous marks are wiped too, so dhext_set_async_masks has to
    // come after this.
    if (dhext_n_flags)
        std::memset(dhext_flags, 0, sizeof(uint32_t) * size_t(dhext_n_flags));
    return 0;
}

void dhext_end(void)
{
    DhExtXdr **handles[] = {&conn.xdrs_rd, &conn.xdrs_wr};
    for (DhExtXdr **h : handles) {
        if (!*h)
            continue;
        // Flushes pending output, so the streams must still be valid here. They are not closed.
        // The cleared pointers make a second call harmless.
        if ((*h)->x_destroy)
            (*h)->x_destroy(*h);
        std::free(*h);
        *h = nullptr;
    }
}

// Any other value returns -1 and leaves the current protocol in place.
int dhext_set_protocol(int p)
{
    if (p != 1 && p != 2)
        return -1;
    conn.protocol = p;
    return 0;
}

int dhext_async_mode(void)
{
    return conn.protocol > 1;
}

// The variable part is nargs entries of key and operands, an int with the number of results, then
// the result entries. Returns 1 on success and 0 for any failure; details go to the error handler.
int dhext_rpc(unsigned short id, int nargs, ...)
{
    if (!protocol_ok()) {
        dhext_error(DHEXT_ERR_INTERNAL, "dhext_rpc: Unsupported protocol %d", conn.protocol);
        return 0;
    }
    // Tested before a serial is taken, so a skipped call does not upset the count.
    if ((flags_of(id) & DHEXT_FLAG_UNSUPPORTED) || dhext_rpc_held)
        return 0;
    va_list ap;
    va_start(ap, nargs);
    int ok = rpc_tap ? tapped_rpc(id, nargs, &ap) : plain_rpc(id, nargs, &ap);
    va_end(ap);
    return ok;
}

namespace {

int plain_rpc(unsigned short id, int nargs, va_list *ap)
{
    RpcFrameGuard guard;
    dhext_rpc_frame *f = &guard.frame;
    // Raised before use, so the first call on a new connection has serial 1.
    f->serial = ++rpc_serial;
    bool have = false;
    if (!send_call(id, nargs, ap))
        return 0;
    if (flags_of(id) & DHEXT_FLAG_ASYNC) {
        // Encoding the arguments has moved the list up to the number of results, which must be 0
        // here. The call has already been sent by the time this is tested.
        if (va_arg(*ap, int) != 0) {
            dhext_error(DHEXT_ERR_PROTOCOL, "Expecting reply from asynchronous procedure %d", id);
            return 0;
        }
        f->async = 1;
    }
    if (!wait_reply(f, &have))
        return 0;
    if (f->async)
        return 1;
    int nresults = va_arg(*ap, int);
    return take_results(id, f, nresults, ap) ? 1 : 0;
}

} // namespace

// Handles one packet. Returns 0 for a reply, with its length and serial in conn and its body
// unread, the value of serve_call for a call, 0xffff for an error packet and -1 on failure.
int dhext_svc(struct dhext_svc *services)
{
    if (!protocol_ok()) {
        dhext_error(DHEXT_ERR_INTERNAL, "dhext_svc: Unsupported protocol %d", conn.protocol);
        return -1;
    }
    DhExtIO *rs = conn.rs;
    if (conn.protocol == 1 && dhext_io_held(rs)) {
        int unused = dhext_io_drop_buffered(rs);
        dhext_error(DHEXT_ERR_PROTOCOL, "Mismatch in packet length (%d of %d unused)", unused, conn.length);
    }
    // Four bytes let the header through and nothing of what follows it.
    dhext_io_setautofill_limit(rs, 4);
    uint32_t h;
    if (!dhext_xdr_u_int(conn.xdrs_rd, &h)) {
        dhext_error(DHEXT_ERR_COMMS, "Read from proxy interface failed");
        return -1;
    }
    const unsigned hi = h >> 16;
    if (conn.protocol == 1) {
        conn.length = int((h & 0xffff) * 4);
        // A zero ID marks a reply in sub-protocol 1: 0x00000003 announces a reply of 12 bytes.
        if (hi == 0) {
            conn.serial = 0;
            return 0;
        }
        return serve_call(services, static_cast<unsigned short>(hi));
    }
    // Bit 15 must be clear here. With it set the same upper half is an ordinary reply to serial
    // 0xffff.
    if (hi == 0xffff && !(h & 0x8000)) {
        conn.length = int((h & 0xff) * 4);
        return serve_error(h);
    }
    conn.length = int((h & 0x7fff) * 4);
    // Bit 15 marks a reply: 0x00058002 answers serial 5 with two words, 8 bytes.
    if (h & 0x8000) {
        conn.serial = static_cast<unsigned short>(hi);
        return 0;
    }
    return serve_call(services, static_cast<unsigned short>(hi));
}

// Handlers use this both ways: on a decoding handle it reads arguments, on an encoding handle it
// writes a reply header and the results. Each encoding call writes a header, so a reply must be
// given in one call.
int dhext_rpc_params(DhExtXdr *x, int n, ...)
{
    if (!protocol_ok()) {
        dhext_error(DHEXT_ERR_INTERNAL, "dhext_rpc_params: Unsupported protocol %d", conn.protocol);
        return 0;
    }
    va_list ap;
    va_start(ap, n);
    int ok = 0;
    if (x->x_op == DHEXT_XDR_ENCODE) {
        unsigned counted;
        if (!count_params(n, ap, &counted)) {
            dhext_error(DHEXT_ERR_INTERNAL, "Codec failed in sink");
            goto out;
        }
        if (counted / 4 > max_words()) {
            /* A header cannot announce it; tell the caller's peer instead
             * of sending a garbled packet. */
            dhext_error(DHEXT_ERR_INTERNAL, "Reply too long for proxy rpc serial %u (%u bytes)",
                        dhext_svc_get_serial(), counted);
            if (conn.protocol == 2 && dhext_svc_fp)
                dhext_send_error(dhext_svc_fp->id, DHEXT_ERROR_RESOURCE);
            goto out;
        }
        uint32_t h = counted / 4;
        // The serial comes from the call being served: serial 5 with two words of results gives
        // 0x00058002.
        if (conn.protocol == 2)
            h |= uint32_t(dhext_svc_get_serial()) << 16 | 0x8000;
        if (!dhext_xdr_u_int(x, &h)) {
            dhext_error(DHEXT_ERR_COMMS, "Failed to write header");
            goto out;
        }
    }
    ok = dhext_rpc_vparams1(x, n, &ap);
    if (!ok)
        dhext_error(DHEXT_ERR_COMMS, "Codec failed");
out:
    va_end(ap);
    return ok;
}

int dhext_rpc_vparams1(DhExtXdr *x, int n, va_list *args)
{
    bool ok = true;
    int i = 0;
    while (i < n && ok) {
        int key = va_arg(*args, int);
        ok = run_param(x, key, args);
        i++;
    }
    // Counts the failing entry as well, so a release can free what that entry decoded in part. Set
    // after the loop, so it overrules any list run inside a codec.
    params_run = i;
    return ok ? 1 : 0;
}

void dhext_send_error(unsigned short id, unsigned char code)
{
    // Two body words follow the header: serial and ID, then the code. serve_error on the other
    // side takes them apart. The serial is 0 when no call is being served.
    bool ok = write_word(0xffff0002u) && write_word(uint32_t(dhext_svc_get_serial()) << 16 | id) &&
              write_word(code);
    if (dhext_io_flush(conn.ws) || !ok)
        dhext_error(DHEXT_ERR_COMMS, "Write to proxy interface failed");
}

// Replaces all earlier asynchronous marks. Bit 0 of the first mask stands for procedure 1, and 32
// bits of each mask are used.
void dhext_set_async_masks(int n, const unsigned long *masks)
{
    for (int j = 0; j < dhext_n_flags; j++)
        dhext_flags[j] &= ~uint32_t(DHEXT_FLAG_ASYNC);
    if (n <= 0)
        return;
    const uint32_t last = uint32_t(masks[n - 1]);
    int b = 31;
    while (b > 0 && !(last >> b & 1))
        b--;
    // Bit b stands for ID b + 1, and the table needs one entry more than its highest ID. One mask
    // of 4 has b = 2, so it needs 4 entries, 0 to 3.
    long want = long(n - 1) * 32 + b + 2;
    if (want > INT_MAX || dhext_extend_flags(int(want))) {
        impossible("Memory allocation failure in dhext_set_async_masks");
        return;
    }
    for (int j = 1; j < dhext_n_flags; j++) {
        int w = (j - 1) / 32;
        // The table may reach beyond the masks, so the word index is checked before it is used.
        if (w < n && (uint32_t(masks[w]) >> ((j - 1) % 32) & 1))
            dhext_flags[j] |= DHEXT_FLAG_ASYNC;
    }
}

void dhext_set_unsupported(int id)
{
    // INT_MAX is left out because adding 1 would overflow. If the table cannot grow, the mark is
    // silently not made.
    if (id < 0 || id == INT_MAX || dhext_extend_flags(id + 1))
        return;
    dhext_flags[id] |= DHEXT_FLAG_UNSUPPORTED;
}

int dhext_extend_flags(int n)
{
    if (n <= dhext_n_flags)
        return 0;
    // The result is tested before it replaces the table, since a failed realloc leaves the old
    // block valid.
    void *grown = std::realloc(dhext_flags, sizeof(uint32_t) * size_t(n));
    if (!grown)
        return -1;
    dhext_flags = static_cast<uint32_t *>(grown);
    // realloc does not clear what it adds, and stray bits would read as flags.
    std::memset(dhext_flags + dhext_n_flags, 0, sizeof(uint32_t) * size_t(n - dhext_n_flags));
    dhext_n_flags = n;
    return 0;
}

unsigned short dhext_rpc_get_next_serial(void)
{
    // Looks ahead without taking the serial. The cast wraps 65536 to 0, as the counter itself
    // does.
    return static_cast<unsigned short>(rpc_serial + 1);
}

unsigned short dhext_svc_get_serial(void)
{
    return dhext_svc_fp ? dhext_svc_fp->serial : 0;
}

void dhext_store_reply(dhext_rpc_frame *frame)
{
    uint32_t len = uint32_t(conn.length);
    frame->reply_len = len;
    std::free(frame->reply);
    // At least one byte is allocated, because a non-null reply is what marks the frame as
    // answered, even with an empty body.
    frame->reply = static_cast<unsigned char *>(alloc(len ? len : 1));
    dhext_io_setautofill_limit(conn.rs, len);
    uint32_t got = 0;
    while (got < len) {
        int r = dhext_io_read(conn.rs, frame->reply + got, len - got);
        if (r <= 0)
            break;
        got += uint32_t(r);
    }
    if (got < len) {
        dhext_error(DHEXT_ERR_COMMS, "Read from proxy interface failed");
        // Cut to what arrived, so decoding cannot run into bytes that were never filled.
        frame->reply_len = got;
    }
}

// Returns the previous handler so that it can be put back. Null selects the default one.
dhext_errhandler dhext_set_errhandler(dhext_errhandler handler)
{
    dhext_errhandler old = dhext_error_handler;
    dhext_error_handler = handler ? handler : default_handler;
    return old;
}

void dhext_error(int err_class, const char *format, ...)
{
    char text[128];
    va_list ap;
    va_start(ap, format);
    // Longer messages are cut to 127 characters and a NUL.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    dhext_error_handler(err_class, text);
}
