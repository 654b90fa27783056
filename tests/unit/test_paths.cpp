/* Where the client's data files are read from: the working directory first
 * (as a build directory or an existing user's setup has them), then the
 * installed data directory, then the source tree of a build. The installed
 * tree itself is exercised end to end (tests/e2e/installed.sh). */
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <string>

#include "platform.h"

namespace {

std::string take(char *s)
{
    std::string out = s ? s : "(null)";
    g_free(s);
    return out;
}

struct InTempDir : ::testing::Test {
    std::string dir, old;
    void SetUp() override
    {
        char tmpl[] = "/tmp/delver-paths-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        old = take(g_get_current_dir());
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old.c_str()), 0);
        g_unlink((dir + "/gtkrc").c_str());
        g_rmdir(dir.c_str());
    }
};

TEST_F(InTempDir, WorkingDirectoryFirstThenTheSourceTree)
{
    // Nothing here: the build's source tree has it (this is a build-tree run).
    std::string from_source = take(plat_data_file("gtkrc"));
    EXPECT_TRUE(g_path_is_absolute(from_source.c_str())) << from_source;
    EXPECT_TRUE(g_str_has_suffix(from_source.c_str(), "/data/gtkrc")) << from_source;
    EXPECT_TRUE(g_file_test(from_source.c_str(), G_FILE_TEST_IS_REGULAR));

    // A file in the working directory wins, named as it is.
    ASSERT_TRUE(g_file_set_contents("gtkrc", "# mine\n", -1, nullptr));
    EXPECT_EQ(take(plat_data_file("gtkrc")), "gtkrc");

    // A name none of them has is no path at all (the caller goes without).
    EXPECT_EQ(take(plat_data_file("no-such-picture.xpm")), "(null)");
}

TEST_F(InTempDir, AnEnvironmentDirectoryStandsForTheInstalledOne)
{
    const std::string data = dir + "/elsewhere";
    ASSERT_EQ(g_mkdir(data.c_str(), 0700), 0);
    ASSERT_TRUE(g_file_set_contents((data + "/rip.xpm").c_str(), "x", -1, nullptr));
    g_setenv("GTKDELVER_DATA", data.c_str(), TRUE);
    EXPECT_EQ(take(plat_data_file("rip.xpm")), data + "/rip.xpm");
    // What it lacks is not looked for in the source tree.
    EXPECT_EQ(take(plat_data_file("gtkrc")), "(null)");
    // The working directory still comes first.
    ASSERT_TRUE(g_file_set_contents("gtkrc", "# mine\n", -1, nullptr));
    EXPECT_EQ(take(plat_data_file("gtkrc")), "gtkrc");
    g_unsetenv("GTKDELVER_DATA");
    g_unlink((data + "/rip.xpm").c_str());
    g_rmdir(data.c_str());
}

TEST(PlatformPaths, ProgramDirectoryAndMissingPackages)
{
    std::string exe = take(g_file_read_link("/proc/self/exe", nullptr));
    std::string dir = take(plat_exe_dir());
    EXPECT_EQ(dir + "/" + take(g_path_get_basename(exe.c_str())), exe);
    // No package of that name is installed anywhere: no directory to use.
    EXPECT_EQ(take(plat_installed_dir("no-such-package-here")), "(null)");
}

} // namespace
