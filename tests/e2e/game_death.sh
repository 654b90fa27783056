#!/bin/bash
# A whole game as a player has it: the Connections chooser, the name, a role
# picked by its key in the character menus, the introduction, a look at the
# inventory, then resting until the hero dies; the identification question,
# the tombstone, the final texts and a clean exit of client and server.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 120 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

game_setup 3
game_client
w=$(wait_window GtkDelver)
send "$w" Return

main=$(wait_window Umbra 30)
GAME_WINDOWS="$main $(wait_window "Umbra Radar")"

ask=$(wait_window gtkdelver)
type_text "$ask" Kaede
send "$ask" Return
# The empty map, once the name prompt centred over it has gone.
wait_gone "$ask"
sleep 0.5
shot before_map

# The character menus exist once the client has the server's choices and
# valid selections; F1 is the first role with everything else random.
wait_until 20 "the player choices" sent_callback 13
wait_until 20 "the valid selections" sent_callback 14
known="$(client_windows)"
for ((try = 0; try < 10; try++)); do
    send "$main" F1
    for ((i = 0; i < 20; i++)); do
        server_sent "Archeologist." && break 2
        sleep 0.1
    done
done
server_sent "Hello Kaede, welcome to Umbra!" || fail "the game did not start"
server_sent "Archeologist." || fail "F1 did not choose the first role"

intro=$(new_window "the introduction" "$known")
send "$intro" Return

# A few steps, so that the map has something to show.
wait_gone "$intro"
send "$main" l l k k h
sleep 1
shot playing
read -r mx my mw mh <<<"$(window_box "$main")"
# the map pane, below the messages and the status, without the scroll bars
bottom=$(( my + mh < $(xdotool getdisplaygeometry | cut -d' ' -f2) ? my + mh : $(xdotool getdisplaygeometry | cut -d' ' -f2) ))
map_area="$((mx + 10)) $((my + mh * 36 / 100)) $((mw - 40)) $((bottom - 40 - my - mh * 36 / 100))"
read -r sd_before colours_before <<<"$(region_stats "$E2E_TMP/before_map.png" $map_area)"
read -r sd colours <<<"$(region_stats "$E2E_TMP/playing.png" $map_area)"
awk -v a="$sd" -v b="$sd_before" 'BEGIN { exit !(a > 0.001 && a > b) }' ||
    fail "the map area looks blank (deviation $sd, before the game $sd_before)"
[ "$colours" -gt 16 ] && [ "$colours" -gt "$colours_before" ] ||
    fail "the map area has $colours colours (before the game $colours_before)"

known="$(client_windows)"
send "$main" i
inv=$(new_window "the inventory" "$known")
[ "$(xdotool getwindowname "$inv")" = "Umbra Menu" ] || fail "inventory window titled '$(xdotool getwindowname "$inv")'"
shot inventory
send "$inv" Escape
wait_gone "$inv"

# Rest until the end, some turns at a time, watching for the question the
# game asks after a death (it takes any rest keys still typed ahead).
known="$(client_windows)"
question=
for ((batch = 0; batch < 100; batch++)); do
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    xdotool key --delay 5 $(printf "s %.0s" {1..30})
    for c in $(client_windows); do
        case " $(echo $known) " in *" $c "*) ;; *) question=$c ;; esac
    done
    [ -n "$question" ] && break
    kill -0 "$CLIENT" 2>/dev/null || fail "client ended while the hero rested"
done
[ -n "$question" ] || fail "the hero did not die within $batch batches of rest"
server_sent "You die..." || fail "a window came up but the hero is alive"
sleep 0.5
wait_until 10 "the identification question" server_sent "Do you want your possessions identified?"
shot question
known="$(client_windows)"
send "$question" n

rip=$(new_window "the tombstone" "$known")
server_sent "starved to death on dungeon level 1" || server_sent "killed by" ||
    fail "no cause of death sent with the tombstone"
shot tombstone
# The lines are drawn in black onto the stone's face, where the picture
# itself has nothing dark (nor has the plain white stone without it).
read -r rx ry rw rh <<<"$(window_box "$rip")"
ink=$(convert "$E2E_TMP/tombstone.png" -crop "150x120+$((rx + rw / 2 - 75))+$((ry + 5 + 60))" +repage \
    -colorspace gray -threshold 25% -negate -format '%[fx:round(mean*w*h)]' info:)
[ "$ink" -gt 300 ] || fail "no text on the tombstone ($ink dark pixels)"

# Space ends the tombstone's wait (it stays up); then the game's farewell
# text and the final message, each closed with a key.
known="$(client_windows)"
send "$rip" space
bye=$(new_window "the farewell text" "$known")
server_sent "You died on dungeon level 1" || fail "no final score text"
known="$(client_windows)"
send "$bye" Return
last=$(new_window "the final message" "$known")
send "$last" Escape

status=$(game_client_exit 20)
[ "$status" = 0 ] || fail "client exit status $status"
for ((i = 0; i < 100; i++)); do
    [ -s "$GAME_DIR/jumbra.status" ] && break
    sleep 0.1
done
[ "$(cat "$GAME_DIR/jumbra.status")" = 0 ] || fail "jumbra exit status $(cat "$GAME_DIR/jumbra.status"): $(cat "$GAME_DIR/jumbra.err")"
[ ! -s "$GAME_DIR/jumbra.err" ] || fail "jumbra complained: $(cat "$GAME_DIR/jumbra.err")"
echo "PASS"
