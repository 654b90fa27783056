/* The client session against a scripted server over a socket pair: the
 * handshake in both sub-protocols, every refusal with the Error line the
 * server hears, authentication, the announcement's tags, serving, the
 * extension lookup, version comparison, the log switch and the error
 * handler. */
#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "dhext_peer.h"
#include "proxycb.h"
#include "prxyclnt.h"

namespace {

// Both recorders below append here, so client and DhExt messages share one list in the order they
// were raised.
std::vector<std::string> errors;
void record_error(const char *text)
{
    errors.emplace_back(text);
}
void record_dhext_error(int, const char *text)
{
    errors.emplace_back(text);
}

// The tail lands between the closing quote of the protocols and the newline, so a caller's extra
// tags must begin with a space, as in " authmethods \"1\"".
std::string announce(const char *tail = "", const char *standard = "1.0", const char *protocols = "1,2")
{
    return std::string("DhExt game \"Umbra\" standard \"") + standard + "\" version \"0.3.1\" protocols \"" +
           protocols + "\"" + tail + "\n";
}

/* The auth handler's script: what it was given and what it does. */
struct AuthScript {
    bool called = false;
    unsigned long mask = 0;
    std::string seen_methods;
    // A vector rather than a map, because a test hands over the same tag twice and depends on the
    // order of the pairs.
    std::vector<std::pair<std::string, std::string>> pairs;
    // Zero lets the handshake go on to the acknowledgement; the refusal test sets 1 to have an
    // Error line sent instead.
    int result = 0;
} auth;

// Runs inside win_proxy_clnt_init(), while the announcement's tags can already be read and tags
// for the answer can be set. Outside the handler the same settag call returns 1.
int scripted_auth(unsigned long methods)
{
    auth.called = true;
    auth.mask = methods;
    const char *m = win_proxy_clnt_gettag("authmethods");
    auth.seen_methods = m ? m : "(none)";
    for (const auto &[tag, value] : auth.pairs)
        EXPECT_EQ(win_proxy_clnt_settag(tag.c_str(), value.c_str()), 0);
    return auth.result;
}

std::string log_text;
// The text comes with a length, so exactly len bytes are appended; returning len reports all of it
// as written.
int log_writer(void *, void *buf, unsigned len)
{
    log_text.append(static_cast<const char *>(buf), len);
    return static_cast<int>(len);
}

class Session : public ::testing::Test {
protected:
    // Handlers, flags, the error list and the auth script are all globals, so each is put back to
    // a known state before every test.
    void SetUp() override
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ours_ = sv[0];
        peer_ = sv[1];
        errors.clear();
        auth = AuthScript();
        proxy_clnt_set_errhandler(record_error);
        dhext_set_errhandler(record_dhext_error);
        proxy_clnt_set_authhandler(nullptr);
        // A mask of all ones with value 0 clears every flag, so a synchronous setting from an
        // earlier test can't change which sub-protocol is chosen.
        win_proxy_clnt_set_flags(~0UL, 0);
    }
    void TearDown() override
    {
        win_proxy_clnt_log_open(nullptr, nullptr);
        close(ours_);
        // A test that hangs up by itself sets peer_ to -1. Without that the number would be closed
        // twice, and by then it may belong to another descriptor.
        if (peer_ >= 0)
            close(peer_);
    }
    // Plays both ends on one thread: the announcement is written first and waits in the socket
    // buffer, then the client reads it and answers into the other buffer. This works only while
    // both lines are small enough to fit. Returns 1 for a session, 0 for a refusal.
    int handshake(const std::string &announcement)
    {
        EXPECT_EQ(write(peer_, announcement.data(), announcement.size()),
                  static_cast<ssize_t>(announcement.size()));
        // The handle carries the descriptor number itself, not the address of a variable holding
        // it.
        void *h = reinterpret_cast<void *>(static_cast<intptr_t>(ours_));
        return win_proxy_clnt_init(client_read_skt, h, client_write_skt, h);
    }
    /* Everything the client has sent the server so far. */
    std::string heard()
    {
        std::string out;
        char buf[512];
        pollfd pfd{peer_, POLLIN, 0};
        // The zero timeout takes only what has already arrived, which is enough once the client
        // call has returned. The bytes are consumed, so a second call gives only what was sent
        // since.
        while (poll(&pfd, 1, 0) == 1) {
            ssize_t n = read(peer_, buf, sizeof buf);
            // A closed connection keeps polling as readable, so the loop has to stop on a read of
            // 0 or it would spin forever.
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    int ours_ = -1, peer_ = -1;
};

// One row of the refusal table: the line the server sends, the client flags in force, the one
// message the user gets and the answer on the wire.
struct Refusal {
    const char *what;
    std::string announcement;
    unsigned long flags;
    std::string message;
    const char *error_line; /* what the server hears; "" for nothing */
};

const Refusal refusals[] = {
    {"another line type", "Hello game \"Umbra\" standard \"1.0\" version \"1\" protocols \"2\"\n", 0,
     "Failed to start DhExt", ""},
    {"no version", "DhExt game \"Umbra\" standard \"1.0\" protocols \"1,2\"\n", 0, "Failed to start DhExt",
     ""},
    {"no protocols", "DhExt game \"Umbra\" standard \"1.0\" version \"1\"\n", 0, "Failed to start DhExt", ""},
    {"a line that does not parse", "DhExt game Umbra\n", 0, "Failed to start DhExt", ""},
    {"a line whose type only begins like a refusal", "Errors mesg \"busy\"\n", 0, "Failed to start DhExt",
     ""},
    /* The server's refusal in place of its announcement, with its reason as
     * the server put it; nothing is sent back. */
    {"a refusal", "Error mesg \"The server is full (3 games); try again later\"\n", 0,
     "ゲームサーバが接続を拒否しました：The server is full (3 games); try again later", ""},
    {"a refusal with escapes", "Error mesg \"a \\\"quoted\\\" \\\\ word\"\n", 0,
     "ゲームサーバが接続を拒否しました：a \"quoted\" \\ word", ""},
    {"a refusal without a reason", "Error \n", 0, "ゲームサーバが接続を拒否しました．", ""},
    {"a refusal with an empty reason", "Error mesg \"\"\n", 0, "ゲームサーバが接続を拒否しました．", ""},
    {"a refusal with other tags only", "Error code \"7\"\n", 0, "ゲームサーバが接続を拒否しました．", ""},
    /* Refusals from servers that do not keep to the line format: the reason
     * is still shown, as plain text and at most 200 bytes of it. */
    {"a refusal ending in CR LF", "Error mesg \"busy\"\r\n", 0, "ゲームサーバが接続を拒否しました：busy", ""},
    {"a refusal in Japanese", "Error mesg \"満員です\"\n", 0, "ゲームサーバが接続を拒否しました：満員です",
     ""},
    {"a refusal with control bytes and markup", "Error mesg \"\x1b[31m<b>no</b>\tnow\"\n", 0,
     "ゲームサーバが接続を拒否しました： [31m<b>no</b> now", ""},
    {"a refusal with an endless reason", "Error mesg \"" + std::string(300, 'x') + "\"\n", 0,
     "ゲームサーバが接続を拒否しました：" + std::string(200, 'x'), ""},
    {"standard 2.0", announce("", "2.0"), 0, "Incompatible DhExt standard (2.0)",
     "Error mesg \"Incompatible DhExt standard\"\n"},
    {"standard without a point", announce("", "1"), 0, "Incompatible DhExt standard (1)",
     "Error mesg \"Incompatible DhExt standard\"\n"},
    {"standard not a number", announce("", "one.0"), 0, "Incompatible DhExt standard (one.0)",
     "Error mesg \"Incompatible DhExt standard\"\n"},
    {"only sub-protocol 3", announce("", "1.0", "3"), 0, "Sub-protocols 1 & 2 not supported",
     "Error mesg \"No supported protocols\"\n"},
    {"only 2 while synchronous", announce("", "1.0", "2"), PROXY_CLNT_SYNCHRONOUS,
     "Sub-protocol 1 not supported", "Error mesg \"No supported protocols\"\n"},
    {"digits inside a longer item", announce("", "1.0", "12,2"), 0, "Sub-protocols 1 & 2 not supported",
     "Error mesg \"No supported protocols\"\n"},
    {"authentication without a handler", announce(" authmethods \"1\""), 0,
     "No handler defined for required authorization", "Error mesg \"Authorization not supported\"\n"},
};

} // namespace

TEST_F(Session, EveryRefusalIsReportedAndTheServerHearsWhy)
{
    // All rows run over the same socket pair, so a refused handshake must also leave nothing
    // behind that the next row would read as its announcement.
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        errors.clear();
        win_proxy_clnt_set_flags(~0UL, r.flags);
        EXPECT_EQ(handshake(r.announcement), 0);
        // Comparing the whole list also catches a second message for the same refusal.
        EXPECT_EQ(errors, std::vector<std::string>{r.message});
        EXPECT_EQ(heard(), r.error_line);
        // A refused announcement must not stay behind to answer tag questions.
        EXPECT_EQ(win_proxy_clnt_gettag("game"), nullptr);
    }
    win_proxy_clnt_release();
}

