/*
 * Checks the RPC engine word by word on one end of a socket pair. Tests without a second process
 * queue the peer's packets first, then run dhext_rpc or dhext_svc and compare the return value,
 * the recorded errors and the bytes sent back; the order matters, since one thread plays both
 * sides. Two tests fork a peer instead. The engine is global, so a Link starts it in its
 * constructor and ends it in its destructor. Serials count from 1 for a new Link, and packets
 * built by hand have to name the right one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "dhxdr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Filled in the order of the reports, so comparing the whole list also catches an unexpected extra
// one.
std::vector<std::pair<int, std::string>> errors;

void record_error(int cls, const char *text)
{
    errors.emplace_back(cls, text);
}

// The handle is the address of a descriptor, not its value, so that variable has to outlive the
// stream. An interrupted read is repeated, since -1 would reach the engine as a failure.
int fd_read(void *h, void *buf, unsigned len)
{
    int fd = *static_cast<int *>(h);
    ssize_t r;
    do
        r = ::read(fd, buf, len);
    while (r < 0 && errno == EINTR);
    return int(r);
}

int fd_write(void *h, void *buf, unsigned len)
{
    int fd = *static_cast<int *>(h);
    ssize_t r;
    do
        r = ::write(fd, buf, len);
    while (r < 0 && errno == EINTR);
    return int(r);
}

// Builds packets in network byte order whatever the host uses: 0x68690000 becomes the bytes 68 69
// 00 00, which is "hi" with its padding.
Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(w >> s));
    return b;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sub-protocol 2 reply header: the serial in the high half, bit 15 as the reply mark and the word
// count below it, so nwords must stay under 0x8000. reply2(1, 5) is 0x00018005.
uint32_t reply2(unsigned serial, unsigned nwords)
{
    return serial << 16 | 0x8000 | nwords;
}

/* One engine on one end of a socket pair; the test plays the other side
 * with raw packets, or a forked process runs a second engine there. */
class Link {
public:
    // A test that closes an end itself stores -1 here, so that the destructor does not close the
    // same number again.
    int fd[2] = {-1, -1};
    DhExtIO *rs = nullptr, *ws = nullptr;

