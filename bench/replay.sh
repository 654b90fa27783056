#!/bin/bash
# The replay figures: bash bench/replay.sh BUILD_DIR. A short game is
# recorded against jumbra through the real client (the replay end-to-end
# script, keeping its recording) and lengthened to 10,000 and to 40,000
# turns. At 10,000 turns it is replayed three times as fast as possible with
# every turn drawn (replay_turns_per_s, median) and three times seeking to
# its last turn (replay_seek_10000_turns_s, median); the file's size is what
# such a game takes on disk.
#
# At 40,000 turns, in five rounds on one virtual display (the order turned
# round each round): the whole client process, from its start to its last
# turn drawn, seeking to the end, against reading the same file once and
# inflating all of it (lengthen_recording --read); the ratio is of the two
# medians (replay_seek_40000_turns_vs_read). Then the client's peak RSS
# (VmHWM) playing the whole recording, every turn drawn, median of three
# (replay_40000_turns_peak_rss_mb).
set -euo pipefail
# The timed runs, on the one display scripts/xrun gives (the script runs
# itself there with --runs BUILD_DIR TMP); their figures on stdout.
if [ "${1:-}" = --runs ]; then
    set +e # a failed run prints no figure, and the medians say so
    build=$2 tmp=$3
    cd "$build"
    client() { XDG_CONFIG_HOME=$tmp/c XDG_CACHE_HOME=$tmp/k ./gtkdelver --replay "$@" --replay-bench 2>/dev/null; }
    for i in 1 2 3; do
        client "$tmp/long.dhrec"
        client "$tmp/long.dhrec" --replay-seek 10000 | sed s/^/seek_/
    done
    # The whole process: start (exec included) to exit, right after its last turn is drawn.
    seek_40k() {
        local t0=$EPOCHREALTIME out t1
        out=$(client "$tmp/40k.dhrec" --replay-seek 40000)
        t1=$EPOCHREALTIME
        # a run that stopped short of the end measures nothing
        awk '/^replay_turns: / && $2 >= 39990 { ok = 1 } END { exit !ok }' <<<"$out" ||
            { echo "client_40k_ms: failed"; return; }
        awk -v a="$t0" -v b="$t1" 'BEGIN { printf "client_40k_ms: %.3f\n", (b - a) * 1000 }'
    }
    read_40k() { "$build/bench/lengthen_recording" --read "$tmp/40k.dhrec" | sed -n "s/^read_inflate_ms/read_40k_ms/p"; }
    for i in 1 2 3 4 5; do
        if ((i % 2)); then seek_40k; read_40k; else read_40k; seek_40k; fi
    done
    for i in 1 2 3; do
        client "$tmp/40k.dhrec" | sed -n "s/^replay_peak_rss_kb/whole_40k_rss_kb/p"
    done
    exit 0
fi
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
"$build/bench/lengthen_recording" "$tmp/short.dhrec" "$tmp/40k.dhrec" 40000
"$here/scripts/xrun" bash "$here/bench/replay.sh" --runs "$build" "$tmp" >"$tmp/runs" || true
median() { # NAME: the median of the values printed under NAME, "failed" when a run failed
    grep -q "^$1: failed" "$tmp/runs" && { echo failed; return; }
    local v
    v=$(grep "^$1: " "$tmp/runs" | cut -d' ' -f2 | sort -g)
    [ -n "$v" ] || { echo failed; return; }
    sed -n "$((($(wc -l <<<"$v") + 1) / 2))p" <<<"$v"
}
echo "replay_turns_per_s: $(median replay_turns_per_s)"
echo "replay_seek_10000_turns_s: $(median seek_replay_seconds)"
printf "recording_10000_turns_kb: %d\n" $(($(stat -c %s "$tmp/long.dhrec") / 1024))
client=$(median client_40k_ms) read=$(median read_40k_ms) rss=$(median whole_40k_rss_kb)
if [[ "$client $read $rss" == *failed* ]]; then
    echo "replay_seek_40000_turns_vs_read: failed"
    echo "replay_40000_turns_peak_rss_mb: failed"
    exit 0
fi
awk -v c="$client" -v r="$read" -v m="$rss" 'BEGIN {
    printf "replay_seek_40000_turns_client_ms: %.1f\n", c
    printf "replay_read_40000_turns_ms: %.2f\n", r
    printf "replay_seek_40000_turns_vs_read: %.2f\n", c / r
    printf "replay_40000_turns_peak_rss_mb: %.1f\n", m / 1024
}'
printf "recording_40000_turns_kb: %d\n" $(($(stat -c %s "$tmp/40k.dhrec") / 1024))
