/* The platform layer: the key/value store standing in for the registry,
 * pipes and writes that survive a vanished reader, and the WinSock codes
 * and texts of socket errors. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <glib.h>
#include <netdb.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "prxyclnt.h"

namespace {

/* GLib reads XDG_CONFIG_HOME once, so the whole program shares one
 * temporary configuration directory, set before any test runs. */
struct ConfigHome {
    std::string dir;
    ConfigHome()
    {
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
        char tmpl[] = "/tmp/delver-store-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    // Runs when the program's static objects are destroyed, after the tests have finished with the
    // shared directory.
    ~ConfigHome()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
} config_home;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reads a whole key through a handle of its own, so it sees what is on disk and not the unsaved
// changes of another open handle. A key that can't be opened gives an empty list, just as a key
// without values does.
Pairs read_key(const char *path)
{
    Pairs out;
    plat_key *key = plat_key_open(path, 0);
    if (!key)
        return out;
    const char *name, *data;
    size_t nlen, dlen;
    for (int i = 0; plat_key_enum_value(key, i, &name, &nlen, &data, &dlen); i++) {
        // Lengths are what count, since names and data may hold zero bytes, but both must also end
        // in a zero just past their length.
        EXPECT_EQ(name[nlen], '\0');
        EXPECT_EQ(data[dlen], '\0');
        out.emplace_back(std::string(name, nlen), std::string(data, dlen));
    }
    EXPECT_EQ(plat_key_n_values(key), static_cast<int>(out.size()));
    plat_key_close(key);
    return out;
}

// Sets the pairs in order and commits them by closing. A failed ASSERT here leaves only this
// helper, not the test that called it.
void write_key(const char *path, const Pairs &pairs, int flags = PLAT_KEY_CREATE)
{
    plat_key *key = plat_key_open(path, flags);
    ASSERT_NE(key, nullptr);
    for (const auto &[name, data] : pairs)
        plat_key_set_value(key, name.data(), name.size(), data.data(), data.size());
    // Values reach the disk at the close, so its result is the one that tells whether the write
    // succeeded.
    ASSERT_EQ(plat_key_close(key), 0);
}

// Turns the allocated file name into a string and frees it; a refused path gives an empty string.
std::string file_of(const char *path)
{
    char *f = plat_key_filename(path);
    std::string s = f ? f : "";
    g_free(f);
    return s;
}

std::vector<std::string> dir_entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Each pair strains the file format in its own way: quotes and backslashes, line breaks, zero
// bytes, bytes that aren't valid UTF-8, an empty name. The explicit lengths are needed where a
// zero byte would end the string early: "nul", the zero and "inside" make 3 + 1 + 6 = 10.
const Pairs awkward = {
    {"connections", "[{\"local\",\"file\",\"jumbra\"}]"},
    {"quote\"and\\back\\\\slash", "\"C:\\\\games\\\\umbra\""},
    {"new\nline", "two\nlines\r\n"},
    {std::string("nul\0inside", 10), std::string("\0\x01\xff", 3)},
    {"\xe6\x8e\xa5\xe7\xb6\x9a \x83\x5c", "\x82\xa0\xfe\x80"},
    {"", ""},
    {"empty.data", ""},
};

} // namespace

TEST(PlatformStore, NamesAndDataOfAnyBytesRoundTripInOrder)
{
    const char *path = "Software\\Duskhold\\JGtkDelver\\0.2";
    write_key(path, awkward);
    EXPECT_EQ(read_key(path), awkward);

    plat_key *key = plat_key_open(path, 0);
    ASSERT_NE(key, nullptr);
    const char *data;
    size_t len;
    const auto &[name, expected] = awkward[3];
    ASSERT_EQ(plat_key_get_value(key, name.data(), name.size(), &data, &len), 1);
    EXPECT_EQ(std::string(data, len), expected);
    // The name is compared over its full length, so the part before the zero byte finds nothing.
    EXPECT_EQ(plat_key_get_value(key, "nul", 3, &data, &len), 0);
    plat_key_close(key);

    EXPECT_NE(file_of(path).find(config_home.dir), std::string::npos);
}

