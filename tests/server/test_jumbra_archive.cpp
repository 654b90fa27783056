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
#include "db.h"
#include "dhrec.h"
#include "proxycom.h"
#include "scripted_client.h"

using scripted::Result;
using scripted::Script;

namespace {

// A file that cannot be opened reads as an empty string, so the searches callers make in it find
// nothing.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sorted because a folder is read in no promised order, and the tests compare whole lists. A
// folder that does not exist gives an empty list, the same as an empty one.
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
    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/jumbra-archive-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

void put_file(const std::string &path, size_t bytes, int days_old = 0)
{
    // The stream is a temporary, closed at the end of this statement. The time is set after that,
    // because a later write would bring the file's age back to zero.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    const time_t t = std::time(nullptr) - time_t(days_old) * 86400;
    utimbuf times{t, t};
    utime(path.c_str(), &times);
}

/* A process number that is surely no process now: a child's, once reaped. */
long gone_pid()
{
    pid_t pid = fork();
    // _exit skips the exit handlers and buffered output the child inherited from the test process.
    if (pid == 0)
        _exit(0);
    // Until it is reaped the child stays a zombie, and its number still counts as an existing
    // process.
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
    // A recording must open with the announcement and must not be cut. The call that ends the
    // windows is then looked for among all records, since it need not be the very last one.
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

/* A fresh folder for one case, removed with all in it at the case's end;
 * the database the test looks into is the one in it. */
struct Home {
    // Initialised before the constructor's body runs, so the variable gets the finished path. The
    // environment belongs to the whole process and is inherited by the programs it starts, so only
    // one Home should live at a time.
    std::string path = fresh_dir();
    Home() { setenv("XDG_DATA_HOME", path.c_str(), 1); }
    ~Home()
    {
        unsetenv("XDG_DATA_HOME");
        scripted::detail::remove_home(path);
    }
};

/* The recording folders games left in a runtime folder. */
int runtime_leftovers(const std::string &run)
{
    int n = 0;
    // rfind with position 0 tries a match only at the start, which makes it a prefix test. Its
    // bool adds 1 or 0 to the count.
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
        // Null marks the case that ends before there is a hero, where the archive must stay empty.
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
             // The death depends on seed 6 together with this long run of the same key. A change
             // to the game that shifts its random numbers may call for another seed here and in
             // ending().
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
        // Unset before the first assertion, since a failed ASSERT leaves the test at once and the
        // variable would stay set for the tests after it.
        g_unsetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(r.exited) << r.all().substr(0, 2000);
        EXPECT_EQ(runtime_leftovers(home.path), 0) << "the game's runtime files are gone";

        const std::string folder = home.path + "/jumbra/archive/@local";
        // If nothing was archived the folder may not exist at all. names_in gives an empty list
        // for that too, so the case without a hero passes either way.
        std::vector<std::string> files = names_in(folder);
        if (!c.said) {
            EXPECT_TRUE(files.empty()) << "no hero, nothing to keep";
            continue;
        }
        ASSERT_EQ(files.size(), 2u) << "a dump and a recording, nothing else";
        // Both names share one stem and the list is sorted, so ".dhrec" comes before ".txt". The 6
        // taken off below is the length of ".dhrec".
        ASSERT_TRUE(g_str_has_suffix(files[0].c_str(), ".dhrec")) << files[0];
        ASSERT_EQ(files[1], files[0].substr(0, files[0].size() - 6) + ".txt");
        std::string why;
        EXPECT_TRUE(whole_recording(folder + "/" + files[0], why)) << why;

        const std::string dump = slurp(folder + "/" + files[1]);
        for (const char *field : {"Name: Tester\n", "Role: Knight (", "Level: ", "Turn: ", "Attributes: St:",
                                  "Inventory:\n", "long sword", "Last messages:\n", "Map:\n", c.said})
            EXPECT_NE(dump.find(field), std::string::npos) << field << "\n" << dump;
        // Cut from the heading on, so that an '@' elsewhere in the dump cannot pass for the hero.
        const std::string map = dump.substr(dump.find("Map:\n"));
        EXPECT_NE(map.find('@'), std::string::npos) << "the hero on the map";
        const size_t from = dump.find("Last messages:\n"), to = dump.find("Map:\n");
        const std::string messages = dump.substr(from, to - from);
        // Line ends allowed: 1 for the heading, 20 for the messages and 1 for the blank line
        // before the map, 22 in all.
        EXPECT_LE(std::count(messages.begin(), messages.end(), '\n'), 1 + 20 + 1) << "the last 20 only";
    }
}

TEST(Archive, OldEntriesGoOldestFirstBeyondTheSizeOrTheAge)
{
    /* three games of 300 + 100 bytes each, 30, 20 and 10 days old, under two accounts */
    struct {
        const char *what;
        // The size in bytes over all accounts, then the age in days; 0 turns that limit off. The
        // three games make 1200 bytes, so 1200 keeps them all, while 1199 drops a/1 and leaves
        // 800. With 399 even the last 400 are too many and nothing stays.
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
            // Both files of a game get the same age, so the entry has one age whichever file is
            // looked at.
            put_file(root + "/" + g.first + ".dhrec", 300, g.second);
            put_file(root + "/" + g.first + ".txt", 100, g.second);
        }
        put_file(root + "/a/notes", 5000, 99); /* no game's: neither counted nor removed */
        jumbra::archive_prune(root, c.limits, std::time(nullptr));
        std::vector<std::string> kept;
        for (const char *account : {"a", "b"})
            for (const std::string &f : names_in(root + "/" + account))
                if (g_str_has_suffix(f.c_str(), ".txt")) {
                    // Takes off the 4 characters of ".txt" to get back the "account/game" form of
                    // the table. Accounts are visited as a, then b, and names come sorted, so the
                    // expected lists must be written in that order.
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
    // Shared by all the cases, so it catches two accounts that map to one folder. The account
    // "@local" must not land in the folder of the empty account, nor the literal "%2E%2E" in that
    // of "..".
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
        // The account of 300 letters tests this: its folder name has to be shortened, as common
        // file systems take at most 255 bytes in a name.
        EXPECT_LE(f.size(), 200u);
        EXPECT_EQ(f.find('/'), std::string::npos);
        // Unsigned, because the bytes of a name such as 太郎 are above 0x7f. As a signed char they
        // would be negative and fail the test for control characters.
        for (unsigned char ch : f)
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << int(ch);
        EXPECT_TRUE(seen.insert(f).second) << "two accounts in one folder: " << f;
    }
}

TEST(Archive, FilesOfKilledGamesAreCleanedAtStart)
{
    const Home home;
    const std::string &run = home.path;
    // The test's own process stands in for whatever must count as running, be it a listener or a
    // game.
    const std::string me = std::to_string(getpid());
    const std::string dead = std::to_string(gone_pid()), dead2 = std::to_string(gone_pid());
    /* a listener gone with a game gone; a listener gone with a game still running; a listener running */
    const std::string gone_dir = run + "/jumbra-watch-" + dead + "-aaaaaa";
    // The number in a folder's name is the listener's, the one in a file's name is the game's.
    // Here the listener is dead but the game inside is alive, so the folder has to stay.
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
    // The number is a dead one, so only the folder's name, which lacks the "jumbra-watch-" start,
    // protects this file.
    put_file(run + "/unrelated/" + dead + ".dhrec", 10);

    /* what a listener does before it listens */
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("XDG_DATA_HOME", run.c_str(), 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 2);
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        execl(JUMBRA_BINARY, JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--no-archive",
              static_cast<char *>(nullptr));
        // Reached only if execl fails. Without it the child would carry on as a second copy of the
        // test.
        _exit(127);
    }
    /* the listener's own folder appears once it has cleaned up */
    std::vector<std::string> now;
    // Waits at most 500 times 20 ms, about 10 seconds, and ends early once the dead listener's
    // folder has gone.
    for (int i = 0; i < 500; ++i) {
        now = names_in(run);
        if (!g_file_test(gone_dir.c_str(), G_FILE_TEST_EXISTS))
            break;
        g_usleep(20000);
    }
    kill(pid, SIGTERM);
    // The folders are examined only after the listener has ended, so it can no longer change them
    // during the checks.
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(g_file_test(gone_dir.c_str(), G_FILE_TEST_EXISTS))
        << "a listener's folder gone with its games";
    EXPECT_EQ(names_in(busy_dir), std::vector<std::string>{me + ".dhrec"})
        << "a running game keeps its files";
    EXPECT_EQ(names_in(live_dir), std::vector<std::string>{me + ".dhrec"})
        << "only the killed game's files go";
    EXPECT_EQ(names_in(run + "/unrelated"), std::vector<std::string>{dead + ".dhrec"}) << "not ours to clean";
}

