/* The archive of finished games: one folder per account, two files per
 * game (the dump and the recording) sharing a name that starts with the
 * time of the game's end, so that the oldest sort first. */
#include "archive.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "db.h"
#include "game.h"
#include "i18n.h"

namespace jumbra {

namespace {

constexpr const char *LOCAL_FOLDER = "@local"; /* '@' never starts a name kept as it is */
constexpr size_t MAX_COMPONENT = 200;          /* bytes, well inside a file name's limit */
const char *const ENTRY_SUFFIXES[] = {".txt", ".dhrec"};

/* A name that may be a file name as it is: UTF-8 with no separator, no
 * control character, nothing hidden or special, and no '%' (the escaped
 * names have it, so the two kinds never meet). */
bool safe_component(const std::string &s)
{
    if (s.empty() || s.size() > MAX_COMPONENT || s[0] == '.' || s[0] == '@' || s[0] == '-' ||
        !g_utf8_validate(s.data(), gssize(s.size()), nullptr))
        return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '%')
            return false;
    return true;
}

std::string component(const std::string &s)
{
    return safe_component(s) ? s : save_file_name(s).substr(0, MAX_COMPONENT);
}

bool alive(long pid)
{
    return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

/* The digits a name starts with, up to `end`; 0 when it does not. */
long leading_number(const std::string &name, char end)
{
    size_t n = name.find(end);
    if (n == 0 || n == std::string::npos || n > 9 || name.find_first_not_of("0123456789") < n)
        return 0;
    return std::atol(name.substr(0, n).c_str());
}

/* The entry a file of the archive belongs to, "" for a file of no entry. */
std::string entry_of(const std::string &file)
{
    for (const char *suffix : ENTRY_SUFFIXES)
        if (g_str_has_suffix(file.c_str(), suffix))
            return file.substr(0, file.size() - std::string(suffix).size());
    return "";
}

struct Entry {
    std::string base; /* ROOT/ACCOUNT/NAME, without a suffix */
    time_t when = 0;
    long long bytes = 0;
    std::vector<std::string> files;
};

std::vector<Entry> entries_under(const std::string &root)
{
    std::map<std::string, Entry> by_base;
    for (const std::string &account : names_in(root)) {
        const std::string dir = root + "/" + account;
        for (const std::string &file : names_in(dir)) {
            const std::string base = entry_of(file);
            struct stat st {};
            if (base.empty() || lstat((dir + "/" + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            Entry &e = by_base[dir + "/" + base];
            e.when = std::max(e.when, time_t(st.st_mtime));
            e.bytes += st.st_size;
            e.files.push_back(dir + "/" + file);
        }
    }
    std::vector<Entry> out;
    for (auto &b : by_base) {
        b.second.base = b.first;
        out.push_back(std::move(b.second));
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.when < b.when; });
    return out;
}

bool regular_file(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string without_suffix(const std::string &path, const char *suffix)
{
    return g_str_has_suffix(path.c_str(), suffix) ? path.substr(0, path.size() - std::strlen(suffix)) : path;
}

bool insert_row(sqlite3 *d, const ArchivedGame &g, const std::string &dump, bool replace)
{
    return Statement(d, replace ? "INSERT OR REPLACE INTO archive(account, hero, role, level, turns, how, at,"
                                  " dump, recording) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)"
                                : "INSERT OR IGNORE INTO archive(account, hero, role, level, turns, how, at,"
                                  " dump, recording) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(g.account)
        .bind(g.hero)
        .bind(g.role)
        .bind(g.level)
        .bind(g.turns)
        .bind(g.how)
        .bind(g.when)
        .bind(dump)
        .bind(g.recording)
        .run();
}

constexpr const char *GAME_COLUMNS =
    "SELECT id, account, hero, role, level, turns, how, at, recording FROM archive";

ArchivedGame game_of(const Statement &s)
{
    return ArchivedGame{s.number(0), s.text(1), s.text(2),   s.text(3), int(s.number(4)),
                        s.number(5), s.text(6), s.number(7), s.text(8)};
}

/* ---- entries from before the index ---- */

/* What a line of the dump written from `msgid` (in English or in the
 * server's language) holds up to the text after its first value. */
bool dump_field(const std::string &line, const char *msgid, std::string &value)
{
    for (const std::string &format : {std::string(msgid), std::string(tr(msgid))}) {
        const size_t at = format.find('%');
        if (at == 0 || at == std::string::npos || line.compare(0, at, format, 0, at) != 0)
            continue;
        /* the text between the first conversion (%s, %d, %ld) and the next */
        size_t past = format.find_first_of("sd", at);
        past = past == std::string::npos ? format.size() : past + 1;
        const std::string after = format.substr(past, format.find('%', past) - past);
        value = line.substr(at);
        if (!after.empty())
            value = value.substr(0, value.find(after));
        return true;
    }
    return false;
}

/* How the game ended from the dump's end line: one of the ends, or the
 * killer of a hero who died. */
std::string end_from_dump(const std::string &said)
{
    for (GameEnd e : {GameEnd::Quit, GameEnd::Saved, GameEnd::Escaped, GameEnd::Lost, GameEnd::Died})
        if (said == end_msgid(e) || said == end_text(e))
            return end_text(e);
    return end_text(GameEnd::Died);
}

/* The login whose folder this is: "" for local games and for names that
 * were cut short when escaped. */
std::string account_of_folder(const std::string &folder)
{
    if (folder == LOCAL_FOLDER)
        return "";
    std::string name;
    if (folder.find('%') == std::string::npos)
        return folder;
    return save_file_text(folder, name) ? name : "";
}

/* The stamp an entry's name starts with (UTC), else the dump's time. */
long long when_of(const std::string &name, time_t fallback)
{
    struct tm t {};
    char dash = 0;
    if (std::sscanf(name.c_str(), "%4d%2d%2d%c%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &dash,
                    &t.tm_hour, &t.tm_min, &t.tm_sec) != 7 ||
        dash != '-')
        return fallback;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return timegm(&t);
}

ArchivedGame game_from_dump(const Entry &e)
{
    ArchivedGame g{0, "", "", "", 0, 0, "", 0, e.base + ".dhrec"};
    const std::string folder = e.base.substr(0, e.base.rfind('/'));
    g.account = account_of_folder(folder.substr(folder.rfind('/') + 1));
    g.when = when_of(e.base.substr(e.base.rfind('/') + 1), e.when);
    gchar *text = nullptr;
    if (!g_file_get_contents((e.base + ".txt").c_str(), &text, nullptr, nullptr))
        return g;
    /* the title, a blank line, the fields, a blank line */
    std::vector<std::string> lines;
    int blanks = 0;
    for (const char *p = text; *p && blanks < 2;) {
        const char *nl = std::strchr(p, '\n');
        lines.emplace_back(p, nl ? size_t(nl - p) : std::strlen(p));
        blanks += lines.back().empty();
        p = nl ? nl + 1 : p + lines.back().size();
    }
    g_free(text);
    std::string v;
    for (const std::string &line : lines) {
        if (dump_field(line, "Name: %s", v))
            g.hero = v;
        else if (dump_field(line, "Role: %s (%s, %s, %s)", v))
            g.role = v;
        else if (dump_field(line, "Level: %d (experience %d)", v))
            g.level = std::atoi(v.c_str());
        else if (dump_field(line, "Turn: %d", v))
            g.turns = std::atoll(v.c_str());
        else if (dump_field(line, "End: %s", v))
            g.how = end_from_dump(v);
    }
    return g;
}

struct Existing {
    std::string source;
    std::vector<Entry> entries;
};

bool index_existing(sqlite3 *d, void *arg)
{
    auto *x = static_cast<Existing *>(arg);
    Statement seen(d, "SELECT 1 FROM imported WHERE source = ?");
    seen.bind(x->source);
    if (seen.step())
        return true; /* another process did it first */
    for (const Entry &e : x->entries)
        if (e.files.size() == 2 && !insert_row(d, game_from_dump(e), e.base + ".txt", false))
            return false;
    return Statement(d, "INSERT INTO imported(source, at) VALUES(?, ?)")
        .bind(x->source)
        .bind(static_cast<long long>(std::time(nullptr)))
        .run();
}

} // namespace

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

std::string archive_root()
{
    return save_dir("") + "/archive";
}

std::string archive_account_folder(const std::string &account)
{
    return account.empty() ? LOCAL_FOLDER : component(account);
}

std::string archive_entry_base(const std::string &root, const std::string &account, const std::string &hero,
                               time_t when, long pid)
{
    char stamp[32];
    struct tm t {};
    gmtime_r(&when, &t);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
    return root + "/" + archive_account_folder(account) + "/" + stamp + "-" + std::to_string(pid) + "-" +
           component(hero.empty() ? "hero" : hero);
}

bool archive_write_dump(const std::string &base, const std::string &text)
{
    const std::string dir = base.substr(0, base.rfind('/'));
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "jumbra: cannot make the archive folder %s: %s\n", dir.c_str(),
                     g_strerror(errno));
        return false;
    }
    GError *err = nullptr;
    if (!g_file_set_contents((base + ".txt").c_str(), text.data(), gssize(text.size()), &err)) {
        std::fprintf(stderr, "jumbra: cannot write the archive's dump: %s\n", err->message);
        g_error_free(err);
        return false;
    }
    return true;
}

void archive_prune(const std::string &root, const ArchiveLimits &limits, time_t now)
{
    std::vector<Entry> entries = entries_under(root);
    long long total = 0;
    for (const Entry &e : entries)
        total += e.bytes;
    for (const Entry &e : entries) {
        const bool too_big = limits.max_bytes > 0 && total > limits.max_bytes;
        const bool too_old = limits.max_days > 0 && now - e.when > time_t(limits.max_days) * 86400;
        if (!too_big && !too_old)
            break; /* the rest are newer */
        for (const std::string &f : e.files)
            unlink(f.c_str()); /* another game may have pruned it already */
        Statement(db(), "DELETE FROM archive WHERE dump = ? OR recording = ?")
            .bind(e.base + ".txt")
            .bind(e.base + ".dhrec")
            .run();
        total -= e.bytes;
    }
}

bool archive_index_game(const Game &game, const std::string &recording, time_t when)
{
    const Hero &h = game.hero();
    const RoleDef &role = roles()[size_t(std::clamp(h.role, 0, int(roles().size()) - 1))];
    const ArchivedGame g{0,
                         game.account,
                         h.name,
                         tr(h.gend && role.female ? role.female : role.male),
                         h.level,
                         game.turn(),
                         end_text(game.end()),
                         when,
                         recording};
    return insert_row(db(), g, without_suffix(recording, ".dhrec") + ".txt", true);
}

void archive_index_existing(const std::string &root)
{
    const std::string source = "archive:" + root;
    {
        Statement seen(db(), "SELECT 1 FROM imported WHERE source = ?");
        seen.bind(source);
        if (!seen.ok() || seen.step())
            return;
    }
    Existing x{source, entries_under(root)};
    db_transaction(index_existing, &x);
}

std::vector<ArchivedGame> archive_recent(int limit)
{
    std::vector<ArchivedGame> out;
    if (limit <= 0)
        return out;
    Statement s(db(), (std::string(GAME_COLUMNS) + " ORDER BY at DESC, id DESC").c_str());
    while (int(out.size()) < limit && s.step()) {
        ArchivedGame g = game_of(s);
        if (regular_file(g.recording))
            out.push_back(std::move(g));
    }
    return out;
}

bool archive_find(long long id, ArchivedGame &out)
{
    Statement s(db(), (std::string(GAME_COLUMNS) + " WHERE id = ?").c_str());
    s.bind(id);
    if (!s.step())
        return false;
    ArchivedGame g = game_of(s);
    if (!regular_file(g.recording))
        return false;
    out = std::move(g);
    return true;
}

void archive_clean_leftovers(const std::string &base)
{
    static const std::string prefix = "jumbra-watch-";
    for (const std::string &name : names_in(base)) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string dir = base + "/" + name;
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        for (const std::string &file : names_in(dir)) {
            const long game = leading_number(file, '.');
            if (game > 0 && !alive(game))
                unlink((dir + "/" + file).c_str());
        }
        /* "jumbra-watch-PID-XXXXXX": a folder whose listener is gone goes once it is empty */
        const long owner = leading_number(name.substr(prefix.size()), '-');
        if (!alive(owner))
            rmdir(dir.c_str());
    }
}

} // namespace jumbra
