// The server-file cache: what is served from disk, what is downloaded and
// when a download becomes a cache file; names from the server never leave
// the cache directory; local files as protocol streams.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "cache.h"
#include "test_map_support.h"

namespace {

// The CacheTest cases open files by name through the dh_dlbh calls while a shared FilePeer plays
// the server. They then compare three views of the result: the bytes the caller read, the files
// found below the cache directory, and the requests the peer counted. A finished copy is expected
// under the file class and the MD5 of its contents, so the tests work out its path from the bytes
// they served. The CacheNames and CacheStreams cases need no peer: they cover name escaping, the
// choice of directory and streams written and read back.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// g_file_test follows links for this test, so a dangling link counts as absent. Checks about the
// link itself use G_FILE_TEST_IS_SYMLINK instead.
bool exists(const std::string &path)
{
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

// Every regular file below dir, as paths relative to it.
void list_files(const std::string &dir, const std::string &rel, std::vector<std::string> &out)
{
    // A directory that cannot be opened adds nothing to the list, so an empty result covers both
    // an empty directory and a missing one.
    GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
    if (!d)
        return;
    while (const char *n = g_dir_read_name(d)) {
        // The real path is needed to open the entry and the relative one to report it: with rel
        // "tilemap" and entry "abc" the list gets "tilemap/abc". GLib leaves out "." and "..", so
        // the recursion cannot climb or loop on them.
        std::string path = dir + "/" + n, r = rel.empty() ? n : rel + "/" + n;
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
            list_files(path, r, out);
        else
            out.push_back(r);
    }
    g_dir_close(d);
}

// Gives each test its own directory and a known three-line file on the server. The peer is static
// and outlives the single test, so files set by one test stay known to it in the next.
class CacheTest : public ::testing::Test {
protected:
    // The file is set before the peer is cleared, and the tests open it straight away, so clearing
    // has to keep files and reset only the counts that the tests compare.
    void SetUp() override
    {
        dir = fresh_cache_dir("cache");
        lines = "line one\nline two\nline three\n";
        peer.set_file("map.txt", lines);
        peer.clear();
    }
    // The copy is named by the digest of the contents, not by the server's file name, so a test
    // that serves other bytes has to build its own path as this does.
    std::string cache_path() { return dir + "/tilemap/" + md5_hex(lines); }

    static FilePeer peer;
    std::string dir, lines;
};
FilePeer CacheTest::peer;

TEST_F(CacheTest, ReadingThroughDownloadsThenServesFromDisk)
{
    int h = dh_dlbh_fopen("tilemap", "map.txt", "rb");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dh_dlbh_ftell(h), -1) << "no position on a file coming from the server";
    // While the contents still come from the server the handle is a one-way stream, so the size
    // cannot be found by seeking to the end as it can on the second open below.
    EXPECT_EQ(dh_dlbh_fseek(h, 0, SEEK_END), -1);
    char buf[64];
    std::string got;
    while (dh_dlbh_fgets(buf, sizeof buf, h))
        got += buf;
    EXPECT_EQ(got, lines);
    EXPECT_EQ(dh_dlbh_fclose(h), 0);
    // The copy is compared only after the close, since closing is the step that completes it.
    EXPECT_EQ(slurp(cache_path()), lines);
    EXPECT_EQ(peer.opens("map.txt"), 1);

    h = dh_dlbh_fopen("tilemap", "map.txt", "rb");
    ASSERT_GE(h, 0);
    EXPECT_EQ(peer.opens("map.txt"), 1) << "the cache copy is used, the server not opened";
    EXPECT_EQ(peer.count(EXT_CID_DLBH_FMD5SUM), 1) << "the digest is asked once per run";
    EXPECT_EQ(dh_dlbh_fseek(h, 0, SEEK_END), 0);
    EXPECT_EQ(dh_dlbh_ftell(h), long(lines.size()));
    // Five bytes skip "line ", so the next read has to give the rest of the first line, "one" and
    // its newline. This shows that the seek moves the position that fgets reads from.
    EXPECT_EQ(dh_dlbh_fseek(h, 5, SEEK_SET), 0);
    ASSERT_NE(dh_dlbh_fgets(buf, sizeof buf, h), nullptr);
    EXPECT_STREQ(buf, "one\n");
    dh_dlbh_fclose(h);
}

TEST_F(CacheTest, LinksPlantedInTheCacheAreNeverWrittenThrough)
{
    // A link where the download's side file used to be, and one where the
    // finished copy goes: both point outside the cache.
    dh_proxy_cache_mkdir("tilemap");
    const std::string outside = dir + "-outside", part = cache_path() + ".part";
    ASSERT_TRUE(g_file_set_contents(outside.c_str(), "keep me", -1, nullptr));
    ASSERT_EQ(symlink(outside.c_str(), part.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), cache_path().c_str()), 0);
    // The finished copy's place holds a link to an existing file, so this open is served from disk
    // and gives that file's text. The contents are not compared with the digest in their name.
    int h = dh_dlbh_fopen("tilemap", "map.txt", "rb");
    ASSERT_GE(h, 0);
    char buf[64];
    std::string got;
    while (dh_dlbh_fgets(buf, sizeof buf, h))
        got += buf;
    EXPECT_EQ(dh_dlbh_fclose(h), 0);
    EXPECT_EQ(got, "keep me") << "reading may follow a link; writing may not";
    EXPECT_EQ(slurp(outside), "keep me");