namespace {

/* A Knight played to that end ("saved", "quit", "escaped", "died") with
 * the seed it takes. */
struct Ending {
    Script script;
    std::vector<std::string> args;
};

Ending ending(const std::string &end, const std::string &hero, const std::string &home)
{
    // The same seeds as in the first test: 6 leads to the death, 4 serves the other ends.
    Ending e{Script{}, {"--seed", end == "died" ? "6" : "4"}};
    Script &s = e.script;
    if (end == "quit") {
        s.keys = {'#'};
        s.extcmds = {"quit"};
        s.answers = {{"Really quit", 'y'}, {"possessions", 'n'}};
    } else if (end == "escaped") {
        s.keys = {'<'};
        s.answers = {{"Still climb", 'y'}};
    } else if (end == "died") {
        s.keys = std::deque<int>(2600, 's');
        s.answers = {{"possessions", 'n'}};
    } else { /* saved: the script runs out and the game is saved (asked in Japanese too) */
        s.answers = {{"本当に保存しますか", 'y'}};
    }
    s.role = 3;
    s.name = hero;
    s.data_home = home;
    return e;
}

Result play_to(const std::string &end, const std::string &hero, const std::string &home,
               const std::vector<std::string> &more_args = {})
{
    Ending e = ending(end, hero, home);
    // Added after the seed, which is how the tests of the index choose a language.
    e.args.insert(e.args.end(), more_args.begin(), more_args.end());
    return scripted::play(e.script, e.args);
}

std::string dump_of(const jumbra::ArchivedGame &g)
{
    // The dump lies beside the recording under the same stem, so only the suffix is exchanged. The
    // path must end in ".dhrec", as the length is taken off unchecked.
    return slurp(g.recording.substr(0, g.recording.size() - std::string(".dhrec").size()) + ".txt");
}

// Reads the table directly. archive_recent leaves out a game whose recording is gone, so it could
// not show whether the row itself was removed.
std::vector<std::string> heroes_in_the_index()
{
    std::vector<std::string> out;
    jumbra::Statement s(jumbra::db(), "SELECT hero FROM archive ORDER BY id");
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

void age(const std::string &path, int days)
{
    const time_t t = std::time(nullptr) - time_t(days) * 86400;
    utimbuf times{t, t};
    utime(path.c_str(), &times);
}

} // namespace

TEST(ArchiveIndex, TheGamesArchivedAreListedNewestFirstWithTheirFields)
{
    const Home home;
    const struct {
        const char *hero, *end, *how;
    } games[] = {
        {"Ann", "saved", "saved"},
        {"Bob", "quit", "quit"},
        {"Cid", "escaped", "escaped the dungeon"},
        {"Dee", "died", "died"},
    };
    // The times before and after the games bracket each entry's own time, so the check needs no
    // exact value.
    const time_t from = std::time(nullptr);
    for (const auto &g : games) {
        Result r = play_to(g.end, g.hero, home.path);
        ASSERT_TRUE(r.exited) << g.hero << "\n" << r.all().substr(0, 2000);
    }
    const time_t to = std::time(nullptr);

    const std::vector<jumbra::ArchivedGame> listed = jumbra::archive_recent(10);
    ASSERT_EQ(listed.size(), std::size(games));
    std::set<long long> ids;
    for (size_t i = 0; i < listed.size(); ++i) {
        // Walks the table backwards: with four games, i = 0 is compared with games[3], Dee, who
        // was played last.
        const auto &want = games[std::size(games) - 1 - i];
        const jumbra::ArchivedGame &got = listed[i];
        SCOPED_TRACE(want.hero);
        EXPECT_EQ(got.hero, want.hero) << "newest first";
        EXPECT_EQ(got.how, want.how);
        EXPECT_EQ(got.account, "");
        EXPECT_EQ(got.role, "Knight");
        EXPECT_GE(got.when, from);
        EXPECT_LE(got.when, to);
        EXPECT_EQ(got.recording.rfind(home.path + "/jumbra/archive/@local/", 0), 0u) << got.recording;
        std::string why;
        EXPECT_TRUE(whole_recording(got.recording, why)) << why;
        const std::string dump = dump_of(got);
        EXPECT_NE(dump.find("Name: " + got.hero + "\n"), std::string::npos) << dump;
        // The " (" after the number, like the line end after the turn below, makes the match cover
        // the whole number: level 1 does not match "Level: 12 (".
        EXPECT_NE(dump.find("Level: " + std::to_string(got.level) + " ("), std::string::npos) << dump;
        EXPECT_NE(dump.find("Turn: " + std::to_string(got.turns) + "\n"), std::string::npos) << dump;
        EXPECT_TRUE(ids.insert(got.id).second) << "one id per game";

        jumbra::ArchivedGame found{};
        ASSERT_TRUE(jumbra::archive_find(got.id, found));
        EXPECT_EQ(found.id, got.id);
        EXPECT_EQ(found.hero, got.hero);
        EXPECT_EQ(found.how, got.how);
        EXPECT_EQ(found.turns, got.turns);
        EXPECT_EQ(found.recording, got.recording);
    }
    EXPECT_GT(listed[0].turns, listed[3].turns) << "the death took its turns";

    const std::vector<jumbra::ArchivedGame> two = jumbra::archive_recent(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].hero, "Dee");
    EXPECT_EQ(two[1].hero, "Cid");
    EXPECT_TRUE(jumbra::archive_recent(0).empty());
    jumbra::ArchivedGame none{};
    // One above the highest id listed, so no game has it.
    EXPECT_FALSE(jumbra::archive_find(*ids.rbegin() + 1, none));
}

