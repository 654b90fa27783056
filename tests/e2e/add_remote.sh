#!/bin/bash
# Adding a remote connection with the keyboard alone, through the buttons'
# and labels' mnemonics, and the Add dialog's checks on the way; the new
# connection is saved when the client ends.
source "$(dirname "$0")/lib/e2e.bash"
need_display

# wait_gone_named TITLE: no client window has that title any more.
wait_gone_named() {
    local i w named
    for ((i = 0; i < 100; i++)); do
        named=
        for w in $(client_windows); do
            [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && named=1
        done
        [ -z "$named" ] && return 0
        sleep 0.1
    done
    fail "'$1' is still open"
}

start_client
w=$(wait_window GtkDelver)
send "$w" alt+a
a=$(wait_window 接続の追加)
# OK with an empty name is refused and the Add dialog stays.
send "$a" alt+o
e=$(wait_untitled)
send "$e" Return
a=$(wait_window 接続の追加)
send "$a" alt+n
type_text "$a" far
send "$a" alt+l alt+s Down
shot add
send "$a" Return
r=$(wait_window リモート接続設定)
send "$r" alt+h
type_text "$r" example.org
send "$r" alt+p
type_text "$r" 4000
shot remote
send "$r" alt+o
wait_gone_named リモート接続設定
w=$(wait_window GtkDelver)
shot back
send "$w" Escape
status=$(wait_client_exit)
[ "$status" = 0 ] || fail "exit status $status"
saved=$(profile_value 0.2 connections)
[ "$saved" = '[{"local","file","jumbra",[]},{"far","tcp","example.org:4000",["logged"]}]' ] ||
    fail "profile: $saved"
echo "PASS"
