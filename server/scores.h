/* The high score list of a server: one text file per data folder, changed
 * only under a lock and replaced whole, so that games ending at the same
 * moment neither lose an entry nor leave half a file. */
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
};

/* Where the list of the server whose data folder that is lives: in the
 * folder of saved games, one file per data folder. */
std::string score_file(const std::string &data_dir);

/* Best first; entries that do not read back are left out. */
std::vector<ScoreEntry> read_scores(const std::string &file);

/* Adds one entry and keeps the best; the list after it, and where the new
 * entry stands in it (-1 when it did not make the list or on failure). */
bool record_score(const std::string &file, const ScoreEntry &entry, std::vector<ScoreEntry> &list, int &rank);

/* The list as shown: a heading, then up to `top` lines, and the marked
 * entry (mark >= 0) flagged, below the others when it is not among them. */
std::vector<std::string> score_lines(const std::vector<ScoreEntry> &list, int mark, int top);

} // namespace jumbra

#endif
