#!/bin/bash
# XDR on a print_glyph_layered request (3 layers of 21 rows of 80 glyphs),
# medians of one run of bench_xdr, every ratio against its reference in that
# run; below 1 means ours is faster.
#   xdr_decode_vs_libtirpc_inline: the client's request codec, decoding a
#     packet of a stream and freeing the record, / libtirpc's inline path
#     (XDR_INLINE + IXDR_GET_INT32, rows allocated by xdr_array, xdr_free)
#   xdr_encode_vs_libtirpc_inline: the same codecs encoding
#   xdr_decode_vs_memcpy: the same decode / a plain copy with byte swap of
#     the same words (the memory floor)
#   xdr_*_vs_libtirpc_per_int: a codec over our primitives into a fixed
#     record / libtirpc's xdr_int per value
# Usage: bash bench/xdr.sh BUILD_DIR
set -euo pipefail
here=$(dirname "$0")
. "$here/common.bash"
build=${1:?usage: xdr.sh BUILD_DIR}
cmake --build "$build" --target bench_xdr >/dev/null
run_bench out "$build/bench/bench_xdr" --benchmark_repetitions=15 --benchmark_min_time=0.2 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv
median() { awk -F, -v n="\"BM_xdr_$1_median\"" '$1 == n { print $3 }' <<<"$out"; }
ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN { if (a <= 0 || b <= 0) exit 1; printf "%.3f\n", a / b }'; }
show() { local r; r=$(ratio "$2" "$3"); echo "$1: $r"; }
show xdr_decode_vs_libtirpc_inline decode_client decode_libtirpc_inline
show xdr_encode_vs_libtirpc_inline encode_client encode_libtirpc_inline
show xdr_decode_vs_memcpy decode_client decode_memcpy
show xdr_decode_vs_libtirpc_per_int decode_ours decode_libtirpc
show xdr_encode_vs_libtirpc_per_int encode_ours encode_libtirpc
