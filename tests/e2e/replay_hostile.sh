#!/bin/bash
# Hostile recordings (helpers/hostile_recording): a few hundred kilobytes
# of empty records, a zlib bomb, a call claiming 4 GiB, a file cut in its
# largest record. The real client replays each in an address space of
# 400 MB, where a sound replay fits (about 250 MB, most of it the
# toolkit's): it ends with a status and the reason on stderr, never on a
# signal. Shown in the windows, the bomb is refused in a message and the
# client lives until it is closed.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
MAKE=$DELVER_BUILD/helpers/hostile_recording
[ -x "$MAKE" ] || skip "$MAKE is not built yet"
command -v prlimit >/dev/null || skip "prlimit is not installed (util-linux)"
command -v xclip >/dev/null || skip "xclip is not installed (scripts/setup)"
limit=400000000

# KIND STATUS TURNS TEXT: the recording, the replay's status, the turns it
# played and what it says on stderr ("" for nothing)
cases=(
    "empty 1 1 大きすぎます"
    "bomb 1 - 大きすぎます"
    "huge 1 1 壊れています"
    "cut 0 1 -"
)
for c in "${cases[@]}"; do
    read -r kind want turns text <<<"$c"
    "$MAKE" "$kind" "$E2E_TMP/$kind.dhrec" || fail "$kind: no recording made"
    status=0
    (cd "$DELVER_BUILD" && exec prlimit --as=$limit "$GTKDELVER" --replay "$E2E_TMP/$kind.dhrec" --replay-bench) \
        >"$E2E_TMP/$kind.out" 2>"$E2E_TMP/$kind.err" || status=$?
    [ "$status" = "$want" ] || fail "$kind: status $status (not $want): $(tail -n 3 "$E2E_TMP/$kind.err")"
    played=$(sed -n 's/^replay_turns: //p' "$E2E_TMP/$kind.out")
    [ "${played:--}" = "$turns" ] || fail "$kind: played ${played:-no} turns, not $turns"
    if [ "$text" = - ]; then
        [ ! -s "$E2E_TMP/$kind.err" ] || fail "$kind: said $(cat "$E2E_TMP/$kind.err")"
    else
        grep -q "$text" "$E2E_TMP/$kind.err" || fail "$kind: said '$(cat "$E2E_TMP/$kind.err")', not '$text'"
    fi
done

(cd "$DELVER_BUILD" && exec prlimit --as=$limit "$GTKDELVER" --replay "$E2E_TMP/bomb.dhrec") \
    >"$E2E_TMP/client.out" 2>"$E2E_TMP/client.err" &
CLIENT=$!
PIDS+=("$CLIENT")
d=$(wait_untitled 60)
text=$(dialog_text "$d")
shot replay_bomb
case "$text" in "記録'$E2E_TMP/bomb.dhrec'を再生できません．"*) ;; *) fail "the bomb's message read '$text'" ;; esac
kill -0 "$CLIENT" 2>/dev/null || fail "the client did not stay for its message"
send "$d" Escape
status=$(wait_client_exit 10)
[ "$status" = 1 ] || fail "the refused replay ended with status $status"
echo "PASS"
