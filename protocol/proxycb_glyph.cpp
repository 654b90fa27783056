// The glyph mapping the server sends, walked glyph by glyph, and the choice
// of a tile for every glyph by matching its descriptions against a tile map.
#include "proxycb.h"
#include "panic.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Mapping = proxycb_get_glyph_mapping_res_mapping;
using Submapping = proxycb_get_glyph_mapping_res_submapping;
using Symdef = proxycb_get_glyph_mapping_res_symdef;

constexpr uint32_t kColourPart = 0xFFFFFF00u;
constexpr uint32_t kCharPart = 0x000000FFu;

// Every level of the walk runs at least once, even over an empty list.
unsigned passes(unsigned n)
{
    return n ? n : 1;
}

const Mapping *mapping_at(const proxy_glyph_map_info *info)
{
    return &info->glyph_map->mappings[info->mi];
}

// The base must come earlier in the list, which also keeps the index in range.
const Mapping *base_of(const proxy_glyph_map_info *info, const Mapping *m)
{
    if (m->base_mapping < 0)
        return nullptr;
    if (m->base_mapping >= info->mi)
        panic("Glyph mapping %d based on undefined mapping", info->mi);
    return &info->glyph_map->mappings[m->base_mapping];
}

// A sub-mapping without glyphs still yields one glyph; it has no symbol
// definition of its own, so it adds nothing but an empty slot.
const Symdef *glyph_of(const Submapping *s, int gi)
{
    return s->n_glyphs ? &s->glyphs[gi] : nullptr;
}

uint32_t merge_part(uint32_t current, uint32_t value, uint32_t transparent, uint32_t part, int slot)
{
    bool current_unset = (current & part) == (transparent & part);
    bool value_unset = (value & part) == (transparent & part);
    bool take = slot <= 3 ? current_unset : !value_unset;
    return take ? (current & ~part) | (value & part) : current;
}

void set_description(proxy_glyph_map_info *info, int slot, const char *text)
{
    proxy_glyph_mapping *g = &info->current;
    for (unsigned j = g->no_descs; j < static_cast<unsigned>(slot); j++)
        info->descs[j] = nullptr;
    info->descs[slot] = text && *text ? text : nullptr;
    g->no_descs = std::max(g->no_descs, static_cast<unsigned>(slot) + 1);
}

// Slots 0 to 3 only fill parts still unspecified (the more general level
// came first); slots above 3 override (they are the derived mapping's own).
void set_symdef(proxy_glyph_map_info *info, int slot, const Symdef *sd)
{
    uint32_t t = info->glyph_map->transparent;
    if (sd) {
        uint32_t &rgb = info->current.rgbsym;
        rgb = merge_part(rgb, sd->rgbsym, t, kColourPart, slot);
        rgb = merge_part(rgb, sd->rgbsym, t, kCharPart, slot);
    }
    set_description(info, slot, sd ? sd->description : nullptr);
}

void require_submappings(const proxy_glyph_map_info *info, const Mapping *base)
{
    if (!base->n_submappings)
        panic("Glyph mapping %d based on mapping with no sub-mappings", info->mi);
}

void build_current(proxy_glyph_map_info *info)
{
    const Mapping *m = mapping_at(info);
    proxy_glyph_mapping *g = &info->current;
    g->no_descs = 0;
    g->rgbsym = info->glyph_map->transparent;

    const Mapping *base = base_of(info, m);
    if (base) {
        set_symdef(info, 0, &base->symdef);
        set_symdef(info, 4, &m->symdef);
    } else {
        set_symdef(info, 0, &m->symdef);
    }
    info->descs[1] = m->flags;
    g->no_descs = std::max(g->no_descs, 2u);
    g->alt_glyph = m->alt_glyph;

    if (m->n_submappings) {
        const Submapping *own = &m->submappings[info->smi];
        if (base) {
            require_submappings(info, base);
            const Submapping *bs = &base->submappings[info->bsmi];
            set_symdef(info, 2, &bs->symdef);
            set_symdef(info, 3, glyph_of(bs, info->bgi));
            set_symdef(info, 5, &own->symdef);
            set_symdef(info, 6, glyph_of(own, info->gi));
        } else {
            set_symdef(info, 2, &own->symdef);
            set_symdef(info, 3, glyph_of(own, info->gi));
        }
    } else {
        if (!base)
            panic("Glyph mapping %d has no base and no sub-mappings", info->mi);
        require_submappings(info, base);
        const Submapping *bs = &base->submappings[info->bsmi];
        set_symdef(info, 2, &bs->symdef);
        set_symdef(info, 3, glyph_of(bs, info->bgi));
    }
}