    // A dangling link in the finished copy's place: the file is
    // downloaded, the copy replaces the link itself (nothing appears where
    // it pointed), and the side file's link stays untouched.
    const std::string nowhere = dir + "-nowhere";
    // Removing the path takes away the link and not the file it points to, which is why the
    // outside file can still be compared further down.
    g_remove(cache_path().c_str());
    ASSERT_EQ(symlink(nowhere.c_str(), cache_path().c_str()), 0);
    h = dh_dlbh_fopen("tilemap", "map.txt", "rb");
    ASSERT_GE(h, 0);
    got.clear();
    while (dh_dlbh_fgets(buf, sizeof buf, h))
        got += buf;
    EXPECT_EQ(dh_dlbh_fclose(h), 0);
    EXPECT_EQ(got, lines);
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_EQ(slurp(cache_path()), lines);
    // The contents alone would also match if the download had been written through the link, so
    // the type of the entry is checked as well as the missing target.
    EXPECT_FALSE(g_file_test(cache_path().c_str(), G_FILE_TEST_IS_SYMLINK));
    EXPECT_FALSE(exists(nowhere));
    EXPECT_TRUE(g_file_test(part.c_str(), G_FILE_TEST_IS_SYMLINK));

    // A finished copy that is a link to a file elsewhere is not renamed
    // over either: GTK_io_open writes a fresh file and renames it in.
    const std::string stream = dir + "/stream.xdr";
    ASSERT_EQ(symlink(outside.c_str(), stream.c_str()), 0);
    DhExtIO *w = GTK_io_open(stream.c_str(), DHEXT_IO_WRONLY);
    ASSERT_NE(w, nullptr);
    dhext_io_write(w, const_cast<char *>("new"), 3);
    EXPECT_EQ(GTK_io_close(w), 0);
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_EQ(slurp(stream), "new");
    EXPECT_FALSE(g_file_test(stream.c_str(), G_FILE_TEST_IS_SYMLINK));
    // This file lies beside the cache directory, not in it, so it is removed by hand.
    g_remove(outside.c_str());
}

TEST_F(CacheTest, OpenedButUnreadLeavesNothing)
{
    int h = dh_dlbh_fopen("tilemap", "map.txt", "rb");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dh_dlbh_fclose(h), 0);
    std::vector<std::string> files;
    list_files(dir, "", files);
    EXPECT_TRUE(files.empty()) << files.size() << " files, first " << (files.empty() ? "" : files[0]);
    // The server did open the file, so its side of the handle has to be released even though no
    // byte was asked for.
    EXPECT_EQ(peer.count(EXT_CID_DLBH_FCLOSE), 1);
}

