/* The services against a scripted server over a socket pair. The client is
 * the real engine serving calls into a recording front end; the server side
 * writes request packets and reads what comes back with the XDR codecs. */
#include "proxycb.h"
#include "prxyclnt.h"
#include "recording_procs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

/* Runs one codec over a value: counted first, then encoded into memory. */
Bytes encode(dhext_xdr_codec codec, void *value)
{
    // The first pass only moves x_pos, which gives the exact size of the encoding; the second
    // fills a buffer of that size, and the last check requires both passes to agree. The string
    // "ok" takes 8 bytes: a four-byte length, the two characters and two bytes of padding.
    DhExtXdr count{};
    count.x_op = DHEXT_XDR_COUNT;
    EXPECT_TRUE(codec(&count, value));
    Bytes out(count.x_pos);
    DhExtXdr enc{};
    dhext_xdrmem_create(&enc, out.data(), out.size(), DHEXT_XDR_ENCODE);
    EXPECT_TRUE(codec(&enc, value));
    EXPECT_EQ(enc.x_pos, out.size());
    return out;
}

// Adapts the string codec to the common codec signature. The value is the address of a char *, not
// the characters themselves, so callers pass &p.
dhext_xdr_bool_t string_codec(DhExtXdr *x, void *v)
{
    return dhext_xdr_wrapstring(x, (char **)v);
}

/* An XDR body written item by item. */
struct Body {
    Bytes bytes;
    // Items are encoded one at a time and joined. This gives the same bytes as encoding them in
    // one run, because each XDR item fills whole four-byte units and does not depend on its
    // position. Returning the body itself lets calls be chained.
    Body &add(dhext_xdr_codec codec, void *value)
    {
        Bytes b = encode(codec, value);
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Body &i(int v) { return add(dhext_xdr_int, &v); }
    Body &b(int v) { return add(dhext_xdr_bool, &v); }
    Body &s(const char *v)
    {
        char *p = const_cast<char *>(v);
        return add(string_codec, &p);
    }
    // The record is copied, but arrays it points to are not. They are read before this returns, so
    // they need to live only until the end of the call.
    template <class T> Body &rec(dhext_xdr_codec codec, T value) { return add(codec, &value); }
};

// One packet as drain() cuts it from the stream: the header already turned into a host integer,
// the body still in wire form so that it can be compared with Body::bytes.
struct Packet {
    uint32_t header;
    Bytes body;
};

// The handle is the address of the descriptor, not its value, so the fixture's fds array has to
// outlive both streams opened on it.
int fd_read(void *h, void *buf, unsigned len)
{
    return (int)read(*(int *)h, buf, len);
}
int fd_write(void *h, void *buf, unsigned len)
{
    return (int)write(*(int *)h, buf, len);
}
// The handle is the fixture's log string. Text is appended, so a test that compares the whole log
// clears it before each call.
int log_write(void *h, void *buf, unsigned len)
{
    ((std::string *)h)->append((const char *)buf, len);
    return (int)len;
}

// Kept at file level because the engine's error handler gets no context pointer. SetUp empties the
// list and TearDown requires it to be empty, so a test that provokes errors on purpose must clear
// it before it ends.
std::vector<std::pair<int, std::string>> engine_errors;
void record_error(int cls, const char *text)
{
    engine_errors.emplace_back(cls, text);
}

int hook_calls = 0;
void count_hook()
{
    hook_calls++;
}

/* The service IDs that never answer in sub-protocol 2. */
const std::set<int> kAsync = {5,  6,  7,  8,  10, 11, 12, 13, 14, 16, 17, 18, 21, 22, 23,
                              24, 25, 26, 27, 28, 31, 36, 37, 38, 39, 42, 43, 45, 46, 47};

// Both ends run on one thread: the test plays the server by writing to fds[1], then lets the
// client serve from fds[0]. Whatever the client will read during a call must therefore be in the
// socket before dhext_svc runs, or it would wait with nobody left to write.
class Services : public ::testing::TestWithParam<int> {
protected:
    int fds[2] = {-1, -1};
    DhExtIO *rs = nullptr, *ws = nullptr;
    std::string log;
    RecordingProcs rec;
    // Serial of the last call the client served, kept in step with the engine's own count. call()
    // advances it; a test that runs dhext_svc itself has to do the same.
    unsigned serial_ = 0;

    int protocol() const { return GetParam(); }

    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        rs = dhext_io_open(fd_read, &fds[0], DHEXT_IO_RDONLY);
        ws = dhext_io_open(fd_write, &fds[0], DHEXT_IO_WRONLY);
        ASSERT_EQ(dhext_init(rs, ws, services), 0);
        ASSERT_EQ(dhext_set_protocol(protocol()), 0);
        proxy_svc_protocol = protocol();
        // Begins with no asynchronous callbacks marked; the capabilities test hands the engine
        // masks that would otherwise matter to other tests.
        dhext_set_async_masks(0, nullptr);
        dhext_set_errhandler(record_error);
        engine_errors.clear();
        hook_calls = 0;
        proxy_svc_set_ext_procs(count_hook, &rec.table);

        /* Learn where the engine's count of incoming calls stands. */
        send(EXT_FID_DHGETCH, Body());
        // The engine's count is not assumed to start at any given number. One dhgetch call is
        // served and the serial the front end saw becomes the base from which call() counts on.
        ASSERT_EQ(dhext_svc(services), EXT_FID_DHGETCH);
        ASSERT_EQ(drain().size(), 1u);
        ASSERT_EQ(rec.calls.size(), 1u);
        serial_ = rec.calls[0].serial;
        rec.calls.clear();
        // Opened only after the probing call, and its record is dropped too, so a test begins with
        // an empty log and no recorded calls.
        proxy_clnt_log = dhext_io_open(log_write, &log, DHEXT_IO_WRONLY | DHEXT_IO_LINEBUF);
    }