// Glyphs of one mapping: (glyphs of its base) x (its own glyphs). Nothing is
// read through an invalid base; the walk itself stops on one.
uint64_t mapping_length(const proxycb_get_glyph_mapping_res *gm, unsigned mi)
{
    auto glyphs_of = [](const Mapping *m) -> uint64_t {
        if (!m->n_submappings)
            return 1;
        uint64_t n = 0;
        for (unsigned i = 0; i < m->n_submappings; i++)
            n += passes(m->submappings[i].n_glyphs);
        return std::min<uint64_t>(n, INT_MAX);
    };
    const Mapping *m = &gm->mappings[mi];
    uint64_t base = 1;
    if (m->base_mapping >= 0 && static_cast<unsigned>(m->base_mapping) < mi)
        base = glyphs_of(&gm->mappings[m->base_mapping]);
    return base * glyphs_of(m);
}

} // namespace

proxy_glyph_map_info *proxy_glyph_map_first(proxy_glyph_map_info *info,
                                            const proxycb_get_glyph_mapping_res *mapping)
{
    info->glyph_map = mapping;
    info->mi = info->smi = info->gi = info->bsmi = info->bgi = 0;
    info->current.descs = info->descs;
    info->current.no_descs = 0;
    info->current.rgbsym = mapping->transparent;
    info->current.alt_glyph = mapping->no_glyph;
    if (!mapping->n_mappings)
        return nullptr;
    build_current(info);
    return info;
}

proxy_glyph_map_info *proxy_glyph_map_next(proxy_glyph_map_info *info)
{
    const proxycb_get_glyph_mapping_res *gm = info->glyph_map;
    if (static_cast<unsigned>(info->mi) >= gm->n_mappings)
        return nullptr;
    const Mapping *m = mapping_at(info);
    const Mapping *base = base_of(info, m);
    unsigned own_subs = passes(m->n_submappings);
    unsigned own_glyphs = m->n_submappings ? passes(m->submappings[info->smi].n_glyphs) : 1;
    unsigned base_subs = base ? passes(base->n_submappings) : 1;
    unsigned base_glyphs = base && base->n_submappings ? passes(base->submappings[info->bsmi].n_glyphs) : 1;

    if (static_cast<unsigned>(++info->gi) >= own_glyphs) {
        info->gi = 0;
        if (static_cast<unsigned>(++info->smi) >= own_subs) {
            info->smi = 0;
            if (static_cast<unsigned>(++info->bgi) >= base_glyphs) {
                info->bgi = 0;
                if (static_cast<unsigned>(++info->bsmi) >= base_subs) {
                    info->bsmi = 0;
                    if (static_cast<unsigned>(++info->mi) >= gm->n_mappings)
                        return nullptr;
                }
            }
        }
    }
    build_current(info);
    return info;
}

void proxy_glyph_map_close(proxy_glyph_map_info *) {}

int proxy_glyph_map_get_length(const proxycb_get_glyph_mapping_res *mapping)
{
    uint64_t n = 0;
    for (unsigned mi = 0; mi < mapping->n_mappings && n < INT_MAX; mi++)
        n += mapping_length(mapping, mi);
    return static_cast<int>(std::min<uint64_t>(n, INT_MAX));
}

unsigned int proxy_match_descriptions(const proxy_tilemap_entry *entry, const proxy_glyph_mapping *glyph)
{
    int last = -1;
    unsigned matches = 0, exact = 0;
    int n = static_cast<int>(glyph->no_descs);
    for (unsigned i = 0; i < entry->no_descs; i++) {
        const char *d = entry->descs[i];
        int found = -1;
        for (int j = last + 1; j < n && found < 0; j++)
            if (glyph->descs[j] && std::strcmp(d, glyph->descs[j]) == 0)
                found = j;
        if (found >= 0) {
            matches++;
            exact++;
            last = found;
        } else if (d[0] == '*' && d[1] == '\0') {
            for (int j = last + 1; j < n; j++)
                if (glyph->descs[j]) {
                    matches++;
                    last = j;
                    break;
                }
        }
    }
    return matches * 65536 + exact;
}