TEST(ArchiveIndex, PruningRemovesTheRowsAndAGameWhoseRecordingIsGoneIsNotListed)
{
    const Home home;
    for (const char *hero : {"Old", "New"})
        ASSERT_TRUE(play_to("saved", hero, home.path).exited);
    std::vector<jumbra::ArchivedGame> listed = jumbra::archive_recent(10);
    ASSERT_EQ(listed.size(), 2u);
    // The entries are needed again after the files and rows have changed, first to age and look up
    // the older one, then to unlink the newer.
    const jumbra::ArchivedGame newer = listed[0], older = listed[1];
    ASSERT_EQ(older.hero, "Old");
    const std::string older_dump = older.recording.substr(0, older.recording.size() - 6) + ".txt";
    age(older.recording, 10);
    age(older_dump, 10);

    // No size limit and 5 days of age: the game set back 10 days goes, the one just played stays.
    jumbra::archive_prune(jumbra::archive_root(), {0, 5}, std::time(nullptr));
    ASSERT_FALSE(g_file_test(older_dump.c_str(), G_FILE_TEST_EXISTS)) << "the old entry was pruned";
    EXPECT_EQ(heroes_in_the_index(), std::vector<std::string>{"New"}) << "its row went with its files";
    jumbra::ArchivedGame found{};
    EXPECT_FALSE(jumbra::archive_find(older.id, found));

    /* the recording gone behind the archive's back: the dump alone is no game to watch */
    ASSERT_EQ(unlink(newer.recording.c_str()), 0);
    EXPECT_TRUE(jumbra::archive_recent(10).empty());
    EXPECT_FALSE(jumbra::archive_find(newer.id, found));
}

