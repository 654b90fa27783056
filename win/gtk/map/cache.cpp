// The local cache of server files: tile images and tile maps are kept under
// the digests the server reports for them, so a copy found under the current
// digest is current. The dh_dlbh_ layer reads a server file through the
// cache, filling the cache as the file is read.
#include "cache.h"
#include "dhrec.h"
#include "panic.h"
#include "proxycb.h"
#include "prxyclnt.h"
#include "winGTK.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


namespace {

char *dh_proxy_cache_dir;
int dh_proxy_cache_dir_set;
bool cache_off;
char *dh_proxy_game_cache_subdir;
GHashTable *GTK_dlbh_md5sum_hash;
GHashTable *GTK_io_hash;

} // namespace

namespace {

enum : unsigned { DLBH_FREE = 1u, DLBH_RECEIVED = 2u };

struct dh_dlbh_proxy {
    int fh;
    FILE *cache;
    char *part; // the download's own file until it is complete
    char *cname;
    long read_ahead;
    char *buffer;
    unsigned flags;
    std::string name; /* the server's name of the file, for a recording */
};

std::vector<dh_dlbh_proxy> dh_dlbh_nodes;

// A download goes to a side file that takes the digest's name only once
// it is complete, so an interrupted run never leaves a truncated copy that
// a later run would take for the whole file.
std::string part_name(const char *cname)
{
    return std::string(cname) + ".part";
}

dh_dlbh_proxy *node(int handle)
{
    if (handle < 0 || size_t(handle) >= dh_dlbh_nodes.size() || dh_dlbh_nodes[handle].flags & DLBH_FREE)
        return nullptr;
    return &dh_dlbh_nodes[handle];
}

void release_cname(dh_dlbh_proxy *p)
{
    free(p->cname);
    p->cname = nullptr;
    g_free(p->part);
    p->part = nullptr;
}

// The download failed or was never begun: nothing of it stays on disk.
void drop_download(dh_dlbh_proxy *p)
{
    if (p->cache) {
        fclose(p->cache);
        p->cache = nullptr;
    }
    if (p->part)
        g_remove(p->part);
    release_cname(p);
}

// The server reported the end of the file: the copy is complete.
void finish_download(dh_dlbh_proxy *p)
{
    bool ok = true;
    if (p->cache) {
        ok = fclose(p->cache) == 0;
        p->cache = nullptr;
    }
    if (p->cname && p->part) {
        if (!ok || g_rename(p->part, p->cname) != 0)
            g_remove(p->part);
        else
            proxy_rec_note_file(p->name.c_str(), p->cname);
    }
    release_cname(p);
}

int take_node(void)
{
    for (size_t i = 0; i < dh_dlbh_nodes.size(); i++)
        if (dh_dlbh_nodes[i].flags & DLBH_FREE) {
            dh_dlbh_nodes[i] = dh_dlbh_proxy{};
            return int(i);
        }
    dh_dlbh_nodes.push_back(dh_dlbh_proxy{});
    return int(dh_dlbh_nodes.size() - 1);
}

void release_node(int handle)
{
    dh_dlbh_proxy &p = dh_dlbh_nodes[handle];
    free(p.buffer);
    p = dh_dlbh_proxy{};
    p.flags = DLBH_FREE;
    size_t used = dh_dlbh_nodes.size();
    while (used > 0 && dh_dlbh_nodes[used - 1].flags & DLBH_FREE)
        used--;
    dh_dlbh_nodes.resize(used);
    if (used == 0)
        std::vector<dh_dlbh_proxy>().swap(dh_dlbh_nodes);
}

char *cache_dir(void)
{
    if (!dh_proxy_cache_dir)
        dh_proxy_cache_set_dir(nullptr);
    return dh_proxy_cache_dir;
}

// Peer-chosen names become one path component, never a way out of the
// directory: separators are escaped, and "", "." and ".." get a prefix that
// the escaping itself never produces ("!" is always doubled there).
char *safe_component(const char *str)
{
    char *r = GTK_regularize(str ? str : "");
    if (!*r || !strcmp(r, ".") || !strcmp(r, "..")) {
        char *p = g_strconcat("!", r, nullptr);
        g_free(r);
        r = p;
    }
    return r;
}

int io_file_read(void *handle, void *buf, unsigned len)
{
    FILE *f = static_cast<FILE *>(handle);
    size_t n = fread(buf, 1, len, f);
    return n == 0 && ferror(f) ? -1 : int(n);
}

int io_file_write(void *handle, void *buf, unsigned len)
{
    size_t n = fwrite(buf, 1, len, static_cast<FILE *>(handle));
    return n == 0 ? -1 : int(n);
}

} // namespace

