// The client's own command line: --help and --version before the toolkit,
// then any option the toolkit did not take is an error, while "--" hands
// what follows (options included) to the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell.h"
#include "args.h"

namespace {

struct Line {
    std::vector<std::string> words;
    std::vector<char *> argv;
    int argc;
    explicit Line(std::vector<std::string> w) : words(std::move(w))
    {
        words.insert(words.begin(), "gtkdelver");
        for (std::string &s : words)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        argc = int(words.size());
    }
    std::vector<std::string> left() const
    {
        std::vector<std::string> out;
        for (int i = 1; i < argc; i++)
            out.push_back(argv[size_t(i)]);
        return out;
    }
};

TEST(Arguments, EarlyOptionsPrintAndEnd)
{
    struct Case {
        std::vector<std::string> words;
        int status;
        const char *printed; // a part of what goes to standard output
    } cases[] = {
        {{"--help"}, 0, "--version"},
        {{"-h"}, 0, "Usage: gtkdelver"},
        {{"--sync", "--version"}, 0, "gtkdelver 0.2\n"},
        {{}, -1, ""},
        {{"--", "--help"}, -1, ""}, // the game's, not ours
        {{"--bogus"}, -1, ""},      // only known once the toolkit took its own
    };
    for (const Case &c : cases) {
        Line line(c.words);
        testing::internal::CaptureStdout();
        int status = GTK_early_args(line.argc, line.argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status) << testing::PrintToString(c.words);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        if (c.status < 0) {
            EXPECT_EQ(out, "");
        }
    }
}

TEST(Arguments, LeftoverOptionsAreOneLineErrors)
{
    struct Case {
        std::vector<std::string> words;
        int status;
        std::vector<std::string> left;
    } cases[] = {
        {{"--bogus"}, 2, {"--bogus"}},
        {{"word", "-x"}, 2, {"word", "-x"}},
        {{"word", "-"}, -1, {"word", "-"}},
        {{"--", "--seed", "7"}, -1, {"--seed", "7"}},
        {{"a", "--", "b", "--", "-c"}, -1, {"a", "b", "--", "-c"}},
        {{}, -1, {}},
        // ours, each with its file, are left for the entry point
        {{"--record", "game.rec", "--replay", "-odd-name.rec"},
         -1,
         {"--record", "game.rec", "--replay", "-odd-name.rec"}},
        {{"--replay"}, 2, {"--replay"}},
    };
    for (const Case &c : cases) {
        Line line(c.words);
        testing::internal::CaptureStderr();
        int status = GTK_check_args(&line.argc, line.argv.data());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << testing::PrintToString(c.words);
        EXPECT_EQ(line.left(), c.left) << testing::PrintToString(c.words);
        EXPECT_EQ(line.argv[size_t(line.argc)], nullptr);
        if (c.status == 2 && c.left.back() == "--replay")
            EXPECT_EQ(err, "gtkdelver: option '--replay' needs a value (see gtkdelver --help)\n");
        else if (c.status == 2)
            EXPECT_EQ(err, "gtkdelver: unknown option '" + c.left.back() + "' (see gtkdelver --help)\n");
        else
            EXPECT_EQ(err, "");
    }
}

/* The second start-up runs on the list a game server sends in
 * init_dhwindows: the toolkit's options go, every other word comes back as
 * it was, in order, and nothing ends the program. */
TEST(Arguments, ServerListKeepsAllButTheToolkitsOptions)
{
    struct Case {
        std::vector<std::string> words, left;
    } cases[] = {
        {{"-u", "Tester", "two words"}, {"-u", "Tester", "two words"}},
        {{"--sync", "-u", "Mia", "", "--bogus", "-"}, {"-u", "Mia", "", "--bogus", "-"}},
        {{"--name=mygame", "--class", "Game", "--seed", "7"}, {"--seed", "7"}},
        {{"x", "--", "--sync", "-u"}, {"x", "--", "--sync", "-u"}},
        {{"--display"}, {"--display"}}, // the toolkit's, but broken: left alone
        {{}, {}},
    };
    for (const Case &c : cases) {
        Line line(c.words);
        line.argv[0] = const_cast<char *>("mygame");
        testing::internal::CaptureStderr();
        GTK_init_gtk(&line.argc, line.argv.data());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(line.left(), c.left) << testing::PrintToString(c.words);
        EXPECT_STREQ(line.argv[0], "mygame");
        EXPECT_EQ(line.argv[size_t(line.argc)], nullptr);
        EXPECT_EQ(err.find("unknown option"), std::string::npos) << err;
    }
}

} // namespace
