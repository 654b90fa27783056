/*
 * Tests the buffered dhext_io streams against callbacks in memory, so that the number, size and
 * order of transfers can be checked along with the bytes. Source feeds the reading streams and
 * logs each requested length, while Sink keeps the bytes of each write apart. A stream holds a
 * bare pointer to its Source or Sink, and closing it can still write buffered bytes. The tests
 * therefore declare the Source or Sink before the Io, which makes the stream close first. Both
 * callbacks can be made to transfer less than asked or to fail, and the formatted output tests run
 * through the same Sink.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dhxdr.h"

namespace {

/* A source that hands out its data in pieces of at most `chunk` bytes and
 * records every request. */
struct Source {
    std::string data;
    // Index of the next byte to hand out; a failed read does not move it.
    size_t pos = 0;
    unsigned chunk = UINT_MAX;
    bool fail = false;
    // Lengths the stream asked for, not what it got; requests that then fail are logged too.
    std::vector<unsigned> asked;

    static int read(void *h, void *buf, unsigned len)
    {
        auto *s = static_cast<Source *>(h);
        s->asked.push_back(len);
        // Differs from -1 on purpose of the check below: dhext_io_read must report -1 whatever
        // negative value the source gave.
        if (s->fail)
            return -5;
        // The smallest of the request, the chunk and what is left. With 20 bytes, chunk 6 and pos
        // 18, a request for 1024 gets 2. At the end of the data this is 0, which the stream takes
        // as end of data.
        size_t n = std::min<size_t>({len, s->chunk, s->data.size() - s->pos});
        std::memcpy(buf, s->data.data() + s->pos, n);
        s->pos += n;
        return int(n);
    }
};

/* A sink that records each call's bytes; it can take fewer or fail. */
struct Sink {
    // One entry for each call that succeeded; a failing call leaves no trace.
    std::vector<std::string> calls;
    unsigned take = UINT_MAX;
    bool fail = false;

    static int write(void *h, void *buf, unsigned len)
    {
        auto *s = static_cast<Sink *>(h);
        if (s->fail)
            return -1;
        // With a small take the result is less than len, and the stream has to call again for the
        // rest. The bytes are copied because the stream reuses its buffer.
        unsigned n = std::min(len, s->take);
        s->calls.emplace_back(static_cast<char *>(buf), n);
        return int(n);
    }
    std::string all() const
    {
        std::string r;
        for (auto &c : calls)
            r += c;
        return r;
    }
};

// Lets a unique_ptr close the stream, so a test that stops at a failed ASSERT still closes it.
// unique_ptr does not call the deleter on a null pointer.
struct IoDeleter {
    void operator()(DhExtIO *io) const { dhext_io_close(io); }
};
using Io = std::unique_ptr<DhExtIO, IoDeleter>;

Io open_read(Source &s)
{
    return Io(dhext_io_open(Source::read, &s, DHEXT_IO_RDONLY));
}

Io open_write(Sink &s, int mode = DHEXT_IO_WRONLY)
{
    return Io(dhext_io_open(Sink::write, &s, mode));
}

// Gives what a single read of up to n bytes delivers. End of data and an error both come out as an
// empty string, so tests that must tell them apart call dhext_io_read directly.
std::string read_n(DhExtIO *io, unsigned n)
{
    std::string out(n, '\0');
    int r = dhext_io_read(io, out.data(), n);
    out.resize(r > 0 ? unsigned(r) : 0);
    return out;
}

} // namespace

TEST(StreamWrite, BufferTakes1024BytesAndTheNextByteFlushesFirst)
{
    Sink sink;
    Io io = open_write(sink);
    std::string block(1024, 'x');
    // Exactly 1024 bytes fill the buffer without a flush. The 1025th byte finds no room, so the
    // full block goes out first and "y" stays buffered until the explicit flush.
    EXPECT_EQ(dhext_io_write(io.get(), block.data(), 1024), 1024);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(dhext_io_fputc('y', io.get()), 'y');
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0], block);
    EXPECT_EQ(dhext_io_flush(io.get()), 0);
    EXPECT_EQ(sink.all(), block + "y");
}

