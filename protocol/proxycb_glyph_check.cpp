// Whether a glyph mapping may be used at all: it comes from a peer we do not
// control (or from the cache, where an earlier peer may have left it), and
// everything the client builds from it is sized by it. Checked once, when it
// is read, so that neither the walk nor the tables can be made to panic,
// allocate without end or match for hours.
#include "proxycb.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Mapping = proxycb_get_glyph_mapping_res_mapping;

uint64_t at_least_one(uint64_t n)
{
    return n ? n : 1;
}

// Glyphs the walk yields for one mapping of a well-formed list.
uint64_t glyphs_of(const Mapping *m)
{
    if (!m->n_submappings)
        return 1;
    uint64_t n = 0;
    for (unsigned i = 0; i < m->n_submappings; i++)
        n += at_least_one(m->submappings[i].n_glyphs);
    return n;
}

const char *shape_fault(const proxycb_get_glyph_mapping_res *gm)
{
    for (unsigned mi = 0; mi < gm->n_mappings; mi++) {
        const Mapping *m = &gm->mappings[mi];
        if (m->base_mapping >= 0 && unsigned(m->base_mapping) >= mi)
            return "a mapping based on an undefined one";
        if (m->base_mapping >= 0 && !gm->mappings[m->base_mapping].n_submappings)
            return "a mapping based on one without sub-mappings";
        if (m->base_mapping < 0 && !m->n_submappings)
            return "a mapping with no base and no sub-mappings";
    }
    return nullptr;
}

// Every glyph of a mapping takes its alternative's tile; a chain of
// alternatives that comes back to where it started has none.
const char *alternatives_fault(const proxycb_get_glyph_mapping_res *gm, const std::vector<uint64_t> &start)
{
    const unsigned n = gm->n_mappings;
    auto owner = [&](int glyph) -> int {
        auto it = std::upper_bound(start.begin() + 1, start.end(), uint64_t(glyph));
        return it == start.end() ? -1 : int(it - start.begin() - 1);
    };
    std::vector<int> next(n, -1);
    for (unsigned mi = 0; mi < n; mi++) {
        int a = gm->mappings[mi].alt_glyph;
        if (a >= 0 && a < gm->no_glyph)
            next[mi] = owner(a);
    }
    std::vector<unsigned char> state(n, 0); // 0 open, 1 on the chain, 2 done
    for (unsigned mi = 0; mi < n; mi++) {
        std::vector<int> chain;
        int cur = int(mi);
        while (cur >= 0 && state[cur] == 0) {
            state[cur] = 1;
            chain.push_back(cur);
            cur = next[cur];
        }
        if (cur >= 0 && state[cur] == 1)
            return "alternatives that refer to each other";
        for (int c : chain)
            state[c] = 2;
    }
    return nullptr;
}

} // namespace

const char *proxy_glyph_mapping_fault(const proxycb_get_glyph_mapping_res *gm)
{
    if (gm->no_glyph <= 0)
        return "no glyphs";
    if (gm->no_glyph > PROXY_MAX_GLYPHS)
        return "more glyphs than any game has";
    if (const char *fault = shape_fault(gm))
        return fault;
    // Glyphs the records describe, mapping by mapping (a derived mapping
    // yields its base's glyphs times its own); capped, a count beyond the
    // ceiling is as good as infinite.
    std::vector<uint64_t> start(gm->n_mappings + 1, 0);
    for (unsigned mi = 0; mi < gm->n_mappings; mi++) {
        const Mapping *m = &gm->mappings[mi];
        uint64_t len = glyphs_of(m);
        if (m->base_mapping >= 0)
            len *= glyphs_of(&gm->mappings[m->base_mapping]);
        start[mi + 1] = std::min<uint64_t>(start[mi] + len, uint64_t(1) << 40);
    }
    if (start[gm->n_mappings] < uint64_t(gm->no_glyph))
        return "more glyphs than its records describe";
    return alternatives_fault(gm, start);
}
