#!/bin/bash
# The status panel on screen follows the game: after the hero picks up
# gold (a value that grows from one digit to two), the panel as drawn is
# what a full redraw of the window draws.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 120 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

game_setup 1
game_client
game_enter Kaede

# With this seed the gold lies a few steps west of the stairs.
for ((n = 0; n < 15; n++)); do
    step "$main" h
    server_sent "You see here 15 gold pieces." && break
done
server_sent "You see here 15 gold pieces." || fail "the hero found no gold"
step "$main" comma
# "You see here 15 gold pieces." came first; the pickup says "15 gold pieces."
picked_up() { [ "$(grep -aoF "15 gold pieces." "$GAME_DIR/to_client.bin" | wc -l)" -ge 2 ]; }
wait_until 10 "the gold to be picked up" picked_up
# the changed values glow for two seconds; let them fade first
sleep 3
shot panel_drawn
xdotool windowminimize --sync "$main"
sleep 0.5
xdotool windowactivate --sync "$main"
sleep 1.5
shot panel_redrawn
read -r mx my mw mh <<<"$(window_box "$main")"
# the status panel: the right part of the row under the menu bar
panel="$((mw * 35 / 100))x$((mh * 30 / 100))+$((mx + mw * 65 / 100))+$((my + mh * 5 / 100))"
convert "$E2E_TMP/panel_drawn.png" -crop "$panel" +repage "$E2E_TMP/panel_a.png"
convert "$E2E_TMP/panel_redrawn.png" -crop "$panel" +repage "$E2E_TMP/panel_b.png"
differ=$(compare -metric AE -fuzz 5% "$E2E_TMP/panel_a.png" "$E2E_TMP/panel_b.png" null: 2>&1 || true)
[ "$differ" = 0 ] || fail "the status panel as drawn differs from a full redraw in $differ pixels"

known="$(client_windows)"
send "$main" S
q=$(new_window "the save question" "$known")
known="$(client_windows)"
send "$q" y
bye=$(new_window "the farewell text" "$known")
known="$(client_windows)"
send "$bye" Return
last=$(new_window "the final message" "$known")
send "$last" Escape
status=$(game_client_exit 20)
[ "$status" = 0 ] || fail "client exit status $status"
echo "PASS"
