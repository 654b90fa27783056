// The watch service's greeting, list and answer as the viewer reads them,
// fed in pieces: a service that refuses is quoted, one that sends more than
// a listener's list (in games, bytes or one line) is no watch service, and
// the recording's first bytes after "ok" are kept for the replay. Finished
// games follow the live ones; one is asked for by its id, and its answer
// "ok SIZE" bounds the recording that follows.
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

std::string done(size_t n, const std::string &name = "Kaede")
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += "done\t" + std::to_string(100 - i) + "\t" + name + "\tValkyrie\t3\t812\t死亡\t1798000000\n";
    return s;
}

/* Every byte a field may hold: none of tab, newline or NUL is one the line
 * splits at, the rest (controls, invalid UTF-8) is the service's. */
std::string binary(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; i++)
        if (char c = char(i % 256); c != '\t' && c != '\n')
            s += c;
    return s;
}

struct Case {
    const char *name;
    std::string bytes;            /* what the service sends, to the end of its answer */
    WatchReader::State state;     /* where the reader ends */
    size_t games;                 /* games listed */
    const char *error;            /* in the reason ("" for none) */
    bool refused;                 /* the reason is the service's own */
    size_t done = 0;              /* finished games listed */
    const char *replay = nullptr; /* the finished game asked for (null: a live one) */
    unsigned long long size = 0;  /* its recording's size */
    const char *rest = nullptr;   /* what take_rest() holds (null: all after "ok") */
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
    // Finished games, and their recordings asked for.
    {"finished games after the live ones", "DhWatch 1\n" + games(1) + done(2) + ".\nok 5\nDHREC",
     WatchReader::ANSWERED, 1, "", false, 2, "100", 5, "DHREC"},
    {"a live game asked for beside finished ones", "DhWatch 1\n" + games(2) + done(3) + ".\nok\nDHREC",
     WatchReader::ANSWERED, 2, "", false, 3},
    {"a recording of which part came with the answer", "DhWatch 1\n" + done(1) + ".\nok 10\nDHREC",
     WatchReader::ANSWERED, 0, "", false, 1, "100", 10, "DHREC"},
    {"bytes past the size are none of the recording", "DhWatch 1\n" + done(1) + ".\nok 3\nDHREC\nmore",
     WatchReader::ANSWERED, 0, "", false, 1, "100", 3, "DHR"},
    {"an empty recording", "DhWatch 1\n" + done(1) + ".\nok 0\nDHREC", WatchReader::ANSWERED, 0, "", false, 1,
     "100", 0, ""},
    {"the largest recording", "DhWatch 1\n" + done(1) + ".\nok 1073741824\n", WatchReader::ANSWERED, 0, "",
     false, 1, "100", WatchReader::max_recording, ""},
    {"one byte more", "DhWatch 1\n" + done(1) + ".\nok 1073741825\n", WatchReader::FAILED, 0,
     "GiBを超えています", false, 1, "100"},
    {"a size of more digits than any number",
     "DhWatch 1\n" + done(1) + ".\nok " + std::string(400, '9') + "\n", WatchReader::FAILED, 0,
     "GiBを超えています", false, 1, "100"},
    {"no size", "DhWatch 1\n" + done(1) + ".\nok\nDHREC", WatchReader::FAILED, 0, "数字で送りません", false,
     1, "100"},
    {"an empty size", "DhWatch 1\n" + done(1) + ".\nok \n", WatchReader::FAILED, 0, "数字で送りません", false,
     1, "100"},
    {"a negative size", "DhWatch 1\n" + done(1) + ".\nok -1\n", WatchReader::FAILED, 0, "数字で送りません",
     false, 1, "100"},
    {"a signed size", "DhWatch 1\n" + done(1) + ".\nok +5\n", WatchReader::FAILED, 0, "数字で送りません",
     false, 1, "100"},
    {"a size in hexadecimal", "DhWatch 1\n" + done(1) + ".\nok 0x10\n", WatchReader::FAILED, 0,
     "数字で送りません", false, 1, "100"},
    {"a size with a space after it", "DhWatch 1\n" + done(1) + ".\nok 5 \n", WatchReader::FAILED, 0,
     "数字で送りません", false, 1, "100"},
    {"a recording refused", "DhWatch 1\n" + done(1) + ".\nerror the recording is gone\n", WatchReader::FAILED,
     0, "the recording is gone", true, 1, "100"},
    {"malformed finished games passed over",
     "DhWatch 1\n" + done(1) +
         "done\t1\ta\tb\tc\td\te\ndone\t1\ta\tb\tc\td\te\tf\tg\ndone\tx1\ta\tb\tc\td\te\t1798000000\n"
         "done\t1\ta\tb\tc\td\te\tyesterday\ndone\t\ta\tb\tc\td\te\t1\ndone\t1\ta\tb\tc\td\te\t\n"
         "done\t" +
         std::string(21, '1') + "\ta\tb\tc\td\te\t1\ndone 1 a b c d e 1\n.\nok 1\nD",
     WatchReader::ANSWERED, 0, "", false, 1, "100", 1, "D"},
    {"the most finished games a list may hold",
     "DhWatch 1\n" + games(3) + done(WatchReader::max_done) + ".\nok 1\nD", WatchReader::ANSWERED, 3, "",
     false, WatchReader::max_done, "100", 1, "D"},
    {"one finished game more", "DhWatch 1\n" + done(WatchReader::max_done + 1) + ".\n", WatchReader::FAILED,
     0, "件を超えています", false, WatchReader::max_done},
    {"long binary fields", "DhWatch 1\n" + done(1, binary(WatchReader::max_line - 60)) + ".\nok 1\nD",
     WatchReader::ANSWERED, 0, "", false, 1, "100", 1, "D"},
    {"a finished game's line without end", "DhWatch 1\n" + done(1, binary(WatchReader::max_line)),
     WatchReader::FAILED, 0, "バイトを超えています", false},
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
        std::string rest, taken;
        for (size_t at = 0; at < c.bytes.size() && r.state() != WatchReader::FAILED;) {
            size_t n = std::min(piece, c.bytes.size() - at);
            r.feed(c.bytes.data() + at, n);
            at += n;
            if (r.state() == WatchReader::LISTED && c.replay) {
                EXPECT_EQ(r.ask_replay(c.replay), std::string("replay ") + c.replay + "\n");
            } else if (r.state() == WatchReader::LISTED) {
                const std::string number = r.games().empty() ? "1" : r.games().front().number;
                EXPECT_EQ(r.ask(number), "watch " + number + "\n");
            }
            if (r.state() == WatchReader::ANSWERED) {
                taken = r.take_rest();
                rest = taken + c.bytes.substr(at);
                break;
            }
        }
        EXPECT_EQ(r.state(), c.state) << r.error();
        EXPECT_EQ(r.games().size(), c.games);
        EXPECT_EQ(r.done().size(), c.done);
        if (*c.error) {
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        } else {
            EXPECT_EQ(r.error(), "");
        }
        EXPECT_EQ(r.refused(), c.refused);
        if (c.rest) {
            // The reader hands on no more of a recording than its size; the
            // rest of it is read from the service up to the size.
            EXPECT_LE(taken.size(), c.size);
            EXPECT_EQ(rest.substr(0, size_t(c.size)), c.rest);
            EXPECT_EQ(r.size(), c.size);
        } else {
            size_t ok = c.bytes.find("\nok\n");
            EXPECT_EQ(rest, c.state == WatchReader::ANSWERED ? c.bytes.substr(ok + 4) : "");
        }
        EXPECT_LE(r.held(), 4 * WatchReader::max_list_bytes);
    }
}

