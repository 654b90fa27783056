/* Replays the profile inputs the fuzzer keeps (fuzz/regressions/profile and
 * the seeds) through the real reader, writer and setting owners: each must
 * read, write, and read back to the same stored profile. */
#include <gtest/gtest.h>

#include "../../fuzz/profile_target.h"
#include "profile.h"
#include "shell_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Derived from the path this source was compiled under, so with an absolute path the inputs are
// found from whatever directory the test is run in.
const fs::path fuzz_dir = fs::path(__FILE__).parent_path() / ".." / ".." / "fuzz";

// A missing directory gives an empty list instead of an exception, which leaves it to the caller
// to insist on inputs. Sorting is needed because directory iteration has no defined order.
std::vector<fs::path> inputs(const char *kind)
{
    std::vector<fs::path> files;
    fs::path dir = fuzz_dir / kind / "profile";
    if (fs::is_directory(dir))
        for (const auto &e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzProfileInputs, ReadWriteReadIsStable)
{
    std::vector<fs::path> files = inputs("seeds");
    // Both lists must hold something, or the loop below would pass without having replayed a
    // thing.
    ASSERT_FALSE(files.empty()) << "no seeds under " << fuzz_dir;
    std::vector<fs::path> found = inputs("regressions");
    ASSERT_FALSE(found.empty());
    files.insert(files.end(), found.begin(), found.end());
    for (const fs::path &f : files) {
        SCOPED_TRACE(f.string());
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> data(std::istreambuf_iterator<char>(in), {});
        shell_test::PrinterrCapture capture;
        fuzz_profile(data.data(), data.size(), shell_test::reset_connections);
    }
    shell_test::clear_profiles();
}

TEST(FuzzProfileInputs, VerticalTabInAKeptStringSurvives)
{
    shell_test::clear_profiles();
    // The stored value is the escaped form, quotes included: backslash, 0, 1, 3 is the octal
    // escape for character 11, the vertical tab.
    shell_test::store_values(shell_test::key_02, {{"future.note", "\"a\\013b\""}});
    shell_test::PrinterrCapture capture;
    dh_read_gtkdelverrc();
    dh_write_gtkdelverrc();
    // The second round reads what the writer itself produced, so an escape it changed or doubled
    // would show in the final value.
    dh_read_gtkdelverrc();
    dh_write_gtkdelverrc();
    EXPECT_EQ(shell_test::stored_values(shell_test::key_02)["future.note"], "\"a\\013b\"");
    shell_test::clear_profiles();
    dh_read_gtkdelverrc();
}

} // namespace
