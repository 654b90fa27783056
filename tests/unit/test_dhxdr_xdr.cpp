/*
 * Checks the XDR codecs by encoding values into memory or through a DhExtIO stream, comparing the
 * bytes with hand-written wire forms, and decoding them back. One codec function serves encoding,
 * decoding, counting and freeing, and the handle's x_op chooses which, so most tests drive the
 * same function through several handles. Source and Sink stand at the far ends of the streams and
 * control how the data is cut up. The replaced allocator functions share two statics with the
 * bad-input test, which clears the record and switches watching on just around the decode it
 * measures.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dhxdr.h"

/* Watch the sizes the codec asks the allocator for, so that hostile
 * lengths are seen to be refused before anything big is allocated. The
 * sanitizer build brings its own allocator; there the sizes go unwatched. */
#if defined(__SANITIZE_ADDRESS__)
#define WATCH_ALLOCATIONS 0
#else
#define WATCH_ALLOCATIONS 1
#endif

// Largest single request seen while watching, not a total. The test that reads it sets it to 0
// before each decode, or an earlier case would leak into the next.
static size_t largest_request;
// Stays off except around the decode under test, because the vectors, strings and streams of the
// test itself allocate through the same functions.
static bool watching;

#if WATCH_ALLOCATIONS
extern "C" {
// The glibc entry points behind the public names. The replacements must call these, since calling
// malloc from inside malloc would recurse without end.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

// Only compares and stores, so it can run inside the allocator without allocating anything itself.
static void note(size_t n)
{
    if (watching && n > largest_request)
        largest_request = n;
}
void *malloc(size_t n)
{
    note(n);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m)
{
    // The request is recorded as the product, so calloc(3, 4) notes 12 bytes.
    note(n * m);
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n)
{
    // Notes the whole new size rather than the growth: going from 100 to 164 bytes records 164.
    note(n);
    return __libc_realloc(p, n);
}
}
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Runs f on an encoding handle over a fixed memory buffer and returns just the bytes written. The
// 8192 bytes bound what a test may encode here; the longest string used, 4095 characters, takes 4
// + 4095 + 1 = 4100.
Bytes encode(const std::function<bool(DhExtXdr *)> &f)
{
    Bytes buf(8192);
    DhExtXdr x;
    dhext_xdrmem_create(&x, buf.data(), unsigned(buf.size()), DHEXT_XDR_ENCODE);
    // EXPECT rather than ASSERT, because the fatal form can only return from a void function.
    EXPECT_TRUE(f(&x));
    // x_pos is the number of bytes produced, so this cuts off the unused tail and lets callers
    // compare whole vectors.
    buf.resize(x.x_pos);
    return buf;
}

// Measures instead of writing: the zeroed handle has no buffer, the counting operation only
// advances x_pos from 0, and that is the result.
unsigned counted(const std::function<bool(DhExtXdr *)> &f)
{
    DhExtXdr x{};
    x.x_op = DHEXT_XDR_COUNT;
    EXPECT_TRUE(f(&x));
    return x.x_pos;
}

// The handle refers to the bytes of b, so b must outlive it and must not be resized while it is in
// use. Taking a non-const reference keeps a temporary from being passed. Assigning a new decoder
// to an old handle restarts at position 0.
DhExtXdr decoder(Bytes &b)
{
    DhExtXdr x;
    dhext_xdrmem_create(&x, b.data(), unsigned(b.size()), DHEXT_XDR_DECODE);
    return x;
}

/* A source over a fixed byte string, handed out in pieces. */
struct Source {
    Bytes data;
    size_t pos = 0;
    // Most bytes handed out per call. The default sets no limit beyond what the caller asks for;
    // small values make the stream fetch a word or a string in several parts.
    unsigned chunk = UINT_MAX;
    // Read callback for dhext_io_open, with the Source as its handle. Once the data is used up it
    // returns 0, which the stream takes as the end.
    static int read(void *h, void *buf, unsigned len)
    {
        auto *s = static_cast<Source *>(h);
        // The least of the request, the chunk and the rest: asked for 1024 with a chunk of 333 and
        // 100 bytes left, it gives 100. The explicit size_t is needed because the three values
        // differ in type.
        size_t n = std::min<size_t>({len, s->chunk, s->data.size() - s->pos});
        std::memcpy(buf, s->data.data() + s->pos, n);
        s->pos += n;
        return int(n);
    }
};

