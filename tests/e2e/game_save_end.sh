#!/bin/bash
# The end of a saved game is never taken for a lost connection, however
# long the player looks at the farewell: saved again and again, with a
# pause before the last key that outlasts the server's wait for the
# client's last words, every game ends with status 0 on both sides.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 230 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

ROUNDS=${SAVE_END_ROUNDS:-4}
for ((round = 1; round <= ROUNDS; round++)); do
    game_setup $((20 + round))
    game_client
    game_enter "Sav$round"
    main_known="$(client_windows)"
    send "$main" S
    q=$(new_window "the save question" "$main_known")
    wait_until 10 "the save question" server_sent "Really save?"
    known="$(client_windows)"
    send "$q" y
    bye=$(new_window "the farewell text" "$known")
    # Odd rounds answer at once, even ones only after the server has sent
    # its last calls and waited a long time for anything more from us.
    if ((round % 2 == 0)); then sleep 11; fi
    known="$(client_windows)"
    send "$bye" Return
    last=$(new_window "the final message" "$known")
    server_sent "Be seeing you..." || fail "no farewell for a saved game"
    for w in $(client_windows); do
        [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && [ "$w" != "$last" ] &&
            { shot lost; fail "round $round: a message dialog came up at the end"; }
    done
    send "$last" Escape
    status=$(game_client_exit 20)
    [ "$status" = 0 ] || { shot status; fail "round $round: client exit status $status after saving"; }
    for ((i = 0; i < 100; i++)); do
        [ -s "$GAME_DIR/jumbra.status" ] && break
        sleep 0.1
    done
    [ "$(cat "$GAME_DIR/jumbra.status")" = 0 ] || fail "round $round: jumbra exit status $(cat "$GAME_DIR/jumbra.status")"
    game_cleanup_round() {
        local p
        for p in $(cat "$GAME_DIR/pids"); do kill "$p" 2>/dev/null || true; done
        rm -rf "$GAME_DIR" "$XDG_CONFIG_HOME"
    }
    game_cleanup_round
done
echo "PASS"
