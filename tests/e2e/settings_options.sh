#!/bin/bash
# The game options dialog during a game against jumbra: a changed fruit
# reaches the server with OK, the server's own options menu runs from the
# dialog and what it changes shows in it afterwards, and choosing a tile set
# on the third page switches the map to it.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 150 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra
for f in game_setup new_window wait_gone region_stats; do
    declare -F $f >/dev/null || skip "the game helpers ($f) are not in the library"
done

game_setup 5
start_client
game_enter Kaede

# open_options: the dialog from its menu accelerator; prints its window.
open_options() {
    local known
    known="$(client_windows)"
    send "$main" shift+o
    new_window "the options dialog" "$known"
    # the dialog fills itself from the server before it takes keys
    sleep 0.5
}

# parse_calls: how many option strings the client has sent so far.
parse_calls() {
    wire_calls "$GAME_DIR/to_server.bin" | grep -cx 11 || true
}

# 1. A new fruit, confirmed with Return in its entry, goes to the server.
opts=$(open_options)
shot options_player
# The names are locked during the game: Tab goes from the tabs to the fruit.
send "$opts" Tab ctrl+a
type_text "$opts" kumquat
send "$opts" Return
wait_gone "$opts"
wait_until 10 "the new fruit" grep -aqF "fruit=kumquat" "$GAME_DIR/to_server.bin"
grep -aqF "name=" "$GAME_DIR/to_server.bin" && fail "a locked name was sent"

# 2. The server's menu from the dialog lists the fruit it now has; a
# boolean toggled there shows in the dialog when the menu is done.
opts=$(open_options)
known="$(client_windows)"
# tabs, fruit, OK, more options
send "$opts" Tab Tab Tab space
menu=$(new_window "the server's options menu" "$known")
wait_until 10 "the server's options menu" server_sent "Set what options?"
server_sent "kumquat]" || fail "the server's menu does not show the new fruit"
shot options_server_menu
server_sent "autopickup        [false]" || fail "autopickup is not off at the start"
send "$menu" a Return
wait_gone "$menu"
shot options_after_menu
# OK from the refilled dialog has nothing to send: a dialog still showing
# the old values would switch autopickup back off here.
before=$(parse_calls)
send "$opts" shift+Tab Return
wait_gone "$opts"
sleep 0.5
[ "$(parse_calls)" = "$before" ] || fail "OK after the server's menu sent options again"

# 3. The server's menu once more: it shows the toggled value, so the
# server kept it.
opts=$(open_options)
known="$(client_windows)"
send "$opts" Tab Tab Tab space
menu=$(new_window "the server's options menu" "$known")
wait_until 10 "the toggled option" server_sent "autopickup        [true]"
send "$menu" Escape
wait_gone "$menu"
send "$opts" Escape
wait_gone "$opts"

# 4. A tile set chosen on the third page replaces the character map.
read -r mx my mw mh <<<"$(window_box "$main")"
map_area="$((mx + 10)) $((my + mh * 45 / 100)) 400 $((mh * 40 / 100))"
shot before_tiles
read -r sd_chars colours_chars <<<"$(region_stats "$E2E_TMP/before_tiles.png" $map_area)"
opts=$(open_options)
# tabs to the third page, then its two radio groups: menu style, map display
send "$opts" Right Right Tab Tab
shot options_other
send "$opts" Down
shot options_tileset
send "$opts" Tab Return
wait_gone "$opts" 20
wait_until 20 "the tile set option" grep -aqF "tileset=Umbra 16x16" "$GAME_DIR/to_server.bin"
sleep 1
shot tiles
read -r sd_tiles colours_tiles <<<"$(region_stats "$E2E_TMP/tiles.png" $map_area)"
[ "$colours_tiles" -gt "$colours_chars" ] ||
    fail "the map has $colours_tiles colours with tiles, $colours_chars with characters"

echo "PASS"
