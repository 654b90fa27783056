#!/bin/bash
# The watching figure: bash bench/watch.sh BUILD_DIR. A scripted player plays
# 400 keys on a jumbra listener over loopback, once alone and once with 50
# watchers following the game on the watch port; watch_key_latency_ratio is
# the median key round trip with watchers over the one without (median of
# 3 rounds; goal < 1.2).
set -euo pipefail
build=$(cd "${1:?usage: watch.sh BUILD_DIR}" && pwd)
cmake --build "$build" --target watch_latency >/dev/null 2>&1 || { echo "watch_key_latency_ratio: failed (build)"; exit 0; }
"$build/bench/watch_latency" 2>/dev/null || true
