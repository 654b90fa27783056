#!/bin/bash
# One scripted game against jumbra that goes through as many of the wire's
# procedures as a player can reach: the start-up exchange, the character
# menus, the pet's name, eating, moving with a direction key, throwing, the
# help file, an empty pick-up, message recall, suspending, the extended
# commands, the score, the options dialog and the server's options menu, a
# refused quit, then rest until the hero starves, the tombstone and the
# farewell. Every procedure is checked twice: in the client's connection
# log (saved from its log window) and on the recorded wire (the calls jumbra
# made, and the callbacks it received).
# COVER_PROTOCOL=1 (cover_game_p1.sh) has jumbra offer only sub-protocol 1.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 230 bash "$0" "$@"; fi
source "$(dirname "${BASH_SOURCE[0]}")/lib/e2e.bash"
need_display
need_jumbra
PROTO=${COVER_PROTOCOL:-2}

# has_callback ID: the client has called the server's procedure ID (the
# whole list first: grep -q would leave the reader of a long wire to die of
# a broken pipe).
has_callback() {
    local ids
    ids=$(wire_calls "$GAME_DIR/to_server.bin" | sort -un)
    grep -qx "$1" <<<"$ids"
}
jumbra_opts=(--option perm_invent)
[ "$PROTO" = 1 ] && jumbra_opts+=(--protocols 1)

game_setup 3 "${jumbra_opts[@]}"
# A cache of its own: the tile files and the glyph mapping are fetched.
write_profile 0.2 connections "[{\"umbra\",\"file\",\"$GAME_DIR/umbra\",[]}]" \
    default_connection '"umbra"' proxy.cachedir "\"$E2E_TMP/cache\""
game_client
send "$(wait_window GtkDelver)" Return
main=$(wait_window Umbra 30)
GAME_WINDOWS="$main $(wait_window "Umbra Radar")"
ask=$(wait_window gtkdelver)
type_text "$ask" Kaede
send "$ask" Return
wait_gone "$ask"

wait_until 20 "the valid selections" has_callback 14
# F1 is the first role with everything else random; the introduction
# shows that the choice went through (in sub-protocol 1 the greeting
# follows it).
known="$(client_windows)"
for ((try = 0; try < 10; try++)); do
    send "$main" F1
    for ((i = 0; i < 20; i++)); do
        server_sent "It is written in the Book of Shadows" && break 2
        sleep 0.1
    done
done
intro=$(new_window "the introduction" "$known")
send "$intro" Return
wait_gone "$intro"
wait_until 10 "the greeting" server_sent "Archeologist."
# The permanent inventory is rebuilt as the inventory changes: never the
# window a step waits for.
new_window() {
    local what=$1 known=" $(echo $2 $GAME_WINDOWS) " limit=${3:-30} i w
    for ((i = 0; i < limit * 10; i++)); do
        for w in $(client_windows); do
            case "$known" in *" $w "*) continue ;; esac
            [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Umbra Inventory" ] && continue
            sleep 0.3
            echo "$w"
            return 0
        done
        kill -0 "$CLIENT" 2>/dev/null || fail "client ended while waiting for $what"
        sleep 0.1
    done
    shot missing-window
    fail "no $what within ${limit}s"
}

# ask WHAT KEYS...: the window that the keys, typed into the main window,
# bring up.
ask() {
    local what=$1 known
    shift
    known="$(client_windows)"
    send "$main" "$@"
    new_window "$what" "$known"
}

# server_calls ID: how many times jumbra called the client's procedure ID.
server_calls() { wire_calls "$GAME_DIR/to_client.bin" | grep -cx "$1" || true; }
# key_waits: how many times jumbra has asked for a key.
key_waits() { wire_calls "$GAME_DIR/to_client.bin" | grep -cxE '29|30' || true; }
after_keys() {
    local before
    before=$(key_waits)
    send "$main" "$@"
    wait_until 10 "the game to take '$*'" eval '[ "$(key_waits)" -gt '"$before"' ]'
}