int proxy_map_glyph(proxy_tilemap *tilemap, const proxy_glyph_mapping *glyph)
{
    if (!tilemap->no_entries)
        return -1;
    unsigned best = 0, best_score = proxy_match_descriptions(&tilemap->entries[0], glyph);
    for (unsigned i = 1; i < tilemap->no_entries; i++) {
        unsigned score = proxy_match_descriptions(&tilemap->entries[i], glyph);
        if (score > best_score ||
            (score == best_score && tilemap->entries[i].refs < tilemap->entries[best].refs)) {
            best = i;
            best_score = score;
        }
    }
    tilemap->entries[best].refs++;
    return static_cast<int16_t>(tilemap->entries[best].tile);
}

namespace {

// Chooses tiles exactly as proxy_map_glyph would, glyph after glyph, without
// scoring every entry each time. Descriptions become small integers; an entry
// can only score if one of its descriptions is among the glyph's slots or it
// holds the wildcard, so only the entries listed under those are looked at,
// the shortest list first. An entry matches at most as many descriptions as
// it has occurrences in the lists, so once the best score found beats what
// the entries of the lists still unread could reach, the long lists (of
// descriptions shared by whole categories) are never walked.
// When none scores, every entry ties at 0 and the least used one wins: a
// tree over the entries' use counts finds it.
class TileChooser {
public:
    explicit TileChooser(proxy_tilemap *tm) : tm_(tm), n_(tm->no_entries)
    {
        start_.reserve(n_ + 1);
        for (unsigned e = 0; e < n_; e++) {
            start_.push_back(static_cast<unsigned>(ids_.size()));
            const proxy_tilemap_entry &entry = tm->entries[e];
            for (unsigned i = 0; i < entry.no_descs; i++) {
                int id = intern(entry.descs[i]);
                ids_.push_back(id);
                if (id == star_)
                    wildcards_.push_back(e);
            }
        }
        start_.push_back(static_cast<unsigned>(ids_.size()));
        postings_.resize(index_.size());
        for (unsigned e = 0; e < n_; e++)
            for (unsigned i = start_[e]; i < start_[e + 1]; i++)
                if (ids_[i] != star_)
                    postings_[ids_[i]].push_back(e);
        repeats_.resize(postings_.size());
        for (size_t id = 0; id < postings_.size(); id++)
            repeats_[id] = most_repeated(postings_[id]);
        wildcard_repeats_ = most_repeated(wildcards_);
        seen_.assign(n_, 0);
        size_ = 1;
        while (size_ < n_)
            size_ *= 2;
        tree_.assign(2 * size_, UINT_MAX);
        for (unsigned e = 0; e < n_; e++)
            tree_[size_ + e] = e;
        for (unsigned i = size_ - 1; i >= 1; i--)
            tree_[i] = least_used(tree_[2 * i], tree_[2 * i + 1]);
    }

    int choose(const proxy_glyph_mapping *g)
    {
        if (!n_)
            return -1;
        unsigned filled = prepare(g);
        unsigned best = UINT_MAX, best_score = 0;
        stamp_++;
        for (size_t i = 0; i < lists_.size(); i++) {
            if (best != UINT_MAX && best_score / 65536 > std::min(filled, reach_[i]))
                break;
            for (unsigned e : *lists_[i].entries)
                if (seen_[e] != stamp_) {
                    seen_[e] = stamp_;
                    consider(e, best, best_score);
                }
        }
        if (best == UINT_MAX)
            best = tree_[1];
        tm_->entries[best].refs++;
        update(best);
        return static_cast<int16_t>(tm_->entries[best].tile);
    }

private:
    static constexpr int kNull = -2;    // an empty slot
    static constexpr int kUnknown = -1; // text no entry names

    int intern(const char *text)
    {
        auto [it, fresh] = index_.try_emplace(std::string_view(text), static_cast<int>(index_.size()));
        if (fresh && text[0] == '*' && text[1] == '\0')
            star_ = it->second;
        return it->second;
    }

