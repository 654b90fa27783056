#!/bin/bash
# Medians of the map benchmarks, on a virtual display, every ratio against
# its reference measured in the same run: bash bench/map.sh BUILD_DIR
#   map_blit_*_ms: the X server's floor, one XShmPutImage of the visible map
#     area and an XSync (char: the character map's area; tiles: "Umbra 3D"
#     at 80 x 21; tiles_127: "Umbra 3D" at 32-px tiles, 127 x 127)
#   map_redraw_*_vs_blit: a full redraw (and its flush to the screen) over
#     that floor; tiles is the slowest of the image and the pixbuf paths
#   map_blit_fresh_*_ms: the same put of an image written whole just before
#     (new pixels, as after a redraw), and the redraws over it
#   map_cell_update_us: one changed cell reaching the screen, slowest mode
#   tileset_load_*: loading "Umbra 3D" from the server, cold (empty cache)
#     and cached, wall and CPU time of the whole process (the server thread
#     included); tileset_read_ms reads its two files and decodes the PNG once
#   map_redraw_*_cpu_vs_blit: the CPU time of the whole process (every
#     thread) per full redraw over the floor's wall time per put, measured
#     in alternate blocks in one process (bench_map's BM_map_redraw_blocks);
#     for tiles ("Umbra 3D") the slower of the image and pixbuf paths;
#     map_redraw_*_vs_blit_alternated: the wall time from the same blocks
#   map_redraw_tiles*_2cores: the same with the helper threads a machine of
#     2 processors gets (map_redraw_helpers_2cores; this machine's count is
#     map_redraw_helpers)
# Times are wall clock (the X server's share included) unless named cpu.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.bash"
build=${1:?usage: map.sh BUILD_DIR}
cmake --build "$build" --target bench_map >/dev/null
bin=$(find "$build" -name bench_map -type f -perm -u+x | head -n 1)
[ -n "$bin" ] || { echo "bench: bench_map was not built" >&2; exit 1; }
# In the order written: switching tile sets and map sizes at random is left
# out, as each switch reloads a tile set and resizes the surface.
run_bench out "$here/../scripts/xrun" "$bin" --benchmark_filter=-BM_map_redraw_blocks --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv
# The alternated blocks report medians of their own rounds, as counters.
run_bench blocks "$here/../scripts/xrun" "$bin" --benchmark_filter=BM_map_redraw_blocks --benchmark_format=csv
awk -F, '
    function need(v, what) { if (v <= 0) { print "bench: no figure for " what > "/dev/stderr"; bad = 1 } return v }
    $1 ~ /_median"?$/ {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); real = $3 + 0; cpu = $4 + 0
        if (name == "BM_map_blit/char_80") blit_char = real
        else if (name == "BM_map_blit/tiles_80") blit_tiles = real
        else if (name == "BM_map_blit/tiles_127") blit_127 = real
        else if (name == "BM_map_blit_fresh/tiles_80") fresh = real
        else if (name == "BM_map_blit_fresh/tiles_127") fresh_127 = real
        else if (name == "BM_map_redraw/char_80") char = real
        else if (name ~ /^BM_map_redraw\/umbra3d(_pixbuf)?_80$/) { if (real > tiles) tiles = real }
        else if (name ~ /^BM_map_redraw\/umbra3d(_pixbuf)?_127$/) { if (real > t127) t127 = real }
        else if (name ~ /^BM_map_cell_update\//) { if (real > cell) cell = real }
        else if (name ~ /^BM_tileset_load\/cold/) { cold = real; cold_cpu = cpu }
        else if (name ~ /^BM_tileset_load\/cached/) { cached = real; cached_cpu = cpu }
        else if (name ~ /^BM_tileset_read/) read = real
    }
    END {
        need(blit_char, "blit char"); need(blit_tiles, "blit tiles"); need(blit_127, "blit 127")
        need(char, "redraw char"); need(tiles, "redraw tiles"); need(t127, "redraw 127")
        need(cell, "cell update"); need(cold, "cold load"); need(cached, "cached load"); need(read, "read")
        need(fresh, "fresh blit"); need(fresh_127, "fresh blit 127")
        if (bad) exit 1
        printf "map_blit_char_ms: %.3f\n", blit_char
        printf "map_redraw_char_ms: %.2f\n", char
        printf "map_redraw_char_vs_blit: %.2f\n", char / blit_char
        printf "map_blit_tiles_ms: %.3f\n", blit_tiles
        printf "map_redraw_tiles_ms: %.2f\n", tiles
        printf "map_redraw_tiles_vs_blit: %.2f\n", tiles / blit_tiles
        printf "map_blit_tiles_127_ms: %.3f\n", blit_127
        printf "map_redraw_tiles_127_ms: %.2f\n", t127
        printf "map_redraw_tiles_127_vs_blit: %.2f\n", t127 / blit_127
        printf "map_blit_fresh_tiles_ms: %.3f\n", fresh
        printf "map_redraw_tiles_vs_fresh_blit: %.2f\n", tiles / fresh
        printf "map_blit_fresh_tiles_127_ms: %.3f\n", fresh_127
        printf "map_redraw_tiles_127_vs_fresh_blit: %.2f\n", t127 / fresh_127
        printf "map_cell_update_us: %.1f\n", cell
        printf "tileset_load_cold_ms: %.2f\n", cold
        printf "tileset_load_cold_cpu_ms: %.2f\n", cold_cpu
        printf "tileset_load_cached_ms: %.2f\n", cached
        printf "tileset_load_cached_cpu_ms: %.2f\n", cached_cpu
        printf "tileset_read_ms: %.2f\n", read
        printf "tileset_load_cached_vs_read: %.2f\n", cached / read
    }' <<<"$out"