    void TearDown() override
    {
        // The log stream writes into a member of this fixture and the installed table is another
        // member, so both global pointers are reset before the fixture goes away. The streams are
        // closed before the descriptors they use.
        dhext_io_close(proxy_clnt_log);
        proxy_clnt_log = nullptr;
        proxy_svc_set_ext_procs(nullptr, nullptr);
        dhext_end();
        dhext_io_close(rs);
        dhext_io_close(ws);
        close(fds[0]);
        close(fds[1]);
        // The message after << is evaluated only when the check fails, that is when the list has a
        // first element to show.
        EXPECT_TRUE(engine_errors.empty()) << engine_errors[0].second;
    }

    /* The server sends one call. */
    void send(unsigned short id, const Body &body)
    {
        // A call header holds the service number in the upper 16 bits and the body length in
        // four-byte words in the lower 16, sent high byte first. putstr (14) with two integers and
        // "Hello" has 4 + 4 + 12 = 20 bytes of body, so the header is 0x000E0005.
        uint32_t h = (uint32_t)id << 16 | (uint32_t)(body.bytes.size() / 4);
        unsigned char hb[4] = {(unsigned char)(h >> 24), (unsigned char)(h >> 16), (unsigned char)(h >> 8),
                               (unsigned char)h};
        ASSERT_EQ(write(fds[1], hb, 4), 4);
        if (!body.bytes.empty()) {
            ASSERT_EQ(write(fds[1], body.bytes.data(), body.bytes.size()), (ssize_t)body.bytes.size());
        }
    }

    /* The server sends a reply to the client's call with this serial. */
    void send_reply(unsigned short serial, const Body &body)
    {
        // Sub-protocol 1 replies carry only the length in words. In sub-protocol 2 the upper half
        // names the call being answered and bit 15 marks a reply: a one-word answer to serial 5
        // has the header 0x00058001.
        uint32_t h = (uint32_t)body.bytes.size() / 4;
        if (protocol() == 2)
            h |= (uint32_t)serial << 16 | 0x8000;
        unsigned char hb[4] = {(unsigned char)(h >> 24), (unsigned char)(h >> 16), (unsigned char)(h >> 8),
                               (unsigned char)h};
        ASSERT_EQ(write(fds[1], hb, 4), 4);
        ASSERT_EQ(write(fds[1], body.bytes.data(), body.bytes.size()), (ssize_t)body.bytes.size());
    }

    /* Sends a call and lets the client serve it; returns its serial. */
    unsigned call(unsigned short id, const Body &body)
    {
        // The request is written first, since the client reads it from within dhext_svc. The
        // serial is raised before it is returned, so the result belongs to the call just served.
        send(id, body);
        EXPECT_EQ(dhext_svc(services), id);
        return ++serial_;
    }

