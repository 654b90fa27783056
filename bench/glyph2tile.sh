#!/bin/bash
# Median time of building the glyph-to-tile table: bash bench/glyph2tile.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: glyph2tile.sh BUILD_DIR}
cmake --build "$build" --target bench_glyph2tile >/dev/null
bin=$(find "$build" -name bench_glyph2tile -type f -perm -u+x | head -n 1)
"$bin" --benchmark_filter='^BM_glyph2tile$' --benchmark_repetitions=15 \
       --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ { printf "glyph2tile_ms: %.2f\n", $3 }'
