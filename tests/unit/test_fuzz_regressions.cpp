/* Replays what the fuzzers keep: every input under fuzz/regressions/<target>
 * (one that once crashed or broke a property) and the seed inputs, through
 * the same entry code the fuzz programs run. The entry code checks its
 * properties itself and aborts when one fails; here each input must also
 * leave the engine able to run a fresh session. */
#include "../../fuzz/recording_targets.h"
#include "../../fuzz/targets.h"
#include "../../fuzz/watch_target.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path fuzz_dir = fs::path(__FILE__).parent_path() / ".." / ".." / "fuzz";

std::vector<fs::path> inputs(const char *kind, const char *target)
{
    std::vector<fs::path> files;
    fs::path dir = fuzz_dir / kind / target;
    if (fs::is_directory(dir))
        for (const auto &e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> contents(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/* After any input the protocol layer must serve a well-formed call again. */
void expect_session_still_works()
{
    static const uint8_t putstr_p2[] = {1, 0, 0, 14, 0, 4, 0, 0,   0,   1, 0,
                                        0, 0, 0, 0,  0, 0, 2, 'o', 'k', 0, 0};
    std::vector<uint8_t> log_input(putstr_p2, putstr_p2 + sizeof putstr_p2);
    log_input[0] |= 4;
    fuzz_packets(log_input.data(), log_input.size());
    EXPECT_NE(fuzz::log_text.find("putstr(1, ATR_NONE, \"ok\")"), std::string::npos) << fuzz::log_text;
}

struct Target {
    const char *name;
    void (*entry)(const uint8_t *, size_t);
};

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, ReplayWithoutFault)
{
    const Target t = GetParam();
    std::vector<fs::path> files = inputs("seeds", t.name);
    ASSERT_FALSE(files.empty()) << "no seeds for " << t.name << " under " << fuzz_dir;
    for (const fs::path &f : inputs("regressions", t.name))
        files.push_back(f);
    for (const fs::path &f : files) {
        SCOPED_TRACE(f.string());
        std::vector<uint8_t> data = contents(f);
        t.entry(data.data(), data.size());
        expect_session_still_works();
    }
}

/* A glyph mapping the walk refuses stops the program through panic (exit
 * status 1 and its message), so each input runs in a child of its own. The
 * seeds are mappings a game sends and must walk and map without it; a kept
 * input may end either way, but never on a signal or a sanitizer report. */
TEST(FuzzGlyphInputs, EndNormallyOrThroughPanic)
{
    const std::vector<fs::path> seeds = inputs("seeds", "glyphs");
    ASSERT_FALSE(seeds.empty()) << "no seeds for glyphs under " << fuzz_dir;
    std::vector<fs::path> files = seeds;
    for (const fs::path &f : inputs("regressions", "glyphs"))
        files.push_back(f);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].string());
        const bool seed = i < seeds.size();
        std::vector<uint8_t> data = contents(files[i]);
        EXPECT_EXIT(
            {
                fuzz_glyphs(data.data(), data.size());
                std::exit(0);
            },
            [seed](int status) {
                return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (!seed && WEXITSTATUS(status) == 1));
            },
            ::testing::Not(::testing::HasSubstr("Sanitizer")));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs,
                         ::testing::Values(Target{"packets", fuzz_packets},
                                           Target{"handshake", fuzz_handshake},
                                           Target{"tilemap", fuzz_tilemap}, Target{"xdr", fuzz_xdr},
                                           Target{"recording", fuzz_recording},
                                           Target{"recording_follow", fuzz_recording_follow},
                                           Target{"watch_list", fuzz_watch_list}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
