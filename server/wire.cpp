/*
 * Turns the game's tables into the C records and bit words sent to the client, and measures
 * encoded records. The glyph mapping is built in function statics on first use and shared by later
 * callers, who must not free it; the selection masks are computed afresh on each call.
 */
#include "wire.h"

#include "game.h"
#include "glyphs.h"

namespace jumbra {

namespace {
proxycb_get_glyph_mapping_res_symdef sym(const SymDef &s)
{
    return {s.rgbsym, const_cast<char *>(s.description.c_str())};
}
} // namespace

proxycb_get_glyph_mapping_res *wire_glyph_mapping()
{
    static proxycb_get_glyph_mapping_res res{};
    static std::vector<proxycb_get_glyph_mapping_res_mapping> maps;
    static std::vector<std::vector<proxycb_get_glyph_mapping_res_submapping>> subs;
    static std::vector<std::vector<std::vector<proxycb_get_glyph_mapping_res_symdef>>> glyphs;
    if (res.mappings)
        return &res;
    const auto &src = glyph_mapping();
    // The outer vectors get their final size first, and an inner list is filled before its data()
    // is taken: a later push_back could move the elements and leave the record pointing at freed
    // memory.
    subs.resize(src.size());
    glyphs.resize(src.size());
    for (size_t m = 0; m < src.size(); ++m) {
        glyphs[m].resize(src[m].submappings.size());
        for (size_t s = 0; s < src[m].submappings.size(); ++s) {
            for (const SymDef &g : src[m].submappings[s].glyphs)
                glyphs[m][s].push_back(sym(g));
            subs[m].push_back(
                {sym(src[m].submappings[s].symdef), unsigned(glyphs[m][s].size()), glyphs[m][s].data()});
        }
        maps.push_back({const_cast<char *>(src[m].flags.c_str()), src[m].base_mapping, src[m].alt_glyph,
                        sym(src[m].symdef), unsigned(subs[m].size()), subs[m].data()});
    }
    res.no_glyph = NO_GLYPH;
    res.transparent = TRANSPARENT;
    res.n_mappings = unsigned(maps.size());
    res.mappings = maps.data();
    return &res;
}

std::vector<uint32_t> valid_selection_masks()
{
    int nr = int(roles().size()), ns = int(races().size()), na = int(aligns().size()),
        ng = int(genders().size());
    int per_word = 32 / ng;
    std::vector<uint32_t> masks((nr * ns * na + per_word - 1) / per_word, 0);
    for (int r = 0; r < nr; ++r)
        for (int s = 0; s < ns; ++s)
            for (int a = 0; a < na; ++a)
                for (int g = 0; g < ng; ++g)
                    if (valid_choice(r, s, g, a)) {
                        // With 5 races, 3 alignments and 3 genders a word holds 10 combinations;
                        // r=1, s=2, a=0 gives index 21, so word 2, bit 3 + g.
                        int index = (r * ns + s) * na + a;
                        masks[index / per_word] |= 1u << ((index % per_word) * ng + g);
                    }
    return masks;
}

unsigned wire_size(dhext_xdr_codec codec, void *record)
{
    DhExtXdr x{};
    // No buffer is given: the codec walks the record in counting mode and leaves the total in
    // x_pos.
    x.x_op = DHEXT_XDR_COUNT;
    x.x_pos = 0;
    codec(&x, record);
    return x.x_pos;
}

} // namespace jumbra
