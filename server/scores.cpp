/*
 * Stores the results of finished games as rows of the scores table and reads them back best first,
 * latest first or by account. Callers name a list by the path of its older file, which board_of
 * turns into the board name kept in each row. read_scores and record_score first go through
 * import_once, which takes that file in; the other queries only see what is already in the table.
 * record_score inserts, ranks and rereads within one transaction, so the list and the rank it
 * hands back agree. score_lines turns such a list into text.
 */
#include "scores.h"

#include <sqlite3.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "db.h"
#include "game.h"
#include "i18n.h"

namespace jumbra {

namespace {

// Limits what best returns and which ranks count, not the table, where lower rows stay.
constexpr long long KEEP = 500;

// Takes exactly six tokens, the texts in save_file_name form: "1200 5 1700000000 Ann Wizard
// killed%20by%20a%20newt". A seventh token refuses the line. Account, level and turns keep their
// defaults.
bool parse(const std::string &line, ScoreEntry &e)
{
    std::istringstream in(line);
    std::string name, role, cause, rest;
    if (!(in >> e.points >> e.depth >> e.when >> name >> role >> cause) || in >> rest)
        return false;
    return e.points >= 0 && e.depth >= 1 && e.depth <= 99 && save_file_text(name, e.name) &&
           save_file_text(role, e.role) && save_file_text(cause, e.cause);
}

/* The list's name in the database: the older file's name without its ending. */
std::string board_of(const std::string &file)
{
    char *base = g_path_get_basename(file.c_str());
    std::string board = base;
    g_free(base);
    // The ending has seven characters: "cave-0123456789ab.record" gives "cave-0123456789ab".
    if (g_str_has_suffix(board.c_str(), ".record"))
        board.resize(board.size() - 7);
    return board;
}

// The binds follow the column list, with cause going into "ended" and when into "at". No id is
// given; SQLite assigns it, and best and record use it to order equal points.
bool insert(sqlite3 *d, const std::string &board, const ScoreEntry &e)
{
    return Statement(d,
                     "INSERT INTO scores(board, account, hero, role, points, depth, level, turns, ended, at)"
                     " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(board)
        .bind(e.account)
        .bind(e.name)
        .bind(e.role)
        .bind(e.points)
        .bind(e.depth)
        .bind(e.level)
        .bind(e.turns)
        .bind(e.cause)
        .bind(e.when)
        .run();
}

/* The older file of that list, taken in unless it has been: the rows and
 * the mark that says so commit together. */
bool import_file(sqlite3 *d, void *arg)
{
    const std::string &file = *static_cast<const std::string *>(arg);
    Statement seen(d, "SELECT 1 FROM imported WHERE source = ?");
    seen.bind(file);
    // Asked again inside the transaction, as another process may have imported the file since
    // import_once looked.
    if (seen.step())
        return true;
    const std::string board = board_of(file);
    /* in the file's order, best first and the older of equal points first, as the ids will keep them */
    for (const ScoreEntry &e : read_score_file(file))
        if (!insert(d, board, e))
            return false;
    // A missing file reads as an empty list and gets its mark too, so it is not looked for again.
    return Statement(d, "INSERT INTO imported(source, at) VALUES(?, ?)")
        .bind(file)
        .bind(long(std::time(nullptr)))
        .run();
}

// The first look spares a transaction once the file has been taken in.
bool import_once(const std::string &file)
{
    Statement seen(db(), "SELECT 1 FROM imported WHERE source = ?");
    seen.bind(file);
    if (seen.step())
        return true;
    // A copy, because the argument is passed as a plain void pointer and file is const.
    std::string f = file;
    return db_transaction(import_file, &f);
}

// entries reads these columns by position, 0 to 8, so both must change together.
constexpr const char *ENTRY_COLUMNS = "SELECT points, depth, at, hero, role, ended, account, level, turns";

std::vector<ScoreEntry> entries(Statement &s)
{
    std::vector<ScoreEntry> list;
    while (s.step()) {
        ScoreEntry e;
        e.points = long(s.number(0));
        e.depth = int(s.number(1));
        e.when = long(s.number(2));
        e.name = s.text(3);
        e.role = s.text(4);
        e.cause = s.text(5);
        e.account = s.text(6);
        e.level = int(s.number(7));
        e.turns = long(s.number(8));
        list.push_back(std::move(e));
    }
    return list;
}

std::vector<ScoreEntry> best(sqlite3 *d, const std::string &board)
{
    Statement s(d,
                (std::string(ENTRY_COLUMNS) + " FROM scores WHERE board = ? ORDER BY points DESC, id LIMIT ?")
                    .c_str());
    s.bind(board).bind(KEEP);
    return entries(s);
}

// Carries record_score's arguments through the void pointer of db_transaction. They are
// references, so rank and list are written straight into the caller's variables.
struct Record {
    const std::string &board;
    const ScoreEntry &entry;
    std::vector<ScoreEntry> &list;
    int &rank;
};

bool record(sqlite3 *d, void *arg)
{
    auto *r = static_cast<Record *>(arg);
    if (!insert(d, r->board, r->entry))
        return false;
    /* below every other of the same points: those came first */
    Statement above(
        d, "SELECT count(*) FROM scores WHERE board = ? AND (points > ? OR (points = ? AND id < ?))");
    // Taken right after the insert: another insert on this connection would replace it.
    const long long id = sqlite3_last_insert_rowid(d);
    above.bind(r->board).bind(r->entry.points).bind(r->entry.points).bind(id);
    if (!above.step())
        return false;
    const long long at = above.number(0);
    // The number of rows above is the rank counted from 0. A new 700 below 900, 700 and 700 gets
    // 3; 499 is the last rank kept, and 500 becomes -1.
    r->rank = at < KEEP ? int(at) : -1;
    r->list = best(d, r->board);
    return true;
}

} // namespace

/* Beside the saved games, one list for each data folder (a server's
 * game), named after the folder. */
std::string score_file(const std::string &data_dir)
{
    // The canonical path makes "data" and "./data" one list. Part of the checksum of the whole
    // path keeps /a/data and /b/data apart, though both have the same last component.
    char *canonical = g_canonicalize_filename(data_dir.c_str(), nullptr);
    char *base = g_path_get_basename(canonical);
    char *sum = g_compute_checksum_for_string(G_CHECKSUM_MD5, canonical, -1);
    std::string file = save_dir("") + "/scores/" + save_file_name(base).substr(0, 60) + "-" +
                       std::string(sum).substr(0, 12) + ".record";
    g_free(sum);
    g_free(base);
    g_free(canonical);
    return file;
}

std::vector<ScoreEntry> read_score_file(const std::string &file)
{
    std::vector<ScoreEntry> list;
    std::ifstream in(file);
    // The limit of 5000 counts entries that parsed, not lines read.
    for (std::string line; std::getline(in, line) && list.size() < size_t(10 * KEEP);) {
        ScoreEntry e;
        if (parse(line, e))
            list.push_back(e);
    }
    // Stable, so entries of equal points keep the file's order, which the import turns into rising
    // ids.
    std::stable_sort(list.begin(), list.end(),
                     [](const ScoreEntry &a, const ScoreEntry &b) { return a.points > b.points; });
    return list;
}

std::vector<ScoreEntry> read_scores(const std::string &file)
{
    sqlite3 *d = db();
    if (!d)
        return {};
    // A failed import does not stop the reading: the list then shows what the table holds.
    import_once(file);
    return best(d, board_of(file));
}

std::vector<ScoreEntry> recent_scores(const std::string &file, int limit)
{
    sqlite3 *d = db();
    if (!d)
        return {};
    // Games that ended in the same second are ordered by id, the later insert first.
    Statement s(
        d, (std::string(ENTRY_COLUMNS) + " FROM scores WHERE board = ? ORDER BY at DESC, id DESC LIMIT ?")
               .c_str());
    s.bind(board_of(file)).bind(limit);
    return entries(s);
}

std::vector<ScoreEntry> account_scores(const std::string &file, const std::string &account, int limit)
{
    sqlite3 *d = db();
    if (!d)
        return {};
    Statement s(d, (std::string(ENTRY_COLUMNS) +
                    " FROM scores WHERE board = ? AND account = ? ORDER BY at DESC, id DESC LIMIT ?")
                       .c_str());
    s.bind(board_of(file)).bind(account).bind(limit);
    return entries(s);
}

std::vector<std::string> score_accounts(const std::string &file)
{
    std::vector<std::string> out;
    if (sqlite3 *d = db()) {
        Statement s(d, "SELECT DISTINCT account FROM scores WHERE board = ? ORDER BY account");
        s.bind(board_of(file));
        while (s.step())
            out.push_back(s.text(0));
    }
    return out;
}

bool record_score(const std::string &file, const ScoreEntry &entry, std::vector<ScoreEntry> &list, int &rank)
{
    rank = -1;
    list.clear();
    // A failed import stops here, because a new row put in before the older entries would get a
    // lower id and rank above those of equal points.
    if (!db() || !import_once(file))
        return false;
    const std::string board = board_of(file);
    Record r{board, entry, list, rank};
    if (db_transaction(record, &r))
        return true;
    // record may have set the rank before the transaction failed, so both results are put right:
    // no rank, and the list as it now stands.
    rank = -1;
    list = best(db(), board);
    return false;
}

std::vector<std::string> score_lines(const std::vector<ScoreEntry> &list, int mark, int top)
{
    std::vector<std::string> out = {std::string(_(" No  Points  ")) +
                                    _("Name, role, level reached, how it ended")};
    auto line = [&](int i) {
        const ScoreEntry &e = list[size_t(i)];
        char head[32];
        // Lined up under the heading: the first entry, marked, with 1200 points gives "*  1
        // 1200  ".
        std::snprintf(head, sizeof head, "%c%3d %7ld  ", i == mark ? '*' : ' ', i + 1, e.points);
        return head + trf("%s the %s, dungeon level %d, %s", e.name.c_str(), e.role.c_str(), e.depth,
                          e.cause.c_str());
    };
    for (int i = 0; i < int(list.size()) && i < top; ++i)
        out.push_back(line(i));
    // With top 10 and mark 14, ten lines are followed by the dots and the line numbered 15. A mark
    // of -1 adds nothing.
    if (mark >= top && mark < int(list.size())) {
        out.push_back("  ...");
        out.push_back(line(mark));
    }
    if (list.empty())
        out.push_back(std::string("  ") + _("(no games finished yet)"));
    return out;
}

} // namespace jumbra
