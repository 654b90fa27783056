/* The key/value store that keeps the client's profile: one file per key,
 * values in the order first set, names and data as arbitrary bytes.
 *
 * File layout: the line "GtkDelverKey 1", then per value a line
 * "<name bytes> <data bytes>" followed by the name, the data and a line
 * feed. Lengths make it byte-safe; the closing line feed catches a file
 * cut short. */
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Both the signature and the format version: parse compares it byte for byte, so changing it makes
// the files already stored unreadable.
constexpr std::string_view kMagic = "GtkDelverKey 1\n";

struct Value {
    std::string name;
    std::string data;
};

} // namespace

// An open key: a private copy of the file's values. Two handles on one key don't see each other's
// changes, and the last commit wins as a whole. dirty tells plat_key_commit whether there is
// anything to write.
struct plat_key {
    std::string file;
    std::vector<Value> values;
    bool dirty = false;
};

namespace {

// Keeps each component a single name inside the store: "..", "." or a slash would let a key path
// reach other directories.
bool valid_component(std::string_view c)
{
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos;
}

// Reads decimal digits up to the terminator end and drops both from in. On failure in and *out are
// left as they were.
bool parse_length(std::string_view &in, char end, size_t *out)
{
    size_t n = 0, i = 0;
    for (; i < in.size() && in[i] >= '0' && in[i] <= '9'; i++) {
        // Keeps n * 10 + 9 within size_t, so a huge number is refused instead of wrapping to a
        // small length.
        if (n > (SIZE_MAX - 9) / 10)
            return false;
        n = n * 10 + static_cast<size_t>(in[i] - '0');
    }
    if (i == 0 || i >= in.size() || in[i] != end)
        return false;
    in.remove_prefix(i + 1);
    *out = n;
    return true;
}

/* False for anything that is not a whole file of ours. */
bool parse(std::string_view in, std::vector<Value> *values)
{
    if (in.substr(0, kMagic.size()) != kMagic)
        return false;
    in.remove_prefix(kMagic.size());
    while (!in.empty()) {
        size_t nlen, dlen;
        if (!parse_length(in, ' ', &nlen) || !parse_length(in, '\n', &dlen))
            return false;
        // The subtractions come in this order so that none can go below zero; nlen + dlen could
        // wrap if it were summed first. For "3 5\nkeyhello\n" 9 bytes remain after the lengths, 9
        // - 3 - 5 leaves 1, and in[8] must be the line feed.
        if (nlen > in.size() || dlen > in.size() - nlen || in.size() - nlen - dlen < 1 ||
            in[nlen + dlen] != '\n')
            return false;
        values->push_back({std::string(in.substr(0, nlen)), std::string(in.substr(nlen, dlen))});
        in.remove_prefix(nlen + dlen + 1);
    }
    return true;
}

// The inverse of parse: a name "key" with data "hello" becomes "3 5\nkeyhello\n". No values at all
// gives just the first line, which parse accepts as an empty key.
std::string serialise(const std::vector<Value> &values)
{
    std::string out(kMagic);
    for (const Value &v : values) {
        out += std::to_string(v.name.size()) + ' ' + std::to_string(v.data.size()) + '\n';
        out += v.name;
        out += v.data;
        out += '\n';
    }
    return out;
}

bool write_all(int fd, const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t put = write(fd, p, left);
        // write may be interrupted or take only part of the text, so the loop goes on from where
        // the last call stopped.
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        left -= static_cast<size_t>(put);
    }
    return true;
}

