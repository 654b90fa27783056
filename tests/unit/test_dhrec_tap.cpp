// The recorder on the engine's tap and the replay peer: a session against a
// scripted server is recorded call by call, and the recording, replayed
// with no server, brings the same calls to the window procedures and
// answers the client's own calls with what the server said.
#include "dhext_peer.h"
#include "dhrec.h"
#include "proxycb.h"
#include "prxyclnt.h"
#include "recording_procs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <unistd.h>

namespace {

// The process id keeps test runs side by side apart. Both parameter cases in one process get the
// same name, which works because the test removes the file at its end.
std::string temp_path()
{
    return testing::TempDir() + "dhrec_tap_" + std::to_string(getpid());
}

// The parameter is the number of the sub-protocol the session speaks, 1 or 2.
class Tap : public testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(SubProtocol, Tap, testing::Values(1, 2),
                         [](const auto &info) { return "sp" + std::to_string(info.param); });

// Runs a live session against the script with the recorder on, checks the records in the file,
// then replays them through a second set of procedures and compares the call texts of both runs.
TEST_P(Tap, RecordedSessionReplaysToTheSameCallsAndAnswers)
{
    const int protocol = GetParam();
    std::string path = temp_path();
    // Kept outside the block because the live procedures and the link are gone by the time the
    // replay is compared with them.
    std::vector<std::string> live_calls;
    {
        RecordingProcs live;
        // This key is followed all the way: the script decodes it from the reply, and the
        // recording must hold it as the bytes 0, 0, 0, 'h'.
        live.key = 'h';
        proxy_svc_set_ext_procs(nullptr, &live.table);
        proxy_svc_protocol = protocol;
        PeerLink link(protocol, services);
        ASSERT_TRUE(proxy_rec_start(path.c_str()));
        // The script runs alongside the dhext_svc() calls further down until link.join(), since
        // each side waits for packets of the other.
        link.run([&](Peer &p) {
            p.send_call(EXT_FID_CURS, Enc().i(3).i(10).i(4));
            // With sub-protocol 1 the cursor move and the string each bring back a packet. Left
            // unread, the first would be taken for the key reply below.
            if (protocol == 1)
                p.read_packet(); // the reply of a synchronous cursor move
            p.send_call(EXT_FID_PUTSTR, Enc().i(1).i(0).str("Hello Kaede"));
            if (protocol == 1)
                p.read_packet();
            p.send_call(EXT_FID_DHGETCH, Enc());
            Peer::Packet key = p.read_packet();
            EXPECT_EQ(Dec(key.body).i(), 'h');
            // After the key the roles turn: the client calls, and the script must answer or
            // proxy_cb_get_option() below would get no value.
            Peer::Call c = p.expect_call(EXT_CID_GET_OPTION);
            EXPECT_EQ(Dec(c.body).str(), "fruit");
            p.reply(c, Enc().str("kumquat"));
        });
        // Each dhext_svc() serves one call and returns its id, so three of them in the script's
        // order use up the server's calls before the client makes its own.
        EXPECT_EQ(dhext_svc(services), EXT_FID_CURS);
        EXPECT_EQ(dhext_svc(services), EXT_FID_PUTSTR);
        EXPECT_EQ(dhext_svc(services), EXT_FID_DHGETCH);
        char *fruit = proxy_cb_get_option("fruit");
        ASSERT_NE(fruit, nullptr);
        EXPECT_STREQ(fruit, "kumquat");
        std::free(fruit);
        // The script has to be through before the recorder stops, and the recorder has to stop
        // before the file is read back.
        link.join();
        proxy_rec_stop();
        live_calls = live.texts();
    }
    ASSERT_EQ(live_calls.size(), 3u);

    std::vector<DhRecord> recs;
    std::string err;
    ASSERT_TRUE(dhrec_read_file(path.c_str(), &recs, &err)) << err;
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].type, DHREC_HELLO);
    // The hello record carries the sub-protocol number in its id.
    EXPECT_EQ(recs[0].id, protocol);
    int in = 0, out = 0;
    for (const DhRecord &r : recs) {
        in += r.type == DHREC_CALL_IN;
        out += r.type == DHREC_CALL_OUT;
        if (r.type == DHREC_REPLY_IN && r.id == EXT_FID_DHGETCH) {
            // The length is given because the text starts with NUL bytes; without it the string
            // would be empty.
            EXPECT_EQ(r.a, std::string("\0\0\0h", 4)) << "the key the player gave";
        }
        if (r.type == DHREC_CALL_IN && r.id == EXT_FID_PUTSTR) {
            EXPECT_NE(r.a.find("Hello Kaede"), std::string::npos);
        }
        if (r.type == DHREC_CALL_OUT) {
            // For a call of the client, a holds the arguments and b the answer. Both are encoded,
            // hence a search rather than a comparison.
            EXPECT_NE(r.a.find("fruit"), std::string::npos);
            EXPECT_NE(r.b.find("kumquat"), std::string::npos);
            EXPECT_EQ(r.flags, 1);
        }
    }
    EXPECT_EQ(in, 3);
    EXPECT_EQ(out, 1);

    // No server now: the engine's streams lead nowhere.
    RecordingProcs replayed;
    replayed.key = 'x'; // the recorded key is what the service replies, not this
    proxy_svc_set_ext_procs(nullptr, &replayed.table);
    ASSERT_TRUE(proxy_replay_load(recs));
    // One turn for a recording with a single key request, but three steps, as each step plays one
    // recorded call of the server.
    EXPECT_EQ(proxy_replay_turns(), 1u);
    int steps = 0;
    while (proxy_replay_step())
        steps++;
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(replayed.texts(), live_calls);
    EXPECT_EQ(proxy_replay_turn(), 1u);
    proxy_replay_end();
    proxy_svc_set_ext_procs(nullptr, nullptr);
    std::remove(path.c_str());
}

