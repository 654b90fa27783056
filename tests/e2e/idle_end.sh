#!/bin/bash
# A remote jumbra ends a game whose player has gone quiet (--idle-timeout):
# it saves the game, says why in the message window and closes the windows
# as at any saved end. The client shows no broken connection: the player's
# next key brings the goodbye, and the client ends with status 0.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 150 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

idle=6
export XDG_DATA_HOME=$E2E_TMP/data
port=$(free_port)
"$JUMBRA" --listen "127.0.0.1:$port" --idle-timeout "$idle" --seed 7 2>"$E2E_TMP/jumbra.err" &
PIDS+=("$!")
for ((i = 0; i < 100; i++)); do
    grep -q listening "$E2E_TMP/jumbra.err" 2>/dev/null && break
    sleep 0.1
done
grep -q listening "$E2E_TMP/jumbra.err" || fail "jumbra did not start: $(cat "$E2E_TMP/jumbra.err")"
write_profile 0.2 connections "[{\"far\",\"tcp\",\"127.0.0.1:$port\",[]}]" default_connection '"far"'

GAME_DIR=$E2E_TMP/game
mkdir -p "$GAME_DIR"
game_client
send "$(wait_window GtkDelver)" Return
main=$(wait_window Umbra 30)
known="$main $(wait_window "Umbra Radar")"
ask=$(wait_window gtkdelver)
type_text "$ask" Idler
send "$ask" Return
wait_gone "$ask"
# The first role, chosen as soon as the character menus are there; the
# introduction follows.
intro=
for ((try = 0; try < 20; try++)); do
    [ -z "$intro" ] || break
    send "$main" F1
    for ((i = 0; i < 5; i++)); do
        for w in $(client_windows); do
            case " $known " in *" $w "*) ;; *) intro=$w ;; esac
        done
        [ -n "$intro" ] && break
        sleep 0.1
    done
done
[ -n "$intro" ] || fail "the game did not start"
sleep 0.3
send "$intro" Return
wait_gone "$intro"

# The player walks away. The game is saved and ended; no lost connection.
for ((i = 0; i < (idle + 10) * 10; i++)); do
    grep -q 'idle for' "$E2E_TMP/jumbra.err" && break
    sleep 0.1
done
grep -q "jumbra: the client was idle for $idle seconds; the game is saved" "$E2E_TMP/jumbra.err" ||
    fail "jumbra did not end the idle game: $(cat "$E2E_TMP/jumbra.err")"
sleep 2
shot idle
[ -z "$(message_dialogs)" ] || fail "a message dialog (the connection lost?) after the server's end"
kill -0 "$CLIENT" 2>/dev/null || fail "the client ended by itself"
[ -f "$XDG_DATA_HOME/jumbra/Idler.sav" ] || fail "no saved game"

# Back at the keyboard: the server's reason and its goodbye.
known=$(client_windows | tr '\n' ' ')
send "$main" space
goodbye=$(wait_new_window "$known" 20)
shot goodbye
[ "$(xdotool getwindowname "$goodbye")" = Umbra ] || fail "a window '$(xdotool getwindowname "$goodbye")' in place of the goodbye"
[ -z "$(message_dialogs)" ] || fail "a message dialog with the goodbye"
send "$goodbye" Return
status=$(game_client_exit 10)
[ "$status" = 0 ] || fail "exit status $status at the server's end"
echo PASS
