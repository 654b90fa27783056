/* The site is made from the database alone, with the archive's files
 * copied beside it: the archive's folders are private to the server, and
 * the site must keep working when the archive prunes an entry it shows. */
#include "www.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "archive.h"
#include "i18n.h"
#include "scores.h"

namespace jumbra {

namespace {

// Writes a static site, an index plus one page per account, from the score file, and copies the
// archived files of the listed games beside it. www_write_site takes a lock and runs one Site,
// which reads the scores, asks Archive which entry belongs to each, copies that entry's files and
// passes the resulting Game rows to plain functions that return HTML as strings. Building the
// pages also records which copied files they link to, so the clean-up of the games folder can only
// run after the last page is built.
constexpr int TOP = 100;         /* high scores on the index */
constexpr int RECENT = 30;       /* latest games on the index */
constexpr int PER_ACCOUNT = 100; /* latest games on an account's page */
constexpr const char *GAMES = "games";
constexpr const char *ACCOUNTS = "accounts";
/* The dump ends at the game's end, after the score; a lingering client may
 * hold the end back for a while. */
constexpr long MATCH_BEFORE = 2, MATCH_AFTER = 3600;

// Embedded in each page, so a page needs no style file of its own. The classes n, t and accounts
// are the ones cell() and Site::index() put out; rename them together.
const char *const STYLE =
    "body{font-family:'Noto Sans CJK JP','IPAPGothic','VL PGothic',sans-serif;margin:0;background:#f4f1ea;"
    "color:#222}"
    "header{background:#2b2a33;color:#f4f1ea;padding:1em 2em}"
    "header h1{margin:0;font-size:1.6em}header p{margin:.3em 0 0;color:#c9c4b8}"
    "header a{color:#f0c674}"
    "main{padding:1em 2em;max-width:70em}"
    "h2{border-bottom:2px solid #8a6d3b;padding-bottom:.2em;font-size:1.2em}"
    "table{border-collapse:collapse;width:100%;background:#fff;margin-bottom:1.5em}"
    "th,td{padding:.35em .6em;border-bottom:1px solid #ddd;text-align:left;white-space:nowrap}"
    "td.t{white-space:normal}"
    "th{background:#e8e2d4}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "tbody tr:nth-child(even){background:#faf8f3}"
    "a{color:#5a3e9b}ul.accounts{columns:4;padding-left:1.2em}"
    "footer{color:#777;font-size:.85em;padding:1em 2em}";

// One table row's data: the score and the links that Site::keep() could provide for it.
struct Game {
    ScoreEntry score;
    std::string dump, recording; /* paths from the site's top, "" when not kept */
};

/* One entry of the archive: its files' base name in the account's folder. */
struct Archived {
    std::string base;
    time_t when = 0;
};

/* ---- files ---- */

bool make_dir(const std::string &path)
{
    // Missing parents are made too, and a folder that already exists counts as success, so callers
    // need not check first.
    if (g_mkdir_with_parents(path.c_str(), 0755) == 0)
        return true;
    std::fprintf(stderr, "jumbra: --www: cannot make %s: %s\n", path.c_str(), g_strerror(errno));
    return false;
}

/* Under a hidden temporary name in the same folder, synced, then renamed. */
bool write_atomically(const std::string &path, const std::string &text)
{
    // The temporary file must be in the target's folder because rename() only replaces a file
    // atomically within one file system. For "site/index.html" the template is
    // "site/.tmp-index.html-XXXXXX", and mkstemp() fills in the X's in place, so tmp then holds
    // the real name.
    const size_t slash = path.rfind('/');
    std::string tmp = path.substr(0, slash + 1) + ".tmp-" + path.substr(slash + 1) + "-XXXXXX";
    int fd = mkstemp(tmp.data());
    // mkstemp() creates the file readable by its owner alone; the mode is widened so that other
    // users, such as a web server's, can read the page.
    bool ok = fd >= 0 && fchmod(fd, 0644) == 0;
    for (size_t off = 0; ok && off < text.size();) {
        const ssize_t n = write(fd, text.data() + off, text.size() - off);
        // An interrupted write is tried again from the same offset. A short write advances off by
        // what was taken, and a return of 0 counts as failure, so the loop can't spin.
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        off += n > 0 ? size_t(n) : 0;
    }
    // Synced before the rename, so that a crash can't leave the final name on a file whose
    // contents never reached the disk. close() stands first in its expression so that the
    // descriptor is closed even when an earlier step failed.
    ok = ok && fsync(fd) == 0;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::fprintf(stderr, "jumbra: --www: cannot write %s: %s\n", path.c_str(), g_strerror(errno));
        if (fd >= 0)
            unlink(tmp.c_str());
    }
    return ok;
}

bool copy_file(const std::string &from, const std::string &to)
{
    struct stat st {};
    if (stat(to.c_str(), &st) == 0)
        return true; /* an entry's files never change once archived */
    // The file is read whole and copied by its length, so zero bytes in a recording survive.
    gchar *data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(from.c_str(), &data, &size, nullptr))
        return false;
    const bool ok = write_atomically(to, std::string(data, size));
    g_free(data);
    return ok;
}

/* Removes what is under `dir` (one level of folders deep) but not in `keep`. */
void remove_others(const std::string &dir, const std::set<std::string> &keep)
{
    for (const std::string &folder : names_in(dir)) {
        const std::string sub = dir + "/" + folder;
        for (const std::string &file : names_in(sub))
            if (!keep.count(sub + "/" + file))
                unlink((sub + "/" + file).c_str());
        // rmdir() refuses a folder that still has files in it, so a folder with a kept file stays
        // without a separate test.
        rmdir(sub.c_str()); /* only when it is empty */
    }
}

/* ---- finding a score's entry in the archive ---- */

/* The hero's part of an entry's name, as the archive makes it. */
std::string hero_part(const std::string &hero)
{
    // Builds a name for time 0 and process 1, which comes out like "19700101-000000-1-HERO", and
    // cuts off everything through the marker. Going through archive_entry_base() means the hero's
    // name gets the same treatment here as in the real entries, so the two can be compared.
    const std::string probe = archive_entry_base("", "", hero.empty() ? "hero" : hero, 0, 1);
    const std::string marker = "-000000-1-";
    return probe.substr(probe.find(marker) + marker.size());
}

/* "YYYYMMDD-HHMMSS-PID-HERO": its time, or 0 when the name is no entry's. */
time_t entry_time(const std::string &base)
{
    struct tm t {};
    // 17 is the 15 characters of the time, a dash and at least one more; testing the size first
    // also makes base[15] a valid index.
    if (base.size() < 17 || !strptime(base.substr(0, 15).c_str(), "%Y%m%d-%H%M%S", &t) || base[15] != '-')
        return 0;
    // The name is read as UTC: "20240102-030405-77-Ann" gives 03:04:05 UTC whatever the local zone
    // is.
    return timegm(&t);
}

// Pairs scores with archive entries. It lives for one run of the site, and its folder listings and
// answers are kept for that whole run, so entries added meanwhile to a folder already read are not
// seen.
class Archive {
public:
    explicit Archive(const std::string &root) : root_(root) {}