/* Temporary file beside the target, synced, then renamed over it. */
bool replace_file(const std::string &file, const std::string &text)
{
    gchar *dir = g_path_get_dirname(file.c_str());
    bool ok = g_mkdir_with_parents(dir, 0700) == 0;
    if (ok) {
        std::string tmp = file + ".XXXXXX";
        // Fills in the six X's of tmp with the name it chose. The file lies in the target's
        // directory because rename can't cross file systems.
        int fd = g_mkstemp_full(tmp.data(), O_WRONLY | O_CLOEXEC, 0600);
        ok = fd >= 0;
        if (ok) {
            ok = write_all(fd, text) && fsync(fd) == 0;
            // The close comes first in the expression so that the descriptor is released even when
            // writing failed; an error from close also stops the rename.
            ok = close(fd) == 0 && ok;
            ok = ok && rename(tmp.c_str(), file.c_str()) == 0;
            if (!ok)
                unlink(tmp.c_str());
        }
        if (ok) {
            /* Make the rename itself durable. */
            int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The new content is already in place here, so a failure to sync the directory doesn't
            // change the result.
            if (dfd >= 0) {
                fsync(dfd);
                close(dfd);
            }
        }
    }
    g_free(dir);
    return ok;
}

// Compares whole byte strings, case and NULs included. The pointer goes stale once values is added
// to or erased from.
Value *find(std::vector<Value> &values, std::string_view name)
{
    for (Value &v : values)
        if (v.name == name)
            return &v;
    return nullptr;
}

/* "NAME.key." and six characters: a temporary file replace_file makes. */
bool is_store_temporary(const char *name)
{
    size_t len = strlen(name);
    // Five characters for ".key." and six random ones make 11, which also keeps tail - 5 inside
    // the string. "0.2.key.a1B2c3" passes, "0.2.key" doesn't.
    if (len < 11)
        return false;
    const char *tail = name + len - 6;
    if (strncmp(tail - 5, ".key.", 5) != 0)
        return false;
    for (int i = 0; i < 6; i++)
        if (!g_ascii_isalnum(tail[i]))
            return false;
    return true;
}

void remove_stale_in(const std::string &dir, int depth, time_t before)
{
    GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
    if (!d)
        return;
    while (const char *name = g_dir_read_name(d)) {
        std::string path = dir + G_DIR_SEPARATOR_S + name;
        struct stat st;
        // lstat doesn't follow symbolic links, so a link is neither descended into nor removed.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        // The root is depth 0, so directories are read down to eight levels below it.
        if (S_ISDIR(st.st_mode) && depth < 8)
            remove_stale_in(path, depth + 1, before);
        else if (S_ISREG(st.st_mode) && st.st_mtime < before && is_store_temporary(name))
            unlink(path.c_str());
    }
    g_dir_close(d);
}

} // namespace

