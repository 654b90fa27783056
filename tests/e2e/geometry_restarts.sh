#!/bin/bash
# The main window and the radar come back at the size and the place the
# player left them, to the pixel, restart after restart under a window
# manager that decorates them; a position off the screen comes back on it.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

# launch NAME: from the chooser into a started game.
launch() {
    game_client
    game_enter "$1"
    radar=${GAME_WINDOWS#* }
    wait_until 20 "the game to wait for a key" eval '[ "$(key_waits)" -gt 0 ]'
    sleep 0.3
}

# leave: saved with "S" and confirmed, so that the profile is written.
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

game_setup 5
launch One
xdotool windowsize --sync "$main" 1010 730
xdotool windowmove --sync "$main" 130 90
xdotool windowmove --sync "$radar" 700 820
sleep 0.5
want_main=$(window_box "$main")
want_radar=$(window_box "$radar")
leave
for name in Two Three Four; do
    launch "$name"
    [ "$(window_box "$main")" = "$want_main" ] ||
        fail "start $name: main window at $(window_box "$main"), left at $want_main"
    [ "$(window_box "$radar")" = "$want_radar" ] ||
        fail "start $name: radar at $(window_box "$radar"), left at $want_radar"
    leave
done
grep -aq 'window.size("main")' "$(profile_file 0.2)" || fail "no size saved"

# A place off every monitor (one unplugged since) is brought back on screen.
write_profile 0.2 connections "$(profile_value 0.2 connections)" \
    default_connection "$(profile_value 0.2 default_connection)" 'window.position("main")' '{5000, 4000}'
launch Five
read -r x y _ _ <<<"$(window_box "$main")"
screen=$(xdotool getdisplaygeometry)
((x >= 0 && y >= 0 && x + 64 <= ${screen% *} && y + 32 <= ${screen#* })) ||
    fail "main window at $x,$y on a $screen screen"
leave
echo "PASS"