wait_until 10 "the first key wait" eval '[ "$(key_waits)" -ge 1 ]'

# game_menu N: the Nth entry of the game menu from the bottom (1 quit,
# 2 troubleshooting, 3 score, 4 preferences).
game_menu() {
    local keys=(F10) i
    for ((i = 0; i < $1; i++)); do keys+=(Up); done
    send "$main" "${keys[@]}" Return
}

# The connection log window stays open for the save while the hero rests.
game_menu 2
trouble=$(wait_window "トラブル解決")
send "$trouble" alt+v
log=$(wait_window "接続ログの参照")
GAME_WINDOWS+=" $log"
send "$trouble" alt+c
wait_gone "$trouble"

# save_log NAME: the log window's Save As into $E2E_TMP/NAME.
save_log() {
    send "$log" alt+f Up Up Return
    local sel
    sel=$(wait_window "接続ロゴの保存")
    sleep 0.3
    send "$sel" ctrl+a
    type_text "$sel" "$E2E_TMP/$1"
    send "$sel" Return
    wait_gone "$sel"
    [ -f "$E2E_TMP/$1" ] || fail "no log saved as $1"
}

# The score, through the game menu.
known="$(client_windows)"
game_menu 3
wait_until 10 "the score callback" has_callback 16
score=$(new_window "the score" "$known" 10)
send "$score" Escape
wait_gone "$score"


# The pet's name on the text line.
line=$(ask "the naming line" C)
type_text "$line" Pochi
send "$line" Return
wait_gone "$line"
wait_until 10 "the new name" server_sent "Your little dog is now called Pochi."

# Eating through the object question.
q=$(ask "the eating question" e)
send "$q" d
wait_gone "$q"
wait_until 10 "the apple to be eaten" server_sent "Delicious!"

# A move without fighting: the direction comes through dhgetch.
after_keys m l
# Throwing the food ration: object, then direction; the flight is drawn
# glyph by glyph with pauses.
q=$(ask "the throwing question" t)
known="$(client_windows)"
send "$q" c
wait_gone "$q"
q=$(new_window "the direction question" "$known")
send "$q" h
wait_gone "$q"
wait_until 10 "the flight of the throw" eval '[ "$(server_calls 37)" -ge 1 ]'

# Help: the topic menu, then the server's help file in the file window.
menu=$(ask "the help topics" question)
known="$(client_windows)"
send "$menu" a
client_windows | grep -qx "$menu" && send "$menu" Return
help=$(new_window "the help window" "$known")
wait_until 10 "the help text" server_sent "Umbra is a small dungeon game."
send "$help" Escape
wait_gone "$help"

# Nothing to pick up, message recall, suspend, and a redraw.
after_keys comma
after_keys ctrl+p
after_keys ctrl+z
after_keys ctrl+r

# The extended commands: the prompt lists the server's commands; "s" is
# enough for #sit, the prompt completes a unique name by itself.
p=$(ask "the extended command prompt" numbersign)
type_text "$p" s
sleep 0.3
client_windows | grep -qx "$p" && send "$p" Return
wait_gone "$p"
wait_until 10 "the sitting" server_sent "Having fun sitting on the floor?"

# The options dialog: a new fruit, then the server's own menu from it.
open_options() {
    local known
    known="$(client_windows)"
    send "$main" shift+o
    new_window "the options dialog" "$known"
    sleep 0.5
}
opts=$(open_options)
send "$opts" Tab ctrl+a
type_text "$opts" kumquat
send "$opts" Return
wait_gone "$opts"
wait_until 10 "the new fruit" grep -aqF "fruit=kumquat" "$GAME_DIR/to_server.bin"
opts=$(open_options)
known="$(client_windows)"
send "$opts" Tab Tab Tab space
menu=$(new_window "the server's options menu" "$known")
wait_until 10 "the server's options menu" server_sent "Set what options?"
send "$menu" Escape
wait_gone "$menu"
send "$opts" Escape
wait_gone "$opts"
# A tile set from the third page: the client fetches its files.
opts=$(open_options)
send "$opts" Right Right Tab Tab Down Tab Return
wait_gone "$opts" 20
wait_until 20 "the tile set option" grep -aqF "tileset=Umbra 16x16" "$GAME_DIR/to_server.bin"

