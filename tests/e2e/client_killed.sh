#!/bin/bash
# A client killed in the middle of a game over the network loses nothing:
# the listener's game sees the connection end, saves the hero and logs why.
# The player who comes back under the same name is asked to restore and
# finds the hero as it was left: the same map, the hero on the same spot.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

export XDG_DATA_HOME=$E2E_TMP/data
start_listener "$E2E_TMP/listener.err" --seed 3

# The main window's map: below the message pane (where a column through
# the window turns from white to a long run of other colours, which no line
# of text makes), above the scroll bar.
map_shot() { # NAME
    local x y w h pane
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    sleep 1
    read -r x y w h <<<"$(window_box "$main")"
    shot "$1"
    pane=$(convert "$E2E_TMP/$1.png" -crop "1x${h}+$((x + w / 3))+${y}" +repage txt:- |
        awk -F'[,:]' '/#FFFFFF/ { white = 1; run = 0; next }
            white && !end { if (!run++) start = $2; if (run >= 20) end = start }
            END { print end }')
    [ -n "$pane" ] && ((pane < h - 100)) || fail "no message pane in the main window"
    convert "$E2E_TMP/$1.png" -crop "${w}x$((h - pane - 30))+${x}+$((y + pane + 4))" +repage \
        "$E2E_TMP/$1_map.png"
    [ -z "${E2E_SHOTS:-}" ] || cp "$E2E_TMP/$1_map.png" "$E2E_SHOTS/"
}

game_setup 3
game_bridge "$LISTEN_PORT"
game_client
game_enter Kenji
for k in h h k; do step "$main" "$k"; done
map_shot before

kill -KILL "$CLIENT"
for ((i = 0; i < 100; i++)); do
    grep -q 'game end: .*hero "Kenji"' "$E2E_TMP/listener.err" && break
    sleep 0.1
done
grep -q 'game end: peer 127.0.0.1, account -, hero "Kenji": client gone, saved' "$E2E_TMP/listener.err" ||
    fail "the game was not saved when its client went: $(cat "$E2E_TMP/listener.err")"
[ -f "$XDG_DATA_HOME/jumbra/Kenji.sav" ] || fail "no saved game"

# Back again, under the same name.
for p in $(cat "$GAME_DIR/pids"); do kill "$p" 2>/dev/null || true; done
rm -rf "$GAME_DIR"
game_setup 3
game_bridge "$LISTEN_PORT"
game_client
send "$(wait_window GtkDelver)" Return
main=$(wait_window Umbra 30)
GAME_WINDOWS="$main $(wait_window "Umbra Radar")"
ask=$(wait_window gtkdelver)
type_text "$ask" Kenji
send "$ask" Return
wait_gone "$ask"
known=$(client_windows)
wait_until 20 "the restore question" server_sent "There is a saved game of Kenji.  Restore it?"
q=$(new_window "the restore question" "$known")
send "$q" y
wait_until 20 "the welcome back" server_sent "Hello Kenji, welcome back to Umbra!"
wait_until 10 "the key wait" eval '[ "$(key_waits)" -gt 0 ]'
map_shot after
differ=$(compare -metric AE "$E2E_TMP/before_map.png" "$E2E_TMP/after_map.png" null: 2>&1 || true)
[ "$differ" = 0 ] || fail "the restored map differs from the one left in $differ pixels"
grep -q 'game start: peer 127.0.0.1, account -, hero "Kenji", restored' "$E2E_TMP/listener.err" ||
    fail "no restored game in the log: $(cat "$E2E_TMP/listener.err")"
[ ! -f "$XDG_DATA_HOME/jumbra/Kenji.sav" ] || fail "the save was not taken up"
echo PASS
