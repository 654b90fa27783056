/* The connection log past its bound: what it holds is what was written,
 * byte for byte, behind one marker whose count adds up after every trim,
 * whatever characters the lines carry and wherever its blocks end; and a
 * full log is held in a fraction of its text's size. */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "shell.h"

namespace {

constexpr long limit_chars = 4 << 20;
constexpr long kept_chars = 3 << 20;
const std::string marker = "[... earlier lines dropped: ";

std::string log_text()
{
    gchar *t = GTK_log_text();
    std::string s = t;
    g_free(t);
    return s;
}

long chars_of(const std::string &s, size_t from = 0, size_t to = std::string::npos)
{
    if (to == std::string::npos)
        to = s.size();
    return long(g_utf8_strlen(s.data() + from, gssize(to - from)));
}

// Feeds the log as the connection does and checks it after every trim
// against all that was written.
class Feed {
public:
    void write(const std::string &chunk)
    {
        std::string copy = chunk;
        gtkdelver_dhext_log(nullptr, copy.data(), unsigned(copy.size()));
        all += chunk;
        held += chars_of(chunk);
        if (held > limit_chars)
            check_trimmed();
    }
    int trims = 0;

private:
    void check_trimmed()
    {
        SCOPED_TRACE("trim " + std::to_string(trims + 1));
        std::string text = log_text();
        ASSERT_EQ(text.compare(0, marker.size(), marker), 0) << text.substr(0, 60);
        size_t eol = text.find('\n');
        ASSERT_NE(eol, std::string::npos);
        EXPECT_EQ(text.substr(0, eol + 1),
                  marker + std::to_string(atoll(text.c_str() + marker.size())) + " characters ...]\n");
        long long dropped = atoll(text.c_str() + marker.size());
        size_t body = text.size() - eol - 1;
        ASSERT_LE(body, all.size());
        size_t from = all.size() - body;
        EXPECT_EQ(all.compare(from, std::string::npos, text, eol + 1, std::string::npos), 0)
            << "the kept text is the newest written, byte for byte";
        EXPECT_TRUE(from == 0 || all[from - 1] == '\n') << "it starts at a line";
        EXPECT_EQ(dropped, chars_of(all, 0, from)) << "the count is what went";
        long kept = chars_of(text, eol + 1);
        EXPECT_LE(kept, kept_chars);
        // No more went than the line the bound fell in.
        size_t prev = from ? all.rfind('\n', from - 2) : std::string::npos;
        size_t line_start = prev == std::string::npos ? 0 : prev + 1;
        EXPECT_GT(kept + chars_of(all, line_start, from) + long(eol + 1), kept_chars);
        held = chars_of(text);
        trims++;
    }
    std::string all;
    long held = 0;
};

std::string repeat(const char *s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

struct Case {
    const char *name;
    std::function<void(Feed &)> feed;
};

// Lines of one- to four-byte characters in chunks of odd sizes, so that
// blocks end anywhere in a line and a trim falls anywhere in a block.
void mixed_lines(Feed &f)
{
    const char *glyphs[] = {"a", "é", "日", "𝄞"};
    std::string chunk;
    for (int k = 0; k < 260000; k++) {
        char head[32];
        snprintf(head, sizeof head, "[%d] ", k);
        chunk += head + repeat(glyphs[k % 4], 1 + k % 37) + "\n";
        if (chunk.size() > size_t(100 + k % 4000)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
}

// A line of 2 Mi characters, sent in pieces, lies where the bound falls:
// the trim goes on through many blocks to its end.
void long_line_at_the_bound(Feed &f)
{
    for (int round = 0; round < 3; round++) {
        for (int k = 0; k < 5000; k++)
            f.write("short line " + std::to_string(k) + " 日本語\n");
        for (int k = 0; k < 512; k++)
            f.write(repeat("長", 4096 / 4) + repeat("x", 3 * 4096 / 4));
        f.write("\n");
        for (int k = 0; k < 60000; k++)
            f.write("after " + std::to_string(k) + " ü\n");
    }
}

// Chunks of exactly 64 KiB that end with their line.
void whole_block_chunks(Feed &f)
{
    std::string chunk = repeat("0123456789abcde\n", (64 << 10) / 16);
    for (int k = 0; k < 200; k++)
        f.write(chunk);
}

// Chunks of exactly 64 KiB whose lines go on into the next one: the first
// trim's bound falls on the end of a block, inside a line.
void lines_across_block_ends(Feed &f)
{
    std::string chunk = repeat("z", 99) + "\n" + repeat("y", (64 << 10) - 100);
    for (int k = 0; k < 200; k++)
        f.write(chunk);
}

class ConnectionLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        gtkdelver_enable_logging(1);
        GTK_log_clear();
    }
    void TearDown() override
    {
        GTK_log_clear();
        gtkdelver_enable_logging(0);
    }
};

TEST_F(ConnectionLog, KeepsTheNewestTextAndCountsWhatWentOverManyTrims)
{
    const std::vector<Case> cases = {
        {"mixed lines", mixed_lines},
        {"a long line at the bound", long_line_at_the_bound},
        {"whole-block chunks", whole_block_chunks},
        {"lines across block ends", lines_across_block_ends},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GTK_log_clear();
        Feed f;
        c.feed(f);
        EXPECT_GE(f.trims, 2) << "the case reaches the bound more than once";
    }
}

// A full log of protocol calls, as a game writes them.
TEST_F(ConnectionLog, AFullLogIsHeldInAFractionOfItsText)
{
    Feed f;
    for (int k = 0; k < 160000; k++) {
        char line[128];
        int n = snprintf(line, sizeof line, "[%d] print_glyph_layered(%d, %d, %d, {%d, %d})\n", k, 3 + k % 5,
                         k % 80, (k / 80) % 21, 2300 + k % 97, k % 7);
        f.write(std::string(line, size_t(n)));
    }
    ASSERT_GE(f.trims, 1);
    size_t text = log_text().size();
    EXPECT_LT(GTK_log_held_bytes(), text / 3) << "held " << GTK_log_held_bytes() << " bytes for " << text;
}

} // namespace