TEST(StreamWrite, LargeBlockBypassesTheBufferInOrderAfterBufferedBytes)
{
    Sink sink;
    Io io = open_write(sink);
    std::string big(3000, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char('a' + i % 26);
    // The buffer is empty and the block is larger than it, so the block goes to the sink without
    // being copied through the buffer in pieces.
    EXPECT_EQ(dhext_io_write(io.get(), big.data(), 3000), 3000);
    ASSERT_EQ(sink.calls.size(), 1u) << "one call for the whole block";
    EXPECT_EQ(sink.calls[0].size(), 3000u);
    EXPECT_EQ(dhext_io_flush(io.get()), 0);
    EXPECT_EQ(sink.calls.size(), 1u) << "nothing was buffered";

    /* With bytes already buffered, the order on the wire must hold. */
    sink.calls.clear();
    // Here only the joined bytes are checked, since the four buffered bytes leave open how the big
    // block is split.
    EXPECT_EQ(dhext_io_write(io.get(), "head", 4), 4);
    EXPECT_EQ(dhext_io_write(io.get(), big.data(), 3000), 3000);
    EXPECT_EQ(dhext_io_write(io.get(), "tail", 4), 4);
    EXPECT_EQ(dhext_io_flush(io.get()), 0);
    EXPECT_EQ(sink.all(), "head" + big + "tail");
}

TEST(StreamWrite, FailingSinkKeepsUnsentBytesAndReportsCounts)
{
    Sink sink;
    Io io = open_write(sink);
    EXPECT_EQ(dhext_io_write(io.get(), "abcdef", 6), 6);
    sink.fail = true;
    EXPECT_EQ(dhext_io_flush(io.get()), -1);
    std::string big(2000, 'z');
    /* Part of the block fits into the buffer, then the flush fails. */
    int r = dhext_io_write(io.get(), big.data(), 2000);
    // Six bytes are still waiting, so 1018 of the 2000 fit before the buffer is full and the flush
    // fails. The count covers only the accepted bytes, and the caller has to send the rest again.
    EXPECT_EQ(r, 1024 - 6);
    // The buffer is still full and cannot be emptied, so not even one byte is accepted.
    EXPECT_EQ(dhext_io_fputc('q', io.get()), -1);
    sink.fail = false;
    sink.take = 100; /* a short-writing sink is called until all is sent */
    // The 1024 waiting bytes go out in eleven calls, ten of 100 and one of 24. Nothing was lost or
    // sent twice by the failed flushes.
    EXPECT_EQ(dhext_io_flush(io.get()), 0);
    EXPECT_EQ(sink.all(), "abcdef" + big.substr(0, 1024 - 6));

    sink.fail = true;
    Io fresh = open_write(sink);
    // On an empty buffer the block goes straight to the sink, so the failure leaves no partial
    // count to report.
    EXPECT_EQ(dhext_io_write(fresh.get(), big.data(), 2000), -1) << "nothing accepted";
}

TEST(StreamWrite, LineBufferedTextIsFlushedAfterTheLastLineEnd)
{
    Sink sink;
    Io io = open_write(sink, DHEXT_IO_WRONLY | DHEXT_IO_LINEBUF);
    // The result counts all 5 bytes, though only "ab\n" has been sent; "cd" waits in the buffer
    // for the next line end.
    EXPECT_EQ(dhext_io_writet(io.get(), "ab\ncd", 5), 5);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0], "ab\n");
    EXPECT_EQ(dhext_io_fputc('\n', io.get()), '\n');
    EXPECT_EQ(sink.all(), "ab\ncd\n");

    /* Without line buffering writet is a plain write. */
    Sink plain;
    Io io2 = open_write(plain);
    EXPECT_EQ(dhext_io_writet(io2.get(), "ab\ncd", 5), 5);
    EXPECT_TRUE(plain.calls.empty());
}

