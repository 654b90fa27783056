#!/bin/bash
# A game played on a jumbra listener with a watch port ends (its client is
# killed: the game saves and is archived); the watch list of a second client
# then shows it as finished, and picked there it is downloaded from the
# listener's archive and replayed to the screen the player last saw, though
# the player's client took the glyph mapping from its cache.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

export XDG_DATA_HOME=$E2E_TMP/data
start_listener "$E2E_TMP/listener.err" --seed 3 --watch-port 0
for ((i = 0; i < 100; i++)); do
    grep -q "watchers on" "$E2E_TMP/listener.err" && break
    sleep 0.1
done
wport=$(sed -n 's/.*watchers on (port \([0-9]*\)).*/\1/p' "$E2E_TMP/listener.err")
[ -n "$wport" ] || fail "the listener has no watch port: $(cat "$E2E_TMP/listener.err")"

game_setup 3
game_bridge "$LISTEN_PORT"
# A first game leaves the game's glyph mapping in the player's cache, so
# that the second one, the one watched, never asks the server for it.
game_client
game_enter Ichiro
step "$main" h
kill -KILL "$CLIENT"
wait "$CLIENT" 2>/dev/null || true
for ((i = 0; i < 50; i++)); do
    [ -n "$(find "$XDG_CACHE_HOME" -name glyph_mapping.xdr 2>/dev/null)" ] && break
    sleep 0.1
done
[ -n "$(find "$XDG_CACHE_HOME" -name glyph_mapping.xdr 2>/dev/null)" ] || fail "no glyph mapping was cached"
game_client
game_enter Kenji
for k in h h k; do step "$main" "$k"; done
sleep 3 # the changed status values glow for two seconds
window_shot live "$main"
read -r _ _ mw mh <<<"$SHOT_BOX"
kill -KILL "$CLIENT"

finished_listed() { # the service lists a finished game of Kenji's
    local line found=1
    exec 6<>"/dev/tcp/127.0.0.1/$wport"
    while IFS= read -r -t 5 line <&6 && [ "$line" != . ]; do
        case "$line" in done$'\t'*$'\t'Kenji$'\t'*) found=0 ;; esac
    done
    exec 6<&-
    return $found
}
for ((i = 0; i < 100; i++)); do
    finished_listed && break
    sleep 0.2
done
finished_listed || fail "the watch list shows no finished game of Kenji's"

# a viewer of its own: nothing cached, no connections
export XDG_CONFIG_HOME=$E2E_TMP/viewer-config XDG_CACHE_HOME=$E2E_TMP/viewer-cache
start_client --watch "127.0.0.1:$wport" --replay-seek 1000000
list=$(wait_window "GtkDelver: 観戦するゲーム" 30)
sleep 1
shot watchlist_jumbra
send "$list" Return
main=$(wait_window Umbra 30)
wait_window "GtkDelver: 再生" 30 >/dev/null
sleep 3
window_shot replayed "$main"
crop="$((mw))x$((mh - 90))+0+52"
convert "$E2E_TMP/live_area.png" -crop "$crop" +repage "$E2E_TMP/a.png"
convert "$E2E_TMP/replayed_area.png" -crop "$crop" +repage "$E2E_TMP/b.png"
same_game_screen "$mw" "$mh"
echo "PASS"
