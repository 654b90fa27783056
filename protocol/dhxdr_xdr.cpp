/* XDR codec: one procedure per type serves encode, decode, free and count,
 * over a buffered stream or a memory buffer. */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "dhxdr.h"
#include "dhxdr_io.h"

namespace {

// Each byte is widened to uint32_t before its shift, because a byte promoted to plain int would
// overflow at b[0] << 24 once it is 0x80 or more. Bytes 00 00 01 02 give 258 whatever the host's
// byte order.
inline uint32_t get_be32(const unsigned char *b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

inline void put_be32(unsigned char *b, uint32_t v)
{
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}

/* Runs of words between wire order and host order: they carry the map's
 * glyphs, most of what a connection moves. Four at a time where SSE2 is
 * there (every x86-64), eight with one byte shuffle where the processor has
 * AVX2 (picked when the program loads), one at a time elsewhere. */
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline __m128i swap4(__m128i v)
{
    // Swaps the bytes within each 16-bit half, then the two shuffles exchange the halves of each
    // word: 01 02 03 04 becomes 02 01 04 03, then 04 03 02 01. SSE2 has no byte shuffle that would
    // do this in one step.
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
}

// Not under the thread checker: the version picker runs while the program
// is loaded, before that checker's run-time is up, and its calls into it crash.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) &&                   \
    !defined(__SANITIZE_THREAD__)
#define DHEXT_SWAP_AVX2 1
// Shares its signature with the default version below, which is what lets the loader bind one name
// to either of them. A change to the parameters or the result must be made in both.
__attribute__((target("avx2"))) void swap_words(void *dst, const void *src, unsigned n)
{
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<const unsigned char *>(src);
    // The shuffle works inside each 128-bit half separately, so the same sixteen indices appear
    // twice.
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0,
                                           7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    unsigned i = 0;
    // Source and destination may have any alignment, hence the unaligned load and store. With n =
    // 19 this loop does 16 words and the next one the last 3.
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(d + 4 * i),
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 4 * i)), order));
    for (; i < n; i++) {
        uint32_t w;
        // memcpy instead of a uint32_t access, since the wire side need not be aligned to a word.
        std::memcpy(&w, s + 4 * i, 4);
        w = __builtin_bswap32(w);
        std::memcpy(d + 4 * i, &w, 4);
    }
}
#endif

#ifdef DHEXT_SWAP_AVX2
__attribute__((target("default")))
#else
inline
#endif
void swap_words(void *dst, const void *src, unsigned n)
{
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<const unsigned char *>(src);
    unsigned i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * i),
                         swap4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * i))));
    for (; i < n; i++) {
        uint32_t w;
        std::memcpy(&w, s + 4 * i, 4);
        w = __builtin_bswap32(w);
        std::memcpy(d + 4 * i, &w, 4);
    }
}

// Reversing the bytes is its own inverse, so both directions share swap_words on a little-endian
// host.
inline void words_from_wire(uint32_t *dst, const unsigned char *src, unsigned n)
{
    swap_words(dst, src, n);
}

inline void words_to_wire(unsigned char *dst, const uint32_t *src, unsigned n)
{
    swap_words(dst, src, n);
}
#else
// Without SSE2 or on another byte order, the shifts in get_be32 and put_be32 give the right result
// on their own.
inline void words_from_wire(uint32_t *dst, const unsigned char *src, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        dst[i] = get_be32(src + 4 * i);
}

inline void words_to_wire(unsigned char *dst, const uint32_t *src, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        put_be32(dst + 4 * i, src[i]);
}
#endif

// The back-end is recognised by its function pointer, so these tests hold only for streams set up
// with the functions of this codec. The empty stream made by dhext_xdr_free matches neither.
inline bool is_mem(const DhExtXdr *x)
{
    return x->x_read == dhext_xdrmem_read;
}

inline bool is_io(const DhExtXdr *x)
{
    return x->x_read == dhext_xdrio_read;
}

/* Where a word can be taken without a call, return it: the hot path of
 * decoding over a stream whose ring holds the bytes, or over memory. */
