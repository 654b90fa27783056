/* The server's database under many game processes: scores of games ending
 * at once all kept, a process killed in the middle of a write leaving the
 * database whole, an older score file taken in once. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "db.h"
#include "scores.h"

using namespace jumbra;

namespace {

/* A fresh XDG_DATA_HOME for one test, removed after it. */
struct Home {
    std::string dir;
    Home()
    {
        // mkdtemp writes the name it chose over the X's, so this must be a writable array. When it
        // fails, dir stays empty and nothing is removed at the end.
        char tmpl[] = "/tmp/jumbra-db-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "";
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        // db_path() prefers STATE_DIRECTORY to XDG_DATA_HOME, so one inherited from the caller
        // would lead the tests out of their own folder.
        unsetenv("STATE_DIRECTORY");
    }
    ~Home()
    {
        unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the whole test program.
        std::filesystem::remove_all(dir, ignored);
    }
};

/* A connection of the test's own to the file, as another program would have. */
struct Reader {
    sqlite3 *d = nullptr;
    explicit Reader(const std::string &path)
    {
        sqlite3_open_v2(path.c_str(), &d, SQLITE_OPEN_READONLY, nullptr);
        // Waits up to 30 s for a lock that another connection holds, where SQLite would otherwise
        // report busy at once.
        sqlite3_busy_timeout(d, 30000);
    }
    ~Reader() { sqlite3_close(d); }
    // Gives the first column of each row as text, with SQL NULL as "NULL". A statement that cannot
    // be prepared becomes a single "error: ..." row, so a failed comparison prints SQLite's own
    // message.
    std::vector<std::string> column(const char *sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(d, sql, -1, &s, nullptr) != SQLITE_OK) {
            out.push_back(std::string("error: ") + sqlite3_errmsg(d));
            return out;
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            const unsigned char *t = sqlite3_column_text(s, 0);
            out.push_back(t ? reinterpret_cast<const char *>(t) : "NULL");
        }
        sqlite3_finalize(s);
        return out;
    }
    // Gives -1 unless the query returns exactly one row; no count(*) can equal that.
    long count(const char *sql)
    {
        auto c = column(sql);
        return c.size() == 1 ? std::atol(c[0].c_str()) : -1;
    }
};

// Account and turns are derived from hero and points, so a query can tell from a row alone whether
// its fields belong together: 37 points go with 1037 turns.
ScoreEntry entry(const std::string &hero, long points)
{
    ScoreEntry e;
    e.points = points;
    e.name = hero;
    e.account = "acct-" + hero;
    e.role = "Valkyrie";
    e.cause = "killed by a jackal";
    e.level = 3;
    e.turns = 1000 + points;
    e.when = 1700000000;
    return e;
}

// A failed fork must not hand back -1: waitpid would take it as any child, and kill as every
// process it may signal.
pid_t fork_or_die()
{
    pid_t pid = fork();
    if (pid < 0)
        std::abort();
    return pid;
}

// Reaps the child and folds both ways of ending into one number: the exit code, or 100 plus the
// signal, so SIGKILL (9) gives 109. The children here exit with small codes, which keeps the two
// apart.
int status_of(pid_t pid)
{
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

} // namespace

