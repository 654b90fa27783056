/* Whole games of Umbra through the real client library and a real
 * `jumbra --proxy`, answered by a scripted front end. */
#include <gtest/gtest.h>

#include "scripted_client.h"

using scripted::Result;
using scripted::Script;

TEST(Play, SaveRightAwayEndsCleanly)
{
    Script s;
    s.role = 3; /* Knight: one race, one alignment */
    Result r = scripted::play(s, {"--seed", "1"});
    ASSERT_TRUE(r.handshake) << r.all();
    EXPECT_TRUE(r.exited) << r.all();
    EXPECT_EQ(r.server_status, 0) << r.all();
}

TEST(Play, DumpForDebugging)
{
    Script s;
    s.role = 3;
    s.keys = {'l', 'l', 'j', 'i', ','};
    Result r = scripted::play(s, {"--seed", "1"});
    if (getenv("DUMP")) std::fputs(r.all().c_str(), stderr);
}