    /* The entry of a game that ended at `when`: the first one after it of
     * that hero, each entry given to one game only. */
    std::string base_of(const ScoreEntry &e)
    {
        if (root_.empty())
            return "";
        // The same game can be in several tables. Remembering the answer by these four values
        // gives it the same entry each time; a second search would find its own entry already
        // taken. A search that found nothing is remembered as "".
        const std::string key =
            e.account + '\n' + e.name + '\n' + std::to_string(e.when) + '\n' + std::to_string(e.points);
        auto known = matched_.find(key);
        if (known != matched_.end())
            return known->second;
        const std::string folder = archive_account_folder(e.account);
        // The leading dash keeps the hero "Ann" from matching an entry that ends in "-JoAnn".
        const std::string suffix = "-" + hero_part(e.name);
        const Archived *best = nullptr;
        for (const Archived &a : entries(folder)) {
            // The size test comes first because the subtraction is unsigned and would wrap for a
            // name shorter than the suffix.
            const bool hero = a.base.size() > suffix.size() &&
                              a.base.compare(a.base.size() - suffix.size(), suffix.size(), suffix) == 0;
            // With e.when = 1000, entries from 998 to 4600 qualify; of two at 1001 and 1500 the
            // one at 1001 wins, unless another game has taken it.
            if (hero && !taken_.count(folder + "/" + a.base) && a.when >= e.when - MATCH_BEFORE &&
                a.when <= e.when + MATCH_AFTER && (!best || a.when < best->when))
                best = &a;
        }
        std::string found = best ? folder + "/" + best->base : "";
        if (!found.empty())
            taken_.insert(found);
        return matched_[key] = found;
    }