TEST(PlatformStore, SettingKeepsThePlaceAndDeletingRemovesOnlyThatValue)
{
    const char *path = "Test\\Order";
    write_key(path, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    plat_key *key = plat_key_open(path, 0);
    ASSERT_NE(key, nullptr);
    // "b" is overwritten where it stands, "a" goes, and the new "d" is appended: a, b, c becomes
    // b, c, d.
    plat_key_set_value(key, "b", 1, "two", 3);
    EXPECT_EQ(plat_key_delete_value(key, "a", 1), 1);
    EXPECT_EQ(plat_key_delete_value(key, "zz", 2), 0);
    plat_key_set_value(key, "d", 1, "4", 1);
    ASSERT_EQ(plat_key_close(key), 0);
    EXPECT_EQ(read_key(path), (Pairs{{"b", "two"}, {"c", "3"}, {"d", "4"}}));
}

TEST(PlatformStore, KeysAreCreatedDeletedAndReplacedWhole)
{
    const char *v02 = "Software\\Duskhold\\JGtkDelver\\Lifecycle\\0.2";
    const char *v01 = "Software\\Duskhold\\JGtkDelver\\Lifecycle\\0.1";
    // Without the create flag, opening a key that doesn't exist gives null.
    EXPECT_EQ(plat_key_open(v02, 0), nullptr);
    write_key(v01, {{"map.font", "\"fixed\""}});

    /* A created key exists at once, even before anything is set. */
    plat_key *created = plat_key_open(v02, PLAT_KEY_CREATE);
    ASSERT_NE(created, nullptr);
    plat_key_close(created);
    plat_key *reopened = plat_key_open(v02, 0);
    ASSERT_NE(reopened, nullptr);
    plat_key_close(reopened);
    write_key(v02, {{"radar", "1"}, {"help.font", "\"x\""}});

    /* Replacing keeps the old values on disk until the commit. */
    plat_key *key = plat_key_open(v02, PLAT_KEY_CREATE | PLAT_KEY_REPLACE);
    ASSERT_NE(key, nullptr);
    // A replacing handle starts out empty, so values not set again, such as help.font, are gone
    // after the commit.
    EXPECT_EQ(plat_key_n_values(key), 0);
    plat_key_set_value(key, "radar", 5, "0", 1);
    EXPECT_EQ(read_key(v02), (Pairs{{"radar", "1"}, {"help.font", "\"x\""}}));
    ASSERT_EQ(plat_key_close(key), 0);
    EXPECT_EQ(read_key(v02), (Pairs{{"radar", "0"}}));

    EXPECT_EQ(plat_key_delete(v02), 0);
    EXPECT_EQ(plat_key_open(v02, 0), nullptr);
    // Deleting a key that is already gone counts as success.
    EXPECT_EQ(plat_key_delete(v02), 0);
    /* The older version is another key and stays. */
    EXPECT_EQ(read_key(v01), (Pairs{{"map.font", "\"fixed\""}}));
}

TEST(PlatformStore, PathsThatWouldLeaveTheStoreAreRefused)
{
    // Backslash is the only separator. Empty parts, "." and ".." are refused, and so is a forward
    // slash, which would otherwise act as a separator in the file name. All three calls must
    // refuse alike, the delete with -1 rather than the 0 of a missing key.
    for (const char *path : {"", "..\\x", "a\\..", "a\\.\\b", "a\\\\b", "a\\", "a/b", "/etc"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(plat_key_filename(path), nullptr);
        EXPECT_EQ(plat_key_open(path, PLAT_KEY_CREATE), nullptr);
        EXPECT_EQ(plat_key_delete(path), -1);
    }
}

TEST(PlatformStore, AWriteThatFailsBeforeTheRenameLeavesTheOldContent)
{
    const char *path = "Interrupted\\Profile";
    const Pairs old = {{"connections", "[]"}, {"radar", "1"}};
    write_key(path, old);
    const std::string file = file_of(path);
    const std::string dir = file.substr(0, file.rfind('/'));

    // The size limit and the ignored signal would last for the rest of the run, so they are
    // confined to a child process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        /* The file size limit makes the temporary file's write fail
         * half-way, as a full disk would. */
        signal(SIGXFSZ, SIG_IGN);
        plat_key *key = plat_key_open(path, PLAT_KEY_REPLACE);
        if (!key)
            _exit(2);
        // 65536 bytes are well over the 4096 byte limit set below, so the new content can't fit.
        std::string big(1 << 16, 'x');
        plat_key_set_value(key, "radar", 5, big.data(), big.size());
        struct rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        // _exit skips static destructors; a normal exit would run ConfigHome's and delete the
        // directory the parent still uses. Status 0 means the commit failed as wanted, 1 that it
        // didn't, 2 that the key never opened.
        _exit(plat_key_close(key) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed commit must report -1";
    EXPECT_EQ(read_key(path), old);
    // The failed commit must also clean up its temporary file, leaving just the key's own.
    EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"Profile.key"});
}

TEST(PlatformStore, AFileCutShortIsNeverMisread)
{
    const char *path = "Test\\Cut";
    write_key(path, awkward);
    const std::string file = file_of(path);
    gchar *contents;
    gsize length;
    ASSERT_TRUE(g_file_get_contents(file.c_str(), &contents, &length, nullptr));
    const std::string whole(contents, length);
    g_free(contents);
    // Tries every length from 0 to one byte short of the whole file. Each cut must either make the
    // open fail or give the first n pairs intact, never a shortened name or value.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        ASSERT_TRUE(g_file_set_contents(file.c_str(), whole.data(), static_cast<gssize>(cut), nullptr));
        plat_key *key = plat_key_open(path, 0);
        if (!key)
            continue;
        /* Only a cut between two values reads, as the values before it. */
        int n = plat_key_n_values(key);
        plat_key_close(key);
        Pairs prefix(awkward.begin(), awkward.begin() + n);
        EXPECT_EQ(read_key(path), prefix) << "cut at " << cut;
    }
}