    /* Everything the client has written so far, cut into packets. */
    std::vector<Packet> drain()
    {
        Bytes all;
        unsigned char buf[4096];
        ssize_t n;
        // MSG_DONTWAIT makes recv fail instead of blocking once the socket is empty, which ends
        // the loop. Nothing is missed, because the client has finished writing by the time
        // dhext_svc returns.
        while ((n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            all.insert(all.end(), buf, buf + n);
        std::vector<Packet> out;
        size_t at = 0;
        while (at + 4 <= all.size()) {
            uint32_t h = (uint32_t)all[at] << 24 | all[at + 1] << 16 | all[at + 2] << 8 | all[at + 3];
            // Where the length sits depends on the packet. Sub-protocol 1 uses all 16 low bits; in
            // sub-protocol 2 an upper half of 0xFFFF marks an error packet with the length in the
            // low 8 bits, and otherwise bit 15 is the reply mark and 15 bits remain. So 0xFFFF0002
            // has two words and 0x00058001 has one.
            size_t words = protocol() == 1 ? (h & 0xFFFF) : (h >> 16) == 0xFFFF ? (h & 0xFF) : (h & 0x7FFF);
            at += 4;
            EXPECT_LE(at + words * 4, all.size());
            // The end is clamped to the data received, so a packet shorter than its header says
            // fails the check above without the copy running past the buffer.
            out.push_back({h, Bytes(all.begin() + at, all.begin() + std::min(all.size(), at + words * 4))});
            at += words * 4;
        }
        // Leftover bytes, too few for a header, would show here, as would a last packet cut short.
        EXPECT_EQ(at, all.size());
        return out;
    }

    /* The reply header the client must send for call serial s. */
    uint32_t reply_header(unsigned s, const Body &b) const
    {
        // Mirrors the layout send_reply writes. For serial 7 and a one-integer result this is
        // 0x00078001 in sub-protocol 2 and plain 1 in sub-protocol 1, where a reply without
        // results is a header of 0.
        uint32_t h = (uint32_t)b.bytes.size() / 4;
        return protocol() == 2 ? h | s << 16 | 0x8000 : h;
    }

    /* Expected log text: "[#]" stands for the serial. */
    static std::string L(std::string text, unsigned s)
    {
        // The tag holds digits where the mark has "#", so a replaced spot is not found again and
        // the loop ends.
        std::string tag = "[" + std::to_string(s) + "]";
        for (size_t p; (p = text.find("[#]")) != std::string::npos;)
            text.replace(p, 3, tag);
        return text;
    }

    void expect_error_packet(const Packet &p, unsigned s, unsigned short id)
    {
        // Upper half 0xFFFF marks the error and the length is two words: first the refused call,
        // with its serial above its service number, then the error code. For serial 7 and service
        // 31 the first word is 0x0007001F.
        EXPECT_EQ(p.header, 0xFFFF0002u);
        Body b;
        b.i((int)(s << 16 | id)).i(DHEXT_ERROR_NOTSUPPORTED);
        EXPECT_EQ(p.body, b.bytes);
    }
};

// Each test of this fixture runs once per sub-protocol, with names ending in sp1 and sp2;
// protocol() tells the test body which one it is in.
INSTANTIATE_TEST_SUITE_P(SubProtocol, Services, ::testing::Values(1, 2),
                         [](const auto &info) { return "sp" + std::to_string(info.param); });

/* ---- every ordinary service through the recording front end ---- */

struct Case {
    unsigned short id;
    Body args;
    std::string slot; /* the call the front end saw */
    std::string log;  /* the connection log, "[#]" for the serial */
    // Body the client must send back. It is left empty for services without a result, which in
    // sub-protocol 1 still answer with a bare header.
    Body reply;
    // Changes what the recording front end will return before the call is made; null keeps its
    // defaults.
    std::function<void(RecordingProcs &)> script = nullptr;
};

/* Wire strings are char * in the records; the tests' literals are const. */
std::vector<char *> strings(const std::vector<const char *> &v)
{
    // Only the pointers are copied. The returned vector has to live as long as any record that
    // holds its data().
    std::vector<char *> out;
    for (const char *s : v)
        out.push_back(const_cast<char *>(s));
    return out;
}

proxy_status_req status_req(int reconfig, std::vector<const char *> v)
{
    // The returned record points into this vector, which is static so that it survives the return.
    // The next call overwrites it, so a record must be encoded before another is made; Body::rec
    // does so at once.
    static std::vector<char *> keep;
    keep = strings(v);
    return {reconfig, (int)keep.size(), keep.data()};
}

// Slot text shows raw numbers where the log spells out those it knows: window type 3 is DHW_MAP,
// while 0 and 6 stay numbers. The "%s%n" row checks that wire text is logged as it came and not
// read as a format. Where a service has several rows, the first is also the one the absent-slot
// test uses, so put new variants after it.
std::vector<Case> cases()
{
    return {
        {3, Body().i(1).i(2).i(3).i(4), "player_selection(1, 2, 3, 4)",
         "[#] player_selection(1, 2, 3, 4)\n[#] player_selection = 11, 12, 13, 14, FALSE\n",
         Body().i(11).i(12).i(13).i(14).b(0)},
        {3, Body().i(0).i(0).i(0).i(0), "player_selection(0, 0, 0, 0)",
         "[#] player_selection(0, 0, 0, 0)\n[#] player_selection = 11, 12, 13, 14, TRUE\n",
         Body().i(11).i(12).i(13).i(14).b(1), [](RecordingProcs &r) { r.exiting = 1; }},
        {4, Body(), "askname()", "[#] askname()\n[#] askname = \"Merlin\"\n", Body().s("Merlin")},
        {4, Body(), "askname()", "[#] askname()\n[#] askname = \"\"\n", Body().s(""),
         [](RecordingProcs &r) { r.name = nullptr; }},
        {5, Body(), "get_dh_event()", "[#] get_dh_event()\n", Body()},
        {6, Body().s("Farewell"), "exit_dhwindows(\"Farewell\")", "[#] exit_dhwindows(\"Farewell\")\n",
         Body()},
        {7, Body().s("zz"), "suspend_dhwindows(\"zz\")", "[#] suspend_dhwindows(\"zz\")\n", Body()},
        {8, Body(), "resume_dhwindows()", "[#] resume_dhwindows()\n", Body()},
        {9, Body().i(3), "create_dhwindow(3)", "[#] create_dhwindow(DHW_MAP)\n[#] create_dhwindow = 4\n",
         Body().i(4)},
        {9, Body().i(5), "create_dhwindow(5)", "[#] create_dhwindow(DHW_TEXT)\n[#] create_dhwindow = 4\n",
         Body().i(4)},
        {9, Body().i(0), "create_dhwindow(0)", "[#] create_dhwindow(0)\n[#] create_dhwindow = 4\n",
         Body().i(4)},
        {9, Body().i(6), "create_dhwindow(6)", "[#] create_dhwindow(6)\n[#] create_dhwindow = 4\n",
         Body().i(4)},
        {10, Body().i(3).i(21).i(80).i(2), "clear_dhwindow(3, 21, 80, 2)",
         "[#] clear_dhwindow(3, 21, 80, 2)\n", Body()},
        {11, Body().i(2).b(1), "display_dhwindow(2, 1)", "[#] display_dhwindow(2, TRUE)\n", Body()},
        {12, Body().i(5), "destroy_dhwindow(5)", "[#] destroy_dhwindow(5)\n", Body()},
        {13, Body().i(3).i(10).i(12), "curs(3, 10, 12)", "[#] curs(3, 10, 12)\n", Body()},
        {14, Body().i(1).i(1).s("Hello"), "putstr(1, 1, \"Hello\")", "[#] putstr(1, ATR_BOLD, \"Hello\")\n",
         Body()},
        {14, Body().i(1).i(5).s("inv"), "putstr(1, 5, \"inv\")", "[#] putstr(1, ATR_INVERSE, \"inv\")\n",
         Body()},
        {14, Body().i(1).i(-1).s(""), "putstr(1, -1, \"\")", "[#] putstr(1, -1, \"\")\n", Body()},
        {14, Body().i(1).i(6).s("%s%n"), "putstr(1, 6, \"%s%n\")", "[#] putstr(1, 6, \"%s%n\")\n", Body()},
        {15, Body().i(7), "display_file(7)", "[#] display_file(7)\n", Body()},
        {16, Body().i(4), "start_menu(4)", "[#] start_menu(4)\n", Body()},
        {17, Body().i(4).i(1234).i(5).i('a').i('b').i(0).s("a sword").b(1),
         "add_menu(4, 1234, 5, 97, 98, 0, \"a sword\", 1)",
         "[#] add_menu(4, 1234, 5, 97, 98, 0, \"a sword\", TRUE)\n", Body()},
        {18, Body().i(4).s("Pick one"), "end_menu(4, \"Pick one\")", "[#] end_menu(4, \"Pick one\")\n",
         Body()},
        {20, Body().i('q').i(1).s("Really?"), "message_menu(113, 1, \"Really?\")",
         "[#] message_menu(113, 1, \"Really?\")\n[#] message_menu = 121\n", Body().i(121)},
        {21, Body(), "update_inventory()", "[#] update_inventory()\n", Body()},
        {22, Body(), "mark_synch()", "[#] mark_sync()\n", Body()},
        {23, Body(), "wait_synch()", "[#] wait_sync()\n", Body()},
        {24, Body().i(40).i(10), "cliparound(40, 10)", "[#] cliparound(40, 10)\n", Body()},
        {25, Body().s("<>@"), "update_positionbar(\"<>@\")", "[#] update_positionbar(\"<>@\")\n", Body()},
        {26, Body().i(3).i(10).i(5).i(2345), "print_glyph(3, 10, 5, 2345)",
         "[#] print_glyph(3, 10, 5, 2345)\n", Body()},
        {27, Body().s("raw"), "raw_print(\"raw\")", "[#] raw_print(\"raw\")\n", Body()},
        {28, Body().s("bold"), "raw_print_bold(\"bold\")", "[#] raw_print_bold(\"bold\")\n", Body()},
        {29, Body(), "dhgetch()", "[#] dhgetch()\n[#] dhgetch = 107\n", Body().i(107)},
        {30, Body(), "dh_poskey()", "[#] dh_poskey()\n[#] dh_poskey = 107, 5, 7, 0\n",
         Body().i(107).i(5).i(7).i(0)},
        {30, Body(), "dh_poskey()", "[#] dh_poskey()\n[#] dh_poskey = 0, 5, 7, CLICK_2\n",
         Body().i(0).i(5).i(7).i(2),
         [](RecordingProcs &r) {
             // Modifier 2 is logged as CLICK_2, while the reply still carries the number; the row
             // before shows modifier 0 logged as a plain 0.
             r.key = 0;
             r.pos_mod = 2;
         }},
        {31, Body(), "dhbell()", "[#] dhbell()\n", Body()},
        {32, Body(), "doprev_message()", "[#] doprev_message()\n[#] doprev_message = 3\n", Body().i(3)},
        {33, Body().s("Sure?").s("yn").i('n'), "yn_function(\"Sure?\", \"yn\", 110, 0)",
         "[#] yn_function(\"Sure?\", \"yn\", 110)\n[#] yn_function = 110, 0\n", Body().i('n').i(0)},
        {33, Body().s("Count?").s("").i(0), "yn_function(\"Count?\", \"\", 0, 0)",
         "[#] yn_function(\"Count?\", \"\", 0)\n[#] yn_function = -23, 4\n", Body().i(-23).i(4),
         [](RecordingProcs &r) {
             // A key above 127 travels as a negative number where char is signed: 0xE9 is 233, and
             // 233 - 256 = -23, the value expected in both the log and the reply.
             r.yn_key = (char)0xE9;
             r.yn_count = 4;
         }},
        {34, Body().s("Name?"), "getlin(\"Name?\")", "[#] getlin(\"Name?\")\n[#] getlin = \"a line\"\n",
         Body().s("a line")},
        {34, Body().s("Name?"), "getlin(\"Name?\")", "[#] getlin(\"Name?\")\n[#] getlin = \"\"\n",
         Body().s(""), [](RecordingProcs &r) { r.line = nullptr; }},
        {35, Body(), "get_ext_cmd()", "[#] get_ext_cmd()\n[#] get_ext_cmd = 9\n", Body().i(9)},
        {36, Body().i(-1), "number_pad(-1)", "[#] number_pad(NP_KEYPAD)\n", Body()},
        {36, Body().i(1), "number_pad(1)", "[#] number_pad(NP_NUMERIC)\n", Body()},
        {36, Body().i(0), "number_pad(0)", "[#] number_pad(0)\n", Body()},
        {37, Body(), "delay_output()", "[#] delay_output()\n", Body()},
        {38, Body().i(3).i(-2).b(1), "change_color(3, -2, 1)", "[#] change_color(3, -2, TRUE)\n", Body()},
        {39, Body().b(0), "change_background(0)", "[#] change_background(FALSE)\n", Body()},
        {40, Body().i(2).s("fixed"), "set_font_name(2, \"fixed\")",
         "[#] set_font_name(2, \"fixed\")\n[#] set_font_name = 1\n", Body().i(1)},
        {41, Body(), "get_color_string()", "[#] get_color_string()\n[#] get_color_string = \"red green\"\n",
         Body().s("red green")},
        {42, Body(), "start_screen()", "[#] start_screen()\n", Body()},
        {43, Body(), "end_screen()", "[#] end_screen()\n", Body()},
        {44, Body().i(2).s("killed by a newt"), "outrip(2, \"killed by a newt\")",
         "[#] outrip(2, \"killed by a newt\")\n[#] outrip = TRUE\n", Body().b(1)},
        {45, Body().s("color").s("true"), "preference_update(\"color\", \"true\")",
         "[#] preference_update(\"color\", \"true\")\n", Body()},
        {46, Body().rec(proxy_xdr_proxy_status_req, status_req(1, {"title", "dlvl"})),
         "status(1, 2, \"title\", \"dlvl\")", "[#] status(1, <\"title\", \"dlvl\">\n", Body()},
        {46, Body().rec(proxy_xdr_proxy_status_req, status_req(0, {})), "status(0, 0)", "[#] status(0, <>\n",
         Body()},
        {48, Body().i(7), "send_config_file(7)", "[#] send_config_file(7)\n", Body()},
    };
}

TEST_P(Services, EveryServiceReachesItsSlotLogsAndReplies)
{
    std::set<int> seen;
    for (Case &c : cases()) {
        SCOPED_TRACE(c.slot);
        seen.insert(c.id);
        // A new recorder for each row keeps one row's script from changing the results of the
        // next, and makes "exactly one call" easy to check.
        RecordingProcs fresh;
        proxy_svc_set_ext_procs(count_hook, &fresh.table);
        if (c.script)
            c.script(fresh);
        log.clear();
        unsigned s = call(c.id, c.args);
        std::vector<Packet> sent = drain();

        ASSERT_EQ(fresh.calls.size(), 1u);
        EXPECT_EQ(fresh.calls[0].text, c.slot);
        // Compares the serial the front end saw with the one counted here, so a drift between the
        // two is caught at the row where it begins.
        EXPECT_EQ(fresh.calls[0].serial, s);
        EXPECT_EQ(log, L(c.log, s));
        // Only sub-protocol 2 leaves these calls unanswered. In sub-protocol 1 the same call must
        // bring a reply, such as the header 0 with no body for dhbell.
        if (protocol() == 2 && kAsync.count(c.id)) {
            EXPECT_TRUE(sent.empty()) << "asynchronous service replied";
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].header, reply_header(s, c.reply));
            EXPECT_EQ(sent[0].body, c.reply.bytes);
        }
    }
    /* Every service but the four with tests of their own. */
    std::set<int> own = {1, 2, 19, 47};
    // Keeps the table complete: a service number up to 48 must have a row or be listed above. The
    // bound has to grow along with the service table.
    for (int id = 1; id <= 48; id++)
        EXPECT_TRUE(seen.count(id) || own.count(id)) << "no case for service " << id;
}