    // Here entry is "folder/base" as base_of() returns it, and suffix includes its dot.
    std::string path(const std::string &entry, const char *suffix) const
    {
        return root_ + "/" + entry + suffix;
    }

private:
    const std::vector<Archived> &entries(const std::string &folder)
    {
        // Each folder is read once. The reference handed out stays valid while other folders are
        // added, since a std::map doesn't move its elements.
        auto it = by_folder_.find(folder);
        if (it != by_folder_.end())
            return it->second;
        std::vector<Archived> &list = by_folder_[folder];
        // The dump stands for the entry: one with no .txt file is not a candidate, even if it has
        // a recording. Names without a readable time are dropped as well.
        for (const std::string &file : names_in(root_ + "/" + folder))
            if (g_str_has_suffix(file.c_str(), ".txt")) {
                Archived a{file.substr(0, file.size() - 4), 0};
                a.when = entry_time(a.base);
                if (a.when > 0)
                    list.push_back(a);
            }
        return list;
    }

    std::string root_;
    std::map<std::string, std::vector<Archived>> by_folder_;
    std::map<std::string, std::string> matched_;
    std::set<std::string> taken_;
};

/* ---- the pages ---- */

std::string account_label(const std::string &account)
{
    return account.empty() ? _("(no login)") : account;
}

std::string account_href(const std::string &account)
{
    // The page's file name is the account's archive folder name, escaped for the link only;
    // Site::write_account() uses the same name unescaped on disk, so the two must stay in step.
    return std::string(ACCOUNTS) + "/" + url_escape(archive_account_folder(account)) + ".html";
}

std::string href_of(const std::string &path)
{
    // Escapes each part between slashes on its own, because url_escape() would turn the slashes
    // into %2F: "games/a b/x.txt" becomes "games/a%20b/x.txt".
    std::string out;
    size_t from = 0;
    for (size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1)
        out += url_escape(path.substr(from, slash - from)) + "/";
    return out + url_escape(path.substr(from));
}

std::string when_text(long when)
{
    // The buffer starts empty, so a time of 0 or below, or one that can't be converted, gives an
    // empty cell. Times are shown in the server's local zone, unlike those in entry names.
    char buf[32] = "";
    struct tm t {};
    const time_t w = time_t(when);
    if (when > 0 && localtime_r(&w, &t))
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &t);
    return buf;
}

/* `kind`: "n" a number, "t" a text that may wrap, "" neither. */
std::string cell(const std::string &text, const char *kind = "")
{
    // The text is escaped here, so callers pass it raw; kind goes in as it is and should be a
    // fixed literal.
    return std::string(*kind ? "<td class=\"" + std::string(kind) + "\">" : "<td>") + html_escape(text) +
           "</td>";
}

/* `up`: the way from the page back to the site's top ("" or "../"). */
std::string row(const Game &g, int rank, const std::string &up, bool with_account)
{
    // The cells must match the headings in table() in number and order: rank 0 leaves out the rank
    // cell, and with_account decides on the account cell in both places. A level of 0 or below is
    // left blank.
    const ScoreEntry &e = g.score;
    std::string r = "<tr>";
    if (rank > 0)
        r += cell(std::to_string(rank), "n");
    r += cell(std::to_string(e.points), "n");
    if (with_account)
        r += "<td><a href=\"" + html_escape(up + account_href(e.account)) + "\">" +
             html_escape(account_label(e.account)) + "</a></td>";
    r += cell(e.name) + cell(e.role) + cell(e.level > 0 ? std::to_string(e.level) : "", "n") +
         cell(std::to_string(e.turns), "n") + cell(e.cause, "t") + cell(when_text(e.when)) + "<td>";
    if (!g.dump.empty())
        r += "<a href=\"" + html_escape(up + href_of(g.dump)) + "\">" + html_escape(_("dump")) + "</a>";
    if (!g.recording.empty())
        r += std::string(g.dump.empty() ? "" : " ") + "<a href=\"" + html_escape(up + href_of(g.recording)) +
             "\">" + html_escape(_("recording")) + "</a>";
    return r + "</td></tr>\n";
}