    Link(int protocol, struct dhext_svc *services)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        attach(fd[0], protocol, services);
    }
    // The engine is ended before the streams it uses are closed, and the descriptors go last
    // because the streams' callbacks reach them through fd.
    ~Link()
    {
        dhext_end();
        dhext_io_close(rs);
        dhext_io_close(ws);
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    // The descriptor comes by reference because its address becomes the handle of both streams;
    // with a copy they would point at a dead parameter.
    void attach(int &end, int protocol, struct dhext_svc *services)
    {
        rs = dhext_io_open(fd_read, &end, DHEXT_IO_RDONLY);
        ws = dhext_io_open(fd_write, &end, DHEXT_IO_WRONLY);
        dhext_init(rs, ws, services);
        dhext_set_protocol(protocol);
    }
    // Blocks when the socket buffer is full, and in a single-process test nobody would drain it,
    // so queued input has to fit.
    void send(const Bytes &b) { ASSERT_EQ(write(fd[1], b.data(), b.size()), ssize_t(b.size())); }
    // Closes only the peer's sending direction: the engine meets the end of the data after the
    // queued packets, while its own output can still be received.
    void hang_up() { shutdown(fd[1], SHUT_WR); }
    // Returns what has arrived so far, possibly nothing, without waiting. It also drains the
    // socket, so a later call shows only newer packets.
    Bytes received()
    {
        Bytes out;
        uint8_t buf[4096];
        ssize_t r;
        while ((r = recv(fd[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.insert(out.end(), buf, buf + r);
        return out;
    }
};

class Rpc : public ::testing::Test {
protected:
    dhext_errhandler old;
    void SetUp() override
    {
        errors.clear();
        old = dhext_set_errhandler(record_error);
    }
    void TearDown() override { dhext_set_errhandler(old); }
};

using Errors = std::vector<std::pair<int, std::string>>;

} // namespace

TEST_F(Rpc, FirstCallHasSerialOneAndHeadersCarryTheBodyLength)
{
    for (int protocol : {1, 2}) {
        SCOPED_TRACE(protocol);
        Link link(protocol, nullptr);
        // A sub-protocol 1 reply header is just the body length, with no serial.
        uint32_t reply_header = protocol == 2 ? reply2(1, 1) : 1;
        link.send(words({reply_header, 0xfffffffe}));
        long got = 0x7fff00000000L; /* the upper half must not survive */
        EXPECT_EQ(dhext_rpc_get_next_serial(), 1);
        ASSERT_EQ(dhext_rpc(12, 2, DHEXT_PARAM_INT, 3, DHEXT_PARAM_LONG, -5L, 1, DHEXT_PARAM_LONG_OUT, &got),
                  1);
        EXPECT_EQ(got, -2);
        // The header is 0x000c0002, procedure 12 with two body words; -5 travels as the 32-bit
        // 0xfffffffb although it was passed as a long.
        EXPECT_EQ(link.received(), words({12u << 16 | 2, 3, 0xfffffffb}));
        EXPECT_EQ(dhext_rpc_get_next_serial(), 2);
        EXPECT_EQ(errors, Errors{});
    }
}

TEST_F(Rpc, ParameterKindsRoundTripThroughAServiceHandler)
{
    // Static because the handler is a captureless lambda, converted to a plain function pointer,
    // and can reach no locals.
    static int i, b;
    static char c;
    static char *s, *blk;
    static int blen;
    static struct dhext_svc services[] = {
        {30,
         [](unsigned short, DhExtXdr *rq, DhExtXdr *rp) {
             dhext_rpc_params(rq, 5, DHEXT_PARAM_INT_OUT, &i, DHEXT_PARAM_BOOL_OUT, &b, DHEXT_PARAM_CHAR_OUT,
                              &c, DHEXT_PARAM_STRING_OUT, &s, DHEXT_PARAM_BYTES_OUT, &blk, &blen);
             dhext_rpc_params(rp, 3, DHEXT_PARAM_STRING, "ok", DHEXT_PARAM_CHAR, 'z', DHEXT_PARAM_BYTES,
                              "\0\1", 2);
         }},
        {0, nullptr}};
    Link link(2, services);
    // Seven body words: the int 7, the bool 1, the char 0x80 sign-extended, then length 2 with
    // "hi" and length 3 with "ABC", both padded to a whole word.
    link.send(words({30u << 16 | 7, 7, 1, 0xffffff80, 2, 0x68690000, 3, 0x41424300}));
    EXPECT_EQ(dhext_svc(services), 30);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, char(0x80));
    EXPECT_STREQ(s, "hi");
    ASSERT_EQ(blen, 3);
    EXPECT_EQ(std::string(blk, 3), "ABC");
    std::free(s);
    std::free(blk);
    // Five words: length 2 and "ok" padded, 'z' in a word of its own, then length 2 and the bytes
    // 0 and 1 padded.
    EXPECT_EQ(link.received(), words({reply2(1, 5), 2, 0x6f6b0000, 'z', 2, 0x00010000}));
    EXPECT_EQ(dhext_svc_get_serial(), 0) << "nothing is being served any more";
}

namespace {

/* Services of the nesting test: the client's 30 calls back into the
 * server, which answers from inside its own wait. */
int async_seen;
struct dhext_svc client_services[] = {
    {30,
     [](unsigned short, DhExtXdr *rq, DhExtXdr *rp) {
         int n = 0, m = 0;
         if (!dhext_rpc_params(rq, 1, DHEXT_PARAM_INT_OUT, &n))
             return;
         // A failed inner call makes the answer -999, so the failure shows at the far end instead
         // of passing for a sum.
         if (!dhext_rpc(40, 1, DHEXT_PARAM_INT, n, 1, DHEXT_PARAM_INT_OUT, &m))
             m = -1000;
         dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, m + 1);
     }},
    {70,
     [](unsigned short, DhExtXdr *rq, DhExtXdr *rp) {
         dhext_rpc_params(rq, 1, DHEXT_PARAM_INT_OUT, &async_seen);
         // An asynchronous caller waits for no reply, so none may be sent. In sub-protocol 1 the
         // server sets no mask and does wait for this empty one.
         if (!dhext_async_mode())
             dhext_rpc_params(rp, 0);
     }},
    {0, nullptr}};

int server_result;
struct dhext_svc server_services[] = {
    {40,
     [](unsigned short, DhExtXdr *rq, DhExtXdr *rp) {
         int k = 0;
         dhext_rpc_params(rq, 1, DHEXT_PARAM_INT_OUT, &k);
         dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, k * 10);
     }},
    {60,
     [](unsigned short, DhExtXdr *rq, DhExtXdr *rp) {
         dhext_rpc_params(rq, 0);
         // Sent ahead of the call to 30, so the client has taken in 77 before it handles 30.
         dhext_rpc(70, 1, DHEXT_PARAM_INT, 77, 0);
         int r = 0;
         if (!dhext_rpc(30, 1, DHEXT_PARAM_INT, 4, 1, DHEXT_PARAM_INT_OUT, &r))
             r = -1;
         server_result = r;
         dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, r + 1000);
     }},
    {0, nullptr}};

