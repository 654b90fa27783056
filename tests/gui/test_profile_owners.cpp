/* The profile knows no module: it hands each setting to the owner that
 * registered its key, writes what the owners write, and keeps the lines of
 * keys nobody registered. No module of the client registers here, so the
 * lines of its own modules (connections, the cache directory) are such
 * lines in this program. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "profile.h"

namespace {

/* A configuration directory of this program's own, set before GLib reads
 * it; removed after the profile's writer has run at exit. */
struct ConfigHome {
    std::string dir;
    ConfigHome()
    {
        char tmpl[] = "/tmp/delver-owners-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~ConfigHome()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
} config_home;

using Lines = std::vector<std::pair<std::string, std::string>>;

void store(const Lines &lines)
{
    plat_key *key = plat_key_open("profile", PLAT_KEY_CREATE | PLAT_KEY_REPLACE);
    ASSERT_NE(key, nullptr);
    for (const auto &[name, data] : lines)
        plat_key_set_value(key, name.data(), name.size(), data.data(), data.size());
    ASSERT_EQ(plat_key_close(key), 0);
}

/* The stored lines in the store's order. */
Lines stored()
{
    Lines out;
    plat_key *key = plat_key_open("profile", 0);
    if (!key)
        return out;
    for (int i = 0; i < plat_key_n_values(key); i++) {
        const char *name, *data;
        size_t nl, dl;
        if (plat_key_enum_value(key, i, &name, &nl, &data, &dl))
            out.emplace_back(std::string(name, nl), std::string(data, dl));
    }
    plat_key_close(key);
    return out;
}

long owned = -1;
int silent_reads;

void read_owned(GScanner *scanner, GtkDelverRcValue *value)
{
    if (gtkdelverrc_check_type(scanner, value, "value", RC_NUMBER))
        owned = value->u.number;
}

void save_owned(gtkdelverrc *rc)
{
    dh_gtkdelverrc_store(rc, "test.owned = %ld", owned + 1);
}

void read_silent(GScanner *, GtkDelverRcValue *)
{
    silent_reads++;
}

TEST(ProfileOwners, ReadAndWriteTheirLinesAndTheRestIsKeptAsItCame)
{
    dh_profile_register("test.silent", read_silent, nullptr);
    dh_profile_register("test.owned", read_owned, save_owned);
    store({{"foo.bar", "{ 1 , \"two\" , [ ] }"},
           {"connections", "[{\"a\",\"file\",\"x\"}]"},
           {"test.owned", "41"},
           {"proxy.cachedir", "\"/nowhere\""},
           {"test.silent", "1"}});
    ASSERT_EQ(dh_read_gtkdelverrc(), 0);
    EXPECT_EQ(owned, 41);
    EXPECT_EQ(silent_reads, 1);

    dh_write_gtkdelverrc();
    /* The owners' lines first; an owner that writes nothing has no line;
     * the others follow in their order, in canonical form. */
    const Lines expected = {{"test.owned", "42"},
                            {"foo.bar", "{1,\"two\",[]}"},
                            {"connections", "[{\"a\",\"file\",\"x\"}]"},
                            {"proxy.cachedir", "\"/nowhere\""}};
    EXPECT_EQ(stored(), expected);
}

} // namespace
