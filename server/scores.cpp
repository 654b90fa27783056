/*
 * Keeps a bounded high score list as text, one entry per line, best first. record_score does all
 * the changing: under a lock on a side file it reads the list afresh, inserts the entry, writes
 * everything to a second file and renames that over the first. read_scores takes no lock, because
 * the rename shows it either the old list or the new one. The rank record_score hands back counts
 * from 0 and is the mark score_lines expects.
 */
#include "scores.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "game.h"
#include "i18n.h"

namespace jumbra {

namespace {

constexpr size_t KEEP = 500;

// The three texts must be single words for >> to split them, which is why format() passes them
// through save_file_name. A seventh word on the line makes the entry invalid.
bool parse(const std::string &line, ScoreEntry &e)
{
    std::istringstream in(line);
    std::string name, role, cause, rest;
    if (!(in >> e.points >> e.depth >> e.when >> name >> role >> cause) || in >> rest)
        return false;
    return e.points >= 0 && e.depth >= 1 && e.depth <= 99 && save_file_text(name, e.name) &&
           save_file_text(role, e.role) && save_file_text(cause, e.cause);
}

std::string format(const ScoreEntry &e)
{
    return std::to_string(e.points) + ' ' + std::to_string(e.depth) + ' ' + std::to_string(e.when) + ' ' +
           save_file_name(e.name) + ' ' + save_file_name(e.role) + ' ' + save_file_name(e.cause) + '\n';
}

void sort_best_first(std::vector<ScoreEntry> &list)
{
    // Stable, so entries of equal points keep their order in the file, older ones first.
    std::stable_sort(list.begin(), list.end(),
                     [](const ScoreEntry &a, const ScoreEntry &b) { return a.points > b.points; });
}

} // namespace

/* Beside the saved games, where the server may write, one list for each
 * data folder (a server's game), named after the folder. */
std::string score_file(const std::string &data_dir)
{
    // Made absolute first, so that a relative and a full path to one folder give the same checksum
    // and the same list.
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

std::vector<ScoreEntry> read_scores(const std::string &file)
{
    std::vector<ScoreEntry> list;
    std::ifstream in(file);
    // Reading stops after ten times KEEP entries, which bounds the memory a huge file can take.
    for (std::string line; std::getline(in, line) && list.size() < 10 * KEEP;) {
        ScoreEntry e;
        if (parse(line, e))
            list.push_back(e);
    }
    sort_best_first(list);
    return list;
}

bool record_score(const std::string &file, const ScoreEntry &entry, std::vector<ScoreEntry> &list, int &rank)
{
    rank = -1;
    char *dir = g_path_get_dirname(file.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    std::string lock_name = file + ".lock";
    // The lock sits on its own file because the rename puts a new file in place of the list, and a
    // lock held on the old one would no longer keep others out.
    int lock = open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) < 0) {
        if (lock >= 0)
            close(lock);
        list = read_scores(file);
        return false;
    }
    list = read_scores(file);
    /* a new entry goes below older ones of the same points */
    auto at = std::upper_bound(list.begin(), list.end(), entry,
                               [](const ScoreEntry &a, const ScoreEntry &b) { return a.points > b.points; });
    // With points 50, 30, 30, 10 and a new 30, the position is 3, shown later as number 4.
    rank = int(at - list.begin());
    list.insert(at, entry);
    if (list.size() > KEEP)
        list.resize(KEEP);
    // A full list of 500 that takes the entry at index 500 has just cut it off again.
    if (rank >= int(list.size()))
        rank = -1;
    std::string text;
    for (const ScoreEntry &e : list)
        text += format(e);
    std::string tmp = file + ".new";
    bool ok = false;
    if (FILE *f = std::fopen(tmp.c_str(), "w")) {
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // Flushed to disk before the rename, so the new name never stands for unwritten data. The
        // "&& ok" comes last so that each step runs even after a failure.
        ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
    }
    ok = ok && g_rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok) {
        g_remove(tmp.c_str());
        rank = -1;
    }
    close(lock); /* and with it the lock */
    return ok;
}

std::vector<std::string> score_lines(const std::vector<ScoreEntry> &list, int mark, int top)
{
    std::vector<std::string> out = {std::string(" No  Points  ") +
                                    _("Name, role, level reached, how it ended")};
    auto line = [&](int i) {
        const ScoreEntry &e = list[size_t(i)];
        char head[32];
        std::snprintf(head, sizeof head, "%c%3d %7ld  ", i == mark ? '*' : ' ', i + 1, e.points);
        return head + trf("%s the %s, dungeon level %d, %s", e.name.c_str(), e.role.c_str(), e.depth,
                          e.cause.c_str());
    };
    for (int i = 0; i < int(list.size()) && i < top; ++i)
        out.push_back(line(i));
    // With top 10 and mark 41 this shows rows 1 to 10, the dots, then row 42.
    if (mark >= top && mark < int(list.size())) {
        out.push_back("  ...");
        out.push_back(line(mark));
    }
    if (list.empty())
        out.push_back(std::string("  ") + _("(no games finished yet)"));
    return out;
}

} // namespace jumbra
