/* The valid-selection set behind the player-selection dialog, and the
 * per-glyph symbols of the glyph mapping. */
#include <cstdint>
#include <cstdlib>

#include "panic.h"
#include "proxycb.h"

namespace {

proxycb_get_valid_selections_res *valid_set;

/* A combination is valid if its bit is set. Each mask word holds
 * 32 / no_genders combinations of role, race and alignment, with one bit
 * per gender; combinations past the words sent are not valid. */
class SelectionSearch {
public:
    explicit SelectionSearch(const proxycb_get_valid_selections_res &vs)
        : vs_(vs), per_word_(32 / vs.no_genders), limit_(static_cast<int64_t>(vs.n_masks) * per_word_)
    {}

    bool any(int role, int race, int gend, int align) const
    {
        /* With an empty dimension no combination exists, and the loops
         * below would spin on the others without ever moving the index. */
        if (vs_.no_roles <= 0 || vs_.no_races <= 0 || vs_.no_aligns <= 0)
            return false;
        Range r(role, vs_.no_roles), s(race, vs_.no_races), g(gend, vs_.no_genders), a(align, vs_.no_aligns);
        for (int ri = r.lo; ri < r.hi; ri++) {
            int64_t rbase = static_cast<int64_t>(ri) * vs_.no_races;
            if (rbase * vs_.no_aligns >= limit_)
                break;
            for (int si = s.lo; si < s.hi; si++) {
                int64_t sbase = (rbase + si) * vs_.no_aligns;
                if (sbase >= limit_)
                    break;
                for (int ai = a.lo; ai < a.hi; ai++) {
                    int64_t index = sbase + ai;
                    if (index >= limit_)
                        break;
                    for (int gi = g.lo; gi < g.hi; gi++)
                        if (bit(index, gi))
                            return true;
                }
            }
        }
        return false;
    }

private:
    /* One argument: a given index, or all of them for a negative one. */
    struct Range {
        int lo, hi;
        Range(int v, int n) : lo(v < 0 ? 0 : v), hi(v < 0 ? n : (v < n ? v + 1 : v)) {}
    };

    bool bit(int64_t index, int gend) const
    {
        uint32_t word = vs_.masks[index / per_word_];
        int b = static_cast<int>(index % per_word_) * vs_.no_genders + gend;
        return (word >> b) & 1u;
    }

    const proxycb_get_valid_selections_res &vs_;
    int per_word_;
    int64_t limit_;
};

} // namespace

void proxy_cb_valid_selection_open(void)
{
    if (!valid_set)
        valid_set = proxy_cb_get_valid_selections();
}

/* Without a set, or with one whose layout makes no sense, everything is
 * allowed: the player can still choose and the server has the last word. */
bool proxy_cb_valid_selection_check(int role, int race, int gend, int align)
{
    const proxycb_get_valid_selections_res *vs = valid_set;
    if (!vs || vs->no_genders <= 0 || vs->no_genders > 32 || (vs->n_masks && !vs->masks))
        return true;
    return SelectionSearch(*vs).any(role, race, gend, align);
}

void proxy_cb_valid_selection_close(void)
{
    proxy_cb_free_valid_selections(valid_set);
    valid_set = nullptr;
}

uint32_t *proxy_map_glyph2char(const proxycb_get_glyph_mapping_res *mapping)
{
    int n = mapping->no_glyph > 0 ? mapping->no_glyph : 0;
    /* Glyphs the mapping fails to describe stay 0 rather than garbage. */
    auto *syms = static_cast<uint32_t *>(alloc((n ? n : 1) * sizeof(uint32_t)));
    for (int i = 0; i < n; i++)
        syms[i] = 0;
    proxy_glyph_map_info info;
    int glyph = 0;
    for (auto *p = proxy_glyph_map_first(&info, mapping); p && glyph < n; p = proxy_glyph_map_next(p))
        syms[glyph++] = p->current.rgbsym;
    proxy_glyph_map_close(&info);
    return syms;
}
