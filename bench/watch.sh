#!/bin/bash
# The watching figures: bash bench/watch.sh BUILD_DIR. A scripted player plays
# on a jumbra listener over loopback, alone, with 50 and with 1,000 watchers
# following on the watch port (alternated, 3 rounds): watch_key_latency_ratio
# and watch_key_latency_ratio_1000 are the median key round trip with watchers
# over the one without (goal < 1.2). Then two games of about 32 s with pauses
# of 30-60 ms between keys, without and with 1,000 watchers:
# watch_1000_watchers_cpu_share is the CPU time of all of jumbra's processes
# over the game's wall time (goal <= 0.05).
set -euo pipefail
build=$(cd "${1:?usage: watch.sh BUILD_DIR}" && pwd)
cmake --build "$build" --target watch_latency >/dev/null 2>&1 || { echo "watch_key_latency_ratio: failed (build)"; exit 0; }
"$build/bench/watch_latency" 2>/dev/null || true