inline const unsigned char *peek_read(DhExtXdr *x, unsigned len)
{
    if (is_io(x)) {
        const unsigned char *p = dhext_io_take_ptr(static_cast<DhExtIO *>(x->x_data), len);
        if (p)
            x->x_pos += len;
        return p;
    }
    // The subtraction is unsigned and relies on x_pos never exceeding x_size. Comparing x_pos +
    // len with x_size instead could wrap.
    if (is_mem(x) && x->x_size - x->x_pos >= len) {
        const unsigned char *p = static_cast<unsigned char *>(x->x_data) + x->x_pos;
        // The bytes count as consumed as soon as the pointer is handed out, so a caller must use
        // all of them and must not read them again through x_read.
        x->x_pos += len;
        return p;
    }
    return nullptr;
}

// Counterpart of peek_read: the position has already moved past the returned space, so the caller
// has to fill all len bytes. Null means nothing was reserved and x_write must be used.
inline unsigned char *peek_write(DhExtXdr *x, unsigned len)
{
    if (x->x_write == dhext_xdrio_write) {
        unsigned char *p = dhext_io_put_ptr(static_cast<DhExtIO *>(x->x_data), len);
        if (p)
            x->x_pos += len;
        return p;
    }
    if (x->x_write == dhext_xdrmem_write && x->x_size - x->x_pos >= len) {
        unsigned char *p = static_cast<unsigned char *>(x->x_data) + x->x_pos;
        x->x_pos += len;
        return p;
    }
    return nullptr;
}

inline bool get_word(DhExtXdr *x, uint32_t *v)
{
    const unsigned char *p = peek_read(x, 4);
    if (p) {
        *v = get_be32(p);
        return true;
    }
    // The four bytes are not at hand in one piece, or the back-end is another one, so they are
    // collected through x_read. The value is stored only after the whole word has arrived.
    unsigned char b[4];
    if (!x->x_read(x, b, 4))
        return false;
    *v = get_be32(b);
    return true;
}

inline bool put_word(DhExtXdr *x, uint32_t v)
{
    unsigned char *p = peek_write(x, 4);
    if (p) {
        put_be32(p, v);
        return true;
    }
    unsigned char b[4];
    put_be32(b, v);
    return x->x_write(x, b, 4);
}

/* The one 32-bit primitive every narrower type goes through. */
inline dhext_xdr_bool_t xdr_word(DhExtXdr *x, uint32_t *v)
{
    switch (x->x_op) {
    case DHEXT_XDR_ENCODE:
        return put_word(x, *v) ? dhext_xdr_true : dhext_xdr_false;
    case DHEXT_XDR_DECODE:
        return get_word(x, v) ? dhext_xdr_true : dhext_xdr_false;
    case DHEXT_XDR_COUNT:
        // Counting only moves the position; neither the value nor a back-end is touched, so x_pos
        // ends up as the encoded size.
        x->x_pos += 4;
        return dhext_xdr_true;
    case DHEXT_XDR_FREE:
        return dhext_xdr_true;
    }
    return dhext_xdr_false;
}

/* Bytes the source can still deliver, or -1 when unknown. */
long long bytes_left(const DhExtXdr *x)
{
    return dhext_xdr_left(x);
}

/* Reads of any length, in pieces the back-ends' int lengths can carry. */
bool read_all(DhExtXdr *x, unsigned char *buf, uint64_t len)
{
    const uint64_t piece_max = 1u << 20;
    // A request of 2.5 MiB goes out as pieces of 1 MiB, 1 MiB and 0.5 MiB. On failure the earlier
    // pieces are already in buf, so the caller must discard it.
    while (len) {
        uint64_t piece = std::min(len, piece_max);
        if (!x->x_read(x, buf, int(piece)))
            return false;
        buf += piece;
        len -= piece;
    }
    return true;
}

// Source of the padding, of which at most three bytes are used at a time.
const unsigned char zeros[4] = {0, 0, 0, 0};

/* Strings and byte blocks: length, bytes, padding. `extra` is the room
 * for a terminating NUL. The peer is not ours: nothing is allocated beyond
 * what the source can still hold, and when that is unknown the buffer grows
 * with the bytes that actually arrive. */
