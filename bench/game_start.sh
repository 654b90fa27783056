#!/bin/bash
# Medians of a game start against jumbra, from the client's connect to the
# first key wait, scripted: over a pipe to a jumbra it starts (the figure
# includes starting the game program), and over loopback TCP and TLS to two
# listening jumbras started once (the certificate pinned by an earlier
# start), in one run, the three interleaved. Usage: bash bench/game_start.sh BUILD_DIR
set -euo pipefail
here=$(dirname "$0")
. "$here/common.bash"
build=${1:?usage: game_start.sh BUILD_DIR}
cmake --build "$build" --target bench_game_start >/dev/null
run_bench out "$build/bench/bench_game_start" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv
median() { awk -F, -v n="\"BM_game_start_$1/iterations:3/manual_time_median\"" '$1 == n { print $3 }' <<<"$out"; }
pipe=$(median pipe) tcp=$(median tcp) tls=$(median tls)
[ -n "$pipe" ] && [ -n "$tcp" ] && [ -n "$tls" ] || { echo "bench: no game start figures" >&2; exit 1; }
printf 'pipe_game_start_incl_exec_ms: %.2f\n' "$pipe"
printf 'tcp_game_start_ms: %.2f\n' "$tcp"
printf 'tls_game_start_ms: %.2f\n' "$tls"
awk -v a="$tcp" -v b="$pipe" 'BEGIN { printf "tcp_vs_pipe_game_start: %.2f\n", a / b }'
awk -v a="$tls" -v b="$tcp" 'BEGIN { printf "tls_vs_tcp_game_start: %.2f\n", a / b }'