TEST_F(CacheTest, PartlyReadFileIsCompletedAtClose)
{
    // The lines add up to 13890 bytes, and the two reads below take only the first two of 26 bytes
    // each. The rest has to be fetched by the close, or the copy would be cut short under a digest
    // that promises the whole.
    std::string big;
    for (int i = 0; i < 500; i++)
        big += "tile " + std::to_string(i) + " \"some description\"\n";
    peer.set_file("big.txt", big);
    int h = dh_dlbh_fopen("tilemap", "big.txt", "rb");
    char buf[64];
    ASSERT_NE(dh_dlbh_fgets(buf, sizeof buf, h), nullptr);
    ASSERT_NE(dh_dlbh_fgets(buf, sizeof buf, h), nullptr);
    EXPECT_FALSE(exists(dir + "/tilemap/" + md5_hex(big))) << "not complete yet";
    dh_dlbh_fclose(h);
    EXPECT_EQ(slurp(dir + "/tilemap/" + md5_hex(big)), big);

    int before = peer.opens("big.txt");
    h = dh_dlbh_fopen("tilemap", "big.txt", "rb");
    EXPECT_EQ(peer.opens("big.txt"), before);
    dh_dlbh_fclose(h);
}

TEST_F(CacheTest, WholeItemsWithAShortLastItem)
{
    std::string data(10007, 'x');
    // The pattern runs through all 256 byte values, zero and newline among them, so a text-minded
    // read or a shifted block would show in the comparison.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 7);
    peer.set_file("tiles.png", data);
    int h = dh_dlbh_fopen("tileset", "tiles.png", "rb");
    std::vector<char> buf(20000);
    EXPECT_EQ(dh_dlbh_fread(buf.data(), 100, 50, h), 50);
    // The first call took 5000 of the 10007 bytes. The 7 bytes after the last whole item are not
    // counted in the result, yet the finished copy must hold them, as the comparison after the
    // close shows.
    EXPECT_EQ(dh_dlbh_fread(buf.data() + 5000, 100, 100, h), 50) << "5007 bytes left: 50 whole items";
    EXPECT_EQ(std::string(buf.data(), 10000), data.substr(0, 10000));
    dh_dlbh_fclose(h);
    EXPECT_EQ(slurp(dir + "/tileset/" + md5_hex(data)), data);

    h = dh_dlbh_fopen("tileset", "tiles.png", "rb");
    EXPECT_EQ(dh_dlbh_fread(buf.data(), 1, 20000, h), 10007);
    EXPECT_EQ(std::string(buf.data(), 10007), data);
    dh_dlbh_fclose(h);
}

TEST_F(CacheTest, UnknownFileOrFailedOpenGivesMinusOne)
{
    EXPECT_EQ(dh_dlbh_fopen("tilemap", "absent", "rb"), -1);
    // A digest without contents lets the lookup succeed and the open fail, the later of the two
    // ways to fail. Neither may keep a slot in the handle array, which the count of nodes
    // confirms.
    peer.set_digest("nofile", "0123");
    EXPECT_EQ(dh_dlbh_fopen("tilemap", "nofile", "rb"), -1);
    EXPECT_EQ(n_dh_dlbh_nodes_in_use(), 0);
    EXPECT_EQ(dh_dlbh_fclose(7), -1);
    char buf[8];
    EXPECT_EQ(dh_dlbh_fgets(buf, sizeof buf, -1), nullptr);
}

TEST_F(CacheTest, HandlesAreReusedAndTheArrayShrinks)
{
    int a = dh_dlbh_fopen("tilemap", "map.txt", "rb");
    int b = dh_dlbh_fopen("tilemap", "map.txt", "rb");
    int c = dh_dlbh_fopen("tilemap", "map.txt", "rb");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    dh_dlbh_fclose(b);
    EXPECT_EQ(n_dh_dlbh_nodes_in_use(), 3) << "a handle below an open one is only marked free";
    EXPECT_EQ(dh_dlbh_fopen("tilemap", "map.txt", "rb"), 1);
    // Handle 2 is the highest, so closing it shortens the array to 2. Closing 1 and then 0 takes
    // it down to nothing.
    dh_dlbh_fclose(c);
    EXPECT_EQ(n_dh_dlbh_nodes_in_use(), 2);
    dh_dlbh_fclose(1);
    dh_dlbh_fclose(a);
    EXPECT_EQ(n_dh_dlbh_nodes_in_use(), 0);
}