# A closed main window asks the server to quit; refused. (After the
# callbacks above the last call on the wire need not be the key wait.)
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
sleep 0.2
xdotool key --clearmodifiers alt+F4
wait_until 10 "a quit_game call" has_callback 15
q=$(ask "the quit question" s)
server_sent "Really quit?" || fail "the server did not ask whether to quit"
send "$q" n
wait_gone "$q"

# Rest until the end, watching for the question after a death.
known="$(client_windows)"
question=
for ((batch = 0; batch < 150; batch++)); do
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    xdotool key --delay 5 $(printf "s %.0s" {1..30})
    # Weak with hunger, the game rings the bell: the log is saved while the
    # main window waits for keys (the windows of the game's end hold every
    # key until they are done, the log window's too).
    if [ ! -f "$E2E_TMP/log.txt" ] && server_sent "You are beginning to feel weak."; then
        wait_until 10 "the bell" eval '[ "$(server_calls 31)" -ge 1 ]'
        sleep 0.5
        save_log log.txt
    fi
    for c in $(client_windows); do
        case " $(echo $known) " in *" $c "*) continue ;; esac
        [ "$(xdotool getwindowname "$c" 2>/dev/null)" = "Umbra Inventory" ] || question=$c
    done
    [ -n "$question" ] && break
    kill -0 "$CLIENT" 2>/dev/null || fail "client ended while the hero rested"
done
[ -n "$question" ] || fail "the hero did not die within $batch batches of rest"
sleep 0.5
wait_until 10 "the identification question" server_sent "Do you want your possessions identified?"
known="$(client_windows)"
send "$question" n
rip=$(new_window "the tombstone" "$known")
known="$(client_windows)"
send "$rip" space
bye=$(new_window "the farewell text" "$known")
known="$(client_windows)"
send "$bye" Return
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

LOG=$E2E_TMP/log.txt
[ -s "$LOG" ] || fail "no connection log saved"
grep -q "^\[1\] init" "$LOG" || fail "the log does not begin with the session: $(head -n 3 "$LOG")"
# logged REGEX WHAT: a line of the client's log matches (extended regex).
logged() { grep -qE -- "$1" "$LOG" || fail "the client's log has no line for $2 (/$1/)"; }
service() { logged "^\[[0-9]+\] $2" "service $1"; }
callback() { logged "^rpc \[[0-9]+\] $2" "callback $1"; }
called() {
    local ids
    ids=$(wire_calls "$GAME_DIR/to_client.bin" | sort -un)
    grep -qx "$1" <<<"$ids" || fail "jumbra never called service $1"
}
received() { has_callback "$1" || fail "jumbra never received callback $1"; }

# Services: the call line (and the result line where there is one) in the
# client's log, and the call on the wire as jumbra sent it.
if [ "$PROTO" = 2 ]; then
    service 1 'init\(<0x[0-9A-F]{8}>\)$'
    service 1 'init = <0x4FF3BEF0, 0x00007678>$'
else
    service 1 'init\(\)$'
