/* The high score list of a server: rows in the server's database, one list
 * per data folder, each entry added in a transaction of its own, so that
 * games ending at the same moment neither lose an entry nor wait on a
 * rewrite of the whole list. Older versions kept each list in a text file;
 * that file is taken in once, the first time its list is used, and left
 * where it is. */
#ifndef JUMBRA_SCORES_H
#define JUMBRA_SCORES_H

#include <string>
#include <vector>

namespace jumbra {

struct ScoreEntry {
    long points = 0;
    int depth = 1; /* deepest dungeon level reached */
    long when = 0; /* seconds since the epoch */
    std::string name, role, cause;
    std::string account; /* who played it; "" without logins */
    int level = 0;       /* the hero's experience level (0: not known, an older list's) */
    long turns = 0;
};

/* The list of the server whose data folder that is: named after the file
 * older versions kept it in, in the folder of saved games. */
std::string score_file(const std::string &data_dir);

/* Best first, the best 500 (the older file's entries that do not read back left out). */
std::vector<ScoreEntry> read_scores(const std::string &file);

/* The latest `limit` entries, the latest end first: of everyone, or of one account. */
std::vector<ScoreEntry> recent_scores(const std::string &file, int limit);
std::vector<ScoreEntry> account_scores(const std::string &file, const std::string &account, int limit);

/* Every account with an entry in the list ("" for games without a login). */
std::vector<std::string> score_accounts(const std::string &file);

/* Adds one entry; the best of the list after it, and where the new entry
 * stands in them (-1 when it is not among them or on failure). */
bool record_score(const std::string &file, const ScoreEntry &entry, std::vector<ScoreEntry> &list, int &rank);

/* The entries of a score file of an older version, as they read; none
 * when there is no such file. */
std::vector<ScoreEntry> read_score_file(const std::string &file);

/* The list as shown: a heading, then up to `top` lines, and the marked
 * entry (mark >= 0) flagged, below the others when it is not among them. */
std::vector<std::string> score_lines(const std::vector<ScoreEntry> &list, int mark, int top);

} // namespace jumbra

#endif
