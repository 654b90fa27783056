/* Handshake lines over a real socket pair: what the reader accepts and
 * refuses, what the writer puts on the wire, and the raw first transfer
 * kept for the text fallback; lines cut into pieces over pipes, socket
 * pairs, loopback TCP and TLS (a record per piece). */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dhxdr.h"
#include "platform_tls.h"
#include "prxyclnt.h"
#include "test_cert.h"

namespace {

// Only the terminating entry: these tests stop at the handshake lines and serve no calls.
struct dhext_svc no_services[] = {{0, nullptr}};

/* The line engine on one end of a socket pair; the test plays the peer. */
class LineLink : public ::testing::Test {
protected:
    // Both streams share the one descriptor, passed as the handle itself and not as a pointer to
    // it. The streams must exist before dhext_init() takes them.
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
    // Reverse order of the setup: the engine lets go of the streams before they are closed, and
    // the streams go before their descriptor.
    void TearDown() override
    {
        dhext_end();
        dhext_io_close(rs_);
        dhext_io_close(ws_);
        close(ours_);
        close(peer_);
    }
    // The bytes go in one write from the same thread that reads them later, which works as long as
    // they fit in the socket's buffer.
    void send(const std::string &bytes)
    {
        ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Polls without waiting, so it returns what the engine has already written, or an empty
    // string. On a local socket pair a finished write can be read at once.
    std::string received()
    {
        std::string out;
        char buf[512];
        pollfd pfd{peer_, POLLIN, 0};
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

// The type and pairs count only for accepted lines; refused ones leave them empty.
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

// Cases lie in pairs on both sides of a rule. "Ack" needs a blank or CR before its LF, yet CR LF
// after a value is refused. Tokens and values end at 64 characters, except the mesg of an Error,
// which may have 200. Values are measured after unescaping: 128 backslashes on the wire are 64 in
// the value and pass. A backslash makes the next character literal, so backslash and n give a
// plain n.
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
};

// Copies the strings, so the result stays usable after the line is freed.
Pairs pairs_of(const dhext_line *line)
{
    Pairs out;
    for (int i = 0; i < line->n; i++)
        out.emplace_back(line->tags[i], line->values[i]);
    return out;
}

} // namespace

// All cases share one connection, so whatever a refused line leaves behind must be drained before
// the next is sent.
TEST_F(LineLink, ReaderAcceptsAndRefusesLines)
{
    for (const ReadCase &c : read_cases) {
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
        // Also reached with null, for the refused cases.
        dhext_subprotocol0_free_line(line);
        /* A refused line may leave its rest buffered; start afresh. */
        while (dhext_io_getc(rs_) >= 0) {
        }
    }
}

TEST_F(LineLink, EndOfDataGivesNoLine)
{
    // Only the sending half is shut, so the reader meets an end of data while the peer's
    // descriptor stays open for the teardown.
    shutdown(peer_, SHUT_WR);
    EXPECT_EQ(dhext_subprotocol0_read_line(), nullptr);
}

// The bytes written are checked first and then sent back unchanged, so writer and reader are
// tested against each other as well as against the fixed text.
TEST_F(LineLink, WriterQuotesAndEscapesAndTheReaderGetsTheValuesBack)
{
    const char *tags[] = {"windowtype", "user", "password"};
    const char *values[] = {"gtk", "", "p\\a\"ss"};
    // The structure has non-const pointers, hence the casts; the 3 must match the length of both
    // arrays.
    dhext_line line = {const_cast<char *>("Ack"), 3, const_cast<char **>(tags), const_cast<char **>(values)};
    ASSERT_EQ(dhext_subprotocol0_write_line(&line), 1);
    const std::string wire = received();
    // An empty value keeps its quotes, and the backslash and the quote in the password each gain a
    // backslash.
    EXPECT_EQ(wire, "Ack windowtype \"gtk\" user \"\" password \"p\\\\a\\\"ss\"\n");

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
    // Keeps the teardown from closing the same number twice, when it might already stand for
    // another descriptor.
    peer_ = -1;
    const char *tags[] = {"mesg"};
    const char *values[] = {"bye"};
    dhext_line line = {const_cast<char *>("Error"), 1, const_cast<char **>(tags),
                       const_cast<char **>(values)};
    // Writing to a closed socket raises SIGPIPE by default, which would end the test program; the
    // failure has to arrive as a return of 0.
    EXPECT_EQ(dhext_subprotocol0_write_line(&line), 0);
}

// The encoder does not judge the value: tab and 0xFF pass through, though the reader refuses both.
TEST(LineEncoding, EncodeValueEscapesOnlyBackslashAndQuote)
{
    char out[64];
    // The filler shows where writing stopped. The 7 characters become 11 with two escapes and two
    // quotes, and the byte at the returned end must still be '#', so no terminating NUL is added.
    memset(out, '#', sizeof out);
    const char *value = "a\\\"b\tc\xff";
    char *end = dhext_subprotocol0_encode_value(out, value);
    const std::string expected = "\"a\\\\\\\"b\tc\xff\"";
    EXPECT_EQ(std::string(out, static_cast<size_t>(end - out)), expected);
    EXPECT_EQ(*end, '#');
}

// What was read for a refused line stays available with its second line too, so that it can be
// shown as text.
TEST_F(LineLink, TheRefusedFirstTransferIsKeptWhole)
{
    const std::string text = "Welcome to the dungeon!\nPress any key.\n";
    send(text);
    EXPECT_EQ(dhext_subprotocol0_read_line(), nullptr);
    int len = -1;
    const void *packet = dhext_subprotocol0_get_failed_packet(&len);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(packet), static_cast<size_t>(len)), text);