TEST(Database, FiftyGamesEndingAtOnceLoseNoScore)
{
    Home home;
    const std::string list = score_file("/usr/share/jumbra");
    /* every game waits at the gate and all go through it together */
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> games;
    for (int k = 0; k < 50; ++k) {
        pid_t pid = fork_or_die();
        if (pid == 0) {
            // Each child must drop its copy of the write end; while one copy is open, the read
            // below cannot see the end of the pipe and every game stays blocked.
            close(gate[1]);
            char c;
            // No byte is ever sent through the gate: 0, the end of the pipe, is the signal to
            // start.
            if (read(gate[0], &c, 1) != 0)
                _exit(2);
            std::vector<ScoreEntry> best;
            int rank = -1;
            // 37 and 50 share no factor, so the fifty scores are all different, 0 to 49, and
            // arrive out of order: 0, 37, 24, 11 and so on.
            ScoreEntry e = entry("hero" + std::to_string(k), k * 37 % 50);
            if (!record_score(list, e, best, rank) || rank < 0 || best[size_t(rank)].name != e.name)
                _exit(1);
            // _exit skips the destructors; Home's would delete the folder that the other games are
            // still using.
            _exit(0);
        }
        games.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]); /* go */
    for (pid_t pid : games)
        EXPECT_EQ(status_of(pid), 0);

    Reader r(db_path());
    EXPECT_EQ(r.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(r.count("SELECT count(*) FROM scores"), 50) << "a score was lost";
    EXPECT_EQ(r.count("SELECT count(DISTINCT hero) FROM scores"), 50);
    EXPECT_EQ(r.count("SELECT count(*) FROM scores WHERE account = 'acct-' || hero AND level = 3 AND "
                      "turns = 1000 + points"),
              50)
        << "each row whole, with its account, level and turns";
    std::vector<ScoreEntry> best = read_scores(list);
    ASSERT_EQ(best.size(), 50u);
    for (size_t i = 1; i < best.size(); ++i)
        EXPECT_GE(best[i - 1].points, best[i].points);
}

