#!/bin/bash
# A game in Japanese: the local jumbra inherits the client's Japanese locale
# and speaks it: the welcome, the inventory menu, the quit question and the
# tombstone all come in Japanese, and the game still ends cleanly.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 120 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

unset LC_ALL LANGUAGE
export LANG=ja_JP.UTF-8
QUIT_GAME=15
quit_calls() { wire_calls "$GAME_DIR/to_server.bin" | grep -cx "$QUIT_GAME" || true; }

game_setup 3
game_client
send "$(wait_window GtkDelver)" Return
main=$(wait_window Umbra 30)
GAME_WINDOWS="$main $(wait_window "Umbra Radar")"
ask=$(wait_window gtkdelver)
type_text "$ask" Kaede
send "$ask" Return
wait_until 20 "the valid selections" sent_callback 14
known="$(client_windows)"
for ((try = 0; try < 10; try++)); do
    send "$main" shift+F12
    for ((i = 0; i < 20; i++)); do
        server_sent "Umbraの世界へ" && break 2
        sleep 0.1
    done
done
server_sent "ようこそKaede，Umbraの世界へ！" || fail "no Japanese welcome"
intro=$(new_window "the introduction" "$known")
server_sent "影の書にはこう記されている" || fail "the introduction is not in Japanese"
shot ja_intro
send "$intro" Return
wait_gone "$intro"

send "$main" l l s h
sleep 1
shot ja_game
known="$(client_windows)"
send "$main" i
inv=$(new_window "the inventory" "$known")
server_sent "武器" || fail "the inventory's headings are not in Japanese"
shot ja_menu
send "$inv" Escape
wait_gone "$inv"

known="$(client_windows)"
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
sleep 0.2
xdotool key --clearmodifiers alt+F4
wait_until 10 "a quit_game call" eval '[ "$(quit_calls)" -ge 1 ]'
question=$(new_window "the quit question" "$known")
server_sent "本当に終了しますか？キャラクターは失われます（中断して後で続けるには 保存(S)）" ||
    fail "the quit question is not in Japanese, or does not say what quitting does"
shot ja_question
known="$(client_windows)"
send "$question" y
identify=$(new_window "the identification question" "$known")
known="$(client_windows)"
send "$identify" n
rip=$(new_window "the tombstone" "$known")
server_sent "地下1階で冒険をやめた" || fail "the tombstone is not in Japanese"
shot ja_tombstone
known="$(client_windows)"
send "$rip" Escape
bye=$(new_window "the farewell text" "$known")
server_sent "さようなら" || fail "the farewell is not in Japanese"
send "$bye" Return
wait_gone "$bye"
# the end came inside the quit call; the key wait it interrupted ends with a key
known="$(client_windows)"
send "$main" space
last=$(new_window "the final message" "$known")
send "$last" Escape
status=$(game_client_exit 20)
[ "$status" = 0 ] || fail "client exit status $status"
echo "PASS"
