#!/bin/bash
# Closing the main window while the game waits for a key makes the client
# call quit_game and wait for a key again (the window stays); the server
# asks at once, inside that call. Refusing goes on with the game, and a second
# close that is confirmed ends it through the tombstone with a clean exit
# of client and server.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 120 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

# the server's procedures: dhgetch, dh_poskey; the client's: quit_game
DHGETCH=29 DH_POSKEY=30 QUIT_GAME=15

waiting_for_key() {
    case "$(wire_calls "$GAME_DIR/to_client.bin" | tail -n 1)" in
    "$DHGETCH" | "$DH_POSKEY") return 0 ;;
    esac
    return 1
}
key_taken() { [ "$(key_waits)" -gt "$1" ] && waiting_for_key; }
quit_calls() { wire_calls "$GAME_DIR/to_server.bin" | grep -cx "$QUIT_GAME" || true; }
close_main() {
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    sleep 0.2
    # the window manager's close, as the title bar's button does it
    xdotool key --clearmodifiers alt+F4
}

game_setup 11
game_client
w=$(wait_window GtkDelver)
send "$w" Return
main=$(wait_window Umbra 30)
GAME_WINDOWS="$main $(wait_window "Umbra Radar")"
ask=$(wait_window gtkdelver)
type_text "$ask" Ren
send "$ask" Return

# shift+F12: the entry of the character menus that leaves everything random
wait_until 20 "the valid selections" sent_callback 14
known="$(client_windows)"
for ((try = 0; try < 10; try++)); do
    send "$main" shift+F12
    for ((i = 0; i < 20; i++)); do
        server_sent "welcome to Umbra!" && break 2
        sleep 0.1
    done
done
server_sent "Hello Ren, welcome to Umbra!" || fail "the game did not start"
intro=$(new_window "the introduction" "$known")
send "$intro" Return
wait_gone "$intro"

wait_until 20 "the game to wait for a key" waiting_for_key
[ "$(quit_calls)" = 0 ] || fail "quit_game called before any close"
known="$(client_windows)"
close_main
wait_until 10 "a quit_game call" eval '[ "$(quit_calls)" -ge 1 ]'
# jumbra asks at once, with no key in between
question=$(new_window "the quit question" "$known")
[ "$(quit_calls)" = 1 ] || fail "closing the main window made $(quit_calls) quit_game calls"
server_sent "Really quit?  The character will be lost" ||
    fail "the server did not ask whether to quit, saying what quitting does"
client_windows | grep -qx "$main" || fail "the main window went away"
shot quit_question

# No: the game goes on and waits for the next key.
send "$question" n
wait_gone "$question"
# the key wait the close came in is still the one open
before=$(key_waits)
send "$main" l
wait_until 20 "the game to take a key after the refused quit" key_taken "$before"
kill -0 "$CLIENT" || fail "client ended after a refused quit"

known="$(client_windows)"
close_main
wait_until 10 "the second quit_game call" eval '[ "$(quit_calls)" -ge 2 ]'
question=$(new_window "the second quit question" "$known")
[ "$(quit_calls)" = 2 ] || fail "the second close made $(($(quit_calls) - 1)) quit_game calls"
known="$(client_windows)"
send "$question" y
identify=$(new_window "the identification question" "$known")
known="$(client_windows)"
send "$identify" n
rip=$(new_window "the tombstone" "$known")
server_sent "quit on dungeon level 1" || fail "the tombstone was not told of the quit"
shot quit_tombstone

known="$(client_windows)"
send "$rip" Escape
bye=$(new_window "the farewell text" "$known")
server_sent "You quit on dungeon level 1" || fail "no final score text"
send "$bye" Return
wait_gone "$bye"
# the end came inside the quit call; the key wait it interrupted ends with a key
known="$(client_windows)"
send "$main" space
last=$(new_window "the final message" "$known")
send "$last" Escape

status=$(game_client_exit 20)
[ "$status" = 0 ] || fail "client exit status $status"
for ((i = 0; i < 100; i++)); do
    [ -s "$GAME_DIR/jumbra.status" ] && break
    sleep 0.1
done
[ "$(cat "$GAME_DIR/jumbra.status")" = 0 ] || fail "jumbra exit status $(cat "$GAME_DIR/jumbra.status"): $(cat "$GAME_DIR/jumbra.err")"
[ ! -s "$GAME_DIR/jumbra.err" ] || fail "jumbra complained: $(cat "$GAME_DIR/jumbra.err")"
echo "PASS"
