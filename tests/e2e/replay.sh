#!/bin/bash
# A game recorded with --record against jumbra replays, with an empty
# cache and no server, to the same screen: the map and the message pane of
# the main window as the player last saw them. The player's client is
# killed, so the recording is also one cut where a crash would cut it.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

game_setup 1
rec=$E2E_TMP/game.dhrec
game_client --record "$rec"
game_enter Kaede
for k in h h h k k l l j; do step "$main" "$k"; done
# the changed status values glow for two seconds
sleep 3
window_shot live "$main"
read -r mx my mw mh <<<"$SHOT_BOX"
kill -9 "$CLIENT"
[ -s "$rec" ] || fail "nothing recorded"

# A fresh profile: nothing cached, no connections; jumbra is not there.
export XDG_CONFIG_HOME=$E2E_TMP/config2 XDG_CACHE_HOME=$E2E_TMP/xdgcache2
mkdir -p "$E2E_TMP/cache2"
write_profile 0.2 proxy.cachedir "\"$E2E_TMP/cache2\""
start_client --replay "$rec" --replay-seek 1000000
main=$(wait_window Umbra 30)
bar=$(wait_window "GtkDelver: 再生" 30)
sleep 3
window_shot replayed "$main"
read -r rx ry rw rh <<<"$SHOT_BOX"
[ "$rw $rh" = "$mw $mh" ] || fail "the replay's window is ${rw}x$rh, the player's ${mw}x$mh"
# messages (below their first lines), status and map, above the scroll bar
# at the bottom
crop="$((mw))x$((mh - 90))+0+52"
convert "$E2E_TMP/live_area.png" -crop "$crop" +repage "$E2E_TMP/a.png"
convert "$E2E_TMP/replayed_area.png" -crop "$crop" +repage "$E2E_TMP/b.png"
same_game_screen "$mw" "$mh"
kill "$CLIENT" 2>/dev/null || true

# Seeking to a turn shows what playing up to it shows: once at a stroke,
# once turn by turn with the bar's n key (which draws every turn).
replay_screen() { # NAME: the main window's compared area now
    window_shot "$1" "$main"
    convert "$E2E_TMP/$1_area.png" -crop "$crop" +repage "$E2E_TMP/$1_area.png"
}
start_client --replay "$rec" --replay-seek 5
main=$(wait_window Umbra 30)
sleep 3
replay_screen seek5
kill "$CLIENT" 2>/dev/null || true
start_client --replay "$rec" --replay-seek 0
bar=$(wait_window "GtkDelver: 再生" 30)
for n in 1 2 3 4 5; do send "$bar" n; sleep 0.5; done
main=$(wait_window Umbra 30)
sleep 3
replay_screen step5
kill "$CLIENT" 2>/dev/null || true
differ=$(compare -metric AE "$E2E_TMP/seek5_area.png" "$E2E_TMP/step5_area.png" null: 2>&1 || true)
[ "$differ" = 0 ] ||
    fail "seeking to turn 5 differs from stepping to it in $differ pixels (pictures in $(keep_pictures))"
differ=$(compare -metric AE "$E2E_TMP/seek5_area.png" "$E2E_TMP/b.png" null: 2>&1 || true)
[ "$differ" != 0 ] || fail "turn 5 looks like the end: the seek showed nothing of the game's course"

# Cut at a random byte, as a crash would cut it: the recording plays (to
# the end of what it holds) and stops; never further than the whole one.
# (a cut before the session's start is refused with status 1: the turns
# printed, none then, tell; the status must not end the script)
turns_of() { (cd "$DELVER_BUILD" && "$GTKDELVER" --replay "$1" --replay-bench) 2>>"$E2E_TMP/client.err" |
    sed -n 's/^replay_turns: //p' || true; }
whole=$(turns_of "$rec")
[ "${whole:-0}" -ge 8 ] || fail "the whole recording plays ${whole:-no} turns"
size=$(stat -c %s "$rec")
for try in 1 2 3; do
    cut=$(( (RANDOM * 32768 + RANDOM) % size ))
    head -c "$cut" "$rec" >"$E2E_TMP/cut.dhrec"
    got=$(turns_of "$E2E_TMP/cut.dhrec")
    # before the handshake's record is complete there is no session to play
    [ -z "$got" ] && grep -q "cut.dhrec: .*no session in it\|not a recording" "$E2E_TMP/client.err" && continue
    [ -n "$got" ] && [ "$got" -le "$whole" ] || fail "cut at $cut of $size: ${got:-no} turns of $whole"
done

# the benchmark of replays starts from this recording
[ -z "${E2E_KEEP_RECORDING:-}" ] || cp "$rec" "$E2E_KEEP_RECORDING"
echo "PASS"
