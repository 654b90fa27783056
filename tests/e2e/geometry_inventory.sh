#!/bin/bash
# The inventory shown first as a choice (what to drop), then standing beside
# the main window: where it stood is what the profile keeps, and the next
# start shows it whole on the screen.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

launch() {
    game_client
    game_enter "$1"
    wait_until 20 "the game to wait for a key" eval '[ "$(key_waits)" -gt 0 ]'
    sleep 0.3
}

leave() {
    local known q bye last status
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
}

# standing_inventory: the inventory beside the main window, after a drop
# chosen from a menu of the pack.
standing_inventory() {
    local known ask menu
    known="$(client_windows)"
    send "$main" d
    ask=$(new_window "the drop question" "$known")
    known="$(client_windows)"
    send "$ask" asterisk
    menu=$(new_window "the drop menu" "$known")
    [ "$(xdotool getwindowname "$menu")" = "Umbra Menu" ] || fail "drop menu titled '$(xdotool getwindowname "$menu")'"
    send "$menu" a
    wait_gone "$menu"
    send "$main" i
    inventory=$(wait_window "Umbra Inventory" 20)
    sleep 0.5
}

# on_screen X Y WIDTH HEIGHT
on_screen() {
    local screen
    screen=$(xdotool getdisplaygeometry)
    (($1 >= 0 && $2 >= 0 && $1 + $3 <= ${screen% *} && $2 + $4 <= ${screen#* }))
}

game_setup 5 --option perm_invent
launch One
standing_inventory
read -r x y w h <<<"$(window_box "$inventory")"
on_screen "$x" "$y" "$w" "$h" || fail "the inventory at $x,$y ${w}x$h"
leave
saved=$(profile_value 0.2 'window.position("inventory")' || true)
if [ -n "$saved" ]; then
    read -r sx sy <<<"$(tr -d '{},' <<<"$saved")"
    # the frame's origin: the window itself lies inside its decoration
    ((sx <= x && x - sx <= 8 && sy <= y && y - sy <= 48)) ||
        fail "inventory at $x,$y saved at $saved"
fi

launch Two
standing_inventory
read -r x2 y2 w2 h2 <<<"$(window_box "$inventory")"
on_screen "$x2" "$y2" "$w2" "$h2" || fail "the inventory at $x2,$y2 ${w2}x$h2 after a restart"
leave
echo "PASS"