/* A refusing server that hangs up in the middle of its line: the line is
 * never finished, and what came is still shown. */
TEST_F(Session, ARefusalCutShortByTheHangUpStillShowsItsReason)
{
    // Neither the closing quote nor the newline is there, so only the end of the stream can finish
    // this line.
    const std::string text = "Error mesg \"gone";
    ASSERT_EQ(write(peer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closes just the server's sending side. The client sees the end of the stream, while peer_
    // can still be read to check that nothing was sent back. The shutdown has to come before the
    // client starts, hence no handshake() here.
    ASSERT_EQ(shutdown(peer_, SHUT_WR), 0);
    void *h = reinterpret_cast<void *>(static_cast<intptr_t>(ours_));
    EXPECT_EQ(win_proxy_clnt_init(client_read_skt, h, client_write_skt, h), 0);
    EXPECT_EQ(errors, std::vector<std::string>{"ゲームサーバが接続を拒否しました：gone"});
    EXPECT_EQ(heard(), "");
    win_proxy_clnt_release();
}

TEST_F(Session, AnAnnouncementThatFailsLeavesItsRawBytesForTheFallback)
{
    // The version tag is missing, so this fails as an announcement even though the line itself is
    // well formed.
    const std::string text = "DhExt game \"Umbra\" standard \"1.0\" protocols \"1,2\"\n";
    EXPECT_EQ(handshake(text), 0);
    int len = 0;
    const void *packet = win_proxy_clnt_get_failed_packet(&len);
    ASSERT_NE(packet, nullptr);
    // The packet is measured by len, and the newline is part of it.
    EXPECT_EQ(std::string(static_cast<const char *>(packet), static_cast<size_t>(len)), text);
    win_proxy_clnt_release();
    EXPECT_EQ(win_proxy_clnt_get_failed_packet(&len), nullptr);
}

TEST_F(Session, ALaterRefusalKeepsNoPacket)
{
    // This line is a complete announcement and fails only on its standard, so there are no raw
    // bytes to hand to a fallback.
    EXPECT_EQ(handshake(announce("", "2.0")), 0);
    int len = 0;
    EXPECT_EQ(win_proxy_clnt_get_failed_packet(&len), nullptr);
}

TEST_F(Session, SubProtocolChoiceAndTheAcknowledgement)
{
    struct Case {
        const char *protocols;
        unsigned long flags;
        const char *standard;
        int chosen;
    };
    // With both on offer 2 wins in either order, unless the synchronous flag forces 1; an unknown
    // 3 is passed over. Standards 1.7 and 1.12 are accepted because only the major number has to
    // be 1.
    const Case cases[] = {
        {"1,2", 0, "1.0", 2}, {"2,1", 0, "1.7", 2},  {"1,2", PROXY_CLNT_SYNCHRONOUS, "1.0", 1},
        {"1", 0, "1.0", 1},   {"2,12", 0, "1.0", 2}, {"3,2", 0, "1.12", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.protocols) + " standard " + c.standard);
        errors.clear();
        win_proxy_clnt_set_flags(~0UL, c.flags);
        ASSERT_EQ(handshake(announce("", c.standard, c.protocols)), 1);
        EXPECT_EQ(heard(), "Ack windowtype \"gtk\" protocol \"" + std::to_string(c.chosen) + "\"\n");
        // The choice is held in several places that must agree: the service side, the connection,
        // and the asynchronous mode, which is on for 2 and off for 1.
        EXPECT_EQ(proxy_svc_protocol, c.chosen);
        EXPECT_EQ(dhext_connection.protocol, c.chosen);
        EXPECT_EQ(dhext_async_mode(), c.chosen > 1);
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(Session, TheAnnouncementStaysForQuestions)
{
    // Method 0 needs no handler, and a tag the client has no use for is still kept.
    ASSERT_EQ(handshake(announce(" extra \"kept\" authmethods \"0\"", "1.4")), 1);
    EXPECT_STREQ(win_proxy_clnt_gettag("game"), "Umbra");
    EXPECT_STREQ(win_proxy_clnt_gettag("version"), "0.3.1");
    EXPECT_STREQ(win_proxy_clnt_gettag("extra"), "kept");
    // Tag names are matched with their case.
    EXPECT_EQ(win_proxy_clnt_gettag("Game"), nullptr);
    // Standard "1.4" is split at the point into 1 and 4.
    EXPECT_EQ(proxy_svc_ver_major, 1u);
    EXPECT_EQ(proxy_svc_ver_minor, 4u);
    /* Only the authentication handler may add to the acknowledgement. */
    EXPECT_EQ(win_proxy_clnt_settag("user", "x"), 1);
}

TEST_F(Session, MethodListsBecomeMasks)
{
    struct Case {
        const char *methods;
        bool called;
        unsigned long mask;
    };
    // Method n sets bit n: "0,1" gives 1 + 2 = 0x3. An empty item counts as 0, so ",1" gives the
    // same. Stray letters are skipped, so "1a,x3" gives 2 + 8 = 0xA. Numbers above 31 set no bit,
    // yet "40" still calls the handler, with mask 0. A list of only 0, or no list, doesn't call
    // it.
    const Case cases[] = {
        {nullptr, false, 0}, {"0", false, 0},   {"1", true, 0x2},     {"0,1", true, 0x3},
        {",1", true, 0x3},   {"40", true, 0x0}, {"1a,x3", true, 0xA}, {"31,32", true, 0x80000000UL},
    };
    proxy_clnt_set_authhandler(scripted_auth);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.methods ? c.methods : "(absent)");
        // Without a fresh script, called would still be true from the row before.
        auth = AuthScript();
        std::string tail = c.methods ? std::string(" authmethods \"") + c.methods + "\"" : "";
        ASSERT_EQ(handshake(announce(tail.c_str())), 1);
        EXPECT_EQ(auth.called, c.called);
        if (c.called) {
            EXPECT_EQ(auth.mask, c.mask);
            EXPECT_EQ(auth.seen_methods, c.methods);
        }
        EXPECT_EQ(heard(), "Ack windowtype \"gtk\" protocol \"2\"\n");
    }
}

TEST_F(Session, WithoutAHandlerMethodZeroMeansNoAuthentication)
{
    // The offer of 0 beside 1 is what lets this through; with "1" alone the missing handler is a
    // refusal.
    ASSERT_EQ(handshake(announce(" authmethods \"1,0\"")), 1);
    EXPECT_EQ(heard(), "Ack windowtype \"gtk\" protocol \"2\"\n");
}

TEST_F(Session, CredentialsGoOnlyIntoTheAcknowledgement)
{
    log_text.clear();
    ASSERT_EQ(win_proxy_clnt_log_open(log_writer, nullptr), 1);
    proxy_clnt_set_authhandler(scripted_auth);
    // The second user replaces the value of the first but keeps its place, so alice comes before
    // the password. The quote and the backslash in the password each gain a backslash on the wire.
    auth.pairs = {{"user", "bob"}, {"password", "s3\"cr\\et"}, {"user", "alice"}};
    ASSERT_EQ(handshake(announce(" authmethods \"1\"")), 1);
    EXPECT_EQ(heard(), "Ack windowtype \"gtk\" protocol \"2\" user \"alice\" "
                       "password \"s3\\\"cr\\\\et\"\n");
    // Closing the log flushes it. This has to come before the search, or a password still sitting
    // in the buffer would go unnoticed.
    win_proxy_clnt_log_open(nullptr, nullptr);
    EXPECT_EQ(log_text.find("s3"), std::string::npos);
}

TEST_F(Session, ARefusingHandlerSendsItsPairsOrAGenericError)
{
    proxy_clnt_set_authhandler(scripted_auth);
    auth.result = 1;
    auth.pairs = {{"mesg", "No supported authentication methods"}};
    EXPECT_EQ(handshake(announce(" authmethods \"7\"")), 0);
    EXPECT_EQ(heard(), "Error mesg \"No supported authentication methods\"\n");
    // A refusal by the handler raises no message of the client's own.
    EXPECT_TRUE(errors.empty());

    // The new script also drops the mesg pair, so the client has to supply the reason itself.
    auth = AuthScript();
    auth.result = 1;
    EXPECT_EQ(handshake(announce(" authmethods \"1\"")), 0);
    EXPECT_EQ(heard(), "Error mesg \"Generic authorization failure\"\n");
    EXPECT_EQ(win_proxy_clnt_gettag("game"), nullptr);
}

TEST_F(Session, AnAcknowledgementThatCannotBeSentFails)
{
    const std::string a = announce();
    ASSERT_EQ(write(peer_, a.data(), a.size()), static_cast<ssize_t>(a.size()));
    // What was written before the close can still be read, so the client accepts the announcement
    // and fails only when it sends its answer.
    close(peer_);
    peer_ = -1;
    void *h = reinterpret_cast<void *>(static_cast<intptr_t>(ours_));
    EXPECT_EQ(win_proxy_clnt_init(client_read_skt, h, client_write_skt, h), 0);
    EXPECT_EQ(errors, std::vector<std::string>{"Failed to write DhExt acknowledgement"});
    EXPECT_EQ(win_proxy_clnt_gettag("game"), nullptr);
}

TEST_F(Session, AStrayReplyIsReportedAndSkippedAndServingGoesOn)
{
    ASSERT_EQ(handshake(announce()), 1);
    // Takes the acknowledgement line off the socket, so that the next bytes the peer reads are
    // packets.
    heard();
    Peer server(peer_, 2);
    /* A reply nobody waits for, with a body, then a call we do not know. */
    server.send_raw({0x00, 0x05, 0x80, 0x02, 0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04});
    // The first half, 0x00C8, is procedure 200; the second half is 0, so neither the reply bit
    // 0x8000 nor a body is present.
    server.send_raw({0x00, 0xC8, 0x00, 0x00});
    // The stray reply's 8 body bytes must be skipped along with its header, or the next iteration
    // would take 0xDEADBEEF for a header.
    EXPECT_EQ(win_proxy_clnt_iteration(), 0);
    EXPECT_EQ(errors, std::vector<std::string>{"Ignoring packet with zero ID"});
    EXPECT_EQ(win_proxy_clnt_iteration(), 200);
    EXPECT_EQ(errors.back(), "Procedure 200 not supported");
    Peer::Packet answer = server.read_packet();
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.header & 0xFFFFu, 0x8000u) << "an empty reply to the unknown call";
    EXPECT_NE(answer.header >> 16, 0u);
}

