#!/bin/bash
# Cancel in the chooser ends the client with status 0, starts no game, and
# the profile written at exit holds the built-in connection.
source "$(dirname "$0")/lib/e2e.bash"
need_display

# A stand-in game on the search path that only records being started.
mkdir -p "$E2E_TMP/bin"
printf '#!/bin/sh\ntouch "%s/started"\n' "$E2E_TMP" >"$E2E_TMP/bin/jumbra"
chmod +x "$E2E_TMP/bin/jumbra"
export PATH="$E2E_TMP/bin:$PATH"

start_client
w=$(wait_window GtkDelver)
shot chooser
send "$w" Escape
status=$(wait_client_exit)
[ "$status" = 0 ] || fail "exit status $status after Cancel"
[ ! -e "$E2E_TMP/started" ] || fail "a game was started"
[ "$(profile_value 0.2 connections)" = '[{"local","file","jumbra",[]}]' ] ||
    fail "profile connections: '$(profile_value 0.2 connections)'"
[ "$(profile_value 0.2 default_connection)" = '"local"' ] ||
    fail "profile default: '$(profile_value 0.2 default_connection)'"
echo "PASS"
