#!/bin/bash
# The everyday commands of a game, each through its own dialog: naming the
# pet on the text line, eating through the object question, reading the
# help through the help menu and the file window, saving with "S" (clean
# exit), and a second launch that restores the saved game.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 120 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

# the client's callbacks: dlbh_fopen, dlbh_fgets, dlbh_fclose
DLBH_FOPEN=2 DLBH_FGETS=3 DLBH_FCLOSE=6

# launch NAME: from the chooser to the main window, the name given.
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
}

# ask KEYS...: the dialog that the keys, typed into the main window, bring up.
ask() {
    local known
    known="$(client_windows)"
    send "$main" "$@"
    new_window "the dialog of '$*'" "$known"
}

# save_and_leave: "S", confirmed; the farewell texts; the client's exit.
save_and_leave() {
    local q bye last known status
    q=$(ask S)
    wait_until 10 "the save question" server_sent "Really save?"
    known="$(client_windows)"
    send "$q" y
    bye=$(new_window "the farewell text" "$known")
    known="$(client_windows)"
    send "$bye" Return
    last=$(new_window "the final message" "$known")
    server_sent "Be seeing you..." || fail "no farewell for a saved game"
    send "$last" Escape
    status=$(game_client_exit 20)
    [ "$status" = 0 ] || fail "client exit status $status after saving"
    for ((i = 0; i < 100; i++)); do
        [ -s "$GAME_DIR/jumbra.status" ] && break
        sleep 0.1
    done
    [ "$(cat "$GAME_DIR/jumbra.status")" = 0 ] || fail "jumbra exit status $(cat "$GAME_DIR/jumbra.status")"
    rm -f "$GAME_DIR/jumbra.status"
}

game_setup 3
launch Kaede
wait_until 20 "the valid selections" sent_callback 14
known="$(client_windows)"
for ((try = 0; try < 10; try++)); do
    send "$main" F1
    for ((i = 0; i < 20; i++)); do
        server_sent "Archeologist." && break 2
        sleep 0.1
    done
done
intro=$(new_window "the introduction" "$known")
send "$intro" Return
wait_gone "$intro"

# The pet's name, typed on the text line, reaches the server.
line=$(ask C)
server_sent "What do you want to name your little dog?" || fail "no naming question"
type_text "$line" Pochi
send "$line" Return
wait_gone "$line"
wait_until 10 "the new name" server_sent "Your little dog is now called Pochi."
grep -aqF Pochi "$GAME_DIR/to_server.bin" || fail "the name never went to the server"

# Eating: the object question takes the inventory letter.
q=$(ask e)
server_sent "What do you want to eat? [cd or ?*]" || fail "no object question for eating"
send "$q" d
wait_gone "$q"
wait_until 10 "the apple to be eaten" server_sent "Delicious!  Must be a Macintosh!"
sleep 0.5
shot messages

# Help: the topic menu, then the server's help file in the file window.
menu=$(ask question)
[ "$(xdotool getwindowname "$menu")" = "Umbra Menu" ] || fail "help topics titled '$(xdotool getwindowname "$menu")'"
known="$(client_windows)"
send "$menu" a
client_windows | grep -qx "$menu" && send "$menu" Return
help=$(new_window "the help window" "$known")
wait_until 10 "the help file to be opened" sent_callback $DLBH_FOPEN
wait_until 10 "the help file to be read" sent_callback $DLBH_FGETS
grep -aqF "Umbra is a small dungeon game." "$GAME_DIR/to_client.bin" || fail "the help text did not arrive"
shot help
read -r hx hy hw hh <<<"$(window_box "$help")"
[ "$hw" -ge 500 ] || fail "help window only $hw pixels wide"
send "$help" Escape
wait_gone "$help"
wait_until 10 "the help file to be closed" sent_callback $DLBH_FCLOSE

save_and_leave
[ -f "$XDG_DATA_HOME/jumbra/Kaede.sav" ] || fail "no saved game kept"

# The next game of the same hero offers the saved one and goes on with it.
launch Kaede
wait_until 20 "the restore question" server_sent "There is a saved game of Kaede.  Restore it?"
q=$(new_window "the restore question" "")
send "$q" y
wait_until 20 "the restored game" server_sent "Hello Kaede, welcome back to Umbra!"
[ ! -e "$XDG_DATA_HOME/jumbra/Kaede.sav" ] || fail "a restored game stays saved"
sent_callback 13 && fail "a restored game asked for a new character"
save_and_leave
echo "PASS"
