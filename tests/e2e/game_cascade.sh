#!/bin/bash
# The character menus walked with the keyboard as a player does: the game
# menu, the start entry, then role, race, gender and alignment, each level
# holding only what the server allows for the choices above it; the server
# starts exactly that character. A second launch closes the main window
# during the choice instead, and the game ends before it began, cleanly.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 120 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

# launch NAME: from the chooser to the character menus, the name given.
launch() {
    game_client
    send "$(wait_window GtkDelver)" Return
    main=$(wait_window Umbra 30)
    GAME_WINDOWS="$main $(wait_window "Umbra Radar")"
    local ask
    ask=$(wait_window gtkdelver)
    type_text "$ask" "$1"
    send "$ask" Return
    wait_gone "$ask"
    wait_until 20 "the valid selections" sent_callback 14
    sleep 0.5
}

finish_ok() {
    local status
    status=$(game_client_exit 20)
    [ "$status" = 0 ] || fail "client exit status $status"
    for ((i = 0; i < 100; i++)); do
        [ -s "$GAME_DIR/jumbra.status" ] && break
        sleep 0.1
    done
    [ "$(cat "$GAME_DIR/jumbra.status")" = 0 ] || fail "jumbra exit status $(cat "$GAME_DIR/jumbra.status")"
    rm -f "$GAME_DIR/jumbra.status"
}

game_setup 3
launch Kaede
known="$(client_windows)"
# F10 opens the game menu; its first entry is the start. The roles come in
# the server's order (Wizard is the seventh); an elf is the second race a
# Wizard may be; then the first gender, and the one alignment an elven
# Wizard may have, which comes alone, without a random entry.
send "$main" F10 Down Right
send "$main" Down Down Down Down Down Down Right Down Right
send "$main" Right
shot character_menus
send "$main" Return
wait_until 20 "the chosen character" server_sent "You are a chaotic male elf Wizard."
intro=$(new_window "the introduction" "$known")
send "$intro" Return
wait_gone "$intro"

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
finish_ok

# Closing the main window while the menus wait leaves the presets as they
# were and tells the server the player is leaving.
launch Ren
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
sleep 0.2
xdotool key --clearmodifiers alt+F4
for ((i = 0; i < 100; i++)); do
    [ -s "$GAME_DIR/client.status" ] && break
    # whatever the client shows on the way out is acknowledged
    for w in $(client_windows); do
        case " $GAME_WINDOWS " in *" $w "*) ;; *) send "$w" Return ;; esac
    done
    sleep 0.1
done
finish_ok
server_sent "You leave before your story begins." || fail "the server did not hear that the player left"
server_sent "Hello Ren" && fail "a game began after the close"
echo "PASS"
