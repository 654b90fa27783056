#!/bin/bash
# What a viewer does in a replay: the game options dialog opens over a
# paused replay, which stays where it was; the game window closes with the
# window manager's close (Alt+F4) and ends the replay; and the replay keeps
# out of the cache, since the recording brings every file it needs.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

game_setup 1
rec=$E2E_TMP/game.dhrec
game_client --record "$rec"
game_enter Kaede
for k in h h h k k l l j; do step "$main" "$k"; done
kill -9 "$CLIENT"
[ -s "$rec" ] || fail "nothing recorded"

# A fresh profile whose cache directory is empty; jumbra is not there.
export XDG_CONFIG_HOME=$E2E_TMP/config2 XDG_CACHE_HOME=$E2E_TMP/xdgcache2
mkdir -p "$E2E_TMP/cache2"
write_profile 0.2 proxy.cachedir "\"$E2E_TMP/cache2\""

main_area() { # NAME: the main window as it is now
    window_shot "$1" "$main"
}

# paused at the fourth input
start_client --replay "$rec" --replay-seek 4
main=$(wait_window Umbra 30)
bar=$(wait_window "GtkDelver: 再生" 30)
sleep 3
main_area before
known=$(client_windows)
send "$main" shift+o
dialog=$(new_window "the options dialog" "$known" 10)
send "$dialog" Escape
wait_gone "$dialog"
sleep 2
main_area after
differ=$(compare -metric AE "$E2E_TMP/before_area.png" "$E2E_TMP/after_area.png" null: 2>&1 || true)
[ "$differ" = 0 ] ||
    fail "the paused replay moved on while its options dialog was open ($differ pixels differ; pictures in $(keep_pictures))"

# the window manager's close ends the replay
send "$main" alt+F4
status=$(wait_client_exit 10)
[ "$status" = 0 ] || fail "the replay ended with status $status"

# nothing went to the cache: neither the profile's directory nor the default
files=$(find "$E2E_TMP/cache2" "$XDG_CACHE_HOME" -type f 2>/dev/null || true)
[ -z "$files" ] || fail "the replay wrote to the cache: $files"
echo "PASS"