struct Sink {
    Bytes data;
    // Write callback that takes all it is offered, so the collected data is the stream's output in
    // order, however it was split into calls.
    static int write(void *h, void *buf, unsigned len)
    {
        auto *s = static_cast<Sink *>(h);
        auto *p = static_cast<uint8_t *>(buf);
        s->data.insert(s->data.end(), p, p + len);
        return int(len);
    }
};

// Spells out each value as four bytes, highest first, without using the codec, so expected data
// does not depend on the code under test. The value 0x10000 becomes 0, 1, 0, 0.
Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(w >> s));
    return b;
}

} // namespace

// A narrow decode reads a full word and keeps its low bits: 0xfffffffe gives 0xfffe as an unsigned
// short and 0xfe, which is -2, as a char.
TEST(XdrPrimitives, MinusTwoOnTheWireAndNarrowDecodes)
{
    int v = -2;
    Bytes b = encode([&](DhExtXdr *x) { return dhext_xdr_int(x, &v); });
    EXPECT_EQ(b, (Bytes{0xff, 0xff, 0xff, 0xfe}));
    DhExtXdr x = decoder(b);
    unsigned short us = 0;
    ASSERT_TRUE(dhext_xdr_u_short(&x, &us));
    EXPECT_EQ(us, 0xfffe);
    x = decoder(b);
    char c = 0;
    ASSERT_TRUE(dhext_xdr_char(&x, &c));
    EXPECT_EQ(c, -2);
}

