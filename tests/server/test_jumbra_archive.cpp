/* The archive of finished games: every game played to an end leaves its
 * recording and a dump of the hero, old entries go oldest first beyond the
 * size or age allowed, account names never leave their folder, and the
 * files of killed games are cleaned up at the next start. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "archive.h"
#include "dhrec.h"
#include "proxycom.h"
#include "scripted_client.h"

using scripted::Result;
using scripted::Script;

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> out;
    if (GDir *d = g_dir_open(dir.c_str(), 0, nullptr)) {
        while (const char *n = g_dir_read_name(d))
            out.push_back(n);
        g_dir_close(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string fresh_dir()
{
    char tmpl[] = "/tmp/jumbra-archive-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

void put_file(const std::string &path, size_t bytes, int days_old = 0)
{
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    const time_t t = std::time(nullptr) - time_t(days_old) * 86400;
    utimbuf times{t, t};
    utime(path.c_str(), &times);
}

/* A process number that is surely no process now: a child's, once reaped. */
long gone_pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return long(pid);
}

/* The recording ends with the windows closed: it was kept to the game's end. */
bool whole_recording(const std::string &path, std::string &why)
{
    std::vector<DhRecord> records;
    bool cut = false;
    if (!dhrec_read_file(path.c_str(), &records, &why, &cut))
        return false;
    if (cut || records.empty() || records.front().type != DHREC_HELLO) {
        why = cut ? "cut short" : "no announcement first";
        return false;
    }
    for (const DhRecord &r : records)
        if (r.type == DHREC_CALL_IN && r.id == EXT_FID_EXIT_DHWINDOWS)
            return true;
    why = "no end of the windows";
    return false;
}

/* A fresh folder for one case, removed with all in it at the case's end. */
struct Home {
    std::string path = fresh_dir();
    ~Home() { scripted::detail::remove_home(path); }
};

/* The recording folders games left in a runtime folder. */
int runtime_leftovers(const std::string &run)
{
    int n = 0;
    for (const std::string &name : names_in(run))
        n += name.rfind("jumbra-watch-", 0) == 0;
    return n;
}

} // namespace

TEST(Archive, EveryEndOfAGameLeavesItsRecordingAndADumpOfTheHero)
{
    struct {
        const char *end;
        Script script;
        std::vector<std::string> args;
        const char *said; /* in the dump's end line */
    } cases[] = {
        {"saved", [] { return Script{}; }(), {"--seed", "4"}, "End: saved"},
        {"quit",
         [] {
             Script s;
             s.keys = {'#'};
             s.extcmds = {"quit"};
             s.answers = {{"Really quit", 'y'}, {"possessions", 'n'}};
             return s;
         }(),
         {"--seed", "4"},
         "End: quit"},
        {"escaped",
         [] {
             Script s;
             s.keys = {'<'};
             s.answers = {{"Still climb", 'y'}};
             return s;
         }(),
         {"--seed", "4"},
         "End: escaped the dungeon"},
        {"died",
         [] {
             Script s;
             s.keys = std::deque<int>(2600, 's');
             s.answers = {{"possessions", 'n'}};
             return s;
         }(),
         {"--seed", "6"},
         "You die..."},
        {"left before the game began",
         [] {
             Script s;
             s.leave_at_selection = true;
             return s;
         }(),
         {"--seed", "1"},
         nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.end);
        const Home home;
        ASSERT_FALSE(home.path.empty());
        g_setenv("XDG_RUNTIME_DIR", home.path.c_str(), TRUE); /* the game's recording while it runs */
        c.script.data_home = home.path;
        c.script.role = 3; /* a Knight, who carries a long sword */
        Result r = scripted::play(c.script, c.args);
        g_unsetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(r.exited) << r.all().substr(0, 2000);
        EXPECT_EQ(runtime_leftovers(home.path), 0) << "the game's runtime files are gone";

        const std::string folder = home.path + "/jumbra/archive/@local";
        std::vector<std::string> files = names_in(folder);
        if (!c.said) {
            EXPECT_TRUE(files.empty()) << "no hero, nothing to keep";
            continue;
        }
        ASSERT_EQ(files.size(), 2u) << "a dump and a recording, nothing else";
        ASSERT_TRUE(g_str_has_suffix(files[0].c_str(), ".dhrec")) << files[0];
        ASSERT_EQ(files[1], files[0].substr(0, files[0].size() - 6) + ".txt");
        std::string why;
        EXPECT_TRUE(whole_recording(folder + "/" + files[0], why)) << why;

        const std::string dump = slurp(folder + "/" + files[1]);
        for (const char *field : {"Name: Tester\n", "Role: Knight (", "Level: ", "Turn: ", "Attributes: St:",
                                  "Inventory:\n", "long sword", "Last messages:\n", "Map:\n", c.said})
            EXPECT_NE(dump.find(field), std::string::npos) << field << "\n" << dump;
        const std::string map = dump.substr(dump.find("Map:\n"));
        EXPECT_NE(map.find('@'), std::string::npos) << "the hero on the map";
        const size_t from = dump.find("Last messages:\n"), to = dump.find("Map:\n");
        const std::string messages = dump.substr(from, to - from);
        EXPECT_LE(std::count(messages.begin(), messages.end(), '\n'), 1 + 20 + 1) << "the last 20 only";
    }
}