/* ---- absent optional slots ---- */

TEST_P(Services, AbsentOptionalSlotsAnswerWithDefaults)
{
    struct Optional {
        unsigned short id;
        std::function<void()> remove;
        const char *name;
        Body result; /* the default result, empty when the service has none */
        // Tells whether the log gets a result line after the call line, here and in the text built
        // below.
        bool has_result;
    };
    window_ext_procs &t = rec.table;
// A macro, because the slot is given as a member name, which a function could not take. Each use
// makes a lambda that nulls that one slot when its turn comes.
#define OPT(id, field, name, result, has) {id, [&t] { t.field = nullptr; }, name, result, has}
    std::vector<Optional> opts = {
        OPT(5, winext_get_dh_event, "get_dh_event", Body(), false),
        OPT(7, winext_suspend_dhwindows, "suspend_dhwindows", Body(), false),
        OPT(8, winext_resume_dhwindows, "resume_dhwindows", Body(), false),
        OPT(21, winext_update_inventory, "update_inventory", Body(), false),
        OPT(22, winext_mark_synch, "mark_sync", Body(), false),
        OPT(23, winext_wait_synch, "wait_sync", Body(), false),
        OPT(24, winext_cliparound, "cliparound", Body(), false),
        OPT(25, winext_update_positionbar, "update_positionbar", Body(), false),
        OPT(31, winext_dhbell, "dhbell", Body(), false),
        OPT(32, winext_doprev_message, "doprev_message", Body().i(0), true),
        OPT(36, winext_number_pad, "number_pad", Body(), false),
        OPT(37, winext_delay_output, "delay_output", Body(), false),
        OPT(38, winext_change_color, "change_color", Body(), false),
        OPT(39, winext_change_background, "change_background", Body(), false),
        OPT(40, winext_set_font_name, "set_font_name", Body().i(-1), true),
        OPT(41, winext_get_color_string, "get_color_string", Body().s(""), true),
        OPT(42, winext_start_screen, "start_screen", Body(), false),
        OPT(43, winext_end_screen, "end_screen", Body(), false),
    };
#undef OPT
    std::vector<Case> all = cases();
    for (Optional &o : opts) {
        SCOPED_TRACE(o.name);
        const Case *c = nullptr;
        // Takes the first row with this number; only its arguments and the call line of its log
        // are used, as the result now comes from the default.
        for (const Case &k : all)
            if (k.id == o.id && !c)
                c = &k;
        ASSERT_NE(c, nullptr);
        // The table was installed in SetUp and is changed in place, without installing it again:
        // the services look at the table itself. Slots stay removed for the rest of the loop,
        // which does no harm since each entry uses a different service.
        o.remove();
        log.clear();
        unsigned s = call(o.id, c->args);
        std::vector<Packet> sent = drain();
        EXPECT_TRUE(rec.calls.empty());

        // Everything up to and including the first newline, for instance "[#] doprev_message()\n"
        // without the result line that follows it in the row.
        std::string call_line = c->log.substr(0, c->log.find('\n') + 1);
        std::string result_line = o.has_result ? "[#] " + std::string(o.name) + " = " +
                                                     (o.id == 32   ? "0"
                                                      : o.id == 40 ? "-1"
                                                                   : "\"\"") +
                                                     "\n"
                                               : "";
        size_t at = 0;
        // Sub-protocol 2 reports the missing slot with an error packet ahead of any reply, and at
        // then points past it. So dhbell yields one packet, the error, and doprev_message two, the
        // error and a reply of 0. Sub-protocol 1 sends just the default reply and logs no "not
        // supported" line.
        if (protocol() == 2) {
            EXPECT_EQ(log, L(call_line + "[#] " + o.name + " not supported\n" + result_line, s));
            ASSERT_GE(sent.size(), 1u);
            expect_error_packet(sent[0], s, o.id);
            at = 1;
        } else {
            EXPECT_EQ(log, L(call_line + result_line, s));
        }
        if (protocol() == 2 && kAsync.count(o.id)) {
            EXPECT_EQ(sent.size(), at);
        } else {
            ASSERT_EQ(sent.size(), at + 1);
            EXPECT_EQ(sent[at].header, reply_header(s, o.result));
            EXPECT_EQ(sent[at].body, o.result.bytes);
        }
    }
}

