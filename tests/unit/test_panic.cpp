/*
 * Checks message output by handing pline two recording functions, one that stores each text and
 * one that counts flushes, both working on file-level state that the fixture clears before each of
 * its tests. The plain Panic tests run without the recorders: one lets panic end a child process,
 * the other captures standard output.
 */
#include <gtest/gtest.h>
#include "panic.h"
#include <string>
#include <vector>

static std::vector<std::string> shown;
static int flushes;
static void record(const char *text)
{
    shown.push_back(text);
}
static void count_flush()
{
    ++flushes;
}

class Pline : public ::testing::Test {
protected:
    void SetUp() override
    {
        shown.clear();
        flushes = 0;
        pline_set_output(record, count_flush);
    }
    // Null functions put back the default output, so later tests don't reach the recorders.
    void TearDown() override { pline_set_output(nullptr, nullptr); }
};

TEST_F(Pline, TextWithoutPercentIsShownUnchangedAndEmptyNotAtAll)
{
    pline("");
    pline(nullptr);
    pline("plain text");
    ASSERT_EQ(shown, std::vector<std::string>{"plain text"});
    // Three calls but one flush: empty and null text return before any output.
    EXPECT_EQ(flushes, 1);
}

TEST_F(Pline, FormattedTextIsCutTo255Bytes)
{
    std::string big(400, 'x');
    pline("%s!", big.c_str());
    ASSERT_EQ(shown.size(), 1u);
    // The 401 formatted bytes lose their tail, the "!" included.
    EXPECT_EQ(shown[0], std::string(255, 'x'));
    pline("%d%%", 42);
    EXPECT_EQ(shown[1], "42%");
}

TEST_F(Pline, ImpossibleAddsTheDisorderLine)
{
    impossible("bad window %d", 7);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "bad window 7");
    EXPECT_EQ(shown[1], "External interface in disorder - perhaps you'd better #quit.");
}

TEST(Panic, WritesErrorLineAndExitsWithOne)
{
    EXPECT_EXIT(panic("GTK_create_dhwindow: no free windows!"), ::testing::ExitedWithCode(1),
                "^ ERROR:  GTK_create_dhwindow: no free windows!\n$");
}

TEST(Panic, BeforeFrontEndMessagesGoToStandardOutput)
{
    pline_set_output(nullptr, nullptr);
    testing::internal::CaptureStdout();
    pline("hello %s", "there");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello there\n");
}
