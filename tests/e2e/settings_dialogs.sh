#!/bin/bash
# The preferences and troubleshooting windows during a game against jumbra,
# opened from the main menu: each entry keeps one window; the log window
# shows the calls of the running session and stops growing when logging is
# switched off.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 150 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra
for f in game_setup new_window wait_gone; do
    declare -F $f >/dev/null || skip "the game helpers ($f) are not in the library"
done

game_setup 7
start_client
game_enter Kaede

# game_menu N: the Nth entry of the game menu counted from the bottom
# (1 quit, 2 troubleshooting, 3 score, 4 preferences); the top of the menu
# changes with the game's state.
game_menu() {
    local keys=(F10) i
    for ((i = 0; i < $1; i++)); do keys+=(Up); done
    send "$main" "${keys[@]}" Return
}

# count_titled TITLE: how many client windows have that title.
count_titled() {
    local n=0 w
    for w in $(client_windows); do
        [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && n=$((n + 1))
    done
    echo $n
}

# 1. Preferences, twice from the menu: one window; closing it applies nothing.
game_menu 4
prefs=$(wait_window "Umbra カスタマイズ")
game_menu 4
sleep 0.5
[ "$(count_titled "Umbra カスタマイズ")" = 1 ] || fail "two preferences windows"
shot preferences
send "$prefs" Right
sleep 0.3
shot preferences_map
xdotool windowclose "$prefs"
wait_gone "$prefs"

# 2. Troubleshooting, twice from the menu: one window.
game_menu 2
trouble=$(wait_window "トラブル解決")
game_menu 2
sleep 0.5
[ "$(count_titled "トラブル解決")" = 1 ] || fail "two troubleshooting windows"
shot troubleshooting

# The log window, from the dialog's button; the dialog stays.
send "$trouble" alt+v
log=$(wait_window "接続ログの参照")
[ "$(count_titled "トラブル解決")" = 1 ] || fail "viewing the log closed the dialog"
send "$main" l h
sleep 0.5
shot log_window

# save_log NAME: the log window's Save As into $E2E_TMP/NAME.
save_log() {
    # File menu, the entry above Quit (Save As has no stock shortcut)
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

# 3. Logging switched on and then off in the dialog: moves made afterwards
# add nothing to the log, while what was there stays.
send "$trouble" alt+l
send "$main" l h
sleep 0.5
send "$trouble" alt+l
sleep 0.3
save_log before.txt
grep -q "poskey" "$E2E_TMP/before.txt" || fail "the saved log holds no game calls"
send "$main" l h l h
sleep 1
save_log after_off.txt
cmp -s "$E2E_TMP/before.txt" "$E2E_TMP/after_off.txt" || fail "the log grew while switched off"

# Switched on again, it grows from where it was.
send "$trouble" alt+l
send "$main" l h
sleep 1
save_log after_on.txt
size=$(stat -c %s "$E2E_TMP/before.txt")
[ "$(stat -c %s "$E2E_TMP/after_on.txt")" -gt "$size" ] || fail "the log did not grow once switched on"
cmp -s -n "$size" "$E2E_TMP/before.txt" "$E2E_TMP/after_on.txt" || fail "the old log lines changed"

echo "PASS"
