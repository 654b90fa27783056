#!/bin/bash
# A whole game over TCP through a relay that cuts every write, both ways,
# into random pieces of 1 to 60 bytes with short pauses between them
# (helpers/split_relay), as a real network may: the handshake lines and the
# packets all arrive in pieces. The player is named, walks, saves and
# leaves; the game is saved and the client ends normally.
# RELAY_SEED=N cuts as a failed run did (its seed is in the failure).
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra
RELAY=$DELVER_BUILD/helpers/split_relay
[ -x "$RELAY" ] || skip "$RELAY is not built yet"

seed=${RELAY_SEED:-1}
export XDG_DATA_HOME=$E2E_TMP/data
GAME_DIR=$E2E_TMP/game
mkdir -p "$GAME_DIR"

# port_of LOG: the port a program has said it listens on.
port_of() {
    local i p
    for ((i = 0; i < 100; i++)); do
        p=$(sed -n 's/.*listening on .*(port \([0-9]*\)).*/\1/p' "$1" 2>/dev/null)
        [ -n "$p" ] && { echo "$p"; return 0; }
        sleep 0.1
    done
    fail "nothing listens: $(cat "$1")"
}

# On any failure, how the relay cut and what jumbra said.
relay_log() {
    [ "$1" = 0 ] && return 0
    echo "--- relay (RELAY_SEED=$seed)"
    cat "$E2E_TMP/relay.err" 2>/dev/null
    echo "--- jumbra"
    tail -n 20 "$E2E_TMP/jumbra.err" 2>/dev/null
} >&2
trap 'relay_log $?; e2e_cleanup' EXIT
trap 'exit 124' TERM

"$JUMBRA" --listen 127.0.0.1:0 --seed 5 2>"$E2E_TMP/jumbra.err" &
PIDS+=("$!")
port=$(port_of "$E2E_TMP/jumbra.err")
"$RELAY" --to "$port" --seed "$seed" --record "$GAME_DIR" >"$E2E_TMP/relay.out" 2>"$E2E_TMP/relay.err" &
PIDS+=("$!")
relay_port=$(port_of "$E2E_TMP/relay.out")
write_profile 0.2 connections "[{\"cut\",\"tcp\",\"127.0.0.1:$relay_port\",[]}]" default_connection '"cut"'

game_client
game_enter Kiri
# Each step waits until the server has the key and asks for the next.
for key in l l j j h h k k; do
    step "$main" "$key"
done

known="$(client_windows)"
send "$main" S
q=$(new_window "the save question" "$known")
wait_until 10 "the save question" server_sent "Really save?"
known="$(client_windows)"
send "$q" y
bye=$(new_window "the farewell text" "$known")
known="$(client_windows)"
send "$bye" Return
last=$(new_window "the final message" "$known")
server_sent "Be seeing you..." || fail "no farewell for a saved game"
for w in $(client_windows); do
    [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && [ "$w" != "$last" ] &&
        { shot lost; fail "a message dialog came up at the end"; }
done
send "$last" Escape
status=$(game_client_exit 20)
[ "$status" = 0 ] || { shot status; fail "client exit status $status after saving"; }
[ -f "$XDG_DATA_HOME/jumbra/Kiri.sav" ] || fail "no saved game"
[ "$(grep -c '^split_relay: connection' "$E2E_TMP/relay.err")" = 1 ] ||
    fail "the game did not go through the relay as one connection"
# How much went through in how many pieces, once both directions ended.
for ((i = 0; i < 50; i++)); do
    [ "$(grep -c ' pieces$' "$E2E_TMP/relay.err")" = 2 ] && break
    sleep 0.1
done
sed -n 's/^split_relay: \(.* pieces\)$/\1/p' "$E2E_TMP/relay.err"
echo "PASS"