    struct List {
        const std::vector<unsigned> *entries;
        unsigned repeats; // most occurrences of one entry in the list
    };

    // The most times one entry occurs in a list (its occurrences are adjacent).
    static unsigned most_repeated(const std::vector<unsigned> &list)
    {
        unsigned most = 0, run = 0;
        for (size_t i = 0; i < list.size(); i++) {
            run = i && list[i] == list[i - 1] ? run + 1 : 1;
            most = std::max(most, run);
        }
        return most;
    }

    // Slot ids, and the lists of entries naming them (or the wildcard),
    // shortest first, with how many matches an entry found only in the
    // lists from i on can reach. Returns the number of non-empty slots.
    unsigned prepare(const proxy_glyph_mapping *g)
    {
        slots_ = std::min<unsigned>(g->no_descs, PROXY_GLYPH_MAX_DESCS);
        unsigned filled = 0;
        for (unsigned j = 0; j < slots_; j++) {
            if (!g->descs[j]) {
                slot_ids_[j] = kNull;
                continue;
            }
            filled++;
            auto it = index_.find(std::string_view(g->descs[j]));
            slot_ids_[j] = it == index_.end() ? kUnknown : it->second;
        }
        lists_.clear();
        for (unsigned j = 0; j < slots_; j++) {
            int id = slot_ids_[j];
            if (id >= 0 && !seen_slot(j, id) && !postings_[id].empty())
                lists_.push_back(List{&postings_[id], repeats_[id]});
        }
        if (filled && !wildcards_.empty())
            lists_.push_back(List{&wildcards_, wildcard_repeats_});
        std::sort(lists_.begin(), lists_.end(),
                  [](const List &a, const List &b) { return a.entries->size() < b.entries->size(); });
        reach_.assign(lists_.size() + 1, 0);
        for (size_t i = lists_.size(); i-- > 0;)
            reach_[i] = reach_[i + 1] + lists_[i].repeats;
        return filled;
    }

    bool seen_slot(unsigned j, int id) const
    {
        for (unsigned k = 0; k < j; k++)
            if (slot_ids_[k] == id)
                return true;
        return false;
    }

    unsigned score(unsigned e) const
    {
        int last = -1;
        unsigned matches = 0, exact = 0;
        int n = static_cast<int>(slots_);
        for (unsigned i = start_[e]; i < start_[e + 1]; i++) {
            int d = ids_[i];
            int found = -1;
            for (int j = last + 1; j < n && found < 0; j++)
                if (slot_ids_[j] == d)
                    found = j;
            if (found >= 0) {
                matches++;
                exact++;
                last = found;
            } else if (d == star_) {
                for (int j = last + 1; j < n; j++)
                    if (slot_ids_[j] != kNull) {
                        matches++;
                        last = j;
                        break;
                    }
            }
        }
        return matches * 65536 + exact;
    }

    void consider(unsigned e, unsigned &best, unsigned &best_score) const
    {
        unsigned s = score(e);
        if (best == UINT_MAX || s > best_score || (s == best_score && least_used(e, best) == e)) {
            best = e;
            best_score = s;
        }
    }

    unsigned least_used(unsigned a, unsigned b) const
    {
        if (a == UINT_MAX)
            return b;
        if (b == UINT_MAX)
            return a;
        unsigned ra = tm_->entries[a].refs, rb = tm_->entries[b].refs;
        return ra < rb || (ra == rb && a < b) ? a : b;
    }

    void update(unsigned e)
    {
        for (unsigned i = (size_ + e) / 2; i >= 1; i /= 2)
            tree_[i] = least_used(tree_[2 * i], tree_[2 * i + 1]);
    }

    proxy_tilemap *tm_;
    unsigned n_;
    std::unordered_map<std::string_view, int> index_;
    int star_ = INT_MIN;
    std::vector<int> ids_;        // every entry's description ids, entry after entry
    std::vector<unsigned> start_; // where each entry's ids begin
    std::vector<std::vector<unsigned>> postings_;
    std::vector<unsigned> wildcards_; // entries once per wildcard they hold
    std::vector<unsigned> repeats_;   // most_repeated() of each posting list
    unsigned wildcard_repeats_ = 0;
    std::vector<List> lists_;
    std::vector<unsigned> reach_;
    std::vector<unsigned> seen_;
    unsigned stamp_ = 0, slots_ = 0;
    int slot_ids_[PROXY_GLYPH_MAX_DESCS] = {};
    unsigned size_ = 1;
    std::vector<unsigned> tree_; // least used entry of each subtree
};

// Glyphs waiting for the tile of a later (or not yet mapped) glyph: runs of
// consecutive glyphs with one target cost one record.
struct ForwardRun {
    int first;
    int length;
    int target;
};

class ForwardRuns {
public:
    ~ForwardRuns() { std::free(runs_); }