fi
service 2 'init_dhwindows\(<"jumbra">\)$'
service 2 'init_dhwindows = TRUE, <"jumbra">, <"color", "hilite_pet", "perm_invent">$'
service 3 'player_selection\(-1, -1, -1, -1\)$'
service 3 'player_selection = 0, -?[0-9]+, -?[0-9]+, -?[0-9]+, FALSE$'
service 4 'askname\(\)$'
service 4 'askname = "Kaede"$'
service 5 'get_dh_event\(\)$'
service 7 'suspend_dhwindows\("Umbra is waiting for you."\)$'
service 8 'resume_dhwindows\(\)$'
service 9 'create_dhwindow\(DHW_MAP\)$'
service 9 'create_dhwindow = [0-9]+$'
service 10 'clear_dhwindow\([0-9]+, 21, 80, [0-9]+\)$'
service 11 'display_dhwindow\([0-9]+, (TRUE|FALSE)\)$'
service 12 'destroy_dhwindow\([0-9]+\)$'
service 13 'curs\([0-9]+, [0-9]+, [0-9]+\)$'
service 14 'putstr\([0-9]+, ATR_NONE, "Hello Kaede, welcome to Umbra!'
service 15 'display_file\([0-9]+\)$'
service 16 'start_menu\([0-9]+\)$'
service 17 'add_menu\([0-9]+, -?[0-9]+, [0-9]+, [0-9]+, [0-9]+, [0-9]+, "number_pad        \[false\]", FALSE\)$'
service 18 'end_menu\([0-9]+, ".*"\)$'
service 19 'select_menu\([0-9]+, PICK_ONE\)$'
service 19 'select_menu = 1, <\{[0-9]+, -?[0-9]+\}>$'
service 20 'message_menu\(0, 0, "There is nothing here to pick up."\)$'
service 20 'message_menu = -?[0-9]+$'
service 21 'update_inventory\(\)$'
service 22 'mark_sync\(\)$'
service 24 'cliparound\([0-9]+, [0-9]+\)$'
service 25 'update_positionbar\("<[0-9]+,[0-9]+>'
service 26 'print_glyph\([0-9]+, [0-9]+, [0-9]+, [0-9]+\)$'
service 27 'raw_print\("Umbra [0-9]+\.[0-9.]+, served by jumbra."\)$'
service 29 'dhgetch\(\)$'
service 29 'dhgetch = 108$'
service 30 'dh_poskey\(\)$'
service 30 'dh_poskey = [0-9]+, [0-9]+, [0-9]+, 0$'
service 31 'dhbell\(\)$'
service 32 'doprev_message\(\)$'
service 32 'doprev_message = 0$'
service 33 'yn_function\("What do you want to eat\? \[cd or \?\*\]", "", 0\)$'
service 33 'yn_function = 100, 0$'
service 34 'getlin\("What do you want to name your little dog\?"\)$'
service 34 'getlin = "Pochi"$'
service 35 'get_ext_cmd\(\)$'
service 35 'get_ext_cmd = [0-9]+$'
service 36 'number_pad\(0\)$'
service 37 'delay_output\(\)$'
service 38 'change_color\(4, 4286945, FALSE\)$'
service 39 'change_background\(FALSE\)$'
service 40 'set_font_name\([0-9]+, "monospace"\)$'
service 40 'set_font_name = -1$'
service 41 'get_color_string\(\)$'
service 41 'get_color_string = ""$'
service 42 'start_screen\(\)$'
service 45 'preference_update\("dogname", "Pochi"\)$'
service 46 'status\(1, <"player", "dlevel", '
service 47 'print_glyph_layered\([0-9]+, <$'
service 48 'send_config_file\([0-9]+\)$'
# The game's end holds every key until it is done, so these show on the
# wire and on the screen (tombstone, farewell, the final message, a clean
# exit) but cannot be in a saved log.
for id in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 \
    29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48; do
    called $id
done
server_sent "starved to death on dungeon level 1" || fail "no cause of death with the tombstone (outrip)"

# Null slots: sub-protocol 2 tells the server with an error packet (logged),
# sub-protocol 1 only answers.
for name in get_dh_event suspend_dhwindows resume_dhwindows mark_sync update_positionbar \
    dhbell doprev_message change_color change_background set_font_name get_color_string start_screen; do
    if [ "$PROTO" = 2 ]; then
        logged "^\[[0-9]+\] $name not supported$" "the unsupported $name"
    else
        grep -qE "not supported" "$LOG" && fail "sub-protocol 1 reported: $(grep -m1 'not supported' "$LOG")"
    fi
