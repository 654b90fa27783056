#!/bin/bash
# A refused TCP attempt shows its error and brings the chooser back with the
# same connection selected: connecting again is refused again, and the other
# saved connection (a local game) is never started.
source "$(dirname "$0")/lib/e2e.bash"
need_display

mkdir -p "$E2E_TMP/bin"
printf '#!/bin/sh\ntouch "%s/started"\n' "$E2E_TMP" >"$E2E_TMP/bin/jumbra"
chmod +x "$E2E_TMP/bin/jumbra"
export PATH="$E2E_TMP/bin:$PATH"

port=$(free_port)
write_profile 0.2 \
    connections "[{\"local\",\"file\",\"jumbra\",[]},{\"closed\",\"tcp\",\"127.0.0.1:$port\",[]},{\"遠隔\",\"tcp\",\"h:1\"}]" \
    default_connection '"closed"'

start_client
for attempt in 1 2; do
    w=$(wait_window GtkDelver)
    send "$w" Return
    e=$(wait_untitled)
    [ "$attempt" = 1 ] && shot refused
    send "$e" Return
done
w=$(wait_window GtkDelver)
send "$w" Escape
status=$(wait_client_exit)
[ "$status" = 0 ] || fail "exit status $status"
[ ! -e "$E2E_TMP/started" ] || fail "the selection moved to the local game"
saved=$(profile_value 0.2 connections)
expected="[{\"local\",\"file\",\"jumbra\",[]},{\"closed\",\"tcp\",\"127.0.0.1:$port\",[]},{\"\\351\\201\\240\\351\\232\\224\",\"tcp\",\"h:1\",[]}]"
[ "$saved" = "$expected" ] || fail "profile at exit: $saved"
echo "PASS"