TEST(StreamRead, NoAutofillOnEmptyBufferIsEndOfDataWithoutCallingTheSource)
{
    Source src;
    src.data = "abc";
    Io io = open_read(src);
    dhext_io_setmode(io.get(), DHEXT_IO_NOAUTOFILL);
    char c;
    // getc has only -1 for both end of data and error. The read below tells them apart: 0 is end
    // of data, -1 an error.
    EXPECT_EQ(dhext_io_getc(io.get()), -1);
    EXPECT_EQ(dhext_io_read(io.get(), &c, 1), 0);
    EXPECT_TRUE(src.asked.empty());
}

TEST(StreamRead, AutofillLimitBoundsThePacketAndKeepsTheRestForTheNextReader)
{
    Source src;
    src.data = "01234567ABCD";
    Io io = open_read(src);
    dhext_io_setautofill_limit(io.get(), 8);
    // The single fetch brings in all 12 bytes, but only the 8 of the packet are handed out. Using
    // up the limit switches automatic filling off, which is what ends the packet for the reader.
    EXPECT_EQ(read_n(io.get(), 100), "01234567");
    ASSERT_EQ(src.asked.size(), 1u);
    EXPECT_EQ(src.asked[0], 1024u) << "a fetch asks for all free space";
    EXPECT_TRUE(dhext_io_getmode(io.get()) & DHEXT_IO_NOAUTOFILL);
    /* The packet is exhausted: the bytes of the next one stay put. */
    EXPECT_EQ(dhext_io_getc(io.get()), -1);
    EXPECT_EQ(dhext_io_read(io.get(), nullptr, 0), 0);
    // Setting a new limit opens the next packet; without it the four buffered bytes would stay out
    // of reach.
    dhext_io_setautofill_limit(io.get(), 4);
    EXPECT_EQ(read_n(io.get(), 100), "ABCD");
    EXPECT_EQ(src.asked.size(), 1u) << "already buffered, no fetch";
}

TEST(StreamRead, LimitLargerThanBufferedFetchesOnlyUntilThePacketIsComplete)
{
    Source src;
    src.data = std::string(10, 'a') + std::string(10, 'b');
    src.chunk = 6;
    Io io = open_read(src);
    dhext_io_setautofill_limit(io.get(), 10);
    EXPECT_EQ(read_n(io.get(), 6), "aaaaaa");
    // The first fetch gave 6 bytes, all of them used. The second gives "aaaabb", of which 4
    // complete the packet.
    EXPECT_EQ(read_n(io.get(), 100), "aaaa");
    EXPECT_EQ(dhext_io_read(io.get(), nullptr, 0), 0);
    /* The second fetch brought two bytes of the next packet; they were not handed out. */
    dhext_io_setautofill_limit(io.get(), 10);
    char rest[10];
    // Two bytes are already buffered, so fread has to fetch 6 and then 2 more to complete the ten.
    EXPECT_EQ(dhext_io_fread(rest, 1, 10, io.get()), 10);
    EXPECT_EQ(std::string(rest, 10), std::string(10, 'b'));
}

TEST(StreamRead, RandomChunksAndReadsDeliverTheSourceIntact)
{
    std::mt19937 rng(7);
    Source src;
    for (int i = 0; i < 20000; i++)
        src.data += char(rng());
    src.chunk = 37;
    Io io = open_read(src);
    std::string out;
    while (out.size() < src.data.size()) {
        // Sizes up to 1500 fall on both sides of the 1024-byte buffer, so buffered and direct
        // reads get mixed.
        unsigned want = 1 + rng() % 1500;
        if (rng() % 3 == 0) {
            int c = dhext_io_getc(io.get());
            // The data holds all kinds of byte values, so getc must return bytes above 0x7F as
            // positive numbers, not as something that looks like -1.
            ASSERT_GE(c, 0);
            out += char(c);
            continue;
        }
        std::string piece(want, '\0');
        // Odd sizes use read and even ones fread. With items of one byte, fread's item count is
        // also the byte count.
        int r = want % 2 ? dhext_io_read(io.get(), piece.data(), want)
                         : dhext_io_fread(piece.data(), 1, int(want), io.get());
        ASSERT_GT(r, 0);
        out.append(piece, 0, size_t(r));
    }
    EXPECT_EQ(out, src.data);
    EXPECT_EQ(dhext_io_getc(io.get()), -1) << "end of the data";
}