// Everything the client asks happens inside the window procedure for the key, the place where the
// recording has its CALL_OUT record: between the CALL_IN and its REPLY_IN.
TEST(ReplayPeer, ClientCallsAreAnsweredFromTheRecordingAndFilesFromTheEmbeddedCopies)
{
    // A recording made by hand: the server asks for a key, and while it
    // waits the client asks an option and reads a file it had in its cache.
    auto xstr = [](const std::string &s) {
        // Big-endian length, the bytes, then zeros up to a multiple of four: "fruit" becomes 0, 0,
        // 0, 5, five letters and three zeros, 12 bytes. The outer remainder keeps a length such as
        // 8 from getting four needless zeros.
        std::string b;
        uint32_t n = uint32_t(s.size());
        b += char(n >> 24);
        b += char(n >> 16);
        b += char(n >> 8);
        b += char(n);
        b += s;
        b.append((4 - s.size() % 4) % 4, '\0');
        return b;
    };
    auto xint = [](int32_t v) {
        uint32_t u = uint32_t(v);
        return std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    };
    std::vector<DhRecord> recs(5);
    recs[0].type = DHREC_HELLO;
    recs[0].id = 2;
    // A file record has the name in a and the contents in b.
    recs[1].type = DHREC_FILE;
    recs[1].a = "help.txt";
    recs[1].b = "line one\nline two\n";
    recs[2].type = DHREC_CALL_IN;
    recs[2].id = EXT_FID_DHGETCH;
    recs[3].type = DHREC_CALL_OUT;
    recs[3].id = EXT_CID_GET_OPTION;
    recs[3].flags = 1;
    recs[3].a = xstr("fruit");
    recs[3].b = xstr("kumquat");
    recs[4].type = DHREC_REPLY_IN;
    recs[4].id = EXT_FID_DHGETCH;
    recs[4].a = xint('j');

    RecordingProcs procs;
    std::string fruit, line1, line2, after;
    int opened = -1;
    // The procedure table takes a plain function pointer, so the lambda put there can capture
    // nothing; it reaches this test's locals through a static.
    static std::function<int()> inside;
    inside = [&]() {
        char *f = proxy_cb_get_option("fruit");
        // A null answer becomes a text that fails the comparison instead of crashing the string's
        // constructor.
        fruit = f ? f : "(null)";
        std::free(f);
        char *sum = proxy_cb_dlbh_fmd5sum("help.txt");
        EXPECT_NE(sum, nullptr);
        std::free(sum);
        opened = proxy_cb_dlbh_fopen("help.txt", "r");
        char buf[64];
        // The file has two lines, so the third read must give null, seen here as "(end)".
        line1 = proxy_cb_dlbh_fgets(buf, sizeof buf, opened) ? buf : "";
        line2 = proxy_cb_dlbh_fgets(buf, sizeof buf, opened) ? buf : "";
        after = proxy_cb_dlbh_fgets(buf, sizeof buf, opened) ? buf : "(end)";
        EXPECT_EQ(proxy_cb_dlbh_fclose(opened), 0);
        EXPECT_LT(proxy_cb_dlbh_fopen("not-embedded.txt", "r"), 0);
        return 'q';
    };
    procs.table.winext_dhgetch = [] { return inside(); };
    proxy_svc_set_ext_procs(nullptr, &procs.table);
    ASSERT_TRUE(proxy_replay_load(recs));
    // The single CALL_IN makes the first step play everything and the second find nothing left.
    ASSERT_TRUE(proxy_replay_step());
    EXPECT_FALSE(proxy_replay_step());
    EXPECT_EQ(fruit, "kumquat");
    EXPECT_GE(opened, 0);
    EXPECT_EQ(line1, "line one\n");
    EXPECT_EQ(line2, "line two\n");
    EXPECT_EQ(after, "(end)");
    proxy_replay_end();
    proxy_svc_set_ext_procs(nullptr, nullptr);
}

