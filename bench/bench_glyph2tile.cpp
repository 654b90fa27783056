// Building the glyph-to-tile table for a game-sized mapping (about 9000
// glyphs) and tile map (about 1500 entries), against scoring every entry
// for every glyph.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "../tests/support/glyphmap_fixture.h"

namespace {

struct Inputs {
    GameLikeFixture fixture;
    const proxycb_get_glyph_mapping_res *mapping;
    proxy_tilemap *tilemap;
    Inputs() : mapping(fixture.map.build()), tilemap(proxy_new_tilemap())
    {
        for (const std::string &line : fixture.tile_lines)
            proxy_load_tilemap_line(tilemap, line.c_str());
    }
    void reset_refs()
    {
        for (unsigned i = 0; i < tilemap->no_entries; i++)
            tilemap->entries[i].refs = 0;
    }
};

Inputs &inputs()
{
    static Inputs in;
    return in;
}

void BM_glyph2tile(benchmark::State &state)
{
    Inputs &in = inputs();
    for (auto _ : state) {
        state.PauseTiming();
        in.reset_refs();
        state.ResumeTiming();
        int16_t *table = proxy_map_glyph2tile(in.mapping, in.tilemap, nullptr, nullptr);
        benchmark::DoNotOptimize(table);
        std::free(table);
    }
    state.counters["glyphs"] = in.mapping->no_glyph;
    state.counters["entries"] = in.tilemap->no_entries;
}
BENCHMARK(BM_glyph2tile)->Unit(benchmark::kMillisecond);

void BM_glyph2tile_every_entry(benchmark::State &state)
{
    Inputs &in = inputs();
    for (auto _ : state) {
        state.PauseTiming();
        in.reset_refs();
        state.ResumeTiming();
        benchmark::DoNotOptimize(plain_glyph2tile(in.mapping, in.tilemap));
    }
}
BENCHMARK(BM_glyph2tile_every_entry)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
