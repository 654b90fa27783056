#!/bin/bash
# The replay figures: bash bench/replay.sh BUILD_DIR. A short game is
# recorded against jumbra through the real client (the replay end-to-end
# script, keeping its recording), lengthened to 10,000 turns, and replayed
# three times as fast as possible with every turn drawn
# (replay_turns_per_s, median) and three times seeking to its last turn
# (replay_seek_10000_turns_s, median); the file's size is what such a game
# takes on disk.
set -euo pipefail
build=$(cd "${1:?usage: replay.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target gtkdelver jumbra lengthen_recording >/dev/null 2>&1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C.UTF-8
(cd "$build" && DELVER_BUILD=$build DELVER_SOURCE=$here JUMBRA=$build/server/jumbra GTKDELVER=$build/gtkdelver \
    E2E_KEEP_RECORDING=$tmp/short.dhrec "$here/scripts/xrun" bash "$here/tests/e2e/replay.sh") >/dev/null 2>&1 ||
    { echo "replay_turns_per_s: failed (recording)"; exit 0; }
"$build/bench/lengthen_recording" "$tmp/short.dhrec" "$tmp/long.dhrec" 10000
for i in 1 2 3; do
    for seek in "" "--replay-seek 10000"; do
        (cd "$build" && XDG_CONFIG_HOME=$tmp/c$i XDG_CACHE_HOME=$tmp/k$i \
            "$here/scripts/xrun" ./gtkdelver --replay "$tmp/long.dhrec" --replay-bench $seek) 2>/dev/null |
            sed "s/^/${seek:+seek_}/"
    done
done >"$tmp/runs"
median() { grep "^$1: " "$tmp/runs" | cut -d' ' -f2 | sort -g | sed -n 2p; }
echo "replay_turns_per_s: $(median replay_turns_per_s)"
echo "replay_seek_10000_turns_s: $(median seek_replay_seconds)"
printf "recording_10000_turns_kb: %d\n" $(( $(stat -c %s "$tmp/long.dhrec") / 1024 ))
