#!/bin/bash
# A finished game on a watch service (helpers/hostile_watch, serving a game
# recorded against jumbra) is listed after the game in progress and marked
# 終了; picked from the list it is downloaded and replayed as a local
# recording is, in the same windows, to the player's last screen. The file
# it is downloaded into is private, in the client's cache folder, and gone
# once the client ends. Services that lie about the recording (cut short,
# silent, longer than said, too big, no recording at all) get a message or
# a plain replay, never a crash; Cancel ends a download at once.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 230 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra
SERVICE=$DELVER_BUILD/helpers/hostile_watch
[ -x "$SERVICE" ] || skip "$SERVICE is not built yet"
command -v prlimit >/dev/null || skip "prlimit is not installed (util-linux)"
command -v xclip >/dev/null || skip "xclip is not installed (scripts/setup)"

# the game, recorded as the player played it
game_setup 1
rec=$E2E_TMP/game.dhrec
game_client --record "$rec"
game_enter Kaede
for k in h h h k k l l j; do step "$main" "$k"; done
sleep 3 # the changed status values glow for two seconds
window_shot live "$main"
read -r _ _ mw mh <<<"$SHOT_BOX"
kill -9 "$CLIENT"
[ -s "$rec" ] || fail "nothing recorded"

# service SCENARIO: the scripted service started with the recording; its port in $wport
service() {
    rm -f "$E2E_TMP/port"
    "$SERVICE" "$1" "$E2E_TMP/port" "$rec" &
    svc=$!
    PIDS+=("$svc")
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$E2E_TMP/port" ] && break
        sleep 0.05
    done
    wport=$(cat "$E2E_TMP/port" 2>/dev/null) || fail "the $1 service did not start"
}

# A viewer of its own: nothing cached, no connections.
export XDG_CONFIG_HOME=$E2E_TMP/viewer-config XDG_CACHE_HOME=$E2E_TMP/viewer-cache
cache=$XDG_CACHE_HOME/gtkdelver
left_behind() { find "$cache" -maxdepth 1 -name 'watched-*' 2>/dev/null || true; }

# the list shows both kinds; the finished game (the second row) is picked
service finished
start_client --watch "127.0.0.1:$wport" --replay-seek 1000000
list=$(wait_window "GtkDelver: 観戦するゲーム" 30)
sleep 1
shot watchlist_finished
import -window "$list" "$E2E_TMP/watchlist_finished_dialog.png" 2>/dev/null || true
[ -z "${E2E_SHOTS:-}" ] || cp "$E2E_TMP/watchlist_finished_dialog.png" "$E2E_SHOTS/"
send "$list" Down Return
main=$(wait_window Umbra 30)
bar=$(wait_window "GtkDelver: 再生" 30)
# the recording is read from a file of the client's own: in the cache
# folder, private, already without a name there
held=$(find "/proc/$CLIENT/fd" -lname "$cache/watched-*" -printf '%l\n' 2>/dev/null | head -n 1)
[ -n "$held" ] || fail "the client holds no downloaded file in $cache ($(find "/proc/$CLIENT/fd" -printf '%l ' 2>/dev/null))"
case "$held" in *" (deleted)") ;; *) fail "the downloaded file $held is left in the cache folder" ;; esac
mode=$(stat -L -c %a "/proc/$CLIENT/fd/$(find "/proc/$CLIENT/fd" -lname "$cache/watched-*" -printf '%f\n' | head -n 1)")
[ "$mode" = 600 ] || fail "the downloaded file has mode $mode"
sleep 3
window_shot replayed "$main"
read -r _ _ rw rh <<<"$SHOT_BOX"
[ "$rw $rh" = "$mw $mh" ] || fail "the replay's window is ${rw}x$rh, the player's ${mw}x$mh"
crop="$((mw))x$((mh - 90))+0+52"
convert "$E2E_TMP/live_area.png" -crop "$crop" +repage "$E2E_TMP/a.png"
convert "$E2E_TMP/replayed_area.png" -crop "$crop" +repage "$E2E_TMP/b.png"
same_game_screen "$mw" "$mh"
# a seek backwards (to input 4, typed into the bar and 移動) plays the game
# anew in a fresh process: it still reads the downloaded file, and shows an
# earlier screen
send "$bar" Tab Tab Tab Tab ctrl+a 4 Tab Return
sleep 3
sleep 3
bar=$(wait_window "GtkDelver: 再生" 30)
main=$(wait_window Umbra 30)
[ -n "$(find "/proc/$CLIENT/fd" -lname "$cache/watched-*" 2>/dev/null)" ] || fail "the fresh replay lost the downloaded file"
window_shot rewound "$main"
convert "$E2E_TMP/rewound_area.png" -crop "$crop" +repage "$E2E_TMP/c.png"
differ=$(compare -metric AE "$E2E_TMP/b.png" "$E2E_TMP/c.png" null: 2>&1 || true)
[ "$differ" != 0 ] || fail "the seek backwards did not go back"
# the bar ends the replay as a local one's does
send "$bar" alt+F4
status=$(wait_client_exit 10)
[ "$status" = 0 ] || fail "the replay ended with status $status"
[ -z "$(left_behind)" ] || fail "a download was left in $cache"
kill "$svc" 2>/dev/null || true

limit=1000000000
export GTKDELVER_HANDSHAKE_TIMEOUT=4
watcher() { # ARGS...: the client watching, in a limited address space
    (cd "$DELVER_BUILD" && exec prlimit --as=$limit "$GTKDELVER" "$@") \
        >"$E2E_TMP/client.out" 2>"$E2E_TMP/client.err" &
    CLIENT=$!
    PIDS+=("$CLIENT")
}
# SCENARIO TEXT: what the message says (a part of it); "-": no message, the replay plays
cases=(
    "short 途中で切れました"
    "stall 4秒以内に応答しませんでした"
    "huge_size GiBを超えています"
    "not_dhrec 再生できません"
    "longer -"
)
for c in "${cases[@]}"; do
    read -r scenario text <<<"$c"
    service "$scenario"
    watcher --watch "127.0.0.1:$wport" --watch-replay 7
    if [ "$text" = - ]; then
        wait_window "GtkDelver: 再生" 30 >/dev/null
        main=$(wait_window Umbra 30)
        sleep 1
        [ -z "$(message_dialogs)" ] || fail "$scenario: a message came with the replay"
        kill -0 "$CLIENT" 2>/dev/null || fail "$scenario: the client ended"
        kill "$CLIENT"
        wait "$CLIENT" 2>/dev/null || true
    else
        d=$(wait_untitled 60)
        got=$(dialog_text "$d")
        shot "finished_$scenario"
        case "$got" in *"$text"*) ;; *) fail "$scenario: the message read '$got'" ;; esac
        kill -0 "$CLIENT" 2>/dev/null || fail "$scenario: the client did not stay for its message"
        send "$d" Escape
        status=$(wait_client_exit 10)
        [ "$status" = 1 ] || fail "$scenario: the client ended with status $status"
    fi
    [ -z "$(left_behind)" ] || fail "$scenario: a download was left in $cache"
    kill "$svc" 2>/dev/null || true
done

# Cancel on the download's progress ends it at once, with no message
service stall
watcher --watch "127.0.0.1:$wport" --watch-replay 7
progress=$(wait_window "GtkDelver: 記録の受信" 10)
send "$progress" Escape
status=$(wait_client_exit 3)
[ "$status" = 1 ] || fail "the cancelled download ended with status $status"
echo "PASS"