TEST_F(Session, TheServiceLoopEndsOnALostConnectionOrWhenAsked)
{
    // Static because its address is handed to the service layer and has to outlive the calls made
    // through it.
    static window_ext_procs procs{};
    procs.name = "gtk";
    procs.winext_exit_dhwindows = [](const char *) { proxy_exit_client_services(); };
    proxy_svc_set_ext_procs(nullptr, &procs);
    ASSERT_EQ(handshake(announce()), 1);
    heard();
    Peer server(peer_, 2);
    server.send_call(6, Enc().str("Goodbye"));
    server.send_call(200, Enc());
    /* The loop stops after the call that asked, leaving the next unread. */
    EXPECT_EQ(proxy_start_client_services(), 6);
    EXPECT_TRUE(server.quiet());
    // Call 200 was left in the stream, not dropped, and a single iteration still serves it.
    EXPECT_EQ(win_proxy_clnt_iteration(), 200);
    // Takes the table out again so that later tests don't reach this one's exit procedure.
    proxy_svc_set_ext_procs(nullptr, nullptr);
    close(peer_);
    peer_ = -1;
    // Negative, so a lost connection can't be mistaken for the number of the last procedure
    // served.
    EXPECT_LT(proxy_start_client_services(), 0);
}

TEST_F(Session, ExtensionsAreFoundByNameAndVersionRange)
{
    ASSERT_EQ(handshake(announce()), 1);
    heard();
    struct Lookup {
        const char *name, *min, *max;
        const char *version;
        unsigned short id;
    };
    // The upper bound is exclusive: "1.5" to "1.5" finds nothing although 1.5 is listed. Ids start
    // at 0x8000 and each entry takes as many as its count. Alpha uses 2, so beta 1.5 begins at
    // 0x8002; that uses 3, so beta 2.0 begins at 0x8005.
    const Lookup lookups[] = {
        {"beta", "1.0", "2.0", "1.5", 0x8002},
        {"beta", "1.6", "3", "2.0", 0x8005},
        {"beta", "1.5", "1.5", nullptr, 0},
        {"gamma", "0", "9", nullptr, 0},
    };
    // Fetched before the thread starts, so the scripted peer knows which serial to expect first.
    const uint16_t first = dhext_rpc_get_next_serial();
    // The lookup blocks until the server replies, so the server needs a thread of its own.
    std::thread server([this, &lookups, first] {
        Peer peer(peer_, 2, first);
        // Every lookup asks the server again, so the list is sent once for each row.
        for (size_t i = 0; i < std::size(lookups); i++) {
            Peer::Call c = peer.expect_call(23);
            Enc list;
            list.u(3).str("alpha").str("1.0").i(2).str("beta").str("1.5").i(3).str("beta").str("2.0").i(1);
            peer.reply(c, list);
        }
        Peer::Call c = peer.expect_call(23);
        peer.error(c, DHEXT_ERROR_UNAVAILABLE);
        peer.reply(c);
    });
    for (const Lookup &l : lookups) {
        SCOPED_TRACE(std::string(l.name) + " " + l.min + ".." + l.max);
        unsigned short id = 0;
        char *version = win_proxy_clnt_get_extension(l.name, l.min, l.max, &id);
        if (l.version) {
            ASSERT_NE(version, nullptr);
            EXPECT_STREQ(version, l.version);
            EXPECT_EQ(id, l.id);
        } else {
            EXPECT_EQ(version, nullptr);
        }
        // The caller owns the returned string; for a row that found nothing this frees a null
        // pointer, which does nothing.
        free(version);
    }
    unsigned short id = 0;
    // The range would match beta 1.5, so the null result comes from the error the server sent
    // ahead of its reply.
    EXPECT_EQ(win_proxy_clnt_get_extension("beta", "1", "3", &id), nullptr);
    // The thread uses peer_, so it must end before TearDown closes it.
    server.join();
}