TEST(ArchiveIndex, EntriesFromBeforeTheIndexAreIndexedOnceFromTheirDumps)
{
    const struct {
        const char *lang;
        // The full dump repeats the name line, with Impostor, among the last messages, where it
        // must not replace the hero's name. The bare one shows what missing fields become: an
        // empty role, level 0 and turn 0.
        std::string full, bare; /* a whole dump, one with the name and the end only */
        const char *role, *died, *quit;
    } cases[] = {
        {"en",
         "Umbra 0.9, served by jumbra\n\nName: Hero (the 2nd)\nRole: Valkyrie (human, female, neutral)\n"
         "Level: 3 (experience 40)\nTurn: 1234\nDungeon level: 2\nEnd: killed by a jackal\nPoints: 50\n\n"
         "Inventory:\n  a - a long sword\n\nLast messages:\n  Name: Impostor\n\nMap:\n@\n",
         "Name: Other\nEnd: quit\n", "Valkyrie", "died", "quit"},
        {"ja",
         "Umbra 0.9（jumbra サーバ）\n\n名前：Hero (the 2nd)\n職業：ワルキューレ（人間，女性，中立）\n"
         "レベル：3（経験値 40）\nターン：1234\n地下：2階\n最期：ジャッカルに殺された\n\n"
         "持ち物：\n  a - 長剣\n\n最近のメッセージ：\n  名前：Impostor\n\n地図：\n@\n",
         "名前：Other\n最期：冒険をやめた\n", "ワルキューレ", "死んだ", "冒険をやめた"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lang);
        const Home home;
        const std::string root = home.path + "/jumbra/archive";
        const std::string taro = root + "/" + jumbra::archive_account_folder("太郎");
        // This account's name cannot be a folder name as it stands. The index has to get "a/b"
        // back from the escaped folder, which is checked below.
        const std::string odd = root + "/" + jumbra::archive_account_folder("a/b");
        const std::string local = root + "/@local";
        for (const std::string &d : {taro, odd, local})
            g_mkdir_with_parents(d.c_str(), 0700);
        // The stem carries the date and time the index is expected to report: 20260102-030405 is
        // read as UTC, not taken from the file's own time.
        auto entry = [](const std::string &base, const std::string &dump, bool recording) {
            std::ofstream(base + ".txt") << dump;
            if (recording)
                std::ofstream(base + ".dhrec") << "recorded";
        };
        entry(taro + "/20260102-030405-111-Hero", c.full, true);
        entry(odd + "/20260103-000000-222-Other", c.bare, true);
        entry(local + "/20260104-000000-333-Lone", c.bare, false); /* a dump without its recording */
        std::ofstream(local + "/20260105-000000-444-Gone.dhrec") << "recorded";

        /* the server indexes them as it starts */
        ASSERT_TRUE(play_to("saved", "Now", home.path, {"--lang", c.lang}).exited);
        const std::vector<jumbra::ArchivedGame> listed = jumbra::archive_recent(10);
        // Of the four entries put there, Lone lacks a recording and Gone lacks a dump, so Hero and
        // Other are left, and the game just played makes three.
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0].hero, "Now");

        const jumbra::ArchivedGame &other = listed[1];
        EXPECT_EQ(other.account, "a/b");
        EXPECT_EQ(other.hero, "Other");
        EXPECT_EQ(other.role, "");
        EXPECT_EQ(other.level, 0);
        EXPECT_EQ(other.turns, 0);
        EXPECT_EQ(other.how, c.quit);
        EXPECT_EQ(other.when, 1767398400); /* 2026-01-03 00:00:00 UTC */
        EXPECT_EQ(other.recording, odd + "/20260103-000000-222-Other.dhrec");

        const jumbra::ArchivedGame &hero = listed[2];
        EXPECT_EQ(hero.account, "太郎");
        EXPECT_EQ(hero.hero, "Hero (the 2nd)");
        EXPECT_EQ(hero.role, c.role);
        EXPECT_EQ(hero.level, 3);
        EXPECT_EQ(hero.turns, 1234);
        EXPECT_EQ(hero.how, c.died) << "a killer is a death";
        EXPECT_EQ(hero.when, 1767323045); /* 2026-01-02 03:04:05 UTC */

        /* once: an entry put there later by hand, and the next start, add nothing of the old */
        entry(local + "/20260106-000000-555-Late", c.bare, true);
        ASSERT_TRUE(play_to("saved", "Next", home.path, {"--lang", c.lang}).exited);
        // Kept as a list and not a set, so that an entry indexed a second time would show up as a
        // repeated name. Late must be absent.
        std::vector<std::string> heroes = heroes_in_the_index();
        std::sort(heroes.begin(), heroes.end());
        EXPECT_EQ(heroes, (std::vector<std::string>{"Hero (the 2nd)", "Next", "Now", "Other"}));
    }
}

