#!/bin/bash
# A server that dies while the client waits for a key is noticed at once:
# the "connection lost" dialog is up within a second without a key being
# pressed, the client ends with status 1, and the profile is written as at
# any exit.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 120 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

waiting_for_key() {
    case "$(wire_calls "$GAME_DIR/to_client.bin" | tail -n 1)" in
    29 | 30) return 0 ;;
    esac
    return 1
}

game_setup 5
game_client
game_enter Lin
wait_until 20 "the game to wait for a key" waiting_for_key
sleep 0.5
known=$(client_windows | tr '\n' ' ')
rm -f "$(profile_file 0.2)"

read -r _ _ jumbra _ <"$GAME_DIR/pids"
start=$(date +%s%N)
kill -KILL "$jumbra"
e=$(wait_new_window "$known" 10)
elapsed=$((($(date +%s%N) - start) / 1000000))
shot lost
echo "lost-server dialog after ${elapsed} ms"
[ "$elapsed" -lt 1000 ] || fail "the dialog took ${elapsed} ms"
[ "$(xdotool getwindowname "$e")" = "" ] || fail "the new window is not the message dialog"
send "$e" Return
status=$(game_client_exit 10)
[ "$status" = 1 ] || fail "exit status $status after the connection was lost"
[ -n "$(profile_value 0.2 connections)" ] || fail "profile not written at exit"
echo "PASS"
