/* Handshake lines over a real socket pair: what the reader accepts and
 * refuses, what the writer puts on the wire, and the raw first transfer
 * kept for the text fallback. */
#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "dhxdr.h"
#include "prxyclnt.h"

namespace {

// Holds only the end marker, because the line tests exchange no service calls.
struct dhext_svc no_services[] = {{0, nullptr}};

/* The line engine on one end of a socket pair; the test plays the peer. */
class LineLink : public ::testing::Test {
protected:
    // Both streams work on the same end of the pair, with the descriptor passed to the socket
    // callbacks as a pointer-sized handle. The line functions take no stream argument, so
    // dhext_init has to tell the engine which two to use.
    void SetUp() override
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ours_ = sv[0];
        peer_ = sv[1];
        void *h = reinterpret_cast<void *>(static_cast<intptr_t>(ours_));
        rs_ = dhext_io_open(client_read_skt, h, DHEXT_IO_RDONLY);
        ws_ = dhext_io_open(client_write_skt, h, DHEXT_IO_WRONLY);
        ASSERT_EQ(dhext_init(rs_, ws_, no_services), 0);
    }
    // The engine lets go of the streams before they are closed, and the descriptors go last
    // because closing a stream may still write to its socket.
    void TearDown() override
    {
        dhext_end();
        dhext_io_close(rs_);
        dhext_io_close(ws_);
        close(ours_);
        close(peer_);
    }
    // Each text goes out in one write before the reader runs, so the reader can get it in one
    // transfer. Several cases depend on that.
    void send(const std::string &bytes)
    {
        ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string received()
    {
        std::string out;
        char buf[512];
        pollfd pfd{peer_, POLLIN, 0};
        // A zero timeout takes only what is already there and never waits. That is enough because
        // bytes written to a local socket pair can be read as soon as the write returns.
        while (poll(&pfd, 1, 0) == 1) {
            ssize_t n = read(peer_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    int ours_ = -1, peer_ = -1;
    DhExtIO *rs_ = nullptr, *ws_ = nullptr;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// When accepted is false, type and pairs are not looked at.
struct ReadCase {
    const char *what;
    std::string wire;
    bool accepted;
    std::string type;
    Pairs pairs;
};

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}

const std::vector<ReadCase> read_cases = {
    {"type and one pair", "DhExt game \"Umbra\"\n", true, "DhExt", {{"game", "Umbra"}}},
    {"several pairs, extra blanks before a value",
     "DhExt game \"Umbra\" standard  \"1.0\" protocols \"1,2\"\n",
     true,
     "DhExt",
     {{"game", "Umbra"}, {"standard", "1.0"}, {"protocols", "1,2"}}},
    {"escapes dropped, escaped characters literal",
     "T v \"a\\\\b\\\"c\\n\"\n",
     true,
     "T",
     {{"v", "a\\b\"cn"}}},
    {"empty value", "T v \"\"\n", true, "T", {{"v", ""}}},
    {"underscores and digits in tokens",
     "Ack_2 window_type9 \"x\"\n",
     true,
     "Ack_2",
     {{"window_type9", "x"}}},
    {"type then blank then LF", "Ack \n", true, "Ack", {}},
    {"type then CR LF", "Ack\r\n", true, "Ack", {}},
    {"type directly followed by LF", "Ack\n", false, "", {}},
    {"CR LF after a value", "T v \"x\"\r\n", false, "", {}},
    {"tag directly followed by the quote", "T v\"x\"\n", false, "", {}},
    {"value without quotes", "T v x\n", false, "", {}},
    {"punctuation in a tag", "T v-w \"x\"\n", false, "", {}},
    {"tab inside a value", "T v \"a\tb\"\n", false, "", {}},
    {"byte 0x7F inside a value", "T v \"a\x7f\"\n", false, "", {}},
    {"byte above 0x7E inside a value", "T v \"caf\xc3\xa9\"\n", false, "", {}},
    {"unterminated value", "T v \"abc\n", false, "", {}},
    {"64-character token",
     repeat('t', 64) + " " + repeat('g', 64) + " \"x\"\n",
     true,
     repeat('t', 64),
     {{repeat('g', 64), "x"}}},
    {"65-character type", repeat('t', 65) + " \n", false, "", {}},
    {"65-character tag", "T " + repeat('g', 65) + " \"x\"\n", false, "", {}},
    {"64-character value", "T v \"" + repeat('v', 64) + "\"\n", true, "T", {{"v", repeat('v', 64)}}},
    {"65-character value", "T v \"" + repeat('v', 65) + "\"\n", false, "", {}},
    {"escapes do not count towards the length",
     "T v \"" + repeat('\\', 128) + "\"\n",
     true,
     "T",
     {{"v", repeat('\\', 64)}}},
    {"200-character mesg of an Error",
     "Error mesg \"" + repeat('m', 200) + "\"\n",
     true,
     "Error",
     {{"mesg", repeat('m', 200)}}},
    {"201-character mesg of an Error", "Error mesg \"" + repeat('m', 201) + "\"\n", false, "", {}},
    {"long mesg outside an Error line", "Ack mesg \"" + repeat('m', 65) + "\"\n", false, "", {}},
    {"long value of another tag of an Error", "Error why \"" + repeat('m', 65) + "\"\n", false, "", {}},
    {"other data after the line", "T v \"x\"\nDhExt\n", false, "", {}},
    {"a line cut short by the transfer", "DhExt game \"Um", false, "", {}},
};

// tags and values are parallel arrays of n entries; the copies stay valid after the line is freed.
Pairs pairs_of(const dhext_line *line)
{
    Pairs out;
    for (int i = 0; i < line->n; i++)
        out.emplace_back(line->tags[i], line->values[i]);
    return out;
}

} // namespace

TEST_F(LineLink, ReaderAcceptsAndRefusesLines)
{
    for (const ReadCase &c : read_cases) {
        // Names the case in any failure message, since all cases share one loop and one
        // connection.
        SCOPED_TRACE(c.what);
        send(c.wire);
        dhext_line *line = dhext_subprotocol0_read_line();
        if (!c.accepted) {
            EXPECT_EQ(line, nullptr);
        } else {
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->type, c.type);
            EXPECT_EQ(pairs_of(line), c.pairs);
        }
        // Also reached with a null line after a refusal, so the free function has to accept null.
        dhext_subprotocol0_free_line(line);
        /* A refused line may leave its rest buffered; start afresh. */
        while (dhext_io_getc(rs_) >= 0) {
        }
    }
}

TEST_F(LineLink, EndOfDataGivesNoLine)
{
    // Closing only the sending direction makes the reader see end of data at once instead of
    // waiting for a line.
    shutdown(peer_, SHUT_WR);
    EXPECT_EQ(dhext_subprotocol0_read_line(), nullptr);
}

TEST_F(LineLink, WriterQuotesAndEscapesAndTheReaderGetsTheValuesBack)
{
    const char *tags[] = {"windowtype", "user", "password"};
    const char *values[] = {"gtk", "", "p\\a\"ss"};
    // The struct has non-const members, but these point at string literals, so the writer must not
    // change them.
    dhext_line line = {const_cast<char *>("Ack"), 3, const_cast<char **>(tags), const_cast<char **>(values)};
    ASSERT_EQ(dhext_subprotocol0_write_line(&line), 1);
    const std::string wire = received();
    // The backslash and the quote in the password each gain a backslash, and the empty user is
    // written as a pair of quotes instead of being left out.
    EXPECT_EQ(wire, "Ack windowtype \"gtk\" user \"\" password \"p\\\\a\\\"ss\"\n");

    // Sending the same bytes back shows that reader and writer agree on the escapes.
    send(wire);
    dhext_line *back = dhext_subprotocol0_read_line();
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->type, "Ack");
    EXPECT_EQ(pairs_of(back), (Pairs{{"windowtype", "gtk"}, {"user", ""}, {"password", "p\\a\"ss"}}));
    dhext_subprotocol0_free_line(back);
}

TEST_F(LineLink, WriterReportsAPeerThatHasGone)
{
    close(peer_);
    // Stops TearDown from closing the old number, which may belong to another descriptor by then.
    peer_ = -1;
    const char *tags[] = {"mesg"};
    const char *values[] = {"bye"};
    dhext_line line = {const_cast<char *>("Error"), 1, const_cast<char **>(tags),
                       const_cast<char **>(values)};
    // The writer returns 1 for a line that was sent and 0 for a failure.
    EXPECT_EQ(dhext_subprotocol0_write_line(&line), 0);
}

TEST(LineEncoding, EncodeValueEscapesOnlyBackslashAndQuote)
{
    char out[64];
    // The filler shows where the encoder stopped: it returns the position after the closing quote
    // and writes no terminating zero there.
    memset(out, '#', sizeof out);
    const char *value = "a\\\"b\tc\xff";
    char *end = dhext_subprotocol0_encode_value(out, value);
    // Seven bytes become eleven: two quotes around them and one backslash each for the backslash
    // and the quote. The tab and the 0xFF pass through unchanged, although the reader would refuse
    // them.
    const std::string expected = "\"a\\\\\\\"b\tc\xff\"";
    EXPECT_EQ(std::string(out, static_cast<size_t>(end - out)), expected);
    EXPECT_EQ(*end, '#');
}

TEST_F(LineLink, TheRefusedFirstTransferIsKeptWhole)
{
    const std::string text = "Welcome to the dungeon!\nPress any key.\n";
    send(text);
    // The line already fails at "the", where a quoted value should begin. The text after that
    // point must be kept as well, including the second line.
    EXPECT_EQ(dhext_subprotocol0_read_line(), nullptr);
    int len = -1;
    const void *packet = dhext_subprotocol0_get_failed_packet(&len);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(packet), static_cast<size_t>(len)), text);

    dhext_end();
    // Ending the engine drops the kept transfer.
    EXPECT_EQ(dhext_subprotocol0_get_failed_packet(&len), nullptr);
    // Starts the engine again so that the dhext_end in TearDown has something to end.
    ASSERT_EQ(dhext_init(rs_, ws_, no_services), 0);
}
