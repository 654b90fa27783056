#!/bin/bash
# A game recorded with a tile set (picked in the options after the start,
# so the client downloads the tile files) replays with an empty cache and
# no server to the same main window: the tile files come out of the
# recording.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

game_setup 1
# an empty cache of its own: the tile files are downloaded, and recorded so
mkdir -p "$E2E_TMP/cache1"
write_profile 0.2 connections "[{\"umbra\",\"file\",\"$GAME_DIR/umbra\",[]}]" default_connection '"umbra"' \
    proxy.cachedir "\"$E2E_TMP/cache1\""
rec=$E2E_TMP/game.dhrec
game_client --record "$rec"
game_enter Kaede
known="$(client_windows)"
send "$main" shift+o
opts=$(new_window "the options dialog" "$known")
sleep 0.5
send "$opts" Right Right Tab Tab Down Tab Return
wait_gone "$opts" 20
wait_until 20 "the tile set option" grep -aqF "tileset=Umbra 16x16" "$GAME_DIR/to_server.bin"
for k in h h k l j; do step "$main" "$k"; done
sleep 3
window_shot live "$main"
read -r mx my mw mh <<<"$SHOT_BOX"
kill -9 "$CLIENT"

export XDG_CONFIG_HOME=$E2E_TMP/config2 XDG_CACHE_HOME=$E2E_TMP/xdgcache2
mkdir -p "$E2E_TMP/cache2"
write_profile 0.2 proxy.cachedir "\"$E2E_TMP/cache2\""
start_client --replay "$rec" --replay-seek 1000000
main=$(wait_window Umbra 30)
sleep 3
window_shot replayed "$main"
read -r rx ry rw rh <<<"$SHOT_BOX"
[ "$rw $rh" = "$mw $mh" ] || fail "the replay's window is ${rw}x$rh, the player's ${mw}x$mh"
crop="$((mw))x$((mh - 90))+0+52" # as in replay.sh
convert "$E2E_TMP/live_area.png" -crop "$crop" +repage "$E2E_TMP/a.png"
convert "$E2E_TMP/replayed_area.png" -crop "$crop" +repage "$E2E_TMP/b.png"
# the tile image came from the recording alone: a replay keeps out of the
# cache, so nothing was kept there either
files=$(find "$E2E_TMP/cache2" "$XDG_CACHE_HOME" -type f 2>/dev/null || true)
[ -z "$files" ] || fail "the replay wrote to the cache: $files"
same_game_screen "$mw" "$mh"
echo "PASS"