TEST_P(Services, ServicesBeforeAnyTableIsInstalledDoNotCrash)
{
    // Takes away the whole table, not just one slot. create_dhwindow is a service that answers in
    // both sub-protocols, so its default result of 0 comes last, after the error packet in
    // sub-protocol 2.
    proxy_svc_set_ext_procs(nullptr, nullptr);
    unsigned s = call(EXT_FID_CREATE_DHWINDOW, Body().i(1));
    std::vector<Packet> sent = drain();
    ASSERT_EQ(sent.size(), protocol() == 2 ? 2u : 1u);
    EXPECT_EQ(sent.back().body, Body().i(0).bytes);
    EXPECT_EQ(sent.back().header, reply_header(s, Body().i(0)));
}

/* ---- the capabilities exchange ---- */

TEST_P(Services, InitExchangesMasksAndRunsTheHook)
{
    // Word 0 has bits 1 and 4 set, which are procedures 2 and 5. Word 1 has bit 31 set, which is
    // 32 + 31 + 1 = 64. The loop at the end expects exactly these three to be marked.
    uint32_t server_masks[2] = {0x00000012, 0x80000000};
    Body args;
    if (protocol() == 2)
        args.rec(proxycb_xdr_proxycb_subprot2_init, proxycb_subprot2_init{2, server_masks});
    unsigned s = call(EXT_FID_INIT, args);
    std::vector<Packet> sent = drain();
    EXPECT_EQ(hook_calls, 1);
    ASSERT_EQ(sent.size(), 1u);

    // Sub-protocol 1 exchanges no masks: the call has no arguments and the reply is a bare header,
    // but the hook has run all the same.
    if (protocol() == 1) {
        EXPECT_EQ(log, L("[#] init()\n", s));
        EXPECT_EQ(sent[0].header, 0u);
        return;
    }
    EXPECT_EQ(log, L("[#] init(<0x00000012, 0x80000000>)\n"
                     "[#] init = <0x4FF3BEF0, 0x00007678>\n",
                     s));
    // These words are kAsync in the same bit numbering: the low byte 0xF0 of the first has bits 4
    // to 7 set for services 5 to 8, and 0x78 in the second has bits 3 to 6 set for 36 to 39. A
    // service that becomes asynchronous changes both, and the log text above.
    uint32_t ours[2] = {0x4FF3BEF0, 0x00007678};
    Body expect;
    expect.rec(proxycb_xdr_proxycb_subprot2_init, proxycb_subprot2_init{2, ours});
    EXPECT_EQ(sent[0].header, reply_header(s, expect));
    EXPECT_EQ(sent[0].body, expect.bytes);

    /* The server's words now say which of our callbacks get no reply:
     * bit b of word w is procedure 32 w + b + 1. */
    ASSERT_GE(dhext_n_flags, 64);
    for (int id = 1; id < dhext_n_flags; id++)
        EXPECT_EQ(dhext_flags[id] & DHEXT_FLAG_ASYNC, (id == 2 || id == 5 || id == 64) ? 1u : 0u) << id;
}