/* The server side of the nesting test, in its own process with its own engine. */
[[noreturn]] void run_server(int fd, int protocol)
{
    DhExtIO *rs = dhext_io_open(fd_read, &fd, DHEXT_IO_RDONLY);
    DhExtIO *ws = dhext_io_open(fd_write, &fd, DHEXT_IO_WRONLY);
    // The fork copied the client's engine into this process; this points the copy at the server's
    // streams and table.
    dhext_init(rs, ws, server_services);
    dhext_set_protocol(protocol);
    if (protocol == 2) {
        // Bit k of mask word w stands for ID 32 * w + k + 1, so 70 is bit 5 of the third word: 64
        // + 5 + 1.
        const unsigned long mask[3] = {0, 0, 1ul << (70 - 64 - 1)}; /* the client's 70 is async */
        dhext_set_async_masks(3, mask);
    }
    int r = dhext_svc(server_services);
    // A failure gives a status from 10 to 137, which cannot be taken for success. _exit keeps the
    // child from running the test program's own exit handlers.
    _exit(r == 60 && server_result == 41 ? 0 : 10 + (server_result & 0x7f));
}

} // namespace

TEST_F(Rpc, TwoEnginesNestCallsInBothDirections)
{
    for (int protocol : {1, 2}) {
        SCOPED_TRACE(protocol);
        Link link(protocol, client_services);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(link.fd[0]);
            run_server(link.fd[1], protocol);
        }
        // Leaves the server process with the only copy of this end, so its death ends our wait
        // with the end of the data instead of a hang.
        close(link.fd[1]);
        link.fd[1] = -1;
        async_seen = 0;
        int got = 0;
        /* 60 is served by the server with a call back to our 30, whose
         * handler calls the server's 40: three waits deep. */
        EXPECT_EQ(dhext_rpc(60, 0, 1, DHEXT_PARAM_INT_OUT, &got), 1);
        // The handler of 60 sends 4 to our 30, which passes it to 40 and gets 4 * 10 = 40; 30 adds
        // 1 to make 41, and 60 adds 1000.
        EXPECT_EQ(got, 1041);
        EXPECT_EQ(async_seen, 77);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(errors, Errors{});
    }
}

// The input holds the peer's call 30, the reply to our serial 1, then the reply to serial 2.
// Serving 30 issues call 40 as serial 2, and that inner wait meets the reply to serial 1 first and
// has to put it aside. 222 then completes call 40, the handler answers 223, and the outer wait
// decodes the stored bytes.
TEST_F(Rpc, ReplyForAnOuterCallIsStoredAndDecodedFromMemoryWhenItsWaitResumes)
{
    /* The outer reply is larger than 64 KiB: the stored length must not wrap. */
    static std::vector<int> big(20000);
    for (size_t k = 0; k < big.size(); k++)
        big[k] = int(k * 7);
    Bytes outer_body = words({uint32_t(big.size())});
    for (int v : big)
        for (int sh = 24; sh >= 0; sh -= 8)
            outer_body.push_back(uint8_t(uint32_t(v) >> sh));
    Link link(2, client_services);
    link.send(words({30u << 16 | 1, 5}) + words({reply2(1, unsigned(outer_body.size() / 4))}) + outer_body +
              words({reply2(2, 1), 222}));
    int *arr = nullptr;
    unsigned n = 0;
    struct Arr {
        int **base;
        unsigned *n;
    } a{&arr, &n};
    // A codec receives a single pointer, so the addresses of the base and the count travel
    // together in Arr.
    auto codec = [](DhExtXdr *x, void *v) {
        Arr *p = static_cast<Arr *>(v);
        return dhext_xdr_array(x, reinterpret_cast<void **>(p->base), p->n, ~0u, 4, dhext_xdr_int);
    };
    // The cast turns the lambda into a function pointer; a lambda object could not be read back as
    // one from a variable argument list.
    ASSERT_EQ(dhext_rpc(50, 0, 1, DHEXT_PARAM_CODEC, static_cast<dhext_xdr_codec>(codec), &a), 1);
    ASSERT_EQ(n, big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), arr));
    std::free(arr);
    EXPECT_EQ(link.received(), words({50u << 16, 40u << 16 | 1, 5, reply2(1, 1), 223}))
        << "the inner call went out as serial 2 and our reply names the server's call 1";
    EXPECT_EQ(errors, Errors{});
}

TEST_F(Rpc, ReplyWithAnUnknownSerialIsReportedSkippedAndWaitingGoesOn)
{
    Link link(2, nullptr);
    // Serial 7 was not issued here. Its two body words have to be skipped by the announced length,
    // or the first of them would be taken for the next header.
    link.send(words({reply2(7, 2), 1, 2, reply2(1, 1), 42}));
    int got = 0;
    EXPECT_EQ(dhext_rpc(12, 0, 1, DHEXT_PARAM_INT_OUT, &got), 1);
    EXPECT_EQ(got, 42);
    EXPECT_EQ(errors, (Errors{{DHEXT_ERR_PROTOCOL, "Reply received for unexpected serial 7 (8 bytes)"}}));
}