awk -F, '
    function need(v, what) { if (v <= 0) { print "bench: no figure for " what > "/dev/stderr"; bad = 1 } return v }
    function worse(old, v) { return v > old ? v : old }
    NR == 1 { for (i = 1; i <= NF; i++) { c = $i; gsub(/"/, "", c); col[c] = i } next }
    $1 ~ /BM_map_redraw_blocks\// {
        name = $1; gsub(/"/, "", name); sub(/\/iterations:.*$/, "", name); sub(/^.*\//, "", name)
        size = name ~ /^char/ ? "char" : name ~ /_127$/ ? "127" : "80"
        blit = $col["blit_ms"] + 0
        if (blit <= 0) { print "bench: no floor for " name > "/dev/stderr"; bad = 1; next }
        wall[size] = worse(wall[size], $col["redraw_ms"] / blit)
        cpu[size] = worse(cpu[size], $col["redraw_cpu_ms"] / blit)
        wall2[size] = worse(wall2[size], $col["redraw_2cores_ms"] / blit)
        cpu2[size] = worse(cpu2[size], $col["redraw_2cores_cpu_ms"] / blit)
        helpers = $col["helpers"] + 0; helpers2 = $col["helpers_2cores"] + 0
    }
    END {
        need(cpu["char"], "redraw cpu char"); need(cpu["80"], "redraw cpu"); need(cpu["127"], "redraw cpu 127")
        need(cpu2["80"], "redraw cpu 2 cores"); need(cpu2["127"], "redraw cpu 127 2 cores")
        if (bad) exit 1
        printf "map_redraw_char_vs_blit_alternated: %.2f\n", wall["char"]
        printf "map_redraw_char_cpu_vs_blit: %.2f\n", cpu["char"]
        printf "map_redraw_helpers: %d\n", helpers
        printf "map_redraw_tiles_vs_blit_alternated: %.2f\n", wall["80"]
        printf "map_redraw_tiles_cpu_vs_blit: %.2f\n", cpu["80"]
        printf "map_redraw_tiles_127_vs_blit_alternated: %.2f\n", wall["127"]
        printf "map_redraw_tiles_127_cpu_vs_blit: %.2f\n", cpu["127"]
        printf "map_redraw_helpers_2cores: %d\n", helpers2
        printf "map_redraw_tiles_vs_blit_2cores: %.2f\n", wall2["80"]
        printf "map_redraw_tiles_cpu_vs_blit_2cores: %.2f\n", cpu2["80"]
        printf "map_redraw_tiles_127_vs_blit_2cores: %.2f\n", wall2["127"]
        printf "map_redraw_tiles_127_cpu_vs_blit_2cores: %.2f\n", cpu2["127"]
    }' <<<"$blocks"