/* ---- init_dhwindows ---- */

TEST_P(Services, InitDhwindowsRepliesTheRemainingArgumentsAndCapabilities)
{
    struct {
        std::vector<const char *> argv;
        // How many arguments the front end takes out for itself. With 1, "--sync" goes and the
        // program name stays, so the reply lists three of the four strings while the slot text
        // still shows all of them.
        int drop;
        std::string slot, log;
        std::vector<const char *> left;
    } table[] = {
        {{"umbra", "--sync", "-u", "Mia"},
         1,
         "init_dhwindows(4, \"umbra\", \"--sync\", \"-u\", \"Mia\")",
         "[#] init_dhwindows(<\"umbra\", \"--sync\", \"-u\", \"Mia\">)\n"
         "[#] init_dhwindows = TRUE, <\"umbra\", \"-u\", \"Mia\">, "
         "<\"color\", \"hilite_pet\", \"perm_invent\">\n",
         {"umbra", "-u", "Mia"}},
        {{},
         0,
         "init_dhwindows(0)",
         "[#] init_dhwindows(<>)\n"
         "[#] init_dhwindows = TRUE, <>, <\"color\", \"hilite_pet\", \"perm_invent\">\n",
         {}},
    };
    for (auto &c : table) {
        SCOPED_TRACE(c.slot);
        rec.drop_first_arg = c.drop;
        // Named, not a temporary, because the request record points into it until the call has
        // been encoded.
        std::vector<char *> argv = strings(c.argv);
        log.clear();
        unsigned s =
            call(EXT_FID_INIT_DHWINDOWS, Body().rec(proxy_xdr_proxy_init_dhwindow_req,
                                                    proxy_init_dhwindow_req{(int)argv.size(), argv.data()}));
        std::vector<Packet> sent = drain();
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].text, c.slot);
        EXPECT_EQ(log, L(c.log, s));

        std::vector<char *> left = strings(c.left);
        const char *caps[] = {"color", "hilite_pet", "perm_invent"};
        Body expect;
        expect.rec(proxy_xdr_proxy_init_dhwindow_res,
                   proxy_init_dhwindow_res{1, (int)left.size(), left.data(), 3, (char **)caps});
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header, reply_header(s, expect));
        EXPECT_EQ(sent[0].body, expect.bytes);
        // The recorder is shared by both rows, and each expects to find exactly one call in it.
        rec.calls.clear();
    }
}