TEST(XdrPrimitives, EachTypeRoundTripsAndCountsFourBytes)
{
    struct Case {
        const char *name;
        dhext_xdr_codec codec;
        // Bytes the value takes in host memory, not on the wire, where each of these types fills
        // four.
        size_t size;
        int64_t value;
        Bytes wire;
    };
    // The two short cases share the low half 0xfed4: -300 is 0xfffffed4 as a word and is widened
    // with ones, while the unsigned 0xfed4 is widened with zeros.
    const Case cases[] = {
        {"long min", dhext_xdr_long, 4, INT32_MIN, {0x80, 0, 0, 0}},
        {"u_long max", dhext_xdr_u_long, 4, UINT32_MAX, {0xff, 0xff, 0xff, 0xff}},
        {"int", dhext_xdr_int, 4, 0x01020304, {1, 2, 3, 4}},
        {"u_int", dhext_xdr_u_int, 4, 0xdeadbeef, {0xde, 0xad, 0xbe, 0xef}},
        {"enum", dhext_xdr_enum, 4, 7, {0, 0, 0, 7}},
        {"short sign-extended", dhext_xdr_short, 2, -300, {0xff, 0xff, 0xfe, 0xd4}},
        {"u_short zero-extended", dhext_xdr_u_short, 2, 0xfed4, {0, 0, 0xfe, 0xd4}},
        {"char sign-extended", dhext_xdr_char, 1, -1, {0xff, 0xff, 0xff, 0xff}},
        {"u_char zero-extended", dhext_xdr_u_char, 1, 0xff, {0, 0, 0, 0xff}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Wide enough for the largest value here and cleared first, so the same buffers serve
        // codecs of one, two and four bytes.
        uint8_t in[8] = {}, out[8] = {};
        std::memcpy(in, &c.value, c.size); /* little-endian host: the low bytes */
        Bytes b = encode([&](DhExtXdr *x) { return c.codec(x, in); });
        EXPECT_EQ(b, c.wire);
        DhExtXdr x = decoder(b);
        ASSERT_TRUE(c.codec(&x, out));
        EXPECT_EQ(std::memcmp(in, out, c.size), 0);
        // Even a one-byte char counts as four, since the unit on the wire is the word.
        EXPECT_EQ(counted([&](DhExtXdr *cx) { return c.codec(cx, in); }), 4u);
    }
}

TEST(XdrPrimitives, BoolEncodesOneForAnyNonZeroAndDecodesTheWordUnchanged)
{
    // On encoding 42 is reduced to 1.
    int yes = 42, no = 0;
    EXPECT_EQ(encode([&](DhExtXdr *x) { return dhext_xdr_bool(x, &yes) && dhext_xdr_bool(x, &no); }),
              words({1, 0}));
    // A decoded 5 stays 5, so code that uses a decoded flag has to test it for non-zero and not
    // for equality with 1.
    Bytes odd = words({5});
    DhExtXdr x = decoder(odd);
    int got = 0;
    ASSERT_TRUE(dhext_xdr_bool(&x, &got));
    EXPECT_EQ(got, 5);
}

TEST(XdrStrings, WireFormsAndCounts)
{
    struct Case {
        std::string s;
        Bytes wire;
    };
    // A length word, the characters, then zeros up to a multiple of four: "abcde" takes 4 + 5 + 3
    // = 12 bytes, "abcd" needs no padding and the empty string is its length word alone. No
    // terminator is sent.
    const Case cases[] = {
        {"abc", {0, 0, 0, 3, 'a', 'b', 'c', 0}},
        {"", {0, 0, 0, 0}},
        {"abcd", {0, 0, 0, 4, 'a', 'b', 'c', 'd'}},
        {"abcde", {0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        // The codec takes a char ** because the same function also stores a pointer when decoding,
        // so the const has to be cast away even to encode.
        char *p = const_cast<char *>(c.s.c_str());
        EXPECT_EQ(encode([&](DhExtXdr *x) { return dhext_xdr_wrapstring(x, &p); }), c.wire);
        EXPECT_EQ(counted([&](DhExtXdr *x) { return dhext_xdr_wrapstring(x, &p); }), c.wire.size());
        unsigned len = unsigned(c.s.size());
        // Byte blocks have the same wire form as strings; they differ in that the caller passes
        // the length, which lets them hold zero bytes.
        EXPECT_EQ(encode([&](DhExtXdr *x) { return dhext_xdr_bytes(x, &p, &len, 100); }), c.wire);
    }
}

TEST(XdrStrings, DecodeAllocatesTerminatesReusesAndFrees)
{
    Bytes b = words({3});
    // The final 0 is padding for the three characters, not a terminator; the decoder has to supply
    // that itself for the string comparison below to hold.
    b.insert(b.end(), {'x', 'y', 'z', 0});
    DhExtXdr x = decoder(b);
    // Null asks the decoder to allocate. Any other value would be taken as the address of a buffer
    // to fill.
    char *s = nullptr;
    ASSERT_TRUE(dhext_xdr_wrapstring(&x, &s));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "xyz");
    char *first = s;
    x = decoder(b);
    ASSERT_TRUE(dhext_xdr_wrapstring(&x, &s));
    EXPECT_EQ(s, first) << "a non-null destination is used directly";
    // The codec receives the address of the pointer, not the string, so that it can set the
    // caller's pointer to null after releasing it. The lambda captures nothing and so converts to
    // a plain function pointer.
    dhext_xdr_free([](DhExtXdr *fx, void *v) { return dhext_xdr_wrapstring(fx, static_cast<char **>(v)); },
                   &s);
    EXPECT_EQ(s, nullptr);

    /* Byte blocks report their length and get no terminator room. */
    Bytes bb = words({5});
    bb.insert(bb.end(), {1, 2, 3, 4, 5, 0, 0, 0});
    x = decoder(bb);
    char *blk = nullptr;
    unsigned len = 0;
    // The maximum is inclusive: five bytes pass a limit of 5.
    ASSERT_TRUE(dhext_xdr_bytes(&x, &blk, &len, 5));
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::memcmp(blk, "\1\2\3\4\5", 5), 0);
    std::free(blk);
}

// The seven characters are one more than the limit. Encoding stops before even the length word,
// and decoding stops after reading it, with no buffer left behind.
TEST(XdrStrings, SizeLimitRefusesBothWays)
{
    char *p = const_cast<char *>("toolong");
    Bytes buf(64);
    DhExtXdr x;
    dhext_xdrmem_create(&x, buf.data(), 64, DHEXT_XDR_ENCODE);
    EXPECT_FALSE(dhext_xdr_string(&x, &p, 6));
    EXPECT_EQ(x.x_pos, 0u) << "nothing written";
    // Encoded through the form without an explicit limit, because the limited one would refuse to
    // produce the input the decoder is to reject.
    Bytes b = encode([&](DhExtXdr *e) { return dhext_xdr_wrapstring(e, &p); });
    x = decoder(b);
    char *out = nullptr;
    EXPECT_FALSE(dhext_xdr_string(&x, &out, 6));
    EXPECT_EQ(out, nullptr);
}

namespace {
struct Item {
    int n;
    char *name;
};
// Works in every direction, because each inner call follows the handle's operation. The && stops
// at the first failure, so a name is not read when its number could not be.
dhext_xdr_bool_t xdr_item(DhExtXdr *x, void *v)
{
    Item *it = static_cast<Item *>(v);
    return dhext_xdr_bool_t(dhext_xdr_int(x, &it->n) && dhext_xdr_wrapstring(x, &it->name));
}
} // namespace

TEST(XdrArrays, CompoundArrayRoundTripsAndFreeReleasesEverything)
{
    Item items[2] = {{1, const_cast<char *>("one")}, {2, const_cast<char *>("two")}};
    Item *base = items;
    unsigned count = 2;
    Bytes b = encode([&](DhExtXdr *x) {
        return dhext_xdr_array(x, reinterpret_cast<void **>(&base), &count, 10, sizeof(Item), xdr_item);
    });
    // A count word, then for each item 4 bytes of number, 4 of length, 3 letters and 1 of padding:
    // 4 + 2 * 12 = 28.
    EXPECT_EQ(b.size(), 4u + 2 * 12);
    DhExtXdr x = decoder(b);
    Item *got = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(dhext_xdr_array(&x, reinterpret_cast<void **>(&got), &n, 10, sizeof(Item), xdr_item));
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(got[1].n, 2);
    EXPECT_STREQ(got[1].name, "two");
    // Freeing needs no buffer, so a zeroed handle with the operation set is enough. The count from
    // decoding goes in with the array, as it says how many elements have names to release.
    DhExtXdr f{};
    f.x_op = DHEXT_XDR_FREE;
    EXPECT_TRUE(dhext_xdr_array(&f, reinterpret_cast<void **>(&got), &n, 10, sizeof(Item), xdr_item));
    EXPECT_EQ(got, nullptr);
}

TEST(XdrArrays, CountAboveMaximumFailsBothWaysButIsFreed)
{
    int vals[3] = {1, 2, 3};
    int *base = vals;
    unsigned count = 3;
    Bytes buf(64);
    DhExtXdr x;
    dhext_xdrmem_create(&x, buf.data(), 64, DHEXT_XDR_ENCODE);
    EXPECT_FALSE(dhext_xdr_array(&x, reinterpret_cast<void **>(&base), &count, 2, 4, dhext_xdr_int));

    Bytes b = words({3, 1, 2, 3});
    x = decoder(b);
    int *got = nullptr;
    unsigned n = 0;
    EXPECT_FALSE(dhext_xdr_array(&x, reinterpret_cast<void **>(&got), &n, 2, 4, dhext_xdr_int));
    EXPECT_EQ(got, nullptr);

    // Comes from the heap because the free operation releases the block; the local array used for
    // encoding must not be passed to it.
    int *owned = static_cast<int *>(std::calloc(3, sizeof(int)));
    unsigned three = 3;
    DhExtXdr f{};
    f.x_op = DHEXT_XDR_FREE;
    // The count 3 is above the maximum 2 here too, yet freeing succeeds: a limit meant for data
    // must not keep memory from being released.
    EXPECT_TRUE(dhext_xdr_array(&f, reinterpret_cast<void **>(&owned), &three, 2, 4, dhext_xdr_int));
    EXPECT_EQ(owned, nullptr);
}

TEST(XdrArrays, EmptyArrayDecodesToNull)
{
    Bytes b = words({0});
    DhExtXdr x = decoder(b);
    int *got = nullptr;
    // Starts at 9 so that the 0 checked below must have been stored by the decode.
    unsigned n = 9;
    EXPECT_TRUE(dhext_xdr_array(&x, reinterpret_cast<void **>(&got), &n, 5, 4, dhext_xdr_int));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(got, nullptr);
}

TEST(XdrMemory, RunsOutAtTheEndAndSetposIsForMemoryOnly)
{
    Bytes b = words({1, 2});
    DhExtXdr x = decoder(b);
    int v;
    EXPECT_TRUE(dhext_xdr_int(&x, &v));
    EXPECT_TRUE(dhext_xdr_int(&x, &v));
    EXPECT_EQ(v, 2);
    // The two words are used up, so this third read fails and leaves the position at 8.
    EXPECT_FALSE(dhext_xdr_int(&x, &v));
    EXPECT_EQ(dhext_xdr_getpos(&x), 8u);
    // Position 4 is the start of the second word, so the next read gives 2 again. Position 9 is
    // refused below because the buffer ends at 8.
    EXPECT_TRUE(dhext_xdr_setpos(&x, 4));
    EXPECT_TRUE(dhext_xdr_int(&x, &v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(dhext_xdr_setpos(&x, 9));

    Source src;
    DhExtIO *io = dhext_io_open(Source::read, &src, DHEXT_IO_RDONLY);
    DhExtXdr s;
    dhext_xdrio_create(&s, io, DHEXT_XDR_DECODE);
    // Refused although 0 is where the stream already stands: a stream handle cannot be positioned
    // at all.
    EXPECT_FALSE(dhext_xdr_setpos(&s, 0));
    dhext_io_close(io);
}

TEST(XdrStream, StringsOfAnyLengthThePacketHoldsDecode)
{
    for (unsigned len : {1024u, 1030u, 4095u}) {
        SCOPED_TRACE(len);
        std::string text(len, 'h');
        char *p = text.data();
        Source src;
        src.data = encode([&](DhExtXdr *x) { return dhext_xdr_wrapstring(x, &p); });
        // With at most 700 bytes a call, even the shortest packet, 4 + 1024 = 1028 bytes, needs
        // two or more reads, so the string has to be put together from parts.
        src.chunk = 700;
        DhExtIO *io = dhext_io_open(Source::read, &src, DHEXT_IO_RDONLY);
        // Tells the stream where the packet ends, so a string length can be judged against what is
        // still to come.
        dhext_io_setautofill_limit(io, unsigned(src.data.size()));
        DhExtXdr x;
        dhext_xdrio_create(&x, io, DHEXT_XDR_DECODE);
        char *got = nullptr;
        ASSERT_TRUE(dhext_xdr_wrapstring(&x, &got));
        EXPECT_EQ(std::string(got), text);
        EXPECT_EQ(x.x_pos, src.data.size());
        std::free(got);
        dhext_io_close(io);
    }
}

TEST(XdrStream, IntegerVectorsSurviveRingWrapsBothWays)
{
    std::vector<int> vals(5040);
    // Multiplying and keeping the low 32 bits spreads the values over all four bytes: index 0
    // gives 0 and index 1 gives -1640531535. Swapped, lost or repeated words therefore show up.
    for (size_t i = 0; i < vals.size(); i++)
        vals[i] = int(i * 2654435761u);
    Sink sink;
    DhExtIO *w = dhext_io_open(Sink::write, &sink, DHEXT_IO_WRONLY);
    DhExtXdr ex;
    dhext_xdrio_create(&ex, w, DHEXT_XDR_ENCODE);
    int lead = 9; /* an odd start so the vector straddles the ring's end */
    ASSERT_TRUE(dhext_xdr_int(&ex, &lead));
    ASSERT_TRUE(dhext_xdr_vector(&ex, vals.data(), unsigned(vals.size()), 4, dhext_xdr_int));
    // The handle goes before the stream it writes to. The sink is compared only after both calls,
    // when nothing can still be waiting in the ring.
    ex.x_destroy(&ex);
    dhext_io_close(w);
    Bytes expect = words({9});
    for (int v : vals) {
        Bytes one = words({uint32_t(v)});
        expect.insert(expect.end(), one.begin(), one.end());
    }
    ASSERT_EQ(sink.data, expect);

    Source src;
    src.data = expect;
    src.chunk = 333; /* words split across fetches */
    DhExtIO *r = dhext_io_open(Source::read, &src, DHEXT_IO_RDONLY);
    DhExtXdr dx;
    dhext_xdrio_create(&dx, r, DHEXT_XDR_DECODE);
    std::vector<int> got(vals.size());
    int first = 0;
    ASSERT_TRUE(dhext_xdr_int(&dx, &first));
    ASSERT_TRUE(dhext_xdr_vector(&dx, got.data(), unsigned(got.size()), 4, dhext_xdr_int));
    EXPECT_EQ(first, 9);
    EXPECT_EQ(got, vals);
    EXPECT_FALSE(dhext_xdr_int(&dx, &first)) << "end of the data";
    dhext_io_close(r);
}

/* Hostile lengths: each must fail without an allocation beyond what the
 * source can still hold. */
TEST(XdrBadInput, HugeLengthsAndCountsFailWithoutBigAllocations)
{
    struct Case {
        const char *name;
        Bytes data;
        int kind; /* 0 string, 1 bytes, 2 array of 64-byte elements */
    };
    Bytes filler(200, 0);
    auto with_filler = [&](Bytes b) {
        b.insert(b.end(), filler.begin(), filler.end());
        return b;
    };
    // Each length word is followed by 200 bytes. The last case is the closest one: 51 elements
    // need at least one word each, 204 bytes, just more than the 200 that remain.
    const Case cases[] = {
        {"string length 0xFFFFFFFF", with_filler(words({0xffffffff})), 0},
        {"string longer than the rest", with_filler(words({0x10000})), 0},
        {"bytes length 0xFFFFFFFD", with_filler(words({0xfffffffd})), 1},
        {"array count 0x40000000", with_filler(words({0x40000000})), 2},
        {"array count beyond the rest", with_filler(words({51})), 2},
    };
    // Passes ~0u as the maximum, so the caller's limit refuses nothing and only the data at hand
    // can. Returns whether the decode succeeded.
    auto run = [](DhExtXdr *x, int kind) {
        char *s = nullptr;
        unsigned n = 0;
        void *base = nullptr;
        bool ok;
        if (kind == 0)
            ok = dhext_xdr_wrapstring(x, &s);
        else if (kind == 1)
            ok = dhext_xdr_bytes(x, &s, &n, ~0u);
        else
            ok = dhext_xdr_array(x, &base, &n, ~0u, 64, dhext_xdr_int);
        EXPECT_EQ(s, nullptr);
        std::free(base); /* elements are plain ints */
        return ok;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        /* From memory, from a stream packet, and from a stream with no end in sight. */
        for (int source = 0; source < 3; source++) {
            SCOPED_TRACE(source);
            Bytes data = c.data;
            Source src;
            src.data = data;
            src.chunk = 64;
            DhExtIO *io = dhext_io_open(Source::read, &src, DHEXT_IO_RDONLY);
            DhExtXdr x;
            if (source == 0)
                x = decoder(data);
            else
                dhext_xdrio_create(&x, io, DHEXT_XDR_DECODE);
            // Only source 1 is told its end. Source 2 gets no limit, so the codec cannot know
            // beforehand that the data will run out.
            if (source == 1)
                dhext_io_setautofill_limit(io, unsigned(data.size()));
            largest_request = 0;
            watching = true;
            bool ok = run(&x, c.kind);
            watching = false;
            EXPECT_FALSE(ok);
            // With a known end the length is refused outright and not even a small block is
            // requested. Without one, below, some buffer is needed, but it must stay within 64 KiB
            // whatever the length word claims.
            if (WATCH_ALLOCATIONS && source < 2) {
                EXPECT_EQ(largest_request, 0u) << "refused before allocating";
            } else if (WATCH_ALLOCATIONS) {
                EXPECT_LE(largest_request, size_t(1) << 16) << "grows only with what arrives";
            }
            dhext_io_close(io);
        }
    }
}

namespace {

/* The one-value-at-a-time path: the codec is not recognised as a word. */
dhext_xdr_bool_t int_by_hand(DhExtXdr *x, void *v)
{
    return dhext_xdr_int(x, v);
}

} // namespace

/* Word arrays go through bulk paths (four words at a time, straight from the
 * ring or the memory); every length around those steps, at every start
 * within a word group and around the ring's end, must give the bytes and
 * values the one-at-a-time path gives, and free must release the array. */
TEST(XdrArrays, WordArraysMatchTheValueByValuePathAtEveryLengthAndOffset)
{
    std::vector<unsigned> lengths;
    for (unsigned n = 0; n <= 13; n++)
        lengths.push_back(n);
    // Lengths on both sides of 256 and 1024 words, which are 1024 and 4096 bytes; the run from 0
    // to 13 covers every remainder of a four-word group.
    for (unsigned n : {250u, 251u, 252u, 253u, 254u, 255u, 256u, 257u, 258u, 1021u, 1024u, 1027u})
        lengths.push_back(n);
    for (unsigned n : lengths)
        for (int lead = 0; lead <= 4; lead++)
            for (unsigned chunk : {7u, 333u, 1024u}) {
                SCOPED_TRACE("length " + std::to_string(n) + " lead " + std::to_string(lead) + " chunk " +
                             std::to_string(chunk));
                std::vector<int> vals(n);
                // Mixing in lead makes the values differ between offsets as well as between
                // positions.
                for (unsigned i = 0; i < n; i++)
                    vals[i] = int((i + 1) * 2654435761u ^ unsigned(lead));
                // Encodes lead single words, the count and the n values through the given codec,
                // and returns the bytes that reached the sink.
                auto write = [&](dhext_xdr_codec codec) {
                    Sink sink;
                    DhExtIO *w = dhext_io_open(Sink::write, &sink, DHEXT_IO_WRONLY);
                    DhExtXdr x;
                    dhext_xdrio_create(&x, w, DHEXT_XDR_ENCODE);
                    bool ok = true;
                    for (int l = 0; l < lead; l++)
                        ok = ok && dhext_xdr_int(&x, &l);
                    void *base = vals.data();
                    unsigned count = n;
                    ok = ok && dhext_xdr_array(&x, &base, &count, ~0u, 4, codec);
                    x.x_destroy(&x);
                    dhext_io_close(w);
                    EXPECT_TRUE(ok);
                    return sink.data;
                };
                Bytes bulk = write(dhext_xdr_int), plain = write(int_by_hand);
                ASSERT_EQ(bulk, plain);
                // The lead words, one count word and the values: with lead 2 and length 13 that is
                // 4 * 16 = 64 bytes.
                ASSERT_EQ(bulk.size(), 4u * (lead + 1 + n));

                for (bool from_memory : {false, true}) {
                    Source src;
                    src.data = bulk;
                    src.chunk = chunk;
                    DhExtIO *r = dhext_io_open(Source::read, &src, DHEXT_IO_RDONLY);
                    dhext_io_setautofill_limit(r, unsigned(bulk.size()));
                    DhExtXdr x;
                    if (from_memory)
                        dhext_xdrmem_create(&x, bulk.data(), unsigned(bulk.size()), DHEXT_XDR_DECODE);
                    else
                        dhext_xdrio_create(&x, r, DHEXT_XDR_DECODE);
                    int l = 0;
                    for (int i = 0; i < lead; i++)
                        ASSERT_TRUE(dhext_xdr_int(&x, &l));
                    int *got = nullptr;
                    unsigned count = 0;
                    ASSERT_TRUE(
                        dhext_xdr_array(&x, reinterpret_cast<void **>(&got), &count, ~0u, 4, dhext_xdr_int));
                    EXPECT_EQ(x.x_pos, bulk.size());
                    ASSERT_EQ(count, n);
                    // For length 0 got is null, which is fine because the compared range is empty
                    // and nothing is read through it.
                    EXPECT_TRUE(std::equal(vals.begin(), vals.end(), got));
                    DhExtXdr f{};
                    f.x_op = DHEXT_XDR_FREE;
                    EXPECT_TRUE(
                        dhext_xdr_array(&f, reinterpret_cast<void **>(&got), &count, ~0u, 4, dhext_xdr_int));
                    EXPECT_EQ(got, nullptr);
                    dhext_io_close(r);
                }
                /* One word short: the array fails, and what it holds is still freed. */
                Bytes cut(bulk.begin(), bulk.end() - (n ? 4 : 0));
                // Skipped for length 0, where the last word is the count and there is no element
                // to cut.
                if (n) {
                    DhExtXdr x;
                    dhext_xdrmem_create(&x, cut.data(), unsigned(cut.size()), DHEXT_XDR_DECODE);
                    int l = 0;
                    for (int i = 0; i < lead; i++)
                        ASSERT_TRUE(dhext_xdr_int(&x, &l));
                    int *got = nullptr;
                    unsigned count = 0;
                    EXPECT_FALSE(
                        dhext_xdr_array(&x, reinterpret_cast<void **>(&got), &count, ~0u, 4, dhext_xdr_int));
                    // Reuses the failed handle with got and count just as the decode left them,
                    // which is how a caller would clean up after a failure.
                    x.x_op = DHEXT_XDR_FREE;
                    dhext_xdr_array(&x, reinterpret_cast<void **>(&got), &count, ~0u, 4, dhext_xdr_int);
                    EXPECT_EQ(got, nullptr);
                }
                // Stops at the first failing combination, as the same failure would otherwise be
                // repeated for hundreds of them.
                if (HasFailure())
                    return;
            }
}