bool xdr_counted_bytes(DhExtXdr *x, char **sp, unsigned *np, unsigned maxsize, unsigned extra)
{
    switch (x->x_op) {
    case DHEXT_XDR_FREE:
        // The pointer is cleared after the free, so freeing the same field again does nothing and
        // a later decode allocates afresh.
        std::free(*sp);
        *sp = nullptr;
        return true;
    case DHEXT_XDR_COUNT:
        // Length word plus the bytes rounded up to a multiple of four: 5 bytes count as 4 + 8 =
        // 12.
        x->x_pos += 4 + ((uint64_t(*np) + 3) & ~uint64_t(3));
        return true;
    case DHEXT_XDR_ENCODE: {
        uint32_t n = *np;
        // A length without bytes behind it is refused before the length word goes out; a null
        // pointer with length 0 is a valid empty block.
        if (n > maxsize || (n && !*sp))
            return false;
        if (!put_word(x, n) || (n && !x->x_write(x, *sp, int(n))))
            return false;
        // 5 bytes are followed by 3 zeros, 8 bytes by none.
        return n % 4 == 0 || x->x_write(x, zeros, int(4 - n % 4));
    }
    case DHEXT_XDR_DECODE:
        break;
    }
    uint32_t n;
    if (!get_word(x, &n) || n > maxsize)
        return false;
    // Rounded in 64 bits: in 32 bits a length of 0xffffffff would wrap to 0 and pass the check
    // against the bytes left.
    const uint64_t rounded = (uint64_t(n) + 3) & ~uint64_t(3);
    const long long left = bytes_left(x);
    if (left >= 0 && rounded > uint64_t(left))
        return false;
    // The padding is read into the buffer too, and often leaves space for the NUL: n = 5 needs 8
    // bytes either way, while n = 8 with a NUL needs 9. A buffer passed in by the caller must have
    // this much room as well.
    const uint64_t room = std::max(rounded, uint64_t(n) + extra);
    if (*sp) {
        /* The caller's buffer has the room. */
        if (!read_all(x, reinterpret_cast<unsigned char *>(*sp), rounded))
            return false;
    } else if (left >= 0) {
        // malloc(0) may return null, which would look like a failure, so at least one byte is
        // requested. *sp is set only after a complete read and stays null otherwise.
        char *buf = static_cast<char *>(std::malloc(room ? room : 1));
        if (!buf)
            return false;
        if (!read_all(x, reinterpret_cast<unsigned char *>(buf), rounded)) {
            std::free(buf);
            return false;
        }
        *sp = buf;
    } else {
        // Starts with at most 64 KiB and doubles only once that is full. For a string of 100000
        // bytes, room is 100001: 65536 bytes are read first, then the buffer grows to 100001 and
        // the other 34464 follow.
        uint64_t cap = std::min<uint64_t>(room, 1u << 16), got = 0;
        char *buf = static_cast<char *>(std::malloc(cap ? cap : 1));
        while (buf && got < rounded) {
            if (got == cap) {
                cap = std::min(room, cap * 2);
                // The result goes into its own variable because a failed realloc leaves the old
                // block allocated, and it still has to be freed.
                char *grown = static_cast<char *>(std::realloc(buf, cap));
                if (!grown) {
                    std::free(buf);
                    buf = nullptr;
                    break;
                }
                buf = grown;
            }
            // Limited by rounded, not room, because the byte kept for the NUL does not come from
            // the wire.
            uint64_t piece = std::min(cap, rounded) - got;
            if (!read_all(x, reinterpret_cast<unsigned char *>(buf) + got, piece)) {
                std::free(buf);
                buf = nullptr;
                break;
            }
            got += piece;
        }
        if (!buf)
            return false;
        // Reached when the data exactly fills the buffer and the NUL still lacks its byte: a
        // string of 65536 bytes ends the loop with cap 65536 and room 65537.
        if (cap < room) {
            char *grown = static_cast<char *>(std::realloc(buf, room));
            if (!grown) {
                std::free(buf);
                return false;
            }
            buf = grown;
        }
        *sp = buf;
    }
    // Overwrites the first padding byte, or uses the extra byte when there is no padding.
    if (extra)
        (*sp)[n] = '\0';
    *np = n;
    return true;
}

inline dhext_xdr_bool_t result(bool ok)
{
    return ok ? dhext_xdr_true : dhext_xdr_false;
}

// Only codecs that do nothing beyond xdr_word may be listed here, since the vector code bypasses
// them. The bool, short and char codecs convert their values and must be called for each element.
inline bool is_word_codec(dhext_xdr_codec c)
{
    return c == dhext_xdr_int || c == dhext_xdr_u_int || c == dhext_xdr_long || c == dhext_xdr_u_long ||
           c == dhext_xdr_enum;
}

/* Vectors of 32-bit integers run in one loop over the ring or the memory,
 * a buffer-load at a time. */