TEST(WatchList, AGameIsAskedForByItsNumberAlone)
{
    for (bool finished : {false, true}) {
        WatchReader r;
        std::string list = "DhWatch 1\n" + games(1) + done(1) + ".\n";
        ASSERT_EQ(r.feed(list.data(), list.size()), WatchReader::LISTED);
        EXPECT_EQ(finished ? r.ask_replay("100\nwatch 2") : r.ask("1\nwatch 2"), "");
        EXPECT_EQ(r.state(), WatchReader::FAILED);
    }
}

TEST(WatchList, AFinishedGameIsReadFieldByField)
{
    WatchReader r;
    std::string list = "DhWatch 1\n" + games(1) + "done\t42\t太郎\t侍\t7\t12345\t脱出\t1798000000\n.\n";
    ASSERT_EQ(r.feed(list.data(), list.size()), WatchReader::LISTED);
    ASSERT_EQ(r.done().size(), 1u);
    const WatchDone &d = r.done().front();
    EXPECT_EQ(d.id, "42");
    EXPECT_EQ(d.name, "太郎");
    EXPECT_EQ(d.role, "侍");
    EXPECT_EQ(d.level, "7");
    EXPECT_EQ(d.turns, "12345");
    EXPECT_EQ(d.how, "脱出");
    EXPECT_EQ(d.when, "1798000000");
    EXPECT_EQ(r.games().size(), 1u);
}

} // namespace