/* ---- select_menu ---- */

TEST_P(Services, SelectMenuCopiesTheChosenEntries)
{
    struct {
        int how, retval;
        std::vector<proxy_mi> items;
        std::string log;
        // Neither the return value nor the list decides this alone: -1 sends no entries, 3 with an
        // empty list sends none, and 1 with two entries listed sends only the first. The return
        // value itself goes into the reply unchanged.
        int sent; /* entries in the reply */
    } table[] = {
        {1,
         2,
         {{5, 1}, {9, -1}},
         "[#] select_menu(4, PICK_ONE)\n[#] select_menu = 2, <{5, 1}, {9, -1}>\n",
         2},
        {2, -1, {}, "[#] select_menu(4, PICK_ANY)\n[#] select_menu = -1, <>\n", 0},
        {0, 0, {}, "[#] select_menu(4, PICK_NONE)\n[#] select_menu = 0, <>\n", 0},
        {7, 3, {}, "[#] select_menu(4, 7)\n[#] select_menu = 3, <>\n", 0},
        /* Only as many entries as the slot counts are sent. */
        {1,
         1,
         {{8, 2147483647}, {6, 6}},
         "[#] select_menu(4, PICK_ONE)\n[#] select_menu = 1, <{8, 2147483647}>\n",
         1},
    };
    for (auto &c : table) {
        SCOPED_TRACE(c.log);
        rec.menu_retval = c.retval;
        rec.menu_items = c.items;
        log.clear();
        unsigned s = call(EXT_FID_SELECT_MENU, Body().i(4).i(c.how));
        std::vector<Packet> sent = drain();
        EXPECT_EQ(log, L(c.log, s));
        // The first entries of the list, in order, are what the reply must hold.
        std::vector<proxy_mi> chosen(c.items.begin(), c.items.begin() + c.sent);
        Body expect;
        expect.rec(proxy_xdr_proxy_select_menu_res, proxy_select_menu_res{c.retval, c.sent, chosen.data()});
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header, reply_header(s, expect));
        EXPECT_EQ(sent[0].body, expect.bytes);
    }
}

/* ---- print_glyph_layered ---- */

TEST_P(Services, PrintGlyphLayeredPassesLayersAndBreaksLongOnesInTheLog)
{
    // Ten glyphs in a single row still fit on the layer's line in the log; the second layer, with
    // eleven over two rows, is broken into a line per row.
    std::vector<int> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, one = {11}, two = {20, 21};
    proxy_glyph_row l0[] = {{3, (int)ten.size(), ten.data()}};
    proxy_glyph_row l1[] = {{0, (int)ten.size(), ten.data()}, {40, 1, one.data()}};
    // A row may be empty: a count of 0 with no array must come through as an empty list and not
    // end the layer.
    proxy_glyph_row l2[] = {{7, 2, two.data()}, {9, 0, nullptr}};
    // Each layer gives its number, its count of rows and the rows; the counts must match the
    // arrays above, since the codec goes by them.
    proxy_glyph_layer layers[] = {{2, 1, l0}, {5, 2, l1}, {0, 2, l2}};
    unsigned s = call(EXT_FID_PRINT_GLYPH_LAYERED, Body().rec(proxy_xdr_proxy_print_glyph_layered_req,
                                                              proxy_print_glyph_layered_req{3, 3, layers}));
    std::vector<Packet> sent = drain();

    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].text, "print_glyph_layered(3, 2: 3 [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]; "
                                 "5: 0 [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 40 [11]; 0: 7 [20, 21], 9 [])");
    EXPECT_EQ(log, L("[#] print_glyph_layered(3, <\n"
                     "  2, <3, <1, 2, 3, 4, 5, 6, 7, 8, 9, 10>>,\n"
                     "  5, <\n"
                     "    0, <1, 2, 3, 4, 5, 6, 7, 8, 9, 10>,\n"
                     "    40, <11>\n"
                     "    >,\n"
                     "  0, <7, <20, 21>, 9, <>>\n"
                     "  >\n",
                     s));
    if (protocol() == 2) {
        EXPECT_TRUE(sent.empty());
    } else {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header, 0u);
    }
}

/* ---- requests the server got wrong ---- */