done

# Callbacks: call and result lines in the log, and the call on the wire.
callback 1 'display_inventory\(\)$'
callback 2 'dlbh_fopen\("umbra16.txt", "r"\)$'
callback 2 'dlbh_fopen = [0-9]+$'
callback 3 'dlbh_fgets\(4096, [0-9]+\)$'
callback 3 'dlbh_fgets = ".*Umbra - a game of the jumbra server'
callback 4 'dlbh_fread\(0x[0-9a-f]+, [0-9]+, [0-9]+, [0-9]+\)$'
callback 4 'dlbh_fread = [1-9][0-9]*$'
callback 5 'dlbh_fwrite\(0x[0-9a-f]+, [1-9][0-9]*, 1, [0-9]+\)$'
callback 5 'dlbh_fwrite = 1$'
callback 6 'dlbh_fclose\([0-9]+\)$'
callback 6 'dlbh_fclose = 0$'
callback 7 'dlbh_fmd5sum\("umbra16.png"\)$'
callback 7 'dlbh_fmd5sum = "[0-9a-f]{32}"$'
callback 8 'flush_screen\(\)$'
callback 10 'interface_mode\(EXT_IM_STATUS \| EXT_IM_DISPLAY_LAYERS\)$'
callback 11 'parse_options\("fruit=kumquat"\)$'
callback 11 'parse_options = 0$'
callback 12 'get_option\("color"\)$'
callback 12 'get_option = "yes"$'
callback 13 'get_player_choices\(\)$'
callback 13 'get_player_choices = <"lawful", .*\{"Archeologist", "Archeologist"\}'
callback 14 'get_valid_selections = 7, 5, 3, 2, <0x[0-9A-F]{8}'
callback 15 'quit_game\(\)$'
callback 16 'display_score\(\)$'
callback 17 'doset\(\)$'
callback 18 'get_extended_commands = <"attributes", "adjust", '
callback 19 'map_menu_cmd\(97\)$'
callback 19 'map_menu_cmd = 97$'
callback 20 'get_standard_winid\("INVEN"\)$'
callback 20 'get_standard_winid = [0-9]+$'
callback 21 'get_tilesets = <\{"Umbra 16x16","umbra16.png","umbra16.txt",0\}'
callback 22 'get_glyph_mapping\(\)$'
callback 22 'get_glpyh_mapping = [0-9]+, 0x[0-9A-F]{8}, <$'
callback 24 'set_option_mod_status\("extmenu", SET_IN_FILE\)$'
for id in 1 2 3 4 5 6 7 8 10 11 12 13 14 15 16 17 18 19 20 21 22 24; do
    received $id
done

# A second launch that leaves at the character menus (the main window
# closed): player_selection answers "exiting", the game says goodbye in
# bold on the client's output and the client ends cleanly.
rm -f "$GAME_DIR/jumbra.status"
game_client
send "$(wait_window GtkDelver)" Return
main=$(wait_window Umbra 30)
ask=$(wait_window gtkdelver)
type_text "$ask" Hana
send "$ask" Return
wait_until 20 "the valid selections" has_callback 14
wait_until 10 "the character menus" eval 'wire_calls "$GAME_DIR/to_client.bin" | grep -qx 3'
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
sleep 0.2
xdotool key --clearmodifiers alt+F4
status=$(game_client_exit 20)
[ "$status" = 0 ] || fail "client exit status $status after leaving"
called 28
called 6
grep -qx "You leave before your story begins." "$E2E_TMP/client.out" ||
    fail "the bold farewell did not reach the client's output: $(cat "$E2E_TMP/client.out")"
for ((i = 0; i < 100; i++)); do
    [ -s "$GAME_DIR/jumbra.status" ] && break
    sleep 0.1
done
[ "$(cat "$GAME_DIR/jumbra.status")" = 0 ] || fail "jumbra exit status $(cat "$GAME_DIR/jumbra.status") after leaving"
echo "PASS"
