#!/bin/bash
# Connecting to jumbra over TCP through the authentication dialog: the
# profile is written in canonical form once the handshake succeeded and
# again at exit (after the server went away), with the user name but the
# password in neither of them.
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

port=$(free_port)
"$JUMBRA" --listen "127.0.0.1:$port" --auth hero:s3cr3t --seed 7 2>"$E2E_TMP/jumbra.err" &
server=$!
PIDS+=("$server")
for ((i = 0; i < 100; i++)); do
    grep -q listening "$E2E_TMP/jumbra.err" 2>/dev/null && break
    sleep 0.1
done
grep -q listening "$E2E_TMP/jumbra.err" || fail "jumbra did not start: $(cat "$E2E_TMP/jumbra.err")"

# Saved in a form the client rewrites, so each write can be seen.
write_profile 0.1 \
    connections "[ {\"umbra\", \"tcp\", \"127.0.0.1:$port\"} ]" \
    default_connection '"umbra"' \
    future.setting "{ 1 , 'kept' , [ ] }"
# The user name typed in the dialog is kept with the connection.
canonical="[{\"umbra\",\"tcp\",\"127.0.0.1:$port\",[\"user=hero\"]}]"

start_client
w=$(wait_window GtkDelver)
send "$w" Return
a=$(wait_window Authentication)
type_text "$a" hero
send "$a" Return
type_text "$a" s3cr3t
send "$a" Return

for ((i = 0; i < 100; i++)); do
    [ "$(profile_value 0.2 connections)" = "$canonical" ] && break
    kill -0 "$CLIENT" 2>/dev/null || fail "client ended during the handshake"
    sleep 0.1
done
[ "$(profile_value 0.2 connections)" = "$canonical" ] ||
    fail "profile not written after the handshake: '$(profile_value 0.2 connections)'"
[ "$(profile_value 0.2 default_connection)" = '"umbra"' ] || fail "default not written"
[ "$(profile_value 0.2 future.setting)" = '{1,"kept",[]}' ] ||
    fail "unknown setting not kept: '$(profile_value 0.2 future.setting)'"
[ -n "$(profile_value 0.1 connections)" ] || fail "the older profile was touched"
sleep 1
shot playing

# The server going away ends the game; the profile is written again at exit.
# jumbra plays each connection in a child of the listener; killed, as a
# crash would end them (a stop has them say goodbye first).
rm -f "$(profile_file 0.2)"
known=$(client_windows | tr '\n' ' ')
games=$(ps -o pid= --ppid "$server" || true)
[ -n "$games" ] || fail "no game process under the listener"
kill -KILL $games "$server"
# The game waits for the player's name: the client notices the closed
# connection while it waits, without an answer.
e=$(wait_new_window "$known" 30)
shot lost
send "$e" Return
status=$(wait_client_exit 30)
[ "$status" = 1 ] || fail "exit status $status after the connection was lost"
[ "$(profile_value 0.2 connections)" = "$canonical" ] || fail "profile not written at exit"
if grep -rq s3cr3t "$XDG_CONFIG_HOME"; then
    fail "the password reached the profile"
fi
echo "PASS"
