#!/bin/bash
# Stopping the listener (SIGTERM, what `systemctl stop` sends) with two
# games under way loses neither: each player's next key brings the
# server's reason in the message window (in Japanese, the game's language)
# and then the usual goodbye of a saved game, with no broken connection;
# both clients end with status 0, both heroes are saved, and the listener
# exits 0.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

export XDG_DATA_HOME=$E2E_TMP/data
start_listener "$E2E_TMP/listener.err" --seed 4 --lang ja
players=(Aoi Ren)
declare -A client_of main_of windows_of

# use_player N: the client, game directory and windows the steps act on.
use_player() {
    GAME_DIR=$E2E_TMP/game$1
    export XDG_CONFIG_HOME=$E2E_TMP/config$1
    CLIENT=${client_of[$1]:-}
    main=${main_of[$1]:-}
    GAME_WINDOWS=${windows_of[$1]:-}
}
stop_all() {
    local n p
    for n in 0 1; do
        [ -f "$E2E_TMP/game$n/pids" ] || continue
        for p in $(cat "$E2E_TMP/game$n/pids"); do kill "$p" 2>/dev/null || true; done
    done
    e2e_cleanup
}

for n in 0 1; do
    use_player $n
    game_setup 4
    game_bridge "$LISTEN_PORT"
    trap stop_all EXIT
    game_client
    game_enter "${players[n]}"
    step "$main" h
    client_of[$n]=$CLIENT
    main_of[$n]=$main
    windows_of[$n]=$GAME_WINDOWS
done

kill -TERM "$LISTENER"
for n in 0 1; do
    use_player $n
    wait_until 20 "the reason of player $n" server_sent "サーバが停止するため，ゲームを終了します．ゲームは保存されています．"
    known=$(client_windows)
    send "$main" space
    bye=$(new_window "the goodbye of player $n" "$known" 20)
    shot "goodbye$n"
    server_sent "またお会いしましょう…" || fail "no goodbye of a saved game for player $n"
    [ -z "$(message_dialogs)" ] || fail "a message dialog (a broken connection?) for player $n"
    send "$bye" Return
    status=$(game_client_exit 20)
    [ "$status" = 0 ] || fail "player $n: client exit status $status"
done

for ((i = 0; i < 150; i++)); do
    kill -0 "$LISTENER" 2>/dev/null || break
    sleep 0.1
done
! kill -0 "$LISTENER" 2>/dev/null || fail "the listener still runs 15 s after the stop"
status=0
wait "$LISTENER" || status=$?
[ "$status" = 0 ] || fail "the listener's exit status $status: $(cat "$E2E_TMP/listener.err")"
for name in "${players[@]}"; do
    [ -f "$XDG_DATA_HOME/jumbra/$name.sav" ] || fail "no saved game of $name"
    grep -q "game end: .*hero \"$name\": server stopping, saved" "$E2E_TMP/listener.err" ||
        fail "no end of $name in the log: $(cat "$E2E_TMP/listener.err")"
done
echo PASS