TEST_F(CacheTest, HostileDigestsStayInsideTheCache)
{
    std::string outside = dir + "-outside";
    g_mkdir_with_parents((outside + "/tilemap").c_str(), 0777);
    for (const char *digest : {"../x", "/etc/passwd", ".", "..", "", "a/../../b", "..\\..\\c"}) {
        SCOPED_TRACE(digest);
        // Each digest gets a file name of its own, so an answer remembered for one case cannot
        // serve another. The empty digest gives plain "hostile".
        std::string name = std::string("hostile") + digest;
        peer.set_file(name, "content\n");
        peer.set_digest(name, digest);
        int h = dh_dlbh_fopen("tilemap", name.c_str(), "rb");
        ASSERT_GE(h, 0);
        char buf[32];
        // Reading to the end makes the download complete, so that a cache file exists for the
        // count below.
        while (dh_dlbh_fgets(buf, sizeof buf, h))
            ;
        dh_dlbh_fclose(h);
    }
    std::vector<std::string> files;
    list_files(dir, "", files);
    // Seven digests must give seven files: the empty one, "." and ".." each need a usable name,
    // and no two may fall together.
    EXPECT_EQ(files.size(), 7u);
    for (const std::string &f : files)
        EXPECT_EQ(f.rfind("tilemap/", 0), 0u) << f;
    std::vector<std::string> escaped;
    list_files(outside, "", escaped);
    EXPECT_TRUE(escaped.empty());
    EXPECT_FALSE(exists(dir + "/x"));
}

// The escape character is itself doubled, which keeps results apart: "a:b" becomes "a!cb", while a
// name already spelled "a!cb" would become "a!!cb".
TEST(CacheNames, RegularizeEscapesWhatFileNamesMayNotHold)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"a:b", "a!cb"},    {"wow!", "wow!!"},          {"<>|", "!l!g!p"}, {"x\\y/z", "x!by!fz"},
        {"\"q\"", "!qq!q"}, {"plain 1.0", "plain 1.0"}, {"", ""},
    };
    for (auto &c : cases) {
        char *r = GTK_regularize(c.in);
        EXPECT_STREQ(r, c.out) << c.in;
        g_free(r);
    }
}

TEST(CacheNames, GameSubdirectoryFromTheHandshakeTags)
{
    std::string dir = fresh_cache_dir("tags");
    struct {
        const char *game, *version, *sub;
    } cases[] = {
        {"a:b", "1!", "a!cb/1!!"},
        {"..", "/etc/passwd", "!../!fetc!fpasswd"},
        {".", "..", "!./!.."},
        {nullptr, nullptr, "!/!"},
    };
    for (auto &c : cases) {
        char *tags[2] = {const_cast<char *>("game"), const_cast<char *>("version")};
        char *values[2] = {const_cast<char *>(c.game), const_cast<char *>(c.version)};
        dhext_line line{const_cast<char *>("DhExt"), c.game ? 2 : 0, tags, values};
        // The handshake line is a local of this loop, so the global pointer is put back right
        // after the call and before any check, and cannot be left pointing at a dead object.
        dhext_line *saved = win_proxy_clnt_subprotocol0_lp;
        win_proxy_clnt_subprotocol0_lp = &line;
        // The directory worked out for the previous tags has to be dropped first, or the next case
        // could be answered with the old one.
        dh_proxy_cache_forget();
        char *path = dh_proxy_game_cache_file("glyph_mapping.xdr");
        win_proxy_clnt_subprotocol0_lp = saved;
        EXPECT_EQ(std::string(path), dir + "/" + c.sub + "/glyph_mapping.xdr");
        EXPECT_TRUE(g_file_test((dir + "/" + c.sub).c_str(), G_FILE_TEST_IS_DIR)) << c.sub;
        g_free(path);
    }
    dh_proxy_cache_forget();
}