TEST(Versions, CompareComponentByComponent)
{
    struct Case {
        const char *a, *b;
        int sign;
    };
    // Components compare as numbers, so 1.9 is below 1.10 and 1.02 equals 1.2. A missing or empty
    // component counts as 0: "1.0" equals "1", and "1..2" equals "1.0.2". Letters after equal
    // numbers decide, with none lowest. The long number doesn't fit in 32 bits and must still rank
    // above 1.
    const Case cases[] = {
        {"1.9", "1.10", -1}, {"2", "1.99", 1},     {"1.0", "1", 0},         {"1.0a", "1", 1},
        {"1.2", "1.10", -1}, {"1.2a", "1.2", 1},   {"1.2", "1.02", 0},      {"", "", 0},
        {"1.2.3", "1.2", 1}, {"a", "b", -1},       {"1.b", "1.a", 1},       {"1.2", "1.2a", -1},
        {"10", "9", 1},      {"1..2", "1.0.2", 0}, {"99999999999", "1", 1},
    };
    for (const Case &c : cases) {
        int r = cmp_versions(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since only its sign is promised.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        int back = cmp_versions(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(SessionLog, SwitchingTheLogFlushesTheOldOne)
{
    log_text.clear();
    EXPECT_EQ(win_proxy_clnt_log_open(log_writer, nullptr), 1);
    ASSERT_NE(proxy_clnt_log, nullptr);
    // One finished line and one without a newline: only the first reaches the writer at once, the
    // second waits in the buffer.
    dhext_io_printf(proxy_clnt_log, "[%u] dhgetch()\n[%u] partial", 1u, 2u);
    EXPECT_EQ(log_text, "[1] dhgetch()\n");
    // The writer is the same, but opening anew still ends the old log and pushes out its partial
    // line.
    EXPECT_EQ(win_proxy_clnt_log_open(log_writer, nullptr), 1);
    EXPECT_EQ(log_text, "[1] dhgetch()\n[2] partial");
    EXPECT_EQ(win_proxy_clnt_log_open(nullptr, nullptr), 0);
    EXPECT_EQ(proxy_clnt_log, nullptr);
}

TEST(SessionErrors, MessagesAreCutTo127CharactersAndGoToTheHandler)
{
    errors.clear();
    proxy_clnt_errhandler old = proxy_clnt_set_errhandler(record_error);
    // The first argument alone exceeds the limit, so the separator and "tail" are cut off
    // entirely.
    proxy_clnt_error("%s: %s", std::string(200, 'x').c_str(), "tail");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::string(127, 'x'));
    // Setting a handler returns the one it replaces, which is also how the handler found at the
    // start is put back at the end.
    EXPECT_EQ(proxy_clnt_set_errhandler(proxy_clnt_default_handler), record_error);

    testing::internal::CaptureStderr();
    proxy_clnt_error("Unsupported scheme: %s", "gopher");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "proxy: Unsupported scheme: gopher\n");
    proxy_clnt_set_errhandler(old);
}

TEST(SessionFlags, SetFlagsChangesOnlyTheMaskedBits)
{
    // Writes the whole word, so flags left by earlier tests don't matter. Then mask 0x01 takes
    // only the lowest bit of 0xFF, giving 0x31, and mask 0x30 with value 0x10 clears 0x20 and
    // leaves bit 0 alone, giving 0x11.
    win_proxy_clnt_set_flags(~0UL, 0x30);
    win_proxy_clnt_set_flags(0x01, 0xFF);
    EXPECT_EQ(proxy_clnt_flags, 0x31UL);
    win_proxy_clnt_set_flags(0x30, 0x10);
    EXPECT_EQ(proxy_clnt_flags, 0x11UL);
}