std::string table(const std::vector<Game> &games, bool ranked, const std::string &up, bool with_account)
{
    if (games.empty())
        return "<p>" + html_escape(_("No games yet.")) + "</p>\n";
    std::string t = "<table>\n<thead><tr>";
    std::vector<std::string> heads;
    if (ranked)
        heads.push_back(_("Rank"));
    heads.push_back(_("Points"));
    if (with_account)
        heads.push_back(_("Account"));
    // N_() only marks the words for translation; the lookup happens in _() inside the loop, in the
    // language of the run.
    for (const char *h :
         {N_("Hero"), N_("Role"), N_("Level"), N_("Turns"), N_("How it ended"), N_("When"), N_("Archive")})
        heads.push_back(_(h));
    for (const std::string &h : heads)
        t += "<th>" + html_escape(h) + "</th>";
    t += "</tr></thead>\n<tbody>\n";
    // The rank is simply the position in the list, so a ranked list has to arrive sorted. Equal
    // points still get different ranks.
    for (size_t i = 0; i < games.size(); ++i)
        t += row(games[i], ranked ? int(i) + 1 : 0, up, with_account);
    return t + "</tbody>\n</table>\n";
}

// The title is escaped here, but body is inserted as it is and must already be HTML. A non-empty
// up marks a page below the top, which gets a link back to the index.
std::string page(const std::string &title, const std::string &up, const std::string &body)
{
    const std::string lang = language().empty() ? "en" : language();
    const std::string back = up.empty() ? ""
                                        : "<p><a href=\"" + html_escape(up + "index.html") + "\">" +
                                              html_escape(_("Umbra: scores and finished games")) + "</a></p>";
    return "<!DOCTYPE html>\n<html lang=\"" + html_escape(lang) +
           "\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           html_escape(title) + "</title>\n<style>" + STYLE + "</style>\n</head>\n<body>\n<header><h1>" +
           html_escape(title) + "</h1>" + back + "</header>\n<main>\n" + body + "</main>\n<footer>" +
           html_escape(trf(_("Written by jumbra at %s."), when_text(time(nullptr)).c_str())) +
           "</footer>\n</body>\n</html>\n";
}

std::string section(const std::string &heading, const std::string &content)
{
    return "<section>\n<h2>" + html_escape(heading) + "</h2>\n" + content + "</section>\n";
}

/* ---- the site ---- */

class Site {
public:
    Site(const std::string &dir, const std::string &score_file, const std::string &archive_root)
        : dir_(dir), scores_(score_file), archive_(archive_root)
    {}

    bool write()
    {
        bool ok = write_atomically(dir_ + "/index.html", index());
        // write_account() stands before ok so that it runs for each account even after an earlier
        // failure; the other way round, && would skip the rest.
        for (const std::string &account : score_accounts(scores_))
            ok = write_account(account) && ok;
        // Must follow the index and the account pages, since kept_ is only complete once their
        // tables have been built. Run earlier, it would delete copies that later pages link to.
        remove_others(dir_ + "/" + GAMES, kept_);
        remove_others(dir_ + "/" + ACCOUNTS, pages_);
        return ok;
    }

private:
    std::string index()
    {
        std::string accounts = "<ul class=\"accounts\">\n";
        for (const std::string &a : score_accounts(scores_))
            accounts += "<li><a href=\"" + html_escape(account_href(a)) + "\">" +
                        html_escape(account_label(a)) + "</a></li>\n";
        return page(
            _("Umbra: scores and finished games"), "",
            section(_("High scores"), table(games(read_scores(scores_), TOP), true, "", true)) +
                section(_("Latest games"), table(games(recent_scores(scores_, RECENT)), false, "", true)) +
                section(_("Accounts"), accounts + "</ul>\n"));
    }