    void add(int glyph, int target)
    {
        if (count_ && runs_[count_ - 1].target == target &&
            runs_[count_ - 1].first + runs_[count_ - 1].length == glyph) {
            runs_[count_ - 1].length++;
            return;
        }
        if (count_ == capacity_) {
            size_t cap = capacity_ ? capacity_ * 2 : 64;
            void *p =
                cap < SIZE_MAX / sizeof(ForwardRun) ? std::realloc(runs_, cap * sizeof(ForwardRun)) : nullptr;
            if (!p)
                panic("Not enough memory to map glyphs");
            runs_ = static_cast<ForwardRun *>(p);
            capacity_ = cap;
        }
        runs_[count_++] = ForwardRun{glyph, 1, target};
    }

    // Follows each run's chain of targets to a glyph that is not waiting and
    // gives the whole chain its tile (which may still be -1: the caller's
    // fall-back covers those). Only a chain that comes back on itself is an
    // error.
    void resolve(int16_t *table)
    {
        std::vector<unsigned char> state(count_, kOpen);
        std::vector<size_t> chain;
        for (size_t r = 0; r < count_; r++) {
            size_t cur = r;
            int16_t tile = -1;
            chain.clear();
            while (state[cur] == kOpen) {
                state[cur] = kOnChain;
                chain.push_back(cur);
                int t = runs_[cur].target;
                size_t next = find(t);
                if (table[t] >= 0 || next == SIZE_MAX || state[next] == kDone) {
                    tile = table[t];
                    break;
                }
                if (state[next] == kOnChain)
                    panic("Cyclic forward references in glyph mapping");
                cur = next;
            }
            for (size_t c : chain) {
                for (int i = 0; i < runs_[c].length; i++)
                    table[runs_[c].first + i] = tile;
                state[c] = kDone;
            }
        }
    }

private:
    enum : unsigned char { kOpen, kOnChain, kDone };

    // The run holding glyph g; runs are disjoint and in glyph order.
    size_t find(int g) const
    {
        size_t lo = 0, hi = count_;
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (runs_[mid].first + runs_[mid].length <= g)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < count_ && runs_[lo].first <= g ? lo : SIZE_MAX;
    }

    ForwardRun *runs_ = nullptr;
    size_t count_ = 0, capacity_ = 0;
};

} // namespace

int16_t *proxy_map_glyph2tile(const proxycb_get_glyph_mapping_res *mapping, proxy_tilemap *tilemap,
                              void (*callback)(void *data), void *data)
{
    int no_glyph = std::max(mapping->no_glyph, 0);
    auto *table = static_cast<int16_t *>(alloc(sizeof(int16_t) * (no_glyph ? no_glyph : 1)));
    std::fill(table, table + no_glyph, static_cast<int16_t>(-1));

    TileChooser chooser(tilemap);
    ForwardRuns runs;
    proxy_glyph_map_info info;
    int n = 0;
    // Glyphs past no_glyph have no place in the table and are not looked at.
    for (auto *p = proxy_glyph_map_first(&info, mapping); p && n < no_glyph;
         p = proxy_glyph_map_next(&info), n++) {
        if (callback)
            callback(data);
        int a = info.current.alt_glyph;
        if (a < 0 || a >= no_glyph)
            table[n] = static_cast<int16_t>(chooser.choose(&info.current));
        else if (table[a] >= 0)
            table[n] = table[a];
        else
            runs.add(n, a);
    }
    proxy_glyph_map_close(&info);
    runs.resolve(table);

    int16_t fallback = no_glyph && table[0] >= 0 ? table[0] : 0;
    for (int i = 0; i < no_glyph; i++)
        if (table[i] < 0)
            table[i] = fallback;
    return table;
}