bool word_vector(DhExtXdr *x, uint32_t *v, unsigned count)
{
    // Each round moves either a run of k words directly or, when no run is at hand, a single word
    // through get_word or put_word. That single word may straddle the ring's end or make the
    // stream fetch or flush, after which runs are possible again.
    while (count) {
        unsigned k;
        if (x->x_op == DHEXT_XDR_DECODE) {
            DhExtIO *io = is_io(x) ? static_cast<DhExtIO *>(x->x_data) : nullptr;
            if (io && !io->nb) {
                // Once the write pointer has wrapped below the read pointer, contig is 0 and words
                // go singly until the read pointer wraps too. With 10 contiguous bytes k is at
                // most 2, and the 2 bytes left over become part of a word taken by get_word.
                unsigned contig = io->wp >= io->rp ? unsigned(io->wp - io->rp) : 0;
                k = std::min(count, std::min(contig, dhext_io_avail(io)) / 4);
            } else if (is_mem(x)) {
                k = std::min(count, (x->x_size - x->x_pos) / 4);
            } else {
                k = 0;
            }
            const unsigned char *p = k ? peek_read(x, k * 4) : nullptr;
            if (!p) {
                if (!get_word(x, v))
                    return false;
                v++;
                count--;
                continue;
            }
            words_from_wire(v, p, k);
        } else {
            // Everything except decode is treated as encode here, so callers must not come in with
            // the count or free operation.
            k = 0;
            if (x->x_write == dhext_xdrio_write)
                k = std::min(count, dhext_io_room(static_cast<DhExtIO *>(x->x_data)) / 4);
            else if (x->x_write == dhext_xdrmem_write)
                k = std::min(count, (x->x_size - x->x_pos) / 4);
            unsigned char *p = k ? peek_write(x, k * 4) : nullptr;
            if (!p) {
                if (!put_word(x, *v))
                    return false;
                v++;
                count--;
                continue;
            }
            words_to_wire(p, v, k);
        }
        v += k;
        count -= k;
    }
    return true;
}

} // namespace

// A long on the wire has 32 bits, and so must the object behind value: on platforms where the C
// type long has 64 bits, only four of its bytes would be used.
dhext_xdr_bool_t dhext_xdr_long(DhExtXdr *x, void *value)
{
    return xdr_word(x, static_cast<uint32_t *>(value));
}

dhext_xdr_bool_t dhext_xdr_u_long(DhExtXdr *x, void *value)
{
    return xdr_word(x, static_cast<uint32_t *>(value));
}

dhext_xdr_bool_t dhext_xdr_int(DhExtXdr *x, void *value)
{
    static_assert(sizeof(int) == 4, "int must be 32 bits");
    return xdr_word(x, static_cast<uint32_t *>(value));
}

dhext_xdr_bool_t dhext_xdr_u_int(DhExtXdr *x, void *value)
{
    return xdr_word(x, static_cast<uint32_t *>(value));
}

dhext_xdr_bool_t dhext_xdr_enum(DhExtXdr *x, void *value)
{
    return xdr_word(x, static_cast<uint32_t *>(value));
}

dhext_xdr_bool_t dhext_xdr_bool(DhExtXdr *x, void *value)
{
    int *b = static_cast<int *>(value);
    // Encoding turns every nonzero value into 1, while decoding stores the received word
    // unchanged.
    uint32_t w = x->x_op == DHEXT_XDR_ENCODE ? (*b != 0) : uint32_t(*b);
    if (!xdr_word(x, &w))
        return dhext_xdr_false;
    if (x->x_op == DHEXT_XDR_DECODE)
        *b = int(w);
    return dhext_xdr_true;
}

dhext_xdr_bool_t dhext_xdr_short(DhExtXdr *x, void *value)
{
    short *s = static_cast<short *>(value);
    // Sign-extended to the full word, so -2 travels as 0xfffffffe. Decoding keeps the low 16 bits,
    // which gives -2 back. The local word also leaves *s untouched when the read fails.
    uint32_t w = uint32_t(int32_t(*s));
    if (!xdr_word(x, &w))
        return dhext_xdr_false;
    if (x->x_op == DHEXT_XDR_DECODE)
        *s = static_cast<short>(w & 0xffff);
    return dhext_xdr_true;
}