    // Ending the engine drops the kept bytes, so they must be copied before. It is started again
    // because the teardown ends it once more.
    dhext_end();
    EXPECT_EQ(dhext_subprotocol0_get_failed_packet(&len), nullptr);
    ASSERT_EQ(dhext_init(rs_, ws_, no_services), 0);
}

/* ---- lines that arrive in pieces ---- */

namespace {

enum class Wire { Pipe, SocketPair, Tcp, Tls };

const char *wire_name(Wire w)
{
    return w == Wire::Pipe ? "pipe" : w == Wire::SocketPair ? "socket pair" : w == Wire::Tcp ? "tcp" : "tls";
}

/* The TLS wire's server certificate, made once. */
plat_tls_server *tls_credentials()
{
    // Static, so the certificate is made once and lasts for all TLS connections. If it could not
    // be made or loaded, the result stays null and connect_wire() fails.
    static TestCert made;
    static plat_tls_server *creds = nullptr;
    int error = 0;
    if (!creds && made.made)
        creds = plat_tls_server_load(made.cert.c_str(), made.key.c_str(), &error);
    return creds;
}

/* One end of a connection: a descriptor, with a TLS session over it on the
 * TLS wire (ours the client's side, the peer's the server's). */
struct End {
    int fd = -1;
    plat_tls *tls = nullptr;
};

// Gives the reader's end in ours and the sender's in peer. A pipe runs one way only, which is
// enough here because the engine just reads a line and writes nothing.
bool connect_fds(Wire w, int *ours, int *peer)
{
    int sv[2];
    if (w == Wire::Pipe) {
        if (pipe(sv) != 0)
            return false;
        *ours = sv[0];
        *peer = sv[1];
        return true;
    }
    if (w == Wire::SocketPair) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return false;
        *ours = sv[0];
        *peer = sv[1];
        return true;
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // No port is set, so the system picks a free one; getsockname() writes it back into the
    // address that the peer then connects to.
    bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    *peer = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
    // The listening socket's queue completes the connection, so connect() returns before accept()
    // is called and one thread can do both.
    ok = ok && *peer >= 0 && connect(*peer, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    *ours = ok ? accept(listener, nullptr, nullptr) : -1;
    if (listener >= 0)
        close(listener);
    int one = 1;
    /* Each piece its own segment. */
    return *ours >= 0 && setsockopt(*peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

/* Our end and the peer's of a fresh connection of the given kind. */
bool connect_wire(Wire w, End *ours, End *peer)
{
    if (!connect_fds(w, &ours->fd, &peer->fd))
        return false;
    if (w != Wire::Tls)
        return true;
    plat_tls_server *creds = tls_credentials();
    if (!creds)
        return false;
    int error = 0;
    // Each side of a TLS handshake waits for the other, so the server's half needs its own thread.
    // Its session may be read only after the join.
    std::thread server([&] { peer->tls = plat_tls_accept(creds, peer->fd, 10000, &error); });
    int client_error = 0;
    ours->tls = plat_tls_client(ours->fd, "localhost", 10000, nullptr, &client_error);
    server.join();
    // If just one side succeeded, the caller still has to close both ends.
    return ours->tls && peer->tls;
}

// The TLS farewell needs the descriptor, so that is closed last. Clearing the fields makes a
// second call do nothing, which read_in_pieces() relies on when its sender has already closed the
// peer.
void close_end(End &e)
{
    if (e.tls) {
        plat_tls_bye(e.tls);
        plat_tls_free(e.tls);
        e.tls = nullptr;
    }
    if (e.fd >= 0)
        close(e.fd);
    e.fd = -1;
}

// A partial write counts as failure, since the sender counts whole pieces.
bool put(End &e, const std::string &piece)
{
    const ssize_t n = e.tls ? plat_tls_write(e.tls, const_cast<char *>(piece.data()), unsigned(piece.size()))
                            : write(e.fd, piece.data(), piece.size());
    return n == static_cast<ssize_t>(piece.size());
}

/* Reads count what they deliver, so that the peer sends its next piece
 * only once the line engine has taken the one before. */
std::atomic<size_t> delivered;
// Releases a sender that waits for bytes the engine will no longer take.
std::atomic<bool> reader_done;

// Counts after the read has returned, and only real data; an end or an error leaves the count
// alone. On TLS these are the decrypted bytes, the same measure the sender uses.
int counting_read(void *handle, void *buf, unsigned len)
{
    auto *end = static_cast<End *>(handle);
    ssize_t n = end->tls ? plat_tls_read(end->tls, buf, len) : read(end->fd, buf, len);
    if (n > 0)
        delivered += static_cast<size_t>(n);
    return static_cast<int>(n);
}

// The plain writer expects the descriptor itself as its handle, so it is taken out of the End
// here.
int end_write(void *handle, void *buf, unsigned len)
{
    auto *end = static_cast<End *>(handle);
    return end->tls ? plat_tls_write(end->tls, buf, len)
                    : client_write_skt(reinterpret_cast<void *>(static_cast<intptr_t>(end->fd)), buf, len);
}

// Holds copies, because the line and the kept packet do not outlive the run.
struct SplitResult {
    bool accepted = false;
    std::string type;
    Pairs pairs;
    std::string failed_packet;
};

/* The peer sends the pieces one after another, each once the reader holds
 * the one before, then closes if asked; the line engine reads one line. */
SplitResult read_in_pieces(Wire w, const std::vector<std::string> &pieces, bool close_after = false)
{
    SplitResult out;
    End ours, peer;
    const bool connected = connect_wire(w, &ours, &peer);
    EXPECT_TRUE(connected);
    // A failed connection may have left one descriptor or session open, so both ends are closed.
    if (!connected) {
        close_end(ours);
        close_end(peer);
        return out;
    }
    // The streams keep a pointer to ours, so they must be closed before it goes out of scope.
    DhExtIO *rs = dhext_io_open(counting_read, &ours, DHEXT_IO_RDONLY);
    DhExtIO *ws = dhext_io_open(end_write, &ours, DHEXT_IO_WRONLY);
    EXPECT_EQ(dhext_init(rs, ws, no_services), 0);
    // Both are shared by all runs and have to be reset before the sender starts, or it would count
    // bytes of the run before.
    delivered = 0;
    reader_done = false;
    std::thread sender([&] {
        size_t sent = 0;
        for (const std::string &piece : pieces) {
            // The first piece goes at once, as nothing has been sent. After pieces of 5 and 8
            // bytes the third waits until 13 are delivered. Without the second condition, a line
            // refused early would leave this loop spinning and the join below would hang.
            while (delivered < sent && !reader_done)
                std::this_thread::yield();
            if (!put(peer, piece))
                return;
            sent += piece.size();
        }
        if (close_after)
            close_end(peer);
    });
    dhext_line *line = dhext_subprotocol0_read_line();
    // Must be set before the join, for the sender may be waiting on it. Only after the join may
    // this thread touch the peer again.
    reader_done = true;
    sender.join();
    out.accepted = line != nullptr;
    if (line) {
        out.type = line->type;
        out.pairs = pairs_of(line);
    }
    int len = 0;
    // Fetched before dhext_end(), which drops the kept bytes.
    if (const void *p = dhext_subprotocol0_get_failed_packet(&len))
        out.failed_packet.assign(static_cast<const char *>(p), static_cast<size_t>(len));
    dhext_subprotocol0_free_line(line);
    dhext_end();
    dhext_io_close(rs);
    dhext_io_close(ws);
    close_end(ours);
    close_end(peer);
    return out;
}

struct SplitLine {
    const char *what;
    std::string wire;
    std::string type;
    Pairs pairs;
};

// Chosen for where a cut can fall: within tokens and quoted values, between a backslash and the
// character it escapes, and between CR and LF.
const std::vector<SplitLine> split_lines = {
    {"announcement",
     "DhExt game \"Umbra\" standard \"1.0\" version \"0.3.0\" protocols \"1,2\" authmethods \"1\"\n",
     "DhExt",
     {{"game", "Umbra"},
      {"standard", "1.0"},
      {"version", "0.3.0"},
      {"protocols", "1,2"},
      {"authmethods", "1"}}},
    {"acknowledgement",
     "Ack protocol \"2\" windowtype \"gtk\" authmethod \"1\" username \"me\" password \"p\\\\a\\\"ss\"\n",
     "Ack",
     {{"protocol", "2"},
      {"windowtype", "gtk"},
      {"authmethod", "1"},
      {"username", "me"},
      {"password", "p\\a\"ss"}}},
    {"type ended by CR LF", "Ack\r\n", "Ack", {}},
};

const Wire all_wires[] = {Wire::Pipe, Wire::SocketPair, Wire::Tcp, Wire::Tls};

} // namespace

TEST(LineInPieces, ALineCutAtAnyByteIsRead)
{
    // Cuts run from 1 to the length less one, so neither piece is empty. "Ack\r\n" has 5 bytes and
    // is cut at 1 to 4, the last cut parting CR from LF. Each try gets a fresh connection.
    for (Wire w : all_wires)
        for (const SplitLine &l : split_lines)
            for (size_t cut = 1; cut < l.wire.size(); cut++) {
                SCOPED_TRACE(std::string(wire_name(w)) + ", " + l.what + ", cut at " + std::to_string(cut));
                SplitResult r = read_in_pieces(w, {l.wire.substr(0, cut), l.wire.substr(cut)});
                ASSERT_TRUE(r.accepted);
                EXPECT_EQ(r.type, l.type);
                EXPECT_EQ(r.pairs, l.pairs);
            }
}

// The harshest split: the sender waits after each byte, so the engine gets the line in as many
// reads as it has characters.
TEST(LineInPieces, ALineOfOneByteTransfersIsRead)
{
    for (Wire w : all_wires)
        for (const SplitLine &l : split_lines) {
            SCOPED_TRACE(std::string(wire_name(w)) + ", " + l.what);
            std::vector<std::string> bytes;
            for (char c : l.wire)
                bytes.emplace_back(1, c);
            SplitResult r = read_in_pieces(w, bytes);
            ASSERT_TRUE(r.accepted);
            EXPECT_EQ(r.pairs, l.pairs);
        }
}

/* Every reason to stop waiting for the rest of a line, none of them a hang:
 * the peer closes, or the line outgrows what a line may be. */
TEST(LineInPieces, AnUnfinishedLineEndsWithoutALine)
{
    // 12 characters and 2000 more, with neither a closing quote nor a line feed; sent below as
    // 700, 700 and 612 bytes.
    const std::string endless = "DhExt game \"" + std::string(2000, 'x');
    // With close_after false the peer stays connected while the engine reads, so no end of data
    // helps it: it has to give up by its own rules.
    struct Case {
        const char *what;
        std::vector<std::string> pieces;
        bool close_after;
    } cases[] = {
        {"peer closes mid-value", {"DhExt game", " \"Um"}, true},
        {"peer closes after the last pair, before the line feed", {"Ack protocol \"2\"", " "}, true},
        {"no line feed within the buffer, peer stays",
         {endless.substr(0, 700), endless.substr(700, 700), endless.substr(1400)},
         false},
        {"data behind the line in its last piece", {"T v", " \"x\"\nDhExt\n"}, false},
    };
    for (Wire w : all_wires)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(wire_name(w)) + ", " + c.what);
            EXPECT_FALSE(read_in_pieces(w, c.pieces, c.close_after).accepted);
        }
}

// "Welcome to the" already breaks the rules, as a value needs quotes. Still, with the 24 bytes cut
// at 23, the lone line feed of the second piece must be in the kept text, so the reader has to go
// on collecting past the first piece before it refuses.
TEST(LineInPieces, TheRefusedTextKeepsEveryPieceForTheFallback)
{
    const std::string text = "Welcome to the dungeon!\n";
    for (Wire w : all_wires)
        for (size_t cut : {size_t(1), size_t(8), text.size() - 1}) {
            SCOPED_TRACE(std::string(wire_name(w)) + ", cut at " + std::to_string(cut));
            SplitResult r = read_in_pieces(w, {text.substr(0, cut), text.substr(cut)});
            EXPECT_FALSE(r.accepted);
            EXPECT_EQ(r.failed_packet, text);
        }
}