TEST_F(Rpc, AsyncCallReturnsOnceBufferedInputIsServed)
{
    static int seen;
    static struct dhext_svc services[] = {
        {30, [](unsigned short, DhExtXdr *rq,
                DhExtXdr *) { dhext_rpc_params(rq, 1, DHEXT_PARAM_INT_OUT, &seen); }},
        {0, nullptr}};
    Link link(2, services);
    const unsigned long mask = 1ul << 4; /* ID 5 */
    dhext_set_async_masks(1, &mask);
    seen = 0;
    /* Nothing received: returns right after sending, without reading. */
    EXPECT_EQ(dhext_rpc(5, 1, DHEXT_PARAM_INT, 9, 0), 1);
    EXPECT_EQ(link.received(), words({5u << 16 | 1, 9}));

    /* A server call arrives in the same transfer as a reply: the async call
     * that follows serves it before it returns. */
    link.send(words({reply2(2, 0), 30u << 16 | 1, 31}));
    // This is serial 2, because the asynchronous call took serial 1. Its reply ends the wait, so
    // the request behind it stays buffered and seen is still 0.
    EXPECT_EQ(dhext_rpc(6, 0, 0), 1);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(dhext_rpc(5, 1, DHEXT_PARAM_INT, 10, 0), 1);
    EXPECT_EQ(seen, 31);

    int x;
    // No reply will come from an asynchronous procedure, so asking for an output is an error.
    EXPECT_EQ(dhext_rpc(5, 0, 1, DHEXT_PARAM_INT_OUT, &x), 0);
    EXPECT_EQ(errors.back(), std::make_pair(DHEXT_ERR_PROTOCOL,
                                            std::string("Expecting reply from asynchronous procedure 5")));
    dhext_set_async_masks(0, nullptr);
    EXPECT_EQ(dhext_flags[5] & DHEXT_FLAG_ASYNC, 0u);
}

