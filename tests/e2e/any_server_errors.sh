#!/bin/bash
# The client against a game server that is not ours (helpers/any_server):
# a refusal in place of the announcement shows the server's own reason,
# literally, and brings the chooser back without a text-mode console; two
# different protocol errors get a dialog each, the repeat of one does not,
# and the game still ends normally.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
ANY=$DELVER_BUILD/helpers/any_server
[ -x "$ANY" ] || skip "$ANY is not built yet"
command -v xclip >/dev/null || skip "xclip is not installed (scripts/setup)"

# any_client SCENARIO: the client started with any_server as its saved default.
any_client() {
    export ANY_SERVER_SCENARIO=$1 ANY_SERVER_REPORT=$E2E_TMP/$1.report
    export XDG_CONFIG_HOME=$E2E_TMP/$1/config
    write_profile 0.2 connections "[{\"any\",\"file\",\"$ANY\",[]}]" default_connection '"any"'
    GAME_DIR=$E2E_TMP/$1
    game_client
}

# next_dialog "KNOWN IDS": a message dialog that is not among the known ones.
next_dialog() {
    local known=" $1 " i w
    for ((i = 0; i < 200; i++)); do
        for w in $(message_dialogs); do
            case "$known" in *" $w "*) ;; *) echo "$w"; return 0 ;; esac
        done
        kill -0 "$CLIENT" 2>/dev/null || fail "client ended while waiting for a message"
        sleep 0.1
    done
    fail "no new message dialog within 20s"
}

# ---- a refusal with the server's reason ----
reason='The server is <b>full</b> (3 games); try again later'
export ANY_SERVER_REASON=$reason
any_client refuse
chooser=$(wait_window GtkDelver)
send "$chooser" Return
d=$(next_dialog "")
text=$(dialog_text "$d")
shot refused
[ "$text" = "ゲームサーバが接続を拒否しました：$reason" ] || fail "the refusal read '$text'"
send "$d" Escape
wait_gone "$d"
# Back to the chooser, with no word of a text console in between.
wait_window GtkDelver >/dev/null
sleep 1
[ -z "$(message_dialogs)" ] || fail "another message after the refusal: $(dialog_text "$(message_dialogs | head -1)")"
send "$(wait_window GtkDelver)" Escape
status=$(game_client_exit 10)
[ "$status" = 0 ] || fail "exit status $status after cancelling the chooser"
grep -qx refused "$E2E_TMP/refuse.report" || fail "the server did not refuse: $(cat "$E2E_TMP/refuse.report")"
unset ANY_SERVER_REASON
echo "ok: refuse"

# ---- two different errors, then one repeated ----
any_client unknown_procs
send "$(wait_window GtkDelver)" Return
# The client's call of a callback this server lacks, then the server's call
# of a procedure the client lacks: one prefix, two kinds.
d=$(next_dialog "")
first=$(dialog_text "$d")
[[ $first =~ ^Procedure\ [0-9]+\ not\ supported\ by\ remote\ end$ ]] || fail "first message '$first'"
send "$d" Escape
d2=$(next_dialog "$d")
second=$(dialog_text "$d2")
shot second-error
[ "$second" = "Procedure 49 not supported" ] || fail "second message '$second'"
# The server waits for its call to be answered: nothing more is up yet.
known=$(client_windows | tr '\n' ' ')
send "$d2" Escape
# Procedure 200 is of the same kind: no dialog. The game's goodbye follows.
goodbye=$(wait_new_window "$known" 20)
[ "$(xdotool getwindowname "$goodbye")" = Umbra ] || fail "a window '$(xdotool getwindowname "$goodbye")' in place of the goodbye"
sleep 0.5
[ -z "$(message_dialogs)" ] || fail "a third message: $(dialog_text "$(message_dialogs | head -1)")"
send "$goodbye" Return
status=$(game_client_exit 10)
[ "$status" = 0 ] || fail "exit status $status at the game's end"
for line in "called 49 answered" "called 200 answered" end; do
    grep -qx "$line" "$E2E_TMP/unknown_procs.report" || fail "no '$line' in $(cat "$E2E_TMP/unknown_procs.report")"
done
echo "ok: unknown_procs"
echo PASS
