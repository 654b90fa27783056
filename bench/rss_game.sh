#!/bin/bash
# One whole scripted game of the client against a seeded jumbra, on the
# display it is given, with the largest tile set on the map: the chooser,
# the name, the first role, a few steps, the inventory, rest until the hero
# starves, the tombstone, the final texts and a clean exit.
# Usage: bash bench/rss_game.sh BUILD_DIR
# Prints "peak_rss_kb: N" (the client's VmHWM, read just before the last
# key ends it) unless RSS_CLIENT is set: then RSS_CLIENT is started in the
# client's place (a wrapper that execs gtkdelver, e.g. under valgrind) and
# RSS_SLOW multiplies every wait.
set -euo pipefail
build=$(cd "${1:?usage: rss_game.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
export DELVER_BUILD=$build JUMBRA=$build/server/jumbra DELVER_SOURCE=$here
export GTKDELVER=${RSS_CLIENT:-$build/gtkdelver}
slow=${RSS_SLOW:-1}
TILESET="Umbra 3D"      # 312x384, the biggest image jumbra offers
TILE_FILE=umbra3d.png
source "$here/tests/e2e/lib/e2e.bash"
need_display
need_jumbra

t() { echo $(($1 * slow)); }

game_setup 3 --option "tileset=$TILESET"
start_client
w=$(wait_window GtkDelver "$(t 30)")
send "$w" Return
main=$(wait_window Umbra "$(t 40)")
GAME_WINDOWS="$main $(wait_window "Umbra Radar" "$(t 30)")"
ask=$(wait_window gtkdelver "$(t 30)")
type_text "$ask" Kaede
send "$ask" Return

wait_until "$(t 30)" "the valid selections" sent_callback 14
known="$(client_windows)"
for ((try = 0; try < 10; try++)); do
    send "$main" F1
    for ((i = 0; i < 20 * slow; i++)); do
        server_sent "welcome to Umbra!" && break 2
        sleep 0.1
    done
done
server_sent "welcome to Umbra!" || fail "the game did not start"
intro=$(new_window "the introduction" "$known" "$(t 30)")
send "$intro" Return
wait_gone "$intro" "$(t 10)"

# The map must be drawn from the tile set, or the figure is not the one
# wanted: the client reads the image through the server by its name.
wait_until "$(t 30)" "the tile set $TILESET" grep -aqF "$TILE_FILE" "$GAME_DIR/to_server.bin"
send "$main" l l k k h j
sleep "$(t 1)"
shot rss_tiles
known="$(client_windows)"
send "$main" i
inv=$(new_window "the inventory" "$known" "$(t 30)")
send "$inv" Escape
wait_gone "$inv" "$(t 10)"

# rest in batches until the game asks its question after the death
known="$(client_windows)"
question=
for ((batch = 0; batch < 150; batch++)); do
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    xdotool key --delay 5 $(printf "s %.0s" {1..30})
    [ "$slow" = 1 ] || sleep "$slow"
    for c in $(client_windows); do
        case " $(echo $known) " in *" $c "*) ;; *) question=$c ;; esac
    done
    [ -n "$question" ] && break
    kill -0 "$CLIENT" 2>/dev/null || fail "client ended while the hero rested"
done
[ -n "$question" ] || fail "the hero did not die"
wait_until "$(t 20)" "the identification question" server_sent "Do you want your possessions identified?"
sleep 0.5
known="$(client_windows)"
send "$question" n
rip=$(new_window "the tombstone" "$known" "$(t 30)")
known="$(client_windows)"
send "$rip" space
bye=$(new_window "the farewell text" "$known" "$(t 30)")
known="$(client_windows)"
send "$bye" Return
last=$(new_window "the final message" "$known" "$(t 30)")

# the game is over: the peak of the whole session is known now
peak=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$CLIENT/status")
send "$last" Escape
# waited for here, not in a subshell: only this shell can collect its status
for ((i = 0; i < $(t 30) * 10; i++)); do
    kill -0 "$CLIENT" 2>/dev/null || break
    sleep 0.1
done
status=0
wait "$CLIENT" || status=$?
[ "$status" = 0 ] || fail "client exit status $status"
[ -n "${RSS_CLIENT:-}" ] || echo "peak_rss_kb: $peak"
