// Reading a recording as it comes: whatever a file or a stream holds (a
// small file that inflates to gigabytes, records that claim more than a
// session writes, a stream cut in a record), the reader holds about one
// record, ends cleanly and says why; the replay peer plays such a
// recording within its bounds.
#include "dhrec.h"
#include "hostile_recordings.h"
#include "proxycom.h"
#include "prxyclnt.h"
#include "recording_procs.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

const size_t KiB = 1024, MiB = 1024 * KiB;

/* What a reader gave for bytes put in pieces of 64 KiB, as a file is read. */
struct Read {
    size_t records = 0;
    uint8_t last_type = 0;
    size_t last_size = 0;
    size_t most_held = 0;
    DhRecStream::Got end = DhRecStream::MORE;
    bool cut = false;
    std::string error;
};

Read read_in_pieces(const std::string &bytes)
{
    DhRecStream s;
    Read out;
    size_t at = 0;
    DhRecord r;
    for (;;) {
        DhRecStream::Got got = s.next(&r);
        out.most_held = std::max(out.most_held, s.held());
        if (got == DhRecStream::RECORD) {
            out.records++;
            out.last_type = r.type;
            out.last_size = r.a.size() + r.b.size();
        } else if (got == DhRecStream::MORE && at < bytes.size()) {
            size_t n = std::min(bytes.size() - at, 64 * KiB);
            s.put(bytes.data() + at, n);
            at += n;
        } else if (got == DhRecStream::MORE) {
            s.put_end();
        } else {
            out.end = got;
            out.cut = s.cut();
            out.error = s.error();
            return out;
        }
    }
}

/* A few inflated chunks and the input piece: what the reader needs besides
 * the record it puts together. */
const size_t reader_slack = 256 * KiB;

struct Hostile {
    const char *name;
    std::string (*make)();
    size_t records;       /* complete records read before the end */
    size_t largest;       /* the largest record the reader may hold for it */
    DhRecStream::Got end; /* how reading ends */
    bool cut;
    const char *error; /* in the reason given, or "" for none */
};

const Hostile hostile_cases[] = {
    {"many empty records", [] { return hostile::empty_records(4'000'000); }, 3 + 4'000'000, 0,
     DhRecStream::END, false, ""},
    {"zlib bomb beyond any session", [] { return hostile::zeros(dhrec_max_raw + 64 * MiB); }, 0, 0,
     DhRecStream::END, true, "大きすぎます"},
    {"a call claiming 4 GiB", hostile::huge_claim, 3, 0, DhRecStream::END, true, "壊れています"},
    {"a stream cut in the largest file a record holds",
     [] { return hostile::cut_in_a_record(dhrec_max_file); }, 3, dhrec_max_file + 4, DhRecStream::END, true,
     ""},
    {"compressed data that is not deflate",
     [] { return hostile::header() + std::string("\x78\x9c\x07\x00\x00\x00", 6); }, 0, 0, DhRecStream::END,
     true, "圧縮"},
    {"no recording", [] { return std::string(4096, '\0'); }, 0, 0, DhRecStream::FAILED, false,
     "not a recording"},
};

class RecordingStream : public testing::TestWithParam<Hostile> {};

INSTANTIATE_TEST_SUITE_P(Hostile, RecordingStream, testing::ValuesIn(hostile_cases), [](const auto &info) {
    std::string n = info.param.name;
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
    return n;
});

TEST_P(RecordingStream, IsReadWithinABoundAndEndsCleanly)
{
    const Hostile &c = GetParam();
    Read got = read_in_pieces(c.make());
    EXPECT_EQ(got.records, c.records);
    EXPECT_EQ(got.end, c.end);
    EXPECT_EQ(got.cut, c.cut);
    if (*c.error) {
        EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
    } else {
        EXPECT_EQ(got.error, "");
    }
    EXPECT_LE(got.most_held, c.largest + reader_slack);
}

/* A record may claim what a session writes of its kind and no more; one
 * of a kind the reader does not know is passed over, never held. */
TEST(RecordingStream, EachKindOfRecordClaimsNoMoreThanASessionWrites)
{
    struct Case {
        uint8_t type;
        uint32_t a, b;
        bool read;
    } cases[] = {
        {DHREC_CALL_IN, dhrec_max_body, 0, true},       {DHREC_CALL_IN, dhrec_max_body + 1, 0, false},
        {DHREC_REPLY_IN, dhrec_max_body + 1, 0, false}, {DHREC_HELLO, 40, dhrec_max_body + 1, false},
        {DHREC_CALL_OUT, 8, dhrec_max_file, true},      {DHREC_CALL_OUT, dhrec_max_body + 1, 4, false},
        {DHREC_FILE, 8, dhrec_max_file, true},          {DHREC_FILE, 8, dhrec_max_file + 1, false},
        {9, dhrec_max_file, dhrec_max_file, true},      {9, dhrec_max_file + 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " claiming " << c.a << "+" << c.b);
        hostile::Writer w;
        w.add(hostile::frame(c.type, 1, c.a, c.b)).add(std::string(1, 'x'), uint64_t(c.a) + c.b);
        Read got = read_in_pieces(w.finished());
        bool known = c.type <= DHREC_FILE;
        EXPECT_EQ(got.end, DhRecStream::END);
        EXPECT_EQ(got.error.empty(), c.read) << got.error;
        EXPECT_EQ(got.cut, !c.read);
        EXPECT_EQ(got.records, c.read && known ? 1u : 0u);
        if (c.read && known) {
            EXPECT_EQ(got.last_size, size_t(c.a) + c.b);
        }
        // A refused claim is never allocated; an unknown record never held.
        EXPECT_LE(got.most_held, (c.read && known ? size_t(c.a) + c.b : 0) + reader_slack);
    }
}

