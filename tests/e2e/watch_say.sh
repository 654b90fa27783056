#!/bin/bash
# A watcher's message to the player: typed into the watch window's entry
# line and sent with Return, it reaches the player's message window as
# 「観戦者: TEXT」; the send button waits out the service's 10 s between two.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

game_setup 1
export XDG_RUNTIME_DIR=$E2E_TMP
start_listener "$E2E_TMP/listener.err" --watch-port 0 --seed 1 --lang ja
trap game_cleanup EXIT
wport=$(sed -n 's/.*watchers on (port \([0-9]*\)).*/\1/p' "$E2E_TMP/listener.err")
[ -n "$wport" ] || fail "no watch port: $(cat "$E2E_TMP/listener.err")"
game_bridge "$LISTEN_PORT"

game_client
player=$CLIENT
game_enter Kaede
player_main=$main
step "$player_main" h

exec 6<>"/dev/tcp/127.0.0.1/$wport"
number=
while IFS= read -r -t 5 line <&6 && [ "$line" != . ]; do
    case "$line" in game*) IFS=$'\t' read -r _ number _ <<<"$line" ;; esac
done
exec 6<&-
[ -n "$number" ] || fail "the game is not listed"

export XDG_CACHE_HOME=$E2E_TMP/watcher-cache
start_client --watch "127.0.0.1:$wport" --watch-game "$number"
watcher=$CLIENT
bar=$(wait_window "GtkDelver: 観戦" 30)
wait_window Umbra 30 >/dev/null
sleep 1
send "$bar" alt+m
type_text "$bar" "good luck"
send "$bar" Return
CLIENT=$player
passed() { grep -q 'message to game .* passed on: "good luck"' "$E2E_TMP/listener.err"; }
wait_until 10 "the message at the watch service" passed
# the player sees it with the next turn
step "$player_main" l
wait_until 10 "the message in the player's window" server_sent "観戦者: good luck"

# a second one at once is held back by the client, not sent
CLIENT=$watcher
send "$bar" alt+m
type_text "$bar" "again"
send "$bar" Return
sleep 1
! grep -q '"again"' "$E2E_TMP/listener.err" || fail "a second message within 10 s was sent"
echo "PASS"
