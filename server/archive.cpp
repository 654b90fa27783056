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
#include <map>
#include <vector>

#include "game.h"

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
    for (auto &b : by_base)
        out.push_back(std::move(b.second));
    std::stable_sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.when < b.when; });
    return out;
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
        total -= e.bytes;
    }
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
