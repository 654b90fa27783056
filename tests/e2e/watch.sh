#!/bin/bash
# Watching a game in progress: the player's client plays on a jumbra
# listener with a watch port; a second client joins mid-game, is caught up
# and shows the same map, messages and status as the player; it follows the
# next moves too. The watch list names the game.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

game_setup 1
# The game is the listener's: the wrapper's jumbra is replaced by a bridge
# to it, so the wire is still copied for `step`.
XDG_RUNTIME_DIR=$E2E_TMP "$JUMBRA" --listen 127.0.0.1:0 --watch-port 0 --seed 1 \
    >/dev/null 2>"$E2E_TMP/listener.err" </dev/null &
listener=$!
# its games and watch service go with it; the games are ended first
end_listener() {
    local p
    for p in $(ps -o pid= --ppid "$listener" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
    kill "$listener" 2>/dev/null || true
    game_cleanup
}
trap end_listener EXIT
for ((i = 0; i < 100; i++)); do grep -q "watchers on" "$E2E_TMP/listener.err" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on [^(]*(port \([0-9]*\)).*/\1/p' "$E2E_TMP/listener.err")
wport=$(sed -n 's/.*watchers on (port \([0-9]*\)).*/\1/p' "$E2E_TMP/listener.err")
bridge="bash -c 'exec 5<>/dev/tcp/127.0.0.1/$port; cat <&5 & r=\$!; cat >&5; kill \$r'"
jumbra_line="$(printf '%q' "$JUMBRA") "
while IFS= read -r line; do
    case "$line" in
    "$jumbra_line"*) printf '%s <"$d/in" >"$d/out" 2>"$d/jumbra.err" &\n' "$bridge" ;;
    *) printf '%s\n' "$line" ;;
    esac
done <"$GAME_DIR/umbra" >"$GAME_DIR/umbra.new"
mv "$GAME_DIR/umbra.new" "$GAME_DIR/umbra"
chmod +x "$GAME_DIR/umbra"
grep -q "/dev/tcp" "$GAME_DIR/umbra" || fail "the wrapper was not bridged"

watch_list() { # the game lines of the watch list
    exec 6<>"/dev/tcp/127.0.0.1/$wport"
    local line
    while IFS= read -r -t 5 line <&6 && [ "$line" != . ]; do
        case "$line" in game*) echo "$line" ;; esac
    done
    exec 6<&-
}

game_client
player=$CLIENT
game_enter Kaede
player_main=$main
for k in h h h k k; do step "$main" "$k"; done

listed=$(watch_list)
[ "$(echo "$listed" | grep -c .)" = 1 ] || fail "the watch list shows '$listed'"
IFS=$'\t' read -r _ number name role level turns watchers <<<"$listed"
[ "$name" = Kaede ] && [ "$level" = 1 ] && [ "$watchers" = 0 ] || fail "listed: $listed"

sleep 3 # the changed status values glow for two seconds
crop() { # NAME WINDOW: the compared area of a main window now
    local w h
    window_shot "$1" "$2"
    read -r _ _ w h <<<"$SHOT_BOX"
    # messages below their first lines (as the replay test), status and map
    convert "$E2E_TMP/$1_area.png" -crop "${w}x$((h - 90))+0+52" +repage "$E2E_TMP/$1_area.png"
}
crop player1 "$player_main"

# the watcher: a fresh cache, nothing of the player's
export XDG_CACHE_HOME=$E2E_TMP/watcher-cache
start_client --watch "127.0.0.1:$wport" --watch-game "$number"
wait_window "GtkDelver: 観戦" 30 >/dev/null
watcher_main=$(wait_window Umbra 30)
sleep 3
crop watcher1 "$watcher_main"
differ=$(compare -metric AE "$E2E_TMP/player1_area.png" "$E2E_TMP/watcher1_area.png" "$E2E_TMP/diff1.png" 2>&1 || true)
[ "$differ" = 0 ] || fail "the late joiner's screen differs in $differ pixels (pictures in $(keep_pictures))"
[ "$(watch_list | cut -f7)" = 1 ] || fail "the list does not count the watcher"

# keys typed at the watcher reach nothing; the player's moves are followed
send "$watcher_main" j j j
watcher=$CLIENT
CLIENT=$player
for k in l l j; do step "$player_main" "$k"; done
sleep 3
crop player2 "$player_main"
CLIENT=$watcher
crop watcher2 "$watcher_main"
differ=$(compare -metric AE "$E2E_TMP/player2_area.png" "$E2E_TMP/watcher2_area.png" "$E2E_TMP/diff2.png" 2>&1 || true)
[ "$differ" = 0 ] || fail "the followed screen differs in $differ pixels (pictures in $(keep_pictures))"
differ=$(compare -metric AE "$E2E_TMP/watcher1_area.png" "$E2E_TMP/watcher2_area.png" null: 2>&1 || true)
[ "$differ" != 0 ] || fail "the watcher's screen did not follow the moves"

# closing the watcher's game window asks first: no keeps watching, yes ends
known=$(client_windows)
send "$watcher_main" alt+F4
question=$(new_window "the question to end the watch" "$known" 10)
send "$question" Escape
wait_gone "$question"
kill -0 "$watcher" 2>/dev/null || fail "the watch ended though the viewer said no"
send "$watcher_main" alt+F4
question=$(new_window "the question to end the watch" "$known" 10)
send "$question" alt+y
status=$(wait_client_exit 10)
[ "$status" = 0 ] || fail "the watch ended with status $status"

# the list as a viewer picks from it
start_client --watch "127.0.0.1:$wport"
list=$(wait_window "GtkDelver: 観戦するゲーム" 30)
sleep 1
import -window "$list" "$E2E_TMP/watchlist_dialog.png" 2>/dev/null || true
[ -z "${E2E_SHOTS:-}" ] || cp "$E2E_TMP/watchlist_dialog.png" "$E2E_SHOTS/"
echo "PASS"
