// The watch service's greeting, list and answer as the viewer reads them,
// fed in pieces: a service that refuses is quoted, one that sends more than
// a listener's list (in games, bytes or one line) is no watch service, and
// the recording's first bytes after "ok" are kept for the replay.
#include "watch_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string games(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += "game\t" + std::to_string(i + 1) + "\tKaede\tValkyrie\t1\t5\t0\n";
    return s;
}

struct Case {
    const char *name;
    std::string bytes;        /* what the service sends, to the end of its answer */
    WatchReader::State state; /* where the reader ends */
    size_t games;             /* games listed */
    const char *error;        /* in the reason ("" for none) */
    bool refused;             /* the reason is the service's own */
};

class WatchList : public testing::TestWithParam<Case> {};

const Case cases[] = {
    {"a list and ok", "DhWatch 1\n" + games(2) + ".\nok\nDHREC", WatchReader::ANSWERED, 2, "", false},
    {"lines of a later version passed over",
     "DhWatch 1\ngame\t1\ta\tb\tc\td\te\tf\nnews\tx\ngame\tnot a number\ta\tb\tc\td\te\n" + games(1) +
         ".\nok\n",
     WatchReader::ANSWERED, 1, "", false},
    {"the most games a list may hold", "DhWatch 1\n" + games(WatchReader::max_games) + ".\nok\n",
     WatchReader::ANSWERED, WatchReader::max_games, "", false},
    {"one game more", "DhWatch 1\n" + games(WatchReader::max_games + 1) + ".\n", WatchReader::FAILED,
     WatchReader::max_games, "件を超えています", false},
    {"a list of more bytes than a listener's",
     "DhWatch 1\n" + std::string(300, 'x') + "\n" + std::string(WatchReader::max_list_bytes, '\n') + ".\n",
     WatchReader::FAILED, 0, "KiBを超えています", false},
    {"a line without end", "DhWatch 1\n" + std::string(WatchReader::max_line + 1, 'x'), WatchReader::FAILED,
     0, "バイトを超えています", false},
    {"a line of the most a line may be",
     "DhWatch 1\n" + std::string(WatchReader::max_line, 'x') + "\n.\nok\n", WatchReader::ANSWERED, 0, "",
     false},
    {"refused before the list", "error Too many watchers (3); try again later\n", WatchReader::FAILED, 0,
     "Too many watchers (3); try again later", true},
    {"refused after the choice", "DhWatch 1\n" + games(1) + ".\nerror no such game\n", WatchReader::FAILED, 1,
     "no such game", true},
    {"an answer without words", "DhWatch 1\n.\nerror \n", WatchReader::FAILED, 0, "断られました", true},
    {"no watch service", "SSH-2.0-OpenSSH_9.2\r\n", WatchReader::FAILED, 0, "DhWatch 1", false},
};

INSTANTIATE_TEST_SUITE_P(Service, WatchList, testing::ValuesIn(cases), [](const auto &info) {
    std::string n = info.param.name;
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

TEST_P(WatchList, IsReadInPiecesToItsEnd)
{
    const Case &c = GetParam();
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), c.bytes.size()}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        WatchReader r;
        std::string rest;
        for (size_t at = 0; at < c.bytes.size() && r.state() != WatchReader::FAILED;) {
            size_t n = std::min(piece, c.bytes.size() - at);
            r.feed(c.bytes.data() + at, n);
            at += n;
            if (r.state() == WatchReader::LISTED) {
                const std::string number = r.games().empty() ? "1" : r.games().front().number;
                EXPECT_EQ(r.ask(number), "watch " + number + "\n");
            }
            if (r.state() == WatchReader::ANSWERED) {
                rest = r.take_rest() + c.bytes.substr(at);
                break;
            }
        }
        EXPECT_EQ(r.state(), c.state) << r.error();
        EXPECT_EQ(r.games().size(), c.games);
        if (*c.error) {
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        } else {
            EXPECT_EQ(r.error(), "");
        }
        EXPECT_EQ(r.refused(), c.refused);
        size_t ok = c.bytes.find("\nok\n");
        EXPECT_EQ(rest, c.state == WatchReader::ANSWERED ? c.bytes.substr(ok + 4) : "");
        EXPECT_LE(r.held(), 4 * WatchReader::max_list_bytes);
    }
}

TEST(WatchList, AGameIsAskedForByItsNumberAlone)
{
    WatchReader r;
    std::string list = "DhWatch 1\n" + games(1) + ".\n";
    ASSERT_EQ(r.feed(list.data(), list.size()), WatchReader::LISTED);
    EXPECT_EQ(r.ask("1\nwatch 2"), "");
    EXPECT_EQ(r.state(), WatchReader::FAILED);
}

} // namespace