int n_dh_dlbh_nodes_in_use(void)
{
    return int(dh_dlbh_nodes.size());
}

/* ---- the directory ---- */

/* A "cache" in the working directory is an existing user's, kept where it
 * is; otherwise the user's cache directory, read at each call so that a
 * changed XDG_CACHE_HOME counts. */
namespace {

gchar *default_cache_dir(void)
{
    if (g_file_test("cache", G_FILE_TEST_IS_DIR))
        return g_strdup("cache");
    const char *xdg = g_getenv("XDG_CACHE_HOME");
    const char *base = xdg && g_path_is_absolute(xdg) ? xdg : g_get_user_cache_dir();
    return g_build_filename(base, "gtkdelver", nullptr);
}

} // namespace

void dh_proxy_cache_set_dir(const char *dir)
{
    g_free(dh_proxy_cache_dir);
    dh_proxy_cache_dir_set = dir != nullptr;
    if (dir) {
        dh_proxy_cache_dir = g_strdup(dir);
    } else {
        dh_proxy_cache_dir = default_cache_dir();
        if (!cache_off)
            g_mkdir_with_parents(dh_proxy_cache_dir, 0700);
    }
}

void dh_proxy_cache_off(void)
{
    cache_off = true;
}

char *dh_proxy_cache_file(const char *subdir, const char *name)
{
    return g_strdup_printf("%s%c%s%c%s", cache_dir(), G_DIR_SEPARATOR, subdir, G_DIR_SEPARATOR, name);
}

void dh_proxy_cache_mkdir(const char *subdir)
{
    if (cache_off)
        return;
    char *path = g_strdup_printf("%s%c%s", cache_dir(), G_DIR_SEPARATOR, subdir);
    g_mkdir_with_parents(path, 0777); // a failure shows when the file is opened
    g_free(path);
}

char *GTK_regularize(const char *str)
{
    static const char from[] = "!:><\\|\"/";
    static const char to[] = "!cglbpqf";
    std::string r;
    for (const char *s = str; *s; s++) {
        const char *hit = strchr(from, *s);
        if (hit) {
            r += '!';
            r += to[hit - from];
        } else {
            r += *s;
        }
    }
    return g_strdup(r.c_str());
}

void dh_proxy_game_cache_set_dir(void)
{
    char *game = safe_component(win_proxy_clnt_gettag("game"));
    char *version = safe_component(win_proxy_clnt_gettag("version"));
    g_free(dh_proxy_game_cache_subdir);
    dh_proxy_game_cache_subdir = g_strdup_printf("%s%c%s", game, G_DIR_SEPARATOR, version);
    dh_proxy_cache_mkdir(game);
    dh_proxy_cache_mkdir(dh_proxy_game_cache_subdir);
    g_free(game);
    g_free(version);
}

char *dh_proxy_game_cache_file(const char *name)
{
    if (!dh_proxy_game_cache_subdir)
        dh_proxy_game_cache_set_dir();
    return dh_proxy_cache_file(dh_proxy_game_cache_subdir, name);
}

char *dh_proxy_cache_dlbh_fmd5sum(const char *name)
{
    if (GTK_dlbh_md5sum_hash) {
        auto *digest = static_cast<const char *>(g_hash_table_lookup(GTK_dlbh_md5sum_hash, name));
        if (digest)
            return g_strdup(digest);
    } else {
        GTK_dlbh_md5sum_hash = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    }
    char *digest = proxy_cb_dlbh_fmd5sum(name);
    if (!digest)
        return nullptr;
    g_hash_table_insert(GTK_dlbh_md5sum_hash, g_strdup(name), g_strdup(digest));
    char *r = g_strdup(digest);
    free(digest);
    return r;
}