TEST(CacheNames, ProfileLineOnlyWhenTheDirectoryWasSet)
{
    // The profile writer is the shell's; what we hand it is checked through
    // the flag that decides, and the default directory is created.
    char cwd_tmpl[] = "/tmp/delver-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(cwd_tmpl), nullptr);
    char *old = g_get_current_dir();
    ASSERT_EQ(chdir(cwd_tmpl), 0);
    const std::string xdg = std::string(cwd_tmpl) + "/xdg-cache";
    const char *saved = g_getenv("XDG_CACHE_HOME");
    // The value is copied because the string from g_getenv may not survive the g_setenv that
    // follows.
    std::string saved_value = saved ? saved : "";
    g_setenv("XDG_CACHE_HOME", xdg.c_str(), TRUE);

    // Nothing in the working directory: the user's cache directory, created.
    dh_proxy_cache_set_dir(nullptr);
    EXPECT_FALSE(dh_proxy_cache_dir_named());
    EXPECT_EQ(std::string(dh_proxy_cache_get_dir()), xdg + "/gtkdelver");
    EXPECT_TRUE(g_file_test((xdg + "/gtkdelver").c_str(), G_FILE_TEST_IS_DIR));
    EXPECT_FALSE(g_file_test("cache", G_FILE_TEST_EXISTS)) << "no cache/ made in the working directory";

    // An existing user's cache/ in the working directory stays in use.
    ASSERT_EQ(g_mkdir("cache", 0700), 0);
    dh_proxy_cache_set_dir(nullptr);
    EXPECT_FALSE(dh_proxy_cache_dir_named());
    EXPECT_STREQ(dh_proxy_cache_get_dir(), "cache");

    // The path is the same "cache" as in the step before, so only the flag can tell a named
    // directory from one that was found.
    dh_proxy_cache_set_dir("cache");
    EXPECT_TRUE(dh_proxy_cache_dir_named())
        << "named in the profile: written back even when it is the default";
    if (saved)
        g_setenv("XDG_CACHE_HOME", saved_value.c_str(), TRUE);
    else
        g_unsetenv("XDG_CACHE_HOME");
    // The working directory belongs to the whole process, so it is restored for the tests that run
    // later.
    ASSERT_EQ(chdir(old), 0);
    g_free(old);
}

TEST(CacheStreams, LocalFilesAsProtocolStreams)
{
    std::string dir = fresh_cache_dir("io");
    std::string path = dir + "/t.xdr";
    DhExtIO *w = GTK_io_open(path.c_str(), DHEXT_IO_WRONLY);
    ASSERT_NE(w, nullptr);
    DhExtXdr x;
    dhext_xdrio_create(&x, w, DHEXT_XDR_ENCODE);
    // A negative number shows that the sign survives the trip through the encoded form.
    int32_t v = -123456;
    char *s = const_cast<char *>("hello");
    EXPECT_TRUE(dhext_xdr_long(&x, &v));
    EXPECT_TRUE(dhext_xdr_wrapstring(&x, &s));
    x.x_destroy(&x);
    EXPECT_EQ(GTK_io_close(w), 0);
    EXPECT_EQ(GTK_io_close(w), -1) << "an unknown stream";

    DhExtIO *r = GTK_io_open(path.c_str(), DHEXT_IO_RDONLY);
    ASSERT_NE(r, nullptr);
    dhext_xdrio_create(&x, r, DHEXT_XDR_DECODE);
    int32_t back = 0;
    // Starting from null makes the decoder allocate the string, which is then released through
    // dhext_xdr_free and not by hand.
    char *str = nullptr;
    EXPECT_TRUE(dhext_xdr_long(&x, &back));
    EXPECT_TRUE(dhext_xdr_wrapstring(&x, &str));
    EXPECT_EQ(back, v);
    EXPECT_STREQ(str, "hello");
    dhext_xdr_free(string_codec, &str);
    x.x_destroy(&x);
    EXPECT_EQ(GTK_io_close(r), 0);
    EXPECT_EQ(GTK_io_open((dir + "/missing/x").c_str(), DHEXT_IO_RDONLY), nullptr);
}

} // namespace