dhext_xdr_bool_t dhext_xdr_u_short(DhExtXdr *x, void *value)
{
    unsigned short *s = static_cast<unsigned short *>(value);
    // Zero-extended, unlike the signed version: 0xfffe travels as 0x0000fffe.
    uint32_t w = *s;
    if (!xdr_word(x, &w))
        return dhext_xdr_false;
    if (x->x_op == DHEXT_XDR_DECODE)
        *s = static_cast<unsigned short>(w & 0xffff);
    return dhext_xdr_true;
}

dhext_xdr_bool_t dhext_xdr_char(DhExtXdr *x, void *value)
{
    // Explicitly signed, because the signedness of plain char differs between platforms and
    // decides how the upper 24 bits are filled.
    signed char *c = static_cast<signed char *>(value);
    uint32_t w = uint32_t(int32_t(*c));
    if (!xdr_word(x, &w))
        return dhext_xdr_false;
    if (x->x_op == DHEXT_XDR_DECODE)
        *c = static_cast<signed char>(w & 0xff);
    return dhext_xdr_true;
}

dhext_xdr_bool_t dhext_xdr_u_char(DhExtXdr *x, void *value)
{
    unsigned char *c = static_cast<unsigned char *>(value);
    uint32_t w = *c;
    if (!xdr_word(x, &w))
        return dhext_xdr_false;
    if (x->x_op == DHEXT_XDR_DECODE)
        *c = static_cast<unsigned char>(w & 0xff);
    return dhext_xdr_true;
}

// maxsize does not include the NUL, which never travels. When decoding, a null *s asks for an
// allocated string that the free operation later releases; any other pointer is used as the
// buffer.
dhext_xdr_bool_t dhext_xdr_string(DhExtXdr *x, char **s, unsigned maxsize)
{
    unsigned n = 0;
    // Only these two operations have a string to measure. Decoding learns the length from the
    // wire, and freeing does not need it.
    if (x->x_op == DHEXT_XDR_ENCODE || x->x_op == DHEXT_XDR_COUNT) {
        if (!*s)
            return dhext_xdr_false;
        size_t len = std::strlen(*s);
        if (len > 0xffffffffu)
            return dhext_xdr_false;
        n = unsigned(len);
    }
    return result(xdr_counted_bytes(x, s, &n, maxsize, 1));
}

dhext_xdr_bool_t dhext_xdr_wrapstring(DhExtXdr *x, char **s)
{
    // No limit apart from what the 32-bit length word can express.
    return dhext_xdr_string(x, s, ~0u);
}

dhext_xdr_bool_t dhext_xdr_bytes(DhExtXdr *x, char **buf, unsigned *len, unsigned maxsize)
{
    // Noted before the call, because a successful decode fills in *buf and the two cases could no
    // longer be told apart.
    bool owned = x->x_op == DHEXT_XDR_DECODE && !*buf;
    bool ok = xdr_counted_bytes(x, buf, len, maxsize, 0);
    if (!ok && owned)
        *len = 0; /* nothing was kept: no length without its bytes */
    return result(ok);
}

dhext_xdr_bool_t dhext_xdr_vector(DhExtXdr *x, void *base, unsigned count, unsigned elsize,
                                  dhext_xdr_codec codec)
{
    // elsize is the distance between elements in memory, so the fast loop is right only when the
    // words lie without gaps. Words with a wider stride take the loop below.
    if ((x->x_op == DHEXT_XDR_DECODE || x->x_op == DHEXT_XDR_ENCODE) && elsize == 4 && is_word_codec(codec))
        return result(word_vector(x, static_cast<uint32_t *>(base), count));
    if (x->x_op == DHEXT_XDR_COUNT && is_word_codec(codec)) {
        x->x_pos += 4u * count;
        return dhext_xdr_true;
    }
    if (x->x_op == DHEXT_XDR_FREE && is_word_codec(codec))
        return dhext_xdr_true; /* words own nothing */
    char *p = static_cast<char *>(base);
    // Stops at the first failure. Elements decoded before it keep what they allocated, and
    // releasing that is up to the caller.
    for (unsigned i = 0; i < count; i++, p += elsize)
        if (!codec(x, p))
            return dhext_xdr_false;
    return dhext_xdr_true;
}

