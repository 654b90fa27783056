#!/bin/bash
# XDR codec against libtirpc on the same bytes: median time of ours / theirs,
# both measured in this one run. Usage: bash bench/xdr.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: xdr.sh BUILD_DIR}
cmake --build "$build" --target bench_xdr >/dev/null
out=$("$build/bench/bench_xdr" --benchmark_filter='^BM_xdr_(decode|encode)_(ours|libtirpc)$' \
      --benchmark_repetitions=15 --benchmark_report_aggregates_only=true --benchmark_time_unit=ns 2>/dev/null)
median() { awk -v n="BM_xdr_$1_median" '$1 == n { print $2 }' <<<"$out"; }
ratio() { awk -v a="$(median "$1_ours")" -v b="$(median "$1_libtirpc")" 'BEGIN { printf "%.3f\n", a / b }'; }
echo "xdr_decode_vs_libtirpc: $(ratio decode)"
echo "xdr_encode_vs_libtirpc: $(ratio encode)"