    bool write_account(const std::string &account)
    {
        const std::string dir = dir_ + "/" + ACCOUNTS;
        const std::string path = dir + "/" + archive_account_folder(account) + ".html";
        std::vector<ScoreEntry> list = account_scores(scores_, account, PER_ACCOUNT);
        std::vector<ScoreEntry> best = list;
        // The ten best are picked from the games fetched above, at most PER_ACCOUNT of them. The
        // stable sort leaves games with equal points in their fetched order, and the std::min
        // keeps resize() from padding a short list with empty scores.
        std::stable_sort(best.begin(), best.end(),
                         [](const ScoreEntry &a, const ScoreEntry &b) { return a.points > b.points; });
        best.resize(std::min<size_t>(best.size(), 10));
        const std::string title = trf(_("The games of %s"), account_label(account).c_str());
        const std::string body = section(_("Best games"), table(games(best), true, "../", false)) +
                                 section(_("Latest games"), table(games(list), false, "../", false));
        pages_.insert(path);
        return make_dir(dir) && write_atomically(path, page(title, "../", body));
    }

    // Keeps the order of the list; the default limit, the largest size_t, means no limit. A game
    // without an archive entry is still listed, just without links.
    std::vector<Game> games(const std::vector<ScoreEntry> &list, size_t limit = size_t(-1))
    {
        std::vector<Game> out;
        for (size_t i = 0; i < list.size() && i < limit; ++i) {
            Game g{list[i], "", ""};
            const std::string entry = archive_.base_of(g.score);
            if (!entry.empty()) {
                g.dump = keep(entry, ".txt");
                g.recording = keep(entry, ".dhrec");
            }
            out.push_back(std::move(g));
        }
        return out;
    }

    /* The archive's file copied into the site; its path there, "" when there is none. */
    std::string keep(const std::string &entry, const char *suffix)
    {
        // Two forms of one path: rel goes into links, to is the place on disk. The form of to must
        // equal what remove_others() puts together, folder and file joined by single slashes, or
        // the copy would be deleted as unused.
        const std::string rel = std::string(GAMES) + "/" + entry + suffix;
        const std::string to = dir_ + "/" + rel;
        // A game shown in several tables is copied once. Only a successful copy is recorded, so a
        // missing file yields "" and row() leaves out its link.
        if (!kept_.count(to)) {
            if (!make_dir(to.substr(0, to.rfind('/'))) || !copy_file(archive_.path(entry, suffix), to))
                return "";
            kept_.insert(to);
        }
        return rel;
    }

    std::string dir_, scores_;
    Archive archive_;
    std::set<std::string> kept_, pages_;
};

} // namespace

// Both kinds of quotes are replaced too, so the result fits in attribute values as well as in
// text. Apply it once only: "&amp;" passed in again becomes "&amp;amp;". UTF-8 text passes through
// unchanged, as its multi-byte characters contain none of these bytes.
std::string html_escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string url_escape(const std::string &name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: a negative char shifted right would give an index outside hex.
    // A byte of 0xE9 gives 14 and 9, hence "%E9". A slash is escaped too, so this takes one path
    // part, not a whole path.
    for (unsigned char c : name) {
        if (g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool www_write_site(const std::string &dir, const std::string &score_file, const std::string &archive_root)
{
    // The folder must exist before the lock file can be created in it.
    if (!make_dir(dir))
        return false;
    /* games ending together take turns: one's clean-up never removes what another's pages link to */
    const std::string lock_path = dir + "/.lock";
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    const bool ok = Site(dir, score_file, archive_root).write();
    // Closing the descriptor releases the lock, so it comes after write() has finished its
    // clean-up. The lock file itself stays for the next run.
    if (lock >= 0)
        close(lock);
    return ok;
}

} // namespace jumbra