TEST_P(Services, UndecodableRequestsReachTheSlotAsZerosAndEmptyStrings)
{
    // Plain arguments decoded before the failure are kept, so putstr still sees 2 and 1 and gets
    // "" for its text. Requests that travel as one record are emptied as a whole: status loses its
    // leading 1 and the one string that did arrive, and shows as status(0, 0).
    struct {
        unsigned short id;
        Body args;
        std::string slot;
    } table[] = {
        /* the string is missing */
        {EXT_FID_PUTSTR, Body().i(2).i(1), "putstr(2, 1, \"\")"},
        /* a string announcing more bytes than the packet holds */
        {EXT_FID_GETLIN, Body().i(4000).i(0x41414141), "getlin(\"\")"},
        /* array counts far beyond the packet */
        {EXT_FID_PRINT_GLYPH_LAYERED, Body().i(3).i(0x7FFFFFFF).i(0), "print_glyph_layered(0)"},
        {EXT_FID_STATUS, Body().i(1).i(2).s("title"), "status(0, 0)"},
        {EXT_FID_INIT_DHWINDOWS, Body().i(-1), "init_dhwindows(0)"},
    };
    for (auto &c : table) {
        SCOPED_TRACE(c.slot);
        // Emptied for each row, so that the first error examined below comes from this request.
        engine_errors.clear();
        call(c.id, c.args);
        drain();
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].text, c.slot);
        ASSERT_FALSE(engine_errors.empty());
        EXPECT_EQ(engine_errors[0].first, DHEXT_ERR_COMMS);
        EXPECT_EQ(engine_errors[0].second, "Codec failed");
        rec.calls.clear();
    }
    // These errors were wanted; left in the list, they would fail the check in TearDown.
    engine_errors.clear();
}

/* ---- the configuration file ---- */

class ConfigFile : public Services {
protected:
    std::string dir, cwd;
    void SetUp() override
    {
        // The base fixture comes first, since its probing call must be served before the table is
        // changed below.
        Services::SetUp();
        char tmpl[] = "/tmp/svc_cfgXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        cwd = buf;
        // The test writes defaults.dh by its bare name, so the working directory has to be the
        // temporary one; the old one is kept to return to.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        setenv("GTKDELVER_DATA", dir.c_str(), 1); // no installed copy to fall back on
        // Puts the client's real function in place of the recorder's, so these tests see the
        // packets it sends rather than a recorded call.
        rec.table.winext_send_config_file = GTK_ext_send_config_file;
    }
    void TearDown() override
    {
        unsetenv("GTKDELVER_DATA");
        // rmdir removes only an empty directory, so the file goes first. Where a test wrote none,
        // unlink fails and the result is ignored. The directory is left before it is removed.
        unlink((dir + "/defaults.dh").c_str());
        EXPECT_EQ(chdir(cwd.c_str()), 0);
        rmdir(dir.c_str());
        Services::TearDown();
    }
};

// A derived fixture is a suite of its own and does not inherit the parameters given to Services.
// Only sub-protocol 2 is run here.
INSTANTIATE_TEST_SUITE_P(SubProtocol, ConfigFile, ::testing::Values(2),
                         [](const auto &info) { return "sp" + std::to_string(info.param); });

TEST_P(ConfigFile, SendsDefaultsInBlocksOf512)
{
    // The first ten lines have 14 bytes and the later ones 15, so the text stops at 10 * 14 + 64 *
    // 15 = 1100 bytes. That makes three blocks of 512, 512 and 76 bytes, the last one partly
    // filled.
    std::string text;
    for (int i = 0; text.size() < 1100; i++)
        text += "OPTIONS=line" + std::to_string(i) + "\n";
    FILE *fp = fopen("defaults.dh", "w");
    ASSERT_NE(fp, nullptr);
    fputs(text.c_str(), fp);
    fclose(fp);

    /* The server's answers to the three writes follow its call at once. */
    send(EXT_FID_SEND_CONFIG_FILE, Body().i(12));
    // The client makes its three writes and reads their answers inside a single dhext_svc, so the
    // answers must be queued beforehand. Each names the serial of the write it answers, hence the
    // engine is asked which one comes next. A text of another length would need a matching number
    // of answers.
    unsigned short first = dhext_rpc_get_next_serial();
    for (unsigned short k = 0; k < 3; k++)
        send_reply(first + k, Body().i(0));
    ASSERT_EQ(dhext_svc(services), EXT_FID_SEND_CONFIG_FILE);
    // call() could not be used, because the replies had to go in between sending and serving, so
    // the count is advanced by hand.
    unsigned s = ++serial_;
    std::vector<Packet> sent = drain();

    // Three writes and then the reply to the server's own call, which comes last because the
    // client answers only after the file is sent.
    ASSERT_EQ(sent.size(), 4u);
    for (size_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        std::string part = text.substr(k * 512, 512);
        Body expect = Body().i(12);
        expect.i((int)part.size());
        expect.bytes.insert(expect.bytes.end(), part.begin(), part.end());
        // Opaque data is padded with zeros to a multiple of four, while the length before it
        // counts only the real bytes. The present block sizes are multiples of four already, so
        // this matters only if the text changes.
        while (expect.bytes.size() % 4)
            expect.bytes.push_back(0);
        EXPECT_EQ(sent[k].header >> 16, (uint32_t)EXT_CID_DLBH_FWRITE);
        EXPECT_EQ(sent[k].body, expect.bytes);
    }
    EXPECT_EQ(sent[3].header, reply_header(s, Body()));
}

TEST_P(ConfigFile, MissingFileStillReplies)
{
    // No answers are queued here, as without a file there is nothing to write. The server still
    // gets its reply, a header with no body, and is not left waiting.
    unsigned s = call(EXT_FID_SEND_CONFIG_FILE, Body().i(12));
    std::vector<Packet> sent = drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header, reply_header(s, Body()));
}

} // namespace