TEST(Archive, OldEntriesGoOldestFirstBeyondTheSizeOrTheAge)
{
    /* three games of 300 + 100 bytes each, 30, 20 and 10 days old, under two accounts */
    struct {
        const char *what;
        jumbra::ArchiveLimits limits;
        std::vector<std::string> kept;
    } cases[] = {
        {"within both", {1200, 0}, {"a/1", "a/2", "b/3"}},
        {"one byte over the size", {1199, 0}, {"a/2", "b/3"}},
        {"room for one", {400, 0}, {"b/3"}},
        {"room for none", {399, 0}, {}},
        {"older than 25 days", {0, 25}, {"a/2", "b/3"}},
        {"older than 15 days", {0, 15}, {"b/3"}},
        {"size and age together", {800, 25}, {"a/2", "b/3"}},
        {"no limits", {0, 0}, {"a/1", "a/2", "b/3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Home home;
        const std::string &root = home.path;
        mkdir((root + "/a").c_str(), 0700);
        mkdir((root + "/b").c_str(), 0700);
        const std::pair<std::string, int> games[] = {{"a/1", 30}, {"a/2", 20}, {"b/3", 10}};
        for (const auto &g : games) {
            put_file(root + "/" + g.first + ".dhrec", 300, g.second);
            put_file(root + "/" + g.first + ".txt", 100, g.second);
        }
        put_file(root + "/a/notes", 5000, 99); /* no game's: neither counted nor removed */
        jumbra::archive_prune(root, c.limits, std::time(nullptr));
        std::vector<std::string> kept;
        for (const char *account : {"a", "b"})
            for (const std::string &f : names_in(root + "/" + account))
                if (g_str_has_suffix(f.c_str(), ".txt")) {
                    kept.push_back(std::string(account) + "/" + f.substr(0, f.size() - 4));
                    const std::string rec = root + "/" + account + "/" + f.substr(0, f.size() - 4) + ".dhrec";
                    EXPECT_TRUE(g_file_test(rec.c_str(), G_FILE_TEST_EXISTS)) << "an entry goes whole";
                }
        EXPECT_EQ(kept, c.kept);
        EXPECT_TRUE(g_file_test((root + "/a/notes").c_str(), G_FILE_TEST_EXISTS));
    }
}

TEST(Archive, AnAccountsFolderIsItsNameOnlyWhenThatIsASafeFileName)
{
    struct {
        std::string account, folder; /* "" for escaped: checked for safety only */
    } cases[] = {
        {"", "@local"}, {"太郎", "太郎"}, {"hero_1-x", "hero_1-x"},    {"..", ""},   {".", ""},
        {"../etc", ""}, {"a/b", ""},      {"tab\there", ""},           {"\x7f", ""}, {"@local", ""},
        {"%2E%2E", ""}, {"\xff\xfe", ""}, {std::string(300, 'a'), ""},
    };
    std::set<std::string> seen;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.account);
        const std::string f = jumbra::archive_account_folder(c.account);
        if (!c.folder.empty()) {
            EXPECT_EQ(f, c.folder);
        }
        EXPECT_FALSE(f.empty());
        EXPECT_NE(f, ".");
        EXPECT_NE(f, "..");
        EXPECT_LE(f.size(), 200u);
        EXPECT_EQ(f.find('/'), std::string::npos);
        for (unsigned char ch : f)
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << int(ch);
        EXPECT_TRUE(seen.insert(f).second) << "two accounts in one folder: " << f;
    }
}

TEST(Archive, FilesOfKilledGamesAreCleanedAtStart)
{
    const Home home;
    const std::string &run = home.path;
    const std::string me = std::to_string(getpid());
    const std::string dead = std::to_string(gone_pid()), dead2 = std::to_string(gone_pid());
    /* a listener gone with a game gone; a listener gone with a game still running; a listener running */
    const std::string gone_dir = run + "/jumbra-watch-" + dead + "-aaaaaa";
    const std::string busy_dir = run + "/jumbra-watch-" + dead2 + "-bbbbbb";
    const std::string live_dir = run + "/jumbra-watch-" + me + "-cccccc";
    for (const auto &d : {gone_dir, busy_dir, live_dir, run + "/unrelated"})
        mkdir(d.c_str(), 0700);
    for (const char *ext : {".dhrec", ".status", ".status.new", ".w1"}) {
        put_file(gone_dir + "/" + dead2 + ext, 10);
        put_file(live_dir + "/" + dead + ext, 10);
    }
    put_file(busy_dir + "/" + me + ".dhrec", 10);
    put_file(live_dir + "/" + me + ".dhrec", 10);
    put_file(run + "/unrelated/" + dead + ".dhrec", 10);

    /* what a listener does before it listens */
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("XDG_DATA_HOME", run.c_str(), 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 2);
        execl(JUMBRA_BINARY, JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--no-archive",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    /* the listener's own folder appears once it has cleaned up */
    std::vector<std::string> now;
    for (int i = 0; i < 500; ++i) {
        now = names_in(run);
        if (!g_file_test(gone_dir.c_str(), G_FILE_TEST_EXISTS))
            break;
        g_usleep(20000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(g_file_test(gone_dir.c_str(), G_FILE_TEST_EXISTS))
        << "a listener's folder gone with its games";
    EXPECT_EQ(names_in(busy_dir), std::vector<std::string>{me + ".dhrec"})
        << "a running game keeps its files";
    EXPECT_EQ(names_in(live_dir), std::vector<std::string>{me + ".dhrec"})
        << "only the killed game's files go";
    EXPECT_EQ(names_in(run + "/unrelated"), std::vector<std::string>{dead + ".dhrec"}) << "not ours to clean";
}
