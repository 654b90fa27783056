#!/bin/bash
# The out-of-the-box path: with the server directory on the search path the
# built-in connection "local" starts jumbra, completes the handshake and
# writes the profile; the game then asks for the player's name.
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

export PATH="$(dirname "$JUMBRA"):$PATH"
start_client
w=$(wait_window GtkDelver)
send "$w" Return
for ((i = 0; i < 100; i++)); do
    [ -n "$(profile_value 0.2 connections)" ] && break
    kill -0 "$CLIENT" 2>/dev/null || fail "client ended during the handshake"
    sleep 0.1
done
[ "$(profile_value 0.2 connections)" = '[{"local","file","jumbra",[]}]' ] ||
    fail "profile after the handshake: '$(profile_value 0.2 connections)'"
wait_window Umbra 20 >/dev/null
game=
for pid in $(ps -o pid= --ppid "$CLIENT"); do
    [ "$(readlink -f "/proc/$pid/exe")" = "$(readlink -f "$JUMBRA")" ] && game=$pid
done
[ -n "$game" ] || fail "no $JUMBRA under the client"
[ "$(ps -o args= -p "$game")" = "jumbra --proxy" ] || fail "game started as '$(ps -o args= -p "$game")'"
shot local
echo "PASS"
