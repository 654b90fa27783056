// Building the glyph-to-tile table for a game-sized mapping (about 9000
// glyphs, 1500 tile-map entries) and for one of 40 000 glyphs, against
// scoring every entry for every glyph. Each table is checked once against
// that straightforward one before anything is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../tests/support/glyphmap_fixture.h"

namespace {

// One mapping and the tile map that goes with it, verified as soon as they exist. fixture has to
// stay declared before mapping, because members are initialized in declaration order and mapping
// is built from fixture.map.
struct Inputs {
    GameLikeFixture fixture;
    const proxycb_get_glyph_mapping_res *mapping;
    proxy_tilemap *tilemap;
    Inputs(int classes, int per_class)
        : fixture(1, classes, per_class), mapping(fixture.map.build()), tilemap(proxy_new_tilemap())
    {
        for (const std::string &line : fixture.tile_lines)
            proxy_load_tilemap_line(tilemap, line.c_str());
        check();
    }
    // The mapper leaves its use counts in entries[].refs, so they have to go back to zero before a
    // run whose counts are compared or whose time is taken on equal terms.
    void reset_refs()
    {
        for (unsigned i = 0; i < tilemap->no_entries; i++)
            tilemap->entries[i].refs = 0;
    }
    // The table and the use counts it leaves must be the plain algorithm's.
    void check()
    {
        reset_refs();
        int16_t *table = proxy_map_glyph2tile(mapping, tilemap, nullptr, nullptr);
        // The counts of the first run are copied before the second reset, since the plain
        // algorithm writes its own counts into the same entries.
        std::vector<unsigned> refs;
        for (unsigned i = 0; i < tilemap->no_entries; i++)
            refs.push_back(tilemap->entries[i].refs);
        reset_refs();
        std::vector<int> plain = plain_glyph2tile(mapping, tilemap);
        for (int g = 0; g < mapping->no_glyph; g++)
            if (table[g] != plain[g]) {
                std::fprintf(stderr, "glyph %d: tile %d, the plain algorithm gives %d\n", g, table[g],
                             plain[g]);
                std::abort();
            }
        for (unsigned i = 0; i < tilemap->no_entries; i++)
            if (refs[i] != tilemap->entries[i].refs) {
                std::fprintf(stderr, "entry %u used %u times, by the plain algorithm %u\n", i, refs[i],
                             tilemap->entries[i].refs);
                std::abort();
            }
        // The table belongs to the caller and is released with free(), not delete.
        std::free(table);
    }
};

Inputs &game_sized()
{
    // A function-local static, so the inputs are built and checked at first use, outside the timed
    // loop, and the two benchmarks that ask for them share one instance.
    static Inputs in(30, 20);
    return in;
}

Inputs &glyphs_40k()
{
    static Inputs in(140, 20);
    return in;
}

void run(benchmark::State &state, Inputs &in)
{
    for (auto _ : state) {
        state.PauseTiming();
        in.reset_refs();
        state.ResumeTiming();
        int16_t *table = proxy_map_glyph2tile(in.mapping, in.tilemap, nullptr, nullptr);
        benchmark::DoNotOptimize(table);
        // Freeing the table is part of the timed work, as the destruction of the returned vector
        // is in BM_glyph2tile_every_entry.
        std::free(table);
    }
    state.counters["glyphs"] = in.mapping->no_glyph;
    state.counters["entries"] = in.tilemap->no_entries;
}

void BM_glyph2tile(benchmark::State &state)
{
    run(state, game_sized());
}
BENCHMARK(BM_glyph2tile)->Unit(benchmark::kMillisecond);

void BM_glyph2tile_40k(benchmark::State &state)
{
    run(state, glyphs_40k());
}
BENCHMARK(BM_glyph2tile_40k)->Unit(benchmark::kMillisecond);

void BM_glyph2tile_every_entry(benchmark::State &state)
{
    Inputs &in = game_sized();
    for (auto _ : state) {
        state.PauseTiming();
        in.reset_refs();
        state.ResumeTiming();
        benchmark::DoNotOptimize(plain_glyph2tile(in.mapping, in.tilemap));
    }
    state.counters["glyphs"] = in.mapping->no_glyph;
    state.counters["entries"] = in.tilemap->no_entries;
}
BENCHMARK(BM_glyph2tile_every_entry)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