TEST(StreamRead, LargeReadGoesStraightToTheCallerButNotPastThePacket)
{
    Source src;
    src.data = std::string(3000, 'p') + "NEXT";
    Io io = open_read(src);
    std::string buf(5000, '\0');
    dhext_io_setautofill_limit(io.get(), 3000);
    EXPECT_EQ(dhext_io_read(io.get(), buf.data(), 5000), 3000);
    ASSERT_EQ(src.asked.size(), 1u);
    // The buffer is empty and the read is large, so the source is asked directly, with 5000 cut
    // down to the limit. "NEXT" is still in the source and not in the buffer.
    EXPECT_EQ(src.asked[0], 3000u) << "never asks beyond the packet";
    dhext_io_setautofill_limit(io.get(), 4);
    EXPECT_EQ(read_n(io.get(), 4), "NEXT");
}

TEST(StreamRead, FreadRefusesBadSizesAndPutsBackAnIncompleteItem)
{
    Source src;
    src.data = "abcdef";
    Io io = open_read(src);
    char buf[2048];
    // 1025 is the largest item size accepted: 1026 is refused here, while 1025 with no items gives
    // 0 below.
    for (int size : {0, -1, 1026})
        EXPECT_EQ(dhext_io_fread(buf, size, 1, io.get()), -1) << size;
    EXPECT_EQ(dhext_io_fread(buf, 1025, 0, io.get()), 0);

    // Six bytes make one item of four and leave two over. Those two go back to the stream and do
    // not count.
    EXPECT_EQ(dhext_io_fread(buf, 4, 2, io.get()), 1);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(read_n(io.get(), 10), "ef") << "the partial item is read again";
}

TEST(StreamRead, FailingSourceReadsAsErrorAndStreamStaysUsable)
{
    Source src;
    src.data = "xy";
    src.fail = true;
    Io io = open_read(src);
    char c;
    EXPECT_EQ(dhext_io_getc(io.get()), -1);
    EXPECT_EQ(dhext_io_read(io.get(), &c, 1), -1);
    src.fail = false;
    // The error does not stick: once the source works again, reading goes on with the first byte.
    EXPECT_EQ(dhext_io_getc(io.get()), 'x');
}

TEST(StreamRead, PacketViewShowsTheFirstTransferFromTheStartOfTheBuffer)
{
    Source src;
    src.data = "hello";
    src.chunk = 3;
    Io io = open_read(src);
    int len = -1;
    EXPECT_EQ(dhext_io_getpacket(io.get(), &len), nullptr);
    EXPECT_EQ(dhext_io_getc(io.get()), 'h');
    // The view begins at the start of the buffer, so it still shows the 'h' that getc has already
    // taken.
    const void *p = dhext_io_getpacket(io.get(), &len);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(p), size_t(len)), "hel");
    /* The next fetch lands after the buffered bytes: no longer one transfer. */
    EXPECT_EQ(dhext_io_filbuf(io.get(), 1), 2);
    EXPECT_EQ(dhext_io_getpacket(io.get(), &len), nullptr);
}

TEST(StreamMode, SetmodeTouchesOnlyAutofillAndLineBitsAndWillblockReflectsTheBuffer)
{
    Source src;
    src.data = "z";
    Io io = open_read(src);
    // Asks for every bit, yet only the two changeable ones may be set; the direction of the stream
    // must survive both calls.
    dhext_io_setmode(io.get(), 0xff);
    EXPECT_EQ(dhext_io_getmode(io.get()), DHEXT_IO_RDONLY | DHEXT_IO_NOAUTOFILL | DHEXT_IO_LINEBUF);
    dhext_io_setmode(io.get(), 0);
    EXPECT_EQ(dhext_io_getmode(io.get()), DHEXT_IO_RDONLY);
    EXPECT_EQ(dhext_io_willblock(io.get()), 1);
    EXPECT_EQ(dhext_io_filbuf(io.get(), 0), -2) << "no non-blocking reading on this stream";
    EXPECT_EQ(dhext_io_filbuf(io.get(), 1), 1);
    EXPECT_EQ(dhext_io_willblock(io.get()), 0);
    Sink sink;
    Io w = open_write(sink);
    EXPECT_EQ(dhext_io_willblock(w.get()), -1);
}

