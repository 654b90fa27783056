#!/bin/bash
# Peak resident memory of the client over a whole scripted game with the
# largest tile set, on its own virtual display: bash bench/rss.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: rss.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target gtkdelver jumbra >/dev/null 2>&1 || { echo "rss: the build failed" >&2; exit 1; }
out=$(cd "$here" && scripts/xrun bash bench/rss_game "$build")
kb=$(awk '$1 == "peak_rss_kb:" { print $2 }' <<<"$out")
[ -n "$kb" ] || { echo "rss: the game gave no figure" >&2; exit 1; }
awk -v kb="$kb" 'BEGIN { printf "peak_rss_mb: %.1f\n", kb / 1024 }'
