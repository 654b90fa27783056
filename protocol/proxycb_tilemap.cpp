// Tile map files: "tile N "text"" lines naming, for each tile of a tile
// image, the descriptions of what it shows. A line's text holds alternatives
// separated by '/', each a list of descriptions separated by ','; a backslash
// makes the next character literal.
#include "proxycb.h"
#include "panic.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kFirstCapacity = 32;
constexpr int kMaxText = 255;    // what one line's description text may hold
constexpr long kMaxTile = 32767; // tiles reach the map as 16-bit signed numbers

[[noreturn]] void out_of_memory()
{
    panic("Not enough memory to load tile map");
}

void *checked_malloc(size_t bytes)
{
    void *p = std::malloc(bytes ? bytes : 1);
    if (!p)
        out_of_memory();
    return p;
}

void grow_entries(proxy_tilemap *tm)
{
    unsigned cap = tm->max_entries ? tm->max_entries * 2 : kFirstCapacity;
    if (cap <= tm->max_entries || cap > SIZE_MAX / sizeof(proxy_tilemap_entry))
        out_of_memory();
    void *p = std::realloc(tm->entries, cap * sizeof(proxy_tilemap_entry));
    if (!p)
        out_of_memory();
    tm->entries = static_cast<proxy_tilemap_entry *>(p);
    tm->max_entries = cap;
}

// Unescaped commas in text[0, len).
unsigned count_separators(const char *text, size_t len, char sep)
{
    unsigned n = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\\' && i + 1 < len)
            i++;
        else if (text[i] == sep)
            n++;
    }
    return n;
}

// One description: leading spaces dropped, escapes resolved; a backslash at
// the very end has nothing to escape and stays.
char *copy_description(const char *s, size_t len)
{
    size_t i = 0;
    while (i < len && s[i] == ' ')
        i++;
    char *out = static_cast<char *>(checked_malloc(len - i + 1));
    size_t o = 0;
    for (; i < len; i++) {
        if (s[i] == '\\' && i + 1 < len)
            i++;
        out[o++] = s[i];
    }
    out[o] = '\0';
    return out;
}

// Splits text[0, len) into alternatives at unescaped slashes and adds one
// entry for each. Trailing spaces go (an escaped one is kept: the escape
// asks for it), as do the spaces that start any alternative but the first.
void add_alternatives(proxy_tilemap *tm, unsigned tile, const char *text, size_t len)
{
    bool escaped[kMaxText + 1] = {};
    char piece[kMaxText + 1];
    size_t start = 0;
    bool first = true;
    for (size_t i = 0; i <= len; i++) {
        if (i < len && text[i] == '\\' && i + 1 < len) {
            escaped[++i] = true;
            continue;
        }
        if (i < len && text[i] != '/')
            continue;
        size_t s = start, e = i;
        if (!first)
            while (s < e && text[s] == ' ')
                s++;
        while (e > s && text[e - 1] == ' ' && !escaped[e - 1])
            e--;
        std::memcpy(piece, text + s, e - s);
        piece[e - s] = '\0';
        proxy_tilemap_add_entry(tm, tile, piece);
        start = i + 1;
        first = false;
    }
}

} // namespace

proxy_tilemap *proxy_new_tilemap(void)
{
    auto *tm = static_cast<proxy_tilemap *>(checked_malloc(sizeof(proxy_tilemap)));
    tm->no_entries = 0;
    tm->no_tiles = 0;
    tm->max_entries = 0;
    tm->entries = nullptr;
    return tm;
}

void proxy_tilemap_add_entry(proxy_tilemap *tm, unsigned int tile, const char *text)
{
    if (tm->no_entries == tm->max_entries)
        grow_entries(tm);
    size_t len = std::strlen(text);
    unsigned separators = count_separators(text, len, ',');

    proxy_tilemap_entry *entry = &tm->entries[tm->no_entries];
    entry->tile = tile;
    entry->refs = 0;
    entry->descs = static_cast<char **>(checked_malloc((separators + 1) * sizeof(char *)));
    unsigned stored = 0;
    size_t start = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i < len && text[i] == '\\' && i + 1 < len) {
            i++;
            continue;
        }
        if (i < len && text[i] != ',')
            continue;
        if (stored <= separators)
            entry->descs[stored] = copy_description(text + start, i - start);
        stored++;
        start = i + 1;
    }
    entry->no_descs = stored;
    if (stored != separators + 1)
        panic("Bad description count in proxy_tilemap_set_entry");
    tm->no_entries++;
}

int proxy_load_tilemap_line(proxy_tilemap *tm, const char *line)
{
    if (std::strncmp(line, "tile ", 5) != 0)
        return -1;
    const char *p = line + 5;
    char *end;
    errno = 0;
    long tile = std::strtol(p, &end, 10);
    if (end == p)
        return -1;
    bool usable = errno == 0 && tile >= 0 && tile <= kMaxTile;
    p = end;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    if (*p++ != '"')
        return -1;
    size_t len = 0;
    while (len < kMaxText && p[len] && p[len] != '"')
        len++;
    if (len == 0)
        return -1;

    tm->no_tiles++;
    // A number the map cannot show would come back as a wrong tile; the
    // line still counts, so later tiles keep their places.
    if (usable)
        add_alternatives(tm, static_cast<unsigned>(tile), p, len);
    return 0;
}

void proxy_free_tilemap(proxy_tilemap *tm)
{
    if (!tm)
        return;
    for (unsigned i = 0; i < tm->no_entries; i++) {
        for (unsigned j = 0; j < tm->entries[i].no_descs; j++)
            std::free(tm->entries[i].descs[j]);
        std::free(tm->entries[i].descs);
    }
    std::free(tm->entries);
    std::free(tm);
}

proxy_tilemap *proxy_load_tilemap(int fh, void (*callback)(void *data), void *data)
{
    proxy_tilemap *tm = proxy_new_tilemap();
    char buf[1024];
    for (;;) {
        if (callback)
            callback(data);
        if (!proxy_cb_dlbh_fgets(buf, sizeof buf, fh))
            break;
        proxy_load_tilemap_line(tm, buf);
    }
    return tm;
}