namespace {

// Formats into a fresh stream and returns what reached the sink. Short output sits in the buffer
// until dhext_io_close sends it, so the sink is read only after that. The returned count must
// equal the bytes delivered.
std::string printed(const char *fmt, ...)
{
    Sink sink;
    DhExtIO *io = dhext_io_open(Sink::write, &sink, DHEXT_IO_WRONLY);
    va_list ap;
    va_start(ap, fmt);
    int n = dhext_io_vprintf(io, fmt, ap);
    va_end(ap);
    dhext_io_close(io);
    std::string s = sink.all();
    EXPECT_EQ(n, int(s.size())) << fmt;
    return s;
}

} // namespace

// Some results differ from the C library: "%#x" puts the prefix before a zero as well, an unknown
// conversion prints its letter, and a lone "%" at the end prints nothing.
TEST(StreamPrintf, Conversions)
{
    EXPECT_EQ(printed("%08lX", 255L), "000000FF");
    EXPECT_EQ(printed("[%-5d]", -3), "[-3   ]");
    EXPECT_EQ(printed("%#x", 0), "0x0");
    EXPECT_EQ(printed("%s", static_cast<char *>(nullptr)), "(null)");
    EXPECT_EQ(printed("%+d %+u %+x", 5, 5u, 5u), "+5 5 5");
    // INT_MIN has no positive counterpart in int, so simply negating it would overflow.
    EXPECT_EQ(printed("%d %i", INT_MIN, -1), "-2147483648 -1");
    EXPECT_EQ(printed("%u %x %X", 4294967295u, 0xabcdefu, 0xabcdefu), "4294967295 abcdef ABCDEF");
    EXPECT_EQ(printed("%lu %ld %hd", 4294967295UL, -7L, 12), "4294967295 -7 12");
    // The width of 10 includes the prefix, which leaves eight digits for 255.
    EXPECT_EQ(printed("%#010x|%#X", 255u, 255u), "0x000000ff|0XFF");
    EXPECT_EQ(printed("%06d|%6d", -42, -42), "-00042|   -42");
    // A negative width taken from the arguments means left alignment with its absolute value.
    EXPECT_EQ(printed("%*d|%*d", 4, 7, -4, 7), "   7|7   ");
    EXPECT_EQ(printed("%5s|%-5s|%.2s|%.*s", "ab", "ab", "abc", 9, "abc"), "   ab|ab   |ab|abc");
    EXPECT_EQ(printed("%3c|%c", 'x', 'y'), "  x|y");
    EXPECT_EQ(printed("100%% %q %"), "100% q ");
}

TEST(StreamPrintf, PointerConversionHasAtLeastEightDigits)
{
    EXPECT_EQ(printed("%p", reinterpret_cast<void *>(0x1f)), "0000001f");
    EXPECT_EQ(printed("%P", reinterpret_cast<void *>(0x1f)), "0000001F");
}

TEST(StreamPrintf, FailedWriteGivesMinusOne)
{
    Sink sink;
    sink.fail = true;
    Io io = open_write(sink);
    std::string big(3000, 'w');
    EXPECT_EQ(dhext_io_printf(io.get(), "%s", big.c_str()), -1);
    // The "1" was accepted into the buffer before the string failed. Unlike dhext_io_write, the
    // printf reports no partial count.
    EXPECT_EQ(dhext_io_printf(io.get(), "%d%s", 1, big.c_str()), -1) << "fails after the first piece";
}