// An error packet has 0xffff in the high half of its header and two body words: serial and ID in
// the first, the code in the second. 1 << 16 | 14 means serial 1 and ID 14, printed as E in
// hexadecimal. It does not complete a call, so the empty reply behind it is what lets call 20
// return.
TEST_F(Rpc, ErrorPacketsAreReportedByCode)
{
    struct Case {
        uint32_t code;
        Errors expect;
    };
    const Case cases[] = {
        {1, {}},
        {2, {{2, "Unavailable function E in RPC serial 1"}}},
        {3, {{3, "Decoding error in RPC serial 1 (ID E)"}}},
        {4, {{4, "Invalid parameter(s) in RPC serial 1 (ID E)"}}},
        {5, {{5, "Ran out of resources in RPC serial 1 (ID E)"}}},
        {0x1a, {{DHEXT_ERR_GENERIC, "Error 1A in RPC serial 1 (ID E)"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        errors.clear();
        Link link(2, nullptr);
        /* A malformed error packet (bits 14-8 set) is dropped quietly first. */
        link.send(words({0xffff0102, 9, 9, 0xffff0002, 1u << 16 | 14, c.code, reply2(1, 0)}));
        EXPECT_EQ(dhext_rpc(20, 0, 0), 1);
        EXPECT_EQ(errors, c.expect);
        // Only code 1 sets the mark. The cases after it use the same ID and expect it clear, so it
        // must not outlive its Link. The size is tested first because the table may not reach
        // index 14.
        EXPECT_EQ(dhext_n_flags > 14 && (dhext_flags[14] & DHEXT_FLAG_UNSUPPORTED), c.code == 1);
    }
    /* Marked unsupported by code 1: refused locally, nothing sent. */
    Link link(2, nullptr);
    link.send(words({0xffff0002, 1u << 16 | 14, 1, reply2(1, 0)}));
    EXPECT_EQ(dhext_rpc(20, 0, 0), 1);
    // Discards the bytes of call 20, so that anything received next could only come from call 14.
    link.received();
    EXPECT_EQ(dhext_rpc(14, 0, 0), 0);
    EXPECT_EQ(link.received(), Bytes{});
}

TEST_F(Rpc, ZeroLengthReplyMarksTheProcedureUnsupportedAndLaterCallsAreRefused)
{
    Link link(2, nullptr);
    // An empty reply is a success for a call that expects no output, but this one wants an int, so
    // it means the peer lacks the procedure.
    link.send(words({reply2(1, 0)}));
    int x;
    EXPECT_EQ(dhext_rpc(14, 0, 1, DHEXT_PARAM_INT_OUT, &x), 0);
    EXPECT_EQ(errors, (Errors{{DHEXT_ERR_UNSUPPORTED, "Procedure 14 not supported by remote end"}}));
    EXPECT_EQ(link.received(), words({14u << 16}));
    EXPECT_EQ(dhext_rpc(14, 0, 1, DHEXT_PARAM_INT_OUT, &x), 0);
    EXPECT_EQ(link.received(), Bytes{}) << "refused without sending";
    // The local refusal is quiet: the one report is still that of the first call.
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(Rpc, UnknownProcedureGetsAnEmptyReply)
{
    Link link(2, client_services);
    link.send(words({77u << 16 | 1, 3}));
    // The ID comes back even though no handler was found, and the peer still gets an answer,
    // without which its call would go on waiting.
    EXPECT_EQ(dhext_svc(client_services), 77);
    EXPECT_EQ(errors, (Errors{{DHEXT_ERR_UNSUPPORTED, "Procedure 77 not supported"}}));
    EXPECT_EQ(link.received(), words({reply2(1, 0)}));
}

TEST_F(Rpc, SubProtocolOneLengthMismatches)
{
    static int got;
    static struct dhext_svc services[] = {{30,
                                           [](unsigned short, DhExtXdr *rq, DhExtXdr *rp) {
                                               dhext_rpc_params(rq, 1, DHEXT_PARAM_INT_OUT, &got);
                                               dhext_rpc_params(rp, 0);
                                           }},
                                          {0, nullptr}};
    // Sub-protocol 1 headers carry neither a serial nor a reply mark, so these mismatches can show
    // only in the byte counts.
    Link link(1, services);
    /* A reply followed by a stray word in the same transfer. */
    link.send(words({1, 7, 0xabad1dea}));
    int x = 0;
    // Fails although the expected word 7 is there, because four more bytes arrived behind it.
    EXPECT_EQ(dhext_rpc(12, 0, 1, DHEXT_PARAM_INT_OUT, &x), 0);
    EXPECT_EQ(errors, (Errors{{DHEXT_ERR_PROTOCOL, "Mismatch in RPC ID 12 reply length (4 of 4 unused)"}}));

    /* A request longer than its handler reads: reported, dropped, answered. */
    errors.clear();
    // Discards the header of call 12, so that only the answer to 30 is compared below.
    link.received();
    link.send(words({30u << 16 | 2, 5, 6}));
    EXPECT_EQ(dhext_svc(services), 30);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(errors,
              (Errors{{DHEXT_ERR_PROTOCOL, "Mismatch in callback ID 30 request length (4 of 8 unused)"}}));
    // An empty reply in sub-protocol 1 is a header of 0 and nothing more.
    EXPECT_EQ(link.received(), words({0}));

    /* Nothing may follow a request before it is answered: a stray word
     * behind it is dropped when the next packet is read. */
    errors.clear();
    link.send(words({30u << 16 | 1, 8, 0x5757}));
    EXPECT_EQ(dhext_svc(services), 30);
    link.send(words({30u << 16 | 1, 9}));
    EXPECT_EQ(dhext_svc(services), 30);
    EXPECT_EQ(got, 9);
    EXPECT_EQ(errors, (Errors{{DHEXT_ERR_PROTOCOL, "Mismatch in packet length (4 of 4 unused)"}}));
}

TEST_F(Rpc, ShortBodyFailsButTheNextPacketIsStillReadWhole)
{
    Link link(2, nullptr);
    /* The first reply holds one word where two are expected; the next
     * reply has already arrived behind it. */
    link.send(words({reply2(1, 1), 7, reply2(2, 1), 8}));
    int a = 0, b = 0;
    // There is no word for b, and reading on would take the next header as its value. Decoding
    // stops at the announced 4 bytes, which leaves the reply to serial 2 intact for call 13.
    EXPECT_EQ(dhext_rpc(12, 0, 2, DHEXT_PARAM_INT_OUT, &a, DHEXT_PARAM_INT_OUT, &b), 0);
    EXPECT_EQ(errors, (Errors{{DHEXT_ERR_PROTOCOL, "Short reply received for protocol 12 (received 4)"}}));
    int c = 0;
    EXPECT_EQ(dhext_rpc(13, 0, 1, DHEXT_PARAM_INT_OUT, &c), 1);
    EXPECT_EQ(c, 8);
}

TEST_F(Rpc, HostileReplyBodiesEndAsDecodingFailures)
{
    struct Case {
        const char *name;
        Bytes body;
        int key;
    };
    // Each value goes wrong when worked out in 32 bits: 0x7FFFFFFF elements of 4 bytes need
    // 0x1FFFFFFFC, 0xFFFFFFFF plus a terminator becomes 0, and 0xFFFFFFFD rounded up to a multiple
    // of four also becomes 0.
    const Case cases[] = {
        {"array count 0x7FFFFFFF", words({0x7fffffff, 1}), DHEXT_PARAM_CODEC},
        {"string length 0xFFFFFFFF", words({0xffffffff, 0x41414141}), DHEXT_PARAM_STRING_OUT},
        {"bytes length 0xFFFFFFFD", words({0xfffffffd, 1, 2}), DHEXT_PARAM_BYTES_OUT},
    };
    auto array_codec = [](DhExtXdr *x, void *v) {
        unsigned n = 0;
        int **base = static_cast<int **>(v);
        return dhext_xdr_array(x, reinterpret_cast<void **>(base), &n, ~0u, 4, dhext_xdr_int);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        Link link(2, nullptr);
        link.send(words({reply2(1, unsigned(c.body.size() / 4))}) + c.body + words({reply2(2, 1), 99}));
        char *s = nullptr;
        int len = 0;
        int *arr = nullptr;
        int ok;
        // The arguments behind the key differ in number and type, so each kind needs a call of its
        // own.
        if (c.key == DHEXT_PARAM_CODEC)
            ok = dhext_rpc(12, 0, 1, c.key, static_cast<dhext_xdr_codec>(array_codec), &arr);
        else if (c.key == DHEXT_PARAM_STRING_OUT)
            ok = dhext_rpc(12, 0, 1, c.key, &s);
        else
            ok = dhext_rpc(12, 0, 1, c.key, &s, &len);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(s, nullptr);
        // A failed decode may leave the array null or allocated; free takes either.
        std::free(arr);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, DHEXT_ERR_PROTOCOL);
        int next = 0;
        EXPECT_EQ(dhext_rpc(13, 0, 1, DHEXT_PARAM_INT_OUT, &next), 1) << "the stream kept its framing";
        EXPECT_EQ(next, 99);
    }
}

TEST_F(Rpc, BodyThatNeverArrivesIsALostConnection)
{
    Link link(2, nullptr);
    // The header announces 400 bytes and 8 arrive. Those already hold a complete string of length
    // 1, yet the call must fail and leave s null.
    link.send(words({reply2(1, 100), 1, 2}));
    link.hang_up();
    char *s = nullptr;
    EXPECT_EQ(dhext_rpc(12, 0, 1, DHEXT_PARAM_STRING_OUT, &s), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(errors, (Errors{{DHEXT_ERR_COMMS, "Read from proxy interface failed"}}));
}

TEST_F(Rpc, RefusedListsAndStatesFailBeforeSending)
{
    Link link(2, nullptr);
    // 0x1234 is the 4660 of the message. One mistake gives two reports: the bad key, then the
    // failed encoding as a whole.
    EXPECT_EQ(dhext_rpc(12, 1, 0x1234), 0);
    EXPECT_EQ(errors, (Errors{{DHEXT_ERR_INTERNAL, "Bad key in proxy rpc (4660)"},
                              {DHEXT_ERR_INTERNAL, "Codec failed in sink"}}));
    EXPECT_EQ(dhext_rpc_get_next_serial(), 1) << "the serial is taken back";
    EXPECT_EQ(link.received(), Bytes{});

    errors.clear();
    // 131068 characters fill 0x7fff words, and the length word makes it 0x8000, one more than the
    // 15-bit count can hold.
    static std::string huge(0x7fff * 4, 'x');
    EXPECT_EQ(dhext_rpc(12, 1, DHEXT_PARAM_STRING, huge.c_str(), 0), 0) << "its header could not announce it";
    EXPECT_EQ(link.received(), Bytes{});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, DHEXT_ERR_INTERNAL);

    errors.clear();
    EXPECT_EQ(dhext_set_protocol(3), -1);
    // Takes the engine over from link, which is still alive; both destructors call dhext_end
    // later, this one first.
    Link idle(0, nullptr);
    EXPECT_EQ(dhext_rpc(12, 0, 0), 0);
    EXPECT_EQ(dhext_svc(nullptr), -1);
    EXPECT_EQ(errors, (Errors{{DHEXT_ERR_INTERNAL, "dhext_rpc: Unsupported protocol 0"},
                              {DHEXT_ERR_INTERNAL, "dhext_svc: Unsupported protocol 0"}}));
}

TEST_F(Rpc, SendErrorNamesTheCallBeingServed)
{
    static struct dhext_svc services[] = {
        {30, [](unsigned short id, DhExtXdr *, DhExtXdr *) { dhext_send_error(id, 3); }}, {0, nullptr}};
    Link link(2, services);
    // Requests carry no serial, so both sides count them. The unknown 31 goes first to make 30 the
    // second call, and the error packet has to show that 2.
    link.send(words({31u << 16, 30u << 16}));
    EXPECT_EQ(dhext_svc(services), 31);
    EXPECT_EQ(dhext_svc(services), 30);
    // The error packet stands alone for call 30: no empty reply follows it.
    EXPECT_EQ(link.received(), words({reply2(1, 0), 0xffff0002, 2u << 16 | 30, 3}));
}

TEST_F(Rpc, ReplyTooLongForItsHeaderIsRefusedWithAnErrorPacket)
{
    static std::string huge(0x7fff * 4, 'x');
    static int sent;
    static struct dhext_svc services[] = {
        {33, [](unsigned short, DhExtXdr *,
                DhExtXdr *rp) { sent = dhext_rpc_params(rp, 1, DHEXT_PARAM_STRING, huge.c_str()); }},
        {0, nullptr}};
    Link link(2, services);
    link.send(words({33u << 16}));
    EXPECT_EQ(dhext_svc(services), 33);
    EXPECT_EQ(sent, 0);
    // Serial 1, ID 33, code 5. No part of the long reply may have gone out by then, or this packet
    // would land inside its body.
    EXPECT_EQ(link.received(), words({0xffff0002, 1u << 16 | 33, 5}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, DHEXT_ERR_INTERNAL);
}

namespace {
struct Entry {
    int n;
    char *name;
};
// Stops at the first field that fails. The same function decodes an entry and, through
// dhext_xdr_free, releases its name.
dhext_xdr_bool_t xdr_entry(DhExtXdr *x, void *v)
{
    Entry *e = static_cast<Entry *>(v);
    return dhext_xdr_bool_t(dhext_xdr_int(x, &e->n) && dhext_xdr_wrapstring(x, &e->name));
}
struct EntryList {
    unsigned n;
    Entry *items;
};
dhext_xdr_bool_t xdr_entry_list(DhExtXdr *x, void *v)
{
    EntryList *l = static_cast<EntryList *>(v);
    // 1000 is the limit on the element count, whatever the packet claims.
    return dhext_xdr_array(x, reinterpret_cast<void **>(&l->items), &l->n, 1000, sizeof(Entry), xdr_entry);
}
} // namespace

TEST_F(Rpc, GarbageFromThePeerNeverBreaksTheEngine)
{
    static struct dhext_svc services[] = {{30,
                                           [](unsigned short, DhExtXdr *rq, DhExtXdr *rp) {
                                               // Zeroed because decoding can fail before it touches
                                               // the list, and dhext_xdr_free must then find a null
                                               // pointer.
                                               EntryList l{};
                                               dhext_rpc_params(rq, 1, DHEXT_PARAM_CODEC, xdr_entry_list, &l);
                                               dhext_xdr_free(xdr_entry_list, &l);
                                               dhext_rpc_params(rp, 0);
                                           }},
                                          {31,
                                           [](unsigned short, DhExtXdr *rq, DhExtXdr *rp) {
                                               // Null from the start, so both can be freed
                                               // whichever of them failed to decode.
                                               char *s = nullptr, *b = nullptr;
                                               int len = 0;
                                               dhext_rpc_params(rq, 2, DHEXT_PARAM_STRING_OUT, &s,
                                                                DHEXT_PARAM_BYTES_OUT, &b, &len);
                                               std::free(s);
                                               std::free(b);
                                               dhext_rpc_params(rp, 0);
                                           }},
                                          {0, nullptr}};
    for (int protocol : {1, 2}) {
        SCOPED_TRACE(protocol);
        Link link(protocol, services);
        // A fixed seed for each sub-protocol makes a failure repeatable. The low bits of such a
        // generator repeat in short cycles, hence the shifts below.
        uint32_t seed = 12345u + unsigned(protocol);
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        Bytes junk;
        for (int p = 0; p < 300; p++) {
            uint32_t nwords = next() % 12;
            // About a quarter of the packets get 0xffff, the error mark of sub-protocol 2; the
            // others get 30, 31 or 32, and 32 has no handler.
            uint32_t id = (next() >> 8) % 4 == 0 ? 0xffff : 30 + (next() >> 8) % 3;
            /* Honest framing with hostile contents (counts and lengths that
             * lie), and at the end a header announcing more than ever comes. */
            uint32_t announced = p == 299 ? 0x7fff : nwords;
            uint32_t header = id << 16 | announced;
            Bytes w = words({header});
            for (uint32_t k = 0; k < nwords; k++) {
                uint32_t v = next();
                // About one word in three stays a wild 32-bit value and the others become 0 to 8,
                // so counts are often believable and decoding gets past the first field.
                w = w + words({(v >> 5) % 3 == 0 ? v : (v >> 20) % 9});
            }
            junk = junk + w;
        }
        link.send(junk);
        link.hang_up();
        int served = 0, r;
        // Ends because of hang_up: once the queued bytes are used up, the next read finds the end
        // of the data and the result is negative.
        while ((r = dhext_svc(services)) >= 0)
            served++;
        /* Sub-protocol 1 drops whatever arrives ahead of our answer, so
         * there only the first packets of each transfer are served. */
        if (protocol == 2) {
            EXPECT_EQ(served, 300);
        } else {
            EXPECT_GT(served, 0);
        }
        EXPECT_EQ(errors.back().first, DHEXT_ERR_COMMS) << "it ends as a lost connection";
        errors.clear();
    }
}

TEST(FlagsTable, AsyncMasksMarkTheNamedIds)
{
    // The lowest bit set in the first word is bit 4, which marks ID 5; in the second it is bit 3,
    // which marks 32 + 3 + 1 = 36.
    const unsigned long masks[2] = {0x4FF3BEF0, 0x00007678};
    dhext_set_unsupported(3);
    dhext_set_async_masks(2, masks);
    EXPECT_GE(dhext_n_flags, 48);
    std::vector<int> marked;
    for (int j = 0; j < dhext_n_flags; j++)
        if (dhext_flags[j] & DHEXT_FLAG_ASYNC)
            marked.push_back(j);
    EXPECT_EQ(marked, (std::vector<int>{5,  6,  7,  8,  10, 11, 12, 13, 14, 16, 17, 18, 21, 22, 23,
                                        24, 25, 26, 27, 28, 31, 36, 37, 38, 39, 42, 43, 45, 46, 47}));
    EXPECT_TRUE(dhext_flags[3] & DHEXT_FLAG_UNSUPPORTED) << "other bits stay";
    // The count decides: with 0 words the mark is cleared everywhere, although masks is not null.
    dhext_set_async_masks(0, masks);
    for (int j = 0; j < dhext_n_flags; j++)
        EXPECT_EQ(dhext_flags[j] & DHEXT_FLAG_ASYNC, 0u) << j;
    EXPECT_EQ(dhext_extend_flags(10), 0);
    EXPECT_GE(dhext_n_flags, 48) << "never shrinks";
}

namespace {

/* A peer that answers every call of ours with one more call 30, as the
 * hostile servers did, `calls` in all, then hangs up. Exits with the number
 * of error packets it got (about refused calls). */
[[noreturn]] void nesting_peer(int fd, int protocol, int calls)
{
    // A failed write exits with 200, which differs from both statuses the parent accepts, 236 and
    // 0.
    auto put = [fd](uint32_t w) {
        uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        if (write(fd, b, 4) != 4)
            _exit(200);
    };
    auto get = [fd](uint32_t *w) {
        uint8_t b[4];
        // A word can arrive in pieces, so reading goes on until four bytes are there; the end of
        // the data gives false.
        for (size_t got = 0; got < 4;) {
            ssize_t r = read(fd, b + got, 4 - got);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        *w = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        return true;
    };
    int sent = 1, error_packets = 0;
    put(30u << 16);
    uint32_t h, skip;
    while (sent < calls && get(&h)) {
        // Bit 15 has to be clear, since a reply with serial 0xffff would have the same high half.
        bool error = protocol == 2 && h >> 16 == 0xffff && !(h & 0x8000);
        // The length field is 16 bits wide in sub-protocol 1, 8 in an error packet and 15
        // otherwise. The body must be skipped to find the next header.
        unsigned body = protocol == 1 ? h & 0xffff : error ? h & 0xff : h & 0x7fff;
        for (unsigned k = 0; k < body; k++)
            get(&skip);
        // An error packet brings no new call by itself; the answer behind it does, so a refusal
        // leads to one more call and not two.
        error_packets += error;
        if (!error) { /* a call 40, or the answer to a refused call: nest once more */
            put(30u << 16);
            sent++;
        }
    }
    // Ends the engine's input, so its waits give up, while this side can still read what they
    // send.
    shutdown(fd, SHUT_WR);
    while (get(&h))
        error_packets += protocol == 2 && h == 0xffff0002u;
    // An exit status has 8 bits, so the expected 300 - 64 = 236 fits; a much larger number of
    // calls would not.
    _exit(error_packets & 0xff);
}

} // namespace

TEST_F(Rpc, CallsNestedWithoutEndAreRefusedPastAFixedDepth)
{
    /* Every call 30 waits for the reply to a call 40 of ours, and the peer
     * sends another 30 in its place: without a bound each wait serves one
     * more level until the stack runs out. */
    static int depth, deepest, served;
    static struct dhext_svc services[] = {{30,
                                           [](unsigned short, DhExtXdr *rq, DhExtXdr *rp) {
                                               dhext_rpc_params(rq, 0);
                                               served++;
                                               deepest = std::max(deepest, ++depth);
                                               dhext_rpc(40, 0, 0);
                                               depth--;
                                               dhext_rpc_params(rp, 0);
                                           }},
                                          {0, nullptr}};
    const int calls = 300;
    for (int protocol : {1, 2}) {
        SCOPED_TRACE(protocol);
        errors.clear();
        // These are static and would otherwise carry the first round's counts into the second.
        depth = deepest = served = 0;
        Link link(protocol, services);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(link.fd[0]);
            nesting_peer(link.fd[1], protocol, calls);
        }
        close(link.fd[1]);
        link.fd[1] = -1;
        // Serves the first 30 and all that nests inside it, and returns only when the peer has
        // hung up and the waits have unwound.
        EXPECT_EQ(dhext_svc(services), 30);
        while (dhext_svc(services) > 0)
            ;
        EXPECT_EQ(deepest, 64);
        EXPECT_EQ(served, 64);
        int refused = 0;
        for (auto &e : errors)
            if (e.second.find("nested too deep") != std::string::npos) {
                EXPECT_EQ(e.first, DHEXT_ERR_PROTOCOL);
                refused++;
            }
        // 300 calls arrive and 64 are served, which leaves 236 refusals with one report each.
        EXPECT_EQ(refused, calls - 64);
        // Has to come before waitpid: the peer would still be waiting for the end of our data
        // while we waited for its exit.
        shutdown(link.fd[0], SHUT_WR); /* the peer reads to the end */
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        /* Each refusal went to the peer as an error packet in sub-protocol 2. */
        EXPECT_EQ(WEXITSTATUS(status), protocol == 2 ? calls - 64 : 0);
    }
}