/* The reader the tools use holds the records, but no more than they are:
 * a bomb of no records reads in a small address space. */
TEST(RecordingStream, ABombReadsInASmallAddressSpace)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#else
    const std::string bomb = hostile::zeros(dhrec_max_raw);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit lim{256 * MiB, 256 * MiB};
        setrlimit(RLIMIT_AS, &lim);
        std::vector<DhRecord> recs;
        std::string err;
        bool ok = dhrec_read_bytes(bomb, &recs, &err);
        _exit(ok && recs.empty() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
#endif
}

/* ---- the replay peer ---- */

std::string temp_file(const std::string &bytes)
{
    static int n;
    std::string path = testing::TempDir() + "dhrec_stream_" + std::to_string(getpid()) + "_" +
                       std::to_string(n++) + ".dhrec";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

/* A call of the server's whose records are more than a turn ever holds. */
std::string overlong_call()
{
    hostile::Writer w;
    w.add(hostile::hello()).add(hostile::turn()).add(hostile::record(DHREC_CALL_IN, EXT_FID_DHGETCH));
    std::string results(200 * KiB, 'r');
    w.add(hostile::record(DHREC_CALL_OUT, 5, "", results), 100);
    w.add(hostile::record(DHREC_REPLY_IN, EXT_FID_DHGETCH, std::string("\0\0\0k", 4)));
    return w.finished();
}

struct Played {
    const char *name;
    std::string (*make)();
    size_t turns;      /* counted in the index */
    size_t played;     /* turns played before the replay stopped */
    const char *error; /* why it stopped short, or "" */
    size_t most_held;
};

const Played played_cases[] = {
    {"many empty records", [] { return hostile::empty_records(4'000'000); }, 1, 1, "", 1 * MiB},
    {"a call claiming 4 GiB", hostile::huge_claim, 1, 1, "壊れています", 1 * MiB},
    {"a call holding more than any turn", overlong_call, 2, 1, "MiBを超えています", 18 * MiB},
    {"a stream cut in a record", [] { return hostile::cut_in_a_record(dhrec_max_file); }, 1, 1, "",
     dhrec_max_file + 1 * MiB},
};

class ReplayBounds : public testing::TestWithParam<Played> {};

INSTANTIATE_TEST_SUITE_P(Hostile, ReplayBounds, testing::ValuesIn(played_cases), [](const auto &info) {
    std::string n = info.param.name;
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
    return n;
});

TEST_P(ReplayBounds, IsPlayedWithinTheBoundsAndStopsWhereItBreaks)
{
    const Played &c = GetParam();
    std::string path = temp_file(c.make());
    RecordingProcs procs;
    proxy_svc_set_ext_procs(nullptr, &procs.table);
    std::string why;
    ASSERT_TRUE(proxy_replay_open(path.c_str(), &why)) << why;
    EXPECT_EQ(proxy_replay_turns(), c.turns);
    size_t most = proxy_replay_held();
    while (proxy_replay_step())
        most = std::max(most, proxy_replay_held());
    EXPECT_TRUE(proxy_replay_done());
    EXPECT_EQ(proxy_replay_turn(), c.played);
    if (*c.error) {
        EXPECT_NE(proxy_replay_error().find(c.error), std::string::npos) << proxy_replay_error();
    } else {
        EXPECT_EQ(proxy_replay_error(), "");
    }
    EXPECT_LE(most, c.most_held);
    proxy_replay_end();
    proxy_svc_set_ext_procs(nullptr, nullptr);
    std::remove(path.c_str());
}

TEST(ReplayBounds, AFileWithoutASessionIsRefused)
{
    for (const std::string &bytes : {hostile::zeros(64 * MiB), hostile::header(), std::string("DHREC")}) {
        std::string path = temp_file(bytes);
        std::string why;
        EXPECT_FALSE(proxy_replay_open(path.c_str(), &why));
        std::remove(path.c_str());
    }
}

/* A watched game's stream fed as it comes: one that inflates without end,
 * or claims a record no session writes, is refused once it does, and what
 * the peer holds meanwhile stays small. */
TEST(ReplayBounds, AFollowedStreamIsRefusedOnceItBreaksABound)
{
    struct Case {
        const char *name;
        std::string bytes;
        const char *error;
    } cases[] = {
        {"inflating without end",
         hostile::Writer()
             .add(hostile::hello())
             .add(std::string(1 << 16, '\0'), (dhrec_max_raw >> 16) + 64)
             .finished(),
         "大きすぎます"},
        {"a call claiming 4 GiB", hostile::huge_claim(), "壊れています"},
        {"no recording", std::string(64, 'x'), "not a recording"},
    };
    RecordingProcs procs;
    proxy_svc_set_ext_procs(nullptr, &procs.table);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        proxy_replay_follow_stream();
        int fed = 0;
        size_t at = 0, most = 0;
        std::string why;
        while (fed >= 0 && at < c.bytes.size()) {
            size_t n = std::min(c.bytes.size() - at, 64 * KiB);
            fed = proxy_replay_feed(c.bytes.data() + at, n, &why);
            at += n;
            while (fed > 0 && proxy_replay_step()) {
            }
            most = std::max(most, proxy_replay_held());
        }
        EXPECT_EQ(fed, -1);
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
        EXPECT_LE(most, c.bytes.size() + 1 * MiB);
        proxy_replay_end();
    }
    proxy_svc_set_ext_procs(nullptr, nullptr);
}

} // namespace