TEST(ArchiveIndex, AListenerIndexesAtStartAndKeepsNoConnectionForItsGamesToInherit)
{
    const Home home;
    const std::string local = home.path + "/jumbra/archive/@local";
    g_mkdir_with_parents(local.c_str(), 0700);
    std::ofstream(local + "/20260102-000000-111-Old.txt") << "Name: Old\nEnd: quit\n";
    std::ofstream(local + "/20260102-000000-111-Old.dhrec") << "recorded";

    // Carries the listener's error output to the test, which learns from it when the start is
    // complete.
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", home.path.c_str(), 1);
        dup2(err[1], 2);
        close(err[0]);
        execl(JUMBRA_BINARY, JUMBRA_BINARY, "--listen", "127.0.0.1:0", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The test's own copy of the writing end has to be closed, or a listener that died early would
    // never bring the end of input and the loop below would block.
    close(err[1]);
    std::string said;
    char c;
    // Reads one byte at a time so as to stop right at the word, without waiting for output that
    // may not come.
    while (said.find("listening") == std::string::npos && read(err[0], &c, 1) == 1)
        said += c;
    std::vector<std::string> open_files;
    // Linux lists a process's open files here as links. They are read while the listener still
    // runs, since they vanish with it.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &fd : names_in(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        // readlink adds no terminating zero, so the length it returned is used. A descriptor
        // closed since the listing gives -1 and is skipped.
        if (n > 0)
            open_files.emplace_back(target, size_t(n));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(err[0]);
    // Checked only after the listener has been stopped and reaped, so that a failure leaves no
    // process behind.
    ASSERT_NE(said.find("listening"), std::string::npos) << said;
    for (const std::string &f : open_files)
        EXPECT_EQ(f.find("jumbra.db"), std::string::npos) << f << " would be every game's too";
    const std::vector<jumbra::ArchivedGame> listed = jumbra::archive_recent(5);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].hero, "Old");
}
