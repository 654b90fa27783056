#!/bin/bash
# A long recording costs a replay no more memory than a short one: a game
# recorded against jumbra, repeated to 2,000 and to 30,000 turns (the
# benchmarks' lengthen_recording), played with every turn drawn and sought
# to its end. The client's peak RSS (VmHWM, as --replay-bench prints it)
# at 30,000 turns stays within a megabyte of the 2,000-turn one's; what a
# turn leaves behind (a window system event never read, a record kept) shows
# as some 100 bytes a turn, 3 MB here.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 220 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra
LENGTHEN=$DELVER_BUILD/bench/lengthen_recording
[ -x "$LENGTHEN" ] || skip "$LENGTHEN is not built (a tree without the benchmarks)"

game_setup 1
rec=$E2E_TMP/game.dhrec
game_client --record "$rec"
game_enter Kaede
for k in h h h k k l l j; do step "$main" "$k"; done
kill -9 "$CLIENT"
[ -s "$rec" ] || fail "nothing recorded"
export XDG_CONFIG_HOME=$E2E_TMP/config2 XDG_CACHE_HOME=$E2E_TMP/xdgcache2

# TURNS ARGS: the peak RSS in kB of the client replaying the recording
# lengthened to TURNS turns, with ARGS; it must play them all
peak_kb() {
    local turns=$1 out
    shift
    [ -s "$E2E_TMP/$turns.dhrec" ] || "$LENGTHEN" "$rec" "$E2E_TMP/$turns.dhrec" "$turns" ||
        fail "the recording was not lengthened to $turns turns"
    out=$(cd "$DELVER_BUILD" && "$GTKDELVER" --replay "$E2E_TMP/$turns.dhrec" --replay-bench "$@" 2>>"$E2E_TMP/client.err") ||
        fail "replaying $turns turns $*: $(tail -n 3 "$E2E_TMP/client.err")"
    awk -v want="$turns" '/^replay_turns: / && $2 >= want - 10 { ok = 1 } END { exit !ok }' <<<"$out" ||
        fail "replaying $turns turns $*: $(grep turns: <<<"$out")"
    sed -n 's/^replay_peak_rss_kb: //p' <<<"$out"
}

# HOW ARGS: played turn by turn, sought at once
cases=(
    "played"
    "sought --replay-seek 1000000"
)
for c in "${cases[@]}"; do
    read -r how args <<<"$c"
    # shellcheck disable=SC2086 # the arguments are words
    short=$(peak_kb 2000 $args) long=$(peak_kb 30000 $args)
    [ -n "$short" ] && [ -n "$long" ] || fail "$how: no peak RSS printed"
    [ "$long" -le $((short + 1024)) ] ||
        fail "$how: 30,000 turns peak at $long kB, 2,000 turns at $short kB: memory grows with the turns"
done
echo "PASS"