extern "C" {

void plat_key_remove_stale(void)
{
    /* A writer killed between creating its file and the rename leaves it
     * behind; one still being written by another instance is recent. */
    std::string root = std::string(g_get_user_config_dir()) + G_DIR_SEPARATOR_S "gtkdelver";
    remove_stale_in(root, 0, time(nullptr) - 60);
}

// "Software\\Duskhold" becomes gtkdelver/Software/Duskhold.key under the configuration directory.
// An empty path, a doubled backslash or one at either end gives an empty component, and so null.
char *plat_key_filename(const char *path)
{
    if (!path)
        return nullptr;
    std::string_view rest(path);
    std::string file = std::string(g_get_user_config_dir()) + G_DIR_SEPARATOR_S "gtkdelver";
    for (;;) {
        size_t sep = rest.find('\\');
        std::string_view component = rest.substr(0, sep);
        if (!valid_component(component))
            return nullptr;
        file += G_DIR_SEPARATOR;
        file += component;
        if (sep == std::string_view::npos)
            break;
        rest.remove_prefix(sep + 1);
    }
    file += ".key";
    return g_strdup(file.c_str());
}

plat_key *plat_key_open(const char *path, int flags)
{
    gchar *file = plat_key_filename(path);
    if (!file)
        return nullptr;
    plat_key *key = new plat_key;
    key->file = file;
    g_free(file);
    gchar *contents = nullptr;
    gsize length = 0;
    GError *error = nullptr;
    bool exists = g_file_get_contents(key->file.c_str(), &contents, &length, &error);
    // A file that is absent is told apart from one that can't be read, so that PLAT_KEY_CREATE
    // never puts an empty key over the latter.
    const bool missing = !exists && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    g_clear_error(&error);
    // With PLAT_KEY_REPLACE the old content isn't parsed, so even a damaged file can be opened for
    // replacement.
    if (exists && !(flags & PLAT_KEY_REPLACE) && !parse(std::string_view(contents, length), &key->values)) {
        /* Not a key of ours: treat it as unreadable rather than guess. */
        key->values.clear();
        exists = false;
    }
    g_free(contents);
    if (flags & PLAT_KEY_REPLACE) {
        // Marks the key as changed at once, so that a commit empties the stored file even if no
        // value is set. Until then the file stays as it was.
        key->dirty = true;
        if (exists || (missing && (flags & PLAT_KEY_CREATE)))
            return key;
    } else if (exists) {
        return key;
    } else if (missing && (flags & PLAT_KEY_CREATE) && replace_file(key->file, serialise({}))) {
        return key;
    }
    delete key;
    return nullptr;
}

// On failure dirty stays set, so a later commit tries again.
int plat_key_commit(plat_key *key)
{
    if (!key->dirty)
        return 0;
    if (!replace_file(key->file, serialise(key->values)))
        return -1;
    key->dirty = false;
    return 0;
}

// The key is released even when the commit fails, and its unsaved changes go with it. Call
// plat_key_commit first if a retry may be needed.
int plat_key_close(plat_key *key)
{
    if (!key)
        return 0;
    int result = plat_key_commit(key);
    delete key;
    return result;
}

int plat_key_delete(const char *path)
{
    gchar *file = plat_key_filename(path);
    if (!file)
        return -1;
    // A missing file counts as success. Handles still open are unaffected, and a later commit of a
    // changed one creates the file again.
    int result = g_unlink(file) == 0 || errno == ENOENT ? 0 : -1;
    g_free(file);
    return result;
}

int plat_key_n_values(const plat_key *key)
{
    return static_cast<int>(key->values.size());
}

int plat_key_enum_value(const plat_key *key, int index, const char **name, size_t *name_len,
                        const char **data, size_t *data_len)
{
    if (index < 0 || static_cast<size_t>(index) >= key->values.size())
        return 0;
    const Value &v = key->values[static_cast<size_t>(index)];
    *name = v.name.c_str();
    *name_len = v.name.size();
    *data = v.data.c_str();
    *data_len = v.data.size();
    return 1;
}

int plat_key_get_value(const plat_key *key, const char *name, size_t name_len, const char **data,
                       size_t *data_len)
{
    // find takes a non-const vector; the cast only lets it search, and nothing is changed through
    // v.
    Value *v = find(const_cast<plat_key *>(key)->values, std::string_view(name, name_len));
    if (!v)
        return 0;
    *data = v->data.c_str();
    *data_len = v->data.size();
    return 1;
}

int plat_key_set_value(plat_key *key, const char *name, size_t name_len, const void *data, size_t data_len)
{
    std::string_view n(name, name_len);
    // Copied before the stored value is touched, so data may point into this same key. A length of
    // 0 never reads data, which may then be null.
    std::string d = data_len ? std::string(static_cast<const char *>(data), data_len) : std::string();
    if (Value *v = find(key->values, n))
        v->data = std::move(d);
    else
        key->values.push_back({std::string(n), std::move(d)});
    key->dirty = true;
    return 1;
}

int plat_key_delete_value(plat_key *key, const char *name, size_t name_len)
{
    std::string_view n(name, name_len);
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (it->name == n) {
            // Later values move down one place, so a loop over plat_key_enum_value must use the
            // same index again after a deletion. The iterator is invalid from here on, hence the
            // return.
            key->values.erase(it);
            key->dirty = true;
            return 1;
        }
    }
    return 0;
}

} // extern "C"
