/* One version everywhere jumbra says it: --version, the announcement, the
 * game's start and its version command. */
#include <gtest/gtest.h>

#include <cstdio>

#include "scripted_client.h"

using scripted::Result;
using scripted::Script;

TEST(Version, TheProgramAndTheGameSayTheSameVersion)
{
    FILE *p = popen(JUMBRA_BINARY " --version", "r");
    ASSERT_NE(p, nullptr);
    char line[128] = "";
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    std::string printed = line;
    ASSERT_EQ(printed.rfind("jumbra ", 0), 0u) << printed;
    const std::string version = printed.substr(7, printed.find('\n') - 7);
    ASSERT_FALSE(version.empty());

    Script s;
    s.keys = {'#'};
    s.extcmds = {"version"};
    Result r = scripted::play(s, {"--lang", "en", "--seed", "2"});
    const std::string all = r.all();
    EXPECT_NE(all.find("raw_print Umbra " + version + ", served by jumbra."), std::string::npos)
        << all.substr(0, 2000);
    EXPECT_NE(all.find("Umbra version " + version + ", a game of the jumbra server."), std::string::npos);

    /* the announcement: jumbra --proxy with nothing to read after it */
    p = popen(JUMBRA_BINARY " --proxy </dev/null 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    char hello[256] = "";
    ASSERT_NE(std::fgets(hello, sizeof hello, p), nullptr);
    pclose(p);
    EXPECT_NE(std::string(hello).find(" version \"" + version + "\" "), std::string::npos) << hello;
}
