/* Every game kept: at its end its recording and a text dump of the hero go
 * under DATA/archive/ACCOUNT/, and the oldest entries go beyond a size or
 * an age. Files of games killed before their end are cleaned up at start. */
#ifndef JUMBRA_ARCHIVE_H
#define JUMBRA_ARCHIVE_H

#include <ctime>
#include <string>
#include <vector>

namespace jumbra {

/* What the archive may keep; 0 for no limit. */
struct ArchiveLimits {
    long long max_bytes = 1024ll << 20;
    int max_days = 0;
};

/* DATA/archive: the folders of every account's games. */
std::string archive_root();

/* The folder of an account's games: the login name as it is when it is a
 * safe file name, escaped otherwise; games without a login in "@local". */
std::string archive_account_folder(const std::string &account);

/* Where one game's files go: "ROOT/ACCOUNT/STAMP-PID-HERO" plus ".txt"
 * (the dump) or ".dhrec" (the recording). */
std::string archive_entry_base(const std::string &root, const std::string &account, const std::string &hero,
                               time_t when, long pid);

/* Writes the dump as BASE.txt, whole or not at all; false on failure. */
bool archive_write_dump(const std::string &base, const std::string &text);

/* Removes whole entries, oldest first, until the archive under root keeps
 * within the limits at `now`. */
void archive_prune(const std::string &root, const ArchiveLimits &limits, time_t now);

/* The names in a folder, hidden ones (a leading dot) left out; none if it
 * cannot be read. */
std::vector<std::string> names_in(const std::string &dir);

/* One finished game as the database's index of the archive knows it. */
struct ArchivedGame {
    long long id;
    std::string account, hero, role;
    int level;
    long long turns;
    std::string how; /* how it ended, in the server's language */
    long long when;
    std::string recording; /* full path */
};

/* The most recent finished games, newest first, only those whose
 * recording is still on the disk. */
std::vector<ArchivedGame> archive_recent(int limit);

/* The game with this id; false when it is unknown or its file is gone. */
bool archive_find(long long id, ArchivedGame &out);

class Game;

/* Enters a game that has ended into the index: its recording at
 * `recording` (BASE.dhrec), its dump beside it (BASE.txt), ended at
 * `when`. */
bool archive_index_game(const Game &game, const std::string &recording, time_t when);

/* Enters the entries under `root` from before the index (a dump and a
 * recording each) once, with what their dumps say. */
void archive_index_existing(const std::string &root);

/* In the runtime folder `base`: the recordings and status files of games
 * whose process is gone, and the empty folders of listeners gone. */
void archive_clean_leftovers(const std::string &base);

} // namespace jumbra

#endif