void dh_proxy_cache_forget(void)
{
    if (GTK_dlbh_md5sum_hash)
        g_hash_table_destroy(GTK_dlbh_md5sum_hash);
    GTK_dlbh_md5sum_hash = nullptr;
    g_free(dh_proxy_game_cache_subdir);
    dh_proxy_game_cache_subdir = nullptr;
}

/* ---- files through the cache ---- */

int dh_dlbh_fopen(const char *subdir, const char *name, const char *mode)
{
    char *digest = dh_proxy_cache_dlbh_fmd5sum(name);
    if (!digest)
        return -1;
    char *file = safe_component(digest);
    g_free(digest);
    int handle = take_node();
    dh_dlbh_proxy *p = &dh_dlbh_nodes[handle];
    char *path = dh_proxy_cache_file(subdir, file);
    g_free(file);
    p->cname = strdup(path);
    g_free(path);
    // Only reading is served from the cache; a write mode would clobber it.
    p->name = name;
    if (cache_off) {
        p->fh = proxy_cb_dlbh_fopen(name, mode);
        release_cname(p);
        if (p->fh >= 0)
            return handle;
        release_node(handle);
        return -1;
    }
    if (mode[0] == 'r' && (p->cache = fopen(p->cname, mode)) != nullptr) {
        p->fh = -1;
        proxy_rec_note_file(name, p->cname);
        return handle;
    }
    p->fh = proxy_cb_dlbh_fopen(name, mode);
    if (p->fh < 0) {
        release_cname(p);
        release_node(handle);
        return -1;
    }
    std::string part = part_name(p->cname);
    p->cache = dh_proxy_cache_create(part.c_str(), &p->part);
    if (!p->cache) {
        dh_proxy_cache_mkdir(subdir);
        p->cache = dh_proxy_cache_create(part.c_str(), &p->part);
    }
    if (!p->cache)
        release_cname(p);
    return handle;
}

char *dh_dlbh_fgets(char *buf, int size, int handle)
{
    dh_dlbh_proxy *p = node(handle);
    if (!p)
        return nullptr;
    if (p->fh < 0)
        return p->cache ? fgets(buf, size, p->cache) : nullptr;
    if (!p->cache)
        return proxy_cb_dlbh_fgets(buf, size, p->fh);
    if (!proxy_cb_dlbh_fgets(buf, size, p->fh)) {
        finish_download(p);
        return nullptr;
    }
    if (fputs(buf, p->cache) < 0)
        drop_download(p);
    p->flags |= DLBH_RECEIVED;
    return buf;
}

int dh_dlbh_fread(void *buf, int size, int nmemb, int handle)
{
    dh_dlbh_proxy *p = node(handle);
    if (!p || size < 0 || nmemb < 0)
        return -1;
    if (p->fh < 0)
        return p->cache ? int(fread(buf, size, nmemb, p->cache)) : -1;
    if (!p->cache)
        return proxy_cb_dlbh_fread(buf, size, nmemb, p->fh);
    if (size == 0 || nmemb == 0)
        return 0;
    if (nmemb > INT_MAX / size)
        return -1;
    int want = size * nmemb, got = 0;
    char *dst = static_cast<char *>(buf);
    while (want) {
        int n = proxy_cb_dlbh_fread(dst + got, 1, want, p->fh);
        if (n < 0) {
            drop_download(p);
            return -1;
        }
        if (n == 0)
            break;
        if (n > want)
            n = want;
        if (p->cache && fwrite(dst + got, 1, n, p->cache) != size_t(n))
            drop_download(p);
        p->flags |= DLBH_RECEIVED;
        got += n;
        want -= n;
    }
    if (!want)
        return nmemb;
    finish_download(p);
    free(p->buffer);
    p->buffer = nullptr;
    p->read_ahead = got % size;
    if (p->read_ahead) {
        p->buffer = static_cast<char *>(alloc(unsigned(p->read_ahead)));
        memcpy(p->buffer, dst + got - p->read_ahead, p->read_ahead);
    }
    return got / size;
}