TEST(Database, AGameKilledInTheMiddleOfAWriteLeavesTheDatabaseWhole)
{
    Home home;
    const std::string list = score_file("/usr/share/jumbra");
    ASSERT_GE(db_schema_version(), 1);
    // Sums the rows found, not the commits told, so a row committed just before a kill is still
    // counted in the last check.
    long committed_total = 0;
    /* killed at different points of its writes, one round after another */
    for (int round = 0; round < 6; ++round) {
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        pid_t writer = fork_or_die();
        if (writer == 0) {
            close(told[0]);
            for (long i = 0;; ++i) {
                std::vector<ScoreEntry> best;
                int rank;
                if (!record_score(list, entry("r" + std::to_string(round) + "-" + std::to_string(i), i % 97),
                                  best, rank))
                    _exit(1);
                /* each commit is told: the test knows what must be there */
                if (write(told[1], "x", 1) != 1)
                    _exit(1);
            }
        }
        // With the parent's copy closed, the writer holds the last write end, and its death ends
        // the reading loop further down.
        close(told[1]);
        long seen = 0;
        char buf[64];
        // The kill comes after at least 5 commits in round 0 and 40 in round 5.
        while (seen < 5 + round * 7) {
            ssize_t n = read(told[0], buf, 1);
            ASSERT_EQ(n, 1) << "the writer stopped";
            ++seen;
        }
        kill(writer, SIGKILL);
        EXPECT_EQ(status_of(writer), 100 + SIGKILL);
        // Bytes already in the pipe outlive the writer, so they are counted before the rows are
        // compared. With 5 told, 5 or 6 rows are right: the sixth was committed but its byte not
        // yet sent.
        for (ssize_t n; (n = read(told[0], buf, sizeof buf)) > 0;)
            seen += n; /* the commits it told of before the kill landed */
        close(told[0]);

        Reader r(db_path());
        EXPECT_EQ(r.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << "round " << round;
        // The dash closes the round number, so each round counts its own heroes, such as r2-0 and
        // r2-1.
        const std::string mine =
            "SELECT count(*) FROM scores WHERE hero LIKE 'r" + std::to_string(round) + "-%'";
        const long rows = r.count(mine.c_str());
        EXPECT_GE(rows, seen) << "a committed score went missing in round " << round;
        EXPECT_LE(rows, seen + 1) << "at most the one being written when it was killed";
        EXPECT_EQ(
            r.count("SELECT count(*) FROM scores WHERE role <> 'Valkyrie' OR ended <> 'killed by a jackal'"),
            0);
        committed_total += rows;
    }
    /* and the next game writes as ever: no lock was left behind */
    std::vector<ScoreEntry> best;
    int rank = -1;
    EXPECT_TRUE(record_score(list, entry("after", 5000), best, rank));
    // The writers' points are i % 97, at most 96, so 5000 must come first.
    EXPECT_EQ(rank, 0);
    Reader r(db_path());
    EXPECT_EQ(r.count("SELECT count(*) FROM scores"), committed_total + 1);
}

TEST(Database, AnOlderScoreFileIsTakenInOnceAndLeftInPlace)
{
    Home home;
    const std::string data = "/opt/umbra-data";
    const std::string file = score_file(data);
    ASSERT_EQ(g_mkdir_with_parents(std::filesystem::path(file).parent_path().c_str(), 0700), 0);
    {
        // The inner block closes the stream, so the whole file is on disk before any game is
        // forked.
        std::ofstream out(file);
        /* points depth when name role cause, as older versions wrote them; one damaged line */
        out << "120 3 1600000000 Alma Valkyrie killed%20by%20a%20jackal\n"
               "this line is damaged\n"
               "80 2 1600000100 %E5%A4%AA%E9%83%8E Samurai quit\n"
               "120 1 1600000200 Bruno Healer starved\n";
    }
    /* several games start at once and each looks at the list */
    std::vector<pid_t> games;
    for (int k = 0; k < 10; ++k) {
        pid_t pid = fork_or_die();
        // Whichever game takes the file in, each of the ten must see the three good lines, with
        // the damaged one skipped.
        if (pid == 0)
            _exit(read_scores(file).size() == 3 ? 0 : 1);
        games.push_back(pid);
    }
    for (pid_t pid : games)
        EXPECT_EQ(status_of(pid), 0);
    EXPECT_EQ(Reader(db_path()).count("SELECT count(*) FROM scores"), 3)
        << "taken in more than once, or not at all";
    {
        // If the file were read again, this 500 would head the list and make it four entries long.
        std::ofstream out(file, std::ios::app); /* an older server still running writes on */
        out << "500 1 1600000300 Late Valkyrie quit\n";
    }
    std::vector<ScoreEntry> list = read_scores(file);
    ASSERT_EQ(list.size(), 3u) << "taken in again";
    EXPECT_EQ(list[0].name, "Alma") << "the older of equal points first";
    EXPECT_EQ(list[0].cause, "killed by a jackal");
    EXPECT_EQ(list[1].name, "Bruno");
    EXPECT_EQ(list[2].name, "太郎");
    EXPECT_EQ(list[2].depth, 2);

    std::vector<ScoreEntry> after;
    int rank = -1;
    ASSERT_TRUE(record_score(file, entry("Cleo", 100), after, rank));
    EXPECT_EQ(after.size(), 4u);
    // Cleo's 100 falls behind the two scores of 120 and ahead of 80, which is index 2.
    EXPECT_EQ(rank, 2);
    EXPECT_TRUE(g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) << "the older file is left where it was";
    /* another data folder's list is its own */
    EXPECT_TRUE(read_scores(score_file("/usr/share/jumbra")).empty());
}

TEST(Database, UnderSystemdTheStateDirectoryHoldsIt)
{
    Home home;
    const std::string state = home.dir + "/state";
    // systemd separates several state directories with colons; the first one is to be used.
    setenv("STATE_DIRECTORY", (state + ":" + home.dir + "/other").c_str(), 1);
    EXPECT_EQ(db_path(), state + "/jumbra.db");
    // The test does not create the state folder, so opening the database has to.
    ASSERT_NE(db(), nullptr);
    EXPECT_TRUE(g_file_test((state + "/jumbra.db").c_str(), G_FILE_TEST_IS_REGULAR));
    unsetenv("STATE_DIRECTORY");
    // The path follows the environment at each call; a path remembered from the first call would
    // fail here.
    EXPECT_EQ(db_path(), home.dir + "/jumbra/jumbra.db");
}
