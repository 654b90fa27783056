#!/bin/bash
# Medians of building the glyph-to-tile table: a game-sized mapping (9 143
# glyphs) and one of 40 000, and the game-sized one against scoring every
# entry for every glyph, in one run. The benchmark aborts if its tables
# differ from that plain algorithm's. Usage: bash bench/glyph2tile.sh BUILD_DIR
set -euo pipefail
here=$(dirname "$0")
. "$here/common.bash"
build=${1:?usage: glyph2tile.sh BUILD_DIR}
cmake --build "$build" --target bench_glyph2tile >/dev/null
bin=$(find "$build" -name bench_glyph2tile -type f -perm -u+x | head -n 1)
run_bench fast "$bin" --benchmark_filter='^BM_glyph2tile(_40k)?$' --benchmark_repetitions=15 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv
run_bench plain "$bin" --benchmark_filter='^BM_glyph2tile(_every_entry)?$' --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_format=csv
median() { awk -F, -v n="\"$2_median\"" '$1 == n { print $3 }' <<<"$1"; }
ms=$(median "$fast" BM_glyph2tile)
echo "glyph2tile_ms: $(printf %.2f "$ms")"
echo "glyph2tile_40k_ms: $(printf %.2f "$(median "$fast" BM_glyph2tile_40k)")"
awk -v a="$(median "$plain" BM_glyph2tile)" -v b="$(median "$plain" BM_glyph2tile_every_entry)" \
    'BEGIN { printf "glyph2tile_vs_every_entry: %.4f\n", a / b }'