dhext_xdr_bool_t dhext_xdr_array(DhExtXdr *x, void **base, unsigned *count, unsigned maxcount,
                                 unsigned elsize, dhext_xdr_codec codec)
{
    // For the free operation this changes nothing, so *count must still hold the number of
    // elements the array was left with.
    if (!dhext_xdr_u_int(x, count))
        return dhext_xdr_false;
    // Freeing ignores the limit, so that an array is released whatever maxcount is passed.
    if (x->x_op != DHEXT_XDR_FREE && *count > maxcount)
        return dhext_xdr_false;
    if (x->x_op == DHEXT_XDR_DECODE && !*base && *count) {
        /* Every element takes at least one word on the wire, so a count the
         * source cannot hold is refused before anything is allocated. */
        const long long left = bytes_left(x);
        // Multiplied in 64 bits so that a huge count cannot wrap to a small one. A count of 1000
        // needs at least 4000 bytes left.
        if (left >= 0 && uint64_t(*count) * 4 > uint64_t(left))
            return dhext_xdr_false;
        const uint64_t want = uint64_t(*count) * elsize;
        if (left < 0) {
            /* No end in sight: grow with the elements that actually decode. */
            unsigned cap = std::min(*count, 1024u), i = 0;
            // Zeroed because element codecs treat a non-null pointer inside an element as a buffer
            // supplied by the caller; with leftover heap contents they would write through it.
            char *buf = static_cast<char *>(std::calloc(cap, elsize ? elsize : 1));
            if (!buf)
                return dhext_xdr_false;
            for (; i < *count; i++) {
                if (i == cap) {
                    // A count of 3000 goes through capacities 1024, 2048 and 3000.
                    unsigned ncap = unsigned(std::min<uint64_t>(*count, uint64_t(cap) * 2));
                    char *grown = static_cast<char *>(std::realloc(buf, size_t(ncap) * elsize));
                    if (!grown)
                        break;
                    // realloc leaves the added part undefined, and the new elements need the same
                    // null pointers as the first ones.
                    std::memset(grown + size_t(cap) * elsize, 0, size_t(ncap - cap) * elsize);
                    buf = grown;
                    cap = ncap;
                }
                if (!codec(x, buf + size_t(i) * elsize))
                    break;
            }
            *base = buf;
            // The buffer is kept on failure so that the elements already decoded can be freed. If
            // element 1500 of 3000 fails, cap is 2048: the elements behind it are still zero and
            // free as empty, whereas walking 3000 would leave the buffer.
            if (i < *count) {
                *count = cap; /* what the free operation may walk */
                return dhext_xdr_false;
            }
            return dhext_xdr_true;
        }
        if (elsize == 4 && is_word_codec(codec)) {
            /* Words are all overwritten: no zeroing first, only of what a
             * short packet leaves unread. */
            *base = std::malloc(size_t(want ? want : 1));
            if (!*base)
                return dhext_xdr_false;
            const unsigned start = x->x_pos;
            if (word_vector(x, static_cast<uint32_t *>(*base), *count))
                return dhext_xdr_true;
            // x_pos moves only for bytes actually taken, so the difference tells how many words
            // were stored. If 6 of 10 words arrived, done is 24 and the last 16 bytes are cleared.
            const uint64_t done = std::min<uint64_t>((x->x_pos - start) & ~3u, want);
            std::memset(static_cast<char *>(*base) + done, 0, size_t(want - done));
            return dhext_xdr_false;
        }
        *base = std::calloc(size_t(want ? want : 1), 1);
        if (!*base)
            return dhext_xdr_false;
    }
    // A failed decode leaves *base and *count set, so the caller still has to run the free
    // operation on the array.
    bool ok = true;
    if (*base)
        ok = dhext_xdr_vector(x, *base, *count, elsize, codec);
    else if (*count && x->x_op != DHEXT_XDR_FREE)
        ok = false; /* elements announced but no storage for them */
    // The vector call above has already released what the elements own; the storage holding them
    // goes last.
    if (x->x_op == DHEXT_XDR_FREE) {
        std::free(*base);
        *base = nullptr;
    }
    return result(ok);
}

// After a pass with the count operation that began at 0, this is the encoded size.
unsigned dhext_xdr_getpos(DhExtXdr *x)
{
    return x->x_pos;
}

dhext_xdr_bool_t dhext_xdr_setpos(DhExtXdr *x, unsigned pos)
{
    // Streams are created with x_size 0 and cannot be repositioned. pos may equal x_size, which is
    // the end of the buffer; anything beyond would break the unsigned subtraction in the memory
    // back-end.
    if (!x->x_size || pos > x->x_size)
        return dhext_xdr_false;
    x->x_pos = pos;
    return dhext_xdr_true;
}

