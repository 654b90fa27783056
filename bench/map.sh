#!/bin/bash
# Medians of the map benchmarks, on a virtual display: bash bench/map.sh BUILD_DIR
# map_redraw_tiles_ms is the slowest tile mode, map_cell_update_us the
# slowest mode of the single-cell update; times are wall clock (the X
# server's share included).
set -euo pipefail
build=${1:?usage: map.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target bench_map >/dev/null 2>&1
bin=$(find "$build" -name bench_map -type f -perm -u+x | head -n 1)
"$here/scripts/xrun" "$bin" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '
        $1 ~ /_median"?$/ {
            name = $1; gsub(/"/, "", name); t = $3 + 0
            if (name ~ /^BM_map_redraw\/char_/) char = t
            else if (name ~ /^BM_map_redraw\//) { if (t > tiles) tiles = t }
            else if (name ~ /^BM_map_cell_update\//) { if (t > cell) cell = t }
            else if (name ~ /^BM_tileset_load\/cold/) cold = t
            else if (name ~ /^BM_tileset_load\/cached/) cached = t
        }
        END {
            printf "map_redraw_char_ms: %.2f\n", char
            printf "map_redraw_tiles_ms: %.2f\n", tiles
            printf "map_cell_update_us: %.1f\n", cell
            printf "tileset_load_cold_ms: %.2f\n", cold
            printf "tileset_load_cached_ms: %.2f\n", cached
        }'