int dh_dlbh_fseek(int handle, long offset, int whence)
{
    dh_dlbh_proxy *p = node(handle);
    if (!p || p->fh >= 0 || !p->cache)
        return -1;
    return fseek(p->cache, offset, whence);
}

long dh_dlbh_ftell(int handle)
{
    dh_dlbh_proxy *p = node(handle);
    if (!p || p->fh >= 0 || !p->cache)
        return -1;
    return ftell(p->cache);
}

int dh_dlbh_fclose(int handle)
{
    dh_dlbh_proxy *p = node(handle);
    if (!p)
        return -1;
    int result = 0;
    if (p->fh >= 0) {
        if (p->cache && p->flags & DLBH_RECEIVED) {
            char block[1024];
            while (p->cache && dh_dlbh_fread(block, 1, sizeof block, handle) >= 0)
                p = &dh_dlbh_nodes[handle];
        }
        if (p->cache)
            drop_download(p); // opened but never read: not cached
        result = proxy_cb_dlbh_fclose(p->fh);
    } else if (p->cache) {
        fclose(p->cache);
        p->cache = nullptr;
    }
    release_cname(p);
    release_node(handle);
    return result;
}

/* ---- protocol streams over local files ---- */

namespace {

/* A stream's file; a written one goes to a fresh name beside its own and
 * takes that name when it is closed whole. */
struct IoFile {
    FILE *f;
    char *temp; // null when reading
    char *path;
};

void forget_io(DhExtIO *io)
{
    g_hash_table_remove(GTK_io_hash, io);
    if (!g_hash_table_size(GTK_io_hash)) {
        g_hash_table_destroy(GTK_io_hash);
        GTK_io_hash = nullptr;
    }
}

int finish_io(DhExtIO *io, bool keep)
{
    if (!GTK_io_hash)
        return -1;
    auto *file = static_cast<IoFile *>(g_hash_table_lookup(GTK_io_hash, io));
    if (!file)
        return -1;
    int r = dhext_io_close(io);
    r |= fclose(file->f);
    if (file->temp) {
        if (r != 0 || !keep || g_rename(file->temp, file->path) != 0) {
            g_remove(file->temp);
            r = keep ? -1 : r;
        }
    }
    g_free(file->temp);
    g_free(file->path);
    delete file;
    forget_io(io);
    return r;
}

} // namespace

/* A new file that nothing else can be made to point at: created under a
 * fresh name in the same directory, never through a link, never over an
 * existing file. The caller renames it into place once it is whole. */
FILE *dh_proxy_cache_create(const char *path, char **temp)
{
    *temp = g_strconcat(path, ".XXXXXX", nullptr);
    int fd = g_mkstemp_full(*temp, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) {
            close(fd);
            g_remove(*temp);
        }
        g_free(*temp);
        *temp = nullptr;
    }
    return f;
}

DhExtIO *GTK_io_open(const char *path, int flags)
{
    // Its files are the cache's (the glyph mapping and the tile tables).
    if (cache_off)
        return nullptr;
    const bool writing = flags & DHEXT_IO_WRONLY;
    char *temp = nullptr;
    FILE *f = writing ? dh_proxy_cache_create(path, &temp) : fopen(path, "rb");
    if (!f)
        return nullptr;
    DhExtIO *io = dhext_io_open(writing ? io_file_write : io_file_read, f, flags);
    if (!io) {
        fclose(f);
        if (temp)
            g_remove(temp);
        g_free(temp);
        return nullptr;
    }
    if (!GTK_io_hash)
        GTK_io_hash = g_hash_table_new(g_direct_hash, g_direct_equal);
    g_hash_table_insert(GTK_io_hash, io, new IoFile{f, temp, g_strdup(path)});
    return io;
}

int GTK_io_close(DhExtIO *io)
{
    return finish_io(io, true);
}

void GTK_io_discard(DhExtIO *io)
{
    finish_io(io, false);
}

const char *dh_proxy_cache_get_dir(void)
{
    return dh_proxy_cache_dir;
}

int dh_proxy_cache_dir_named(void)
{
    return dh_proxy_cache_dir_set;
}