void dhext_xdr_free(dhext_xdr_codec codec, void *value)
{
    // The stream has no back-end at all, so a codec must not call x_read or x_write during the
    // free operation. What value owns is released, not value itself.
    DhExtXdr x{};
    x.x_op = DHEXT_XDR_FREE;
    codec(&x, value);
}

// The buffer is neither copied nor owned: it must outlive the stream, and the caller frees it.
void dhext_xdrmem_create(DhExtXdr *x, void *buf, unsigned size, dhext_xdr_op op)
{
    x->x_data = buf;
    x->x_op = op;
    x->x_write = dhext_xdrmem_write;
    x->x_read = dhext_xdrmem_read;
    x->x_destroy = dhext_xdrmem_destroy;
    x->x_pos = 0;
    x->x_size = size;
}

dhext_xdr_bool_t dhext_xdrmem_read(DhExtXdr *x, void *buf, int len)
{
    // All or nothing: at position 8 of 10, a read of 4 fails and the position stays at 8.
    if (len < 0 || unsigned(len) > x->x_size - x->x_pos)
        return dhext_xdr_false;
    std::memcpy(buf, static_cast<unsigned char *>(x->x_data) + x->x_pos, size_t(len));
    x->x_pos += unsigned(len);
    return dhext_xdr_true;
}

dhext_xdr_bool_t dhext_xdrmem_write(DhExtXdr *x, const void *buf, int len)
{
    if (len < 0 || unsigned(len) > x->x_size - x->x_pos)
        return dhext_xdr_false;
    std::memcpy(static_cast<unsigned char *>(x->x_data) + x->x_pos, buf, size_t(len));
    x->x_pos += unsigned(len);
    return dhext_xdr_true;
}

void dhext_xdrmem_destroy(DhExtXdr *) {}

void dhext_xdrio_create(DhExtXdr *x, DhExtIO *io, dhext_xdr_op op)
{
    x->x_data = io;
    x->x_op = op;
    x->x_write = dhext_xdrio_write;
    x->x_read = dhext_xdrio_read;
    x->x_destroy = dhext_xdrio_destroy;
    x->x_pos = 0;
    // No size marks a stream without an end of its own; x_pos is merely a running count of the
    // bytes moved.
    x->x_size = 0;
}

dhext_xdr_bool_t dhext_xdrio_read(DhExtXdr *x, void *buf, int len)
{
    DhExtIO *io = static_cast<DhExtIO *>(x->x_data);
    if (len < 0)
        return dhext_xdr_false;
    if (len == 0)
        return dhext_xdr_true;
    bool ok;
    // Bytes already held are copied directly; only when that fails does the slower read, which may
    // have to wait for the transport, take over.
    if (dhext_io_take_fast(io, buf, unsigned(len)))
        ok = true;
    else if (len <= DHEXT_IO_BUFSIZE + 1)
        ok = dhext_io_fread(buf, len, 1, io) == 1;
    else /* longer than one item can be: as many bytes as the packet holds */
        ok = dhext_io_fread(buf, 1, len, io) == len;
    // After a failure the position stays put, even if the stream itself consumed some bytes.
    if (ok)
        x->x_pos += unsigned(len);
    return result(ok);
}

dhext_xdr_bool_t dhext_xdrio_write(DhExtXdr *x, const void *buf, int len)
{
    if (len < 0)
        return dhext_xdr_false;
    DhExtIO *io = static_cast<DhExtIO *>(x->x_data);
    unsigned char *p = dhext_io_put_ptr(io, unsigned(len));
    if (p) {
        std::memcpy(p, buf, size_t(len));
        x->x_pos += unsigned(len);
        return dhext_xdr_true;
    }
    // No contiguous space in the ring, so the stream splits the data itself. A short write fails,
    // but the position still advances by the bytes that were accepted.
    int r = dhext_io_write(io, buf, unsigned(len));
    if (r > 0)
        x->x_pos += unsigned(r);
    return result(r == len);
}

void dhext_xdrio_destroy(DhExtXdr *x)
{
    // Only pushes out what is still buffered; the DhExtIO stays open and belongs to whoever
    // created it. The outcome of the flush is not reported.
    dhext_io_flush(static_cast<DhExtIO *>(x->x_data));
}