TEST(PlatformPipes, EndsAreLiftedAboveTheStandardDescriptors)
{
    // Closing descriptors 0 and 1 would take the test program's own output away, so a child does
    // it. A plain pipe would then receive those lowest free numbers, and the check that both ends
    // are above 2 shows they were moved.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        close(1);
        int fds[2];
        if (plat_pipe(fds) < 0)
            _exit(2);
        _exit(fds[0] > 2 && fds[1] > 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlatformPipes, WritingToAVanishedReaderFailsWithoutASignal)
{
    int fds[2];
    ASSERT_EQ(plat_pipe(fds), 0);
    // With the only read end closed, the next write meets a broken pipe.
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(plat_write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    // An ordinary write would raise SIGPIPE, which kills the process by default. Getting this far
    // shows it wasn't delivered, and the pending set shows it wasn't merely blocked and left to
    // strike later.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    close(fds[1]);
}

TEST(PlatformSockets, ErrorsGetTheWinSockTexts)
{
    struct Case {
        int err;
        const char *text;
    };
    const Case cases[] = {
        {ECONNREFUSED, "Connection refused"},
        {ECONNRESET, "Connection reser by peer"},
        {EACCES, "Perminssion denied"},
        {ETIMEDOUT, "Connection timed out"},
        {ENETUNREACH, "Network is unreachable"},
        {EHOSTUNREACH, "No route to host"},
        {EADDRNOTAVAIL, "Cannot assign requested address"},
        {EMFILE, "Too many open files"},
        {ENOMEM, "Insufficient memory available"},
    };
    // Goes through both steps, errno to WinSock code and code to text, so a mistake in either
    // shows up here.
    for (const Case &c : cases)
        EXPECT_STREQ(strerror_WSA(plat_wsa_from_errno(c.err)), c.text) << c.err;
    EXPECT_EQ(plat_wsa_from_errno(ECONNREFUSED), 10061);
    EXPECT_STREQ(strerror_WSA(plat_wsa_from_gai(EAI_NONAME, 0)), "Host not found");
    EXPECT_STREQ(strerror_WSA(plat_wsa_from_gai(EAI_AGAIN, 0)), "Nonauthoritive host found");
    // EAI_SYSTEM means the real cause is in errno, so the second argument decides the text; the
    // two lookups above pass 0 for it.
    EXPECT_STREQ(strerror_WSA(plat_wsa_from_gai(EAI_SYSTEM, ECONNREFUSED)), "Connection refused");
    EXPECT_STREQ(strerror_WSA(11004), "Valid name, no data record of requested type");
    // Codes without a text of their own, zero and negative ones included, are shown by number;
    // 10059 shows that this also holds for a gap between known codes.
    EXPECT_STREQ(strerror_WSA(0), "Unknown error 0");
    EXPECT_STREQ(strerror_WSA(-7), "Unknown error -7");
    EXPECT_STREQ(strerror_WSA(10059), "Unknown error 10059");
}