// Calls without a reply nest one in another. Of the two depths, 10 must load and 100000 must not;
// the exact limit between them is not pinned down here.
TEST(ReplayPeer, EndlesslyNestedCallsAreRefused)
{
    for (int depth : {10, 100000}) {
        std::vector<DhRecord> recs(1);
        recs[0].type = DHREC_HELLO;
        recs[0].id = 1;
        for (int i = 0; i < depth; i++) {
            DhRecord r;
            r.type = DHREC_CALL_IN;
            r.id = EXT_FID_CURS;
            recs.push_back(r);
        }
        EXPECT_EQ(proxy_replay_load(recs), depth < 64) << depth;
        proxy_replay_end();
    }
}

std::string xdr_str(const std::string &s)
{
    uint32_t n = uint32_t(s.size());
    std::string b{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    b += s;
    b.append((4 - s.size() % 4) % 4, '\0');
    return b;
}

DhRecord record(uint8_t type, uint16_t id, std::string a = "", std::string b = "", uint8_t flags = 0)
{
    DhRecord r;
    r.type = type;
    r.id = id;
    r.a = std::move(a);
    r.b = std::move(b);
    r.flags = flags;
    return r;
}

/* A viewer pausing the replay and opening a dialog makes calls of ours the
 * recording never had where they come: they must neither be looked for
 * further on (which plays the game on to its end) nor use up a recorded
 * answer that a later window procedure of the game needs. */
TEST(ReplayPeer, TheViewersOwnCallsLeaveTheReplayWhereItIs)
{
    // Two turns, each a key request with one option asked inside it: "fruit" in the first, "name"
    // in the second.
    std::vector<DhRecord> recs = {
        record(DHREC_HELLO, 2),
        record(DHREC_CALL_IN, EXT_FID_DHGETCH),
        record(DHREC_CALL_OUT, EXT_CID_GET_OPTION, xdr_str("fruit"), xdr_str("kumquat"), 1),
        record(DHREC_REPLY_IN, EXT_FID_DHGETCH, std::string("\0\0\0j", 4)),
        record(DHREC_CALL_IN, EXT_FID_DHGETCH),
        record(DHREC_CALL_OUT, EXT_CID_GET_OPTION, xdr_str("name"), xdr_str("Kaede"), 1),
        record(DHREC_REPLY_IN, EXT_FID_DHGETCH, std::string("\0\0\0k", 4)),
    };
    struct Asked {
        std::string option, answer; /* "(null)": no answer */
    };
    // The viewer's options dialog asks what it shows.
    const std::vector<Asked> viewer = {{"fruit", "kumquat"}, {"pettype", "(null)"}, {"name", "(null)"}};
    auto ask = [](const std::string &option) {
        char *v = proxy_cb_get_option(option.c_str());
        std::string got = v ? v : "(null)";
        std::free(v);
        return got;
    };
    // "fruit" is answered since its record was passed in turn 1, although the game's procedure did
    // not ask for it. "pettype" is nowhere in the recording, and "name" belongs to the game's call
    // in turn 2, so the viewer gets neither.
    auto ask_all = [&](const char *when) {
        for (const Asked &a : viewer)
            EXPECT_EQ(ask(a.option), a.answer) << when << ": " << a.option;
        EXPECT_FALSE(proxy_cb_doset()) << when << ": no server runs its options menu";
    };

    RecordingProcs procs;
    static std::function<int()> in_turn;
    std::vector<std::string> game_asked;
    in_turn = [&] {
        if (proxy_replay_turn() == 2) {
            // The game's own question must come after viewer(false); before it, "name" would count
            // as the viewer's and get no answer.
            proxy_replay_viewer(true);
            ask_all("a dialog in the middle of turn 2");
            proxy_replay_viewer(false);
            game_asked.push_back(ask("name"));
        }
        return 'x';
    };
    procs.table.winext_dhgetch = [] { return in_turn(); };
    proxy_svc_set_ext_procs(nullptr, &procs.table);
    ASSERT_TRUE(proxy_replay_load(recs));
    ASSERT_TRUE(proxy_replay_step());
    ask_all("paused after turn 1");
    EXPECT_EQ(proxy_replay_turn(), 1u) << "the paused replay went on";
    EXPECT_FALSE(proxy_replay_done());
    ASSERT_TRUE(proxy_replay_step());
    EXPECT_EQ(proxy_replay_turn(), 2u);
    // The dialog asked for "name" just before the game did, so this shows that its question did
    // not use up the record.
    EXPECT_EQ(game_asked, std::vector<std::string>{"Kaede"}) << "the game's own call lost its answer";
    EXPECT_TRUE(proxy_replay_done());
    proxy_replay_end();
    proxy_svc_set_ext_procs(nullptr, nullptr);
}

} // namespace
