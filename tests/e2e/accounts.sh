#!/bin/bash
# Accounts through the real client and its authentication dialog: an
# account the operator made (password on standard input) logs in and the
# game starts under it; a wrong password is refused and the client shows
# the server's reason; on an open server a new name is offered an account
# in the game's own question, and the login that confirms it starts a game.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 220 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra
command -v xclip >/dev/null || skip "xclip is not installed (scripts/setup)"

export XDG_DATA_HOME=$E2E_TMP/data
PW='correct horse' NEW_PW='battery staple'
printf '%s\n' "$PW" | "$JUMBRA" --add-account alice 2>"$E2E_TMP/add.err" ||
    fail "the account was not made: $(cat "$E2E_TMP/add.err")"

# login NAME PASSWORD: a client on a fresh copy of the wire to the listener,
# its authentication dialog answered with NAME and PASSWORD.
login() {
    if [ -f "${GAME_DIR:-/nonexistent}/pids" ]; then
        for p in $(cat "$GAME_DIR/pids"); do kill "$p" 2>/dev/null || true; done
    fi
    rm -rf "$E2E_TMP/game"
    game_setup 3
    game_bridge "$LISTEN_PORT"
    game_client
    send "$(wait_window GtkDelver)" Return
    local a
    a=$(wait_window Authentication)
    type_text "$a" "$1"
    send "$a" Return
    type_text "$a" "$2"
    send "$a" Return
}

# logged_start ACCOUNT HERO: the listener logged that game's start.
logged_start() {
    grep -q "game start: peer 127.0.0.1, account \"$1\", hero \"$2\", new" "$LISTENER_LOG"
}

# game_on ACCOUNT HERO: the game starts (the hero's name asked, the
# character made) and the listener says whose it is; the client then goes.
game_on() {
    game_begin "$2"
    wait_until 20 "the game's start in the log" logged_start "$1" "$2"
    kill -KILL "$CLIENT"
}

# refused STARTS: the login came back refused (the server's reason sent),
# the client says so and the chooser returns; the log still has STARTS
# games started.
refused() {
    local d='' i text
    for ((i = 0; i < 200; i++)); do
        d=$(message_dialogs | head -1)
        [ -z "$d" ] || break
        kill -0 "$CLIENT" 2>/dev/null || fail "client ended instead of showing the refusal"
        sleep 0.1
    done
    [ -n "$d" ] || fail "no message after a wrong password"
    text=$(dialog_text "$d")
    shot refused-login
    # the client's own words for a refused login, the server's reason below them
    # (in the words a handshake line can carry: printable ASCII, whatever the game's language)
    [ "$(head -1 <<<"$text")" = "認証に失敗しました．ゲームサーバが接続を拒否しました．" ] ||
        fail "the refusal read '$text'"
    grep -qx "Authorization failed" <<<"$text" || fail "the server's reason is not shown: '$text'"
    server_sent 'Error mesg "Authorization failed"' || fail "the refusal did not come from the server"
    send "$d" Escape
    wait_gone "$d"
    send "$(wait_window GtkDelver)" Escape
    status=$(game_client_exit 20)
    [ "$status" = 0 ] || fail "exit status $status after the refusal"
    [ "$(grep -c 'game start: ' "$LISTENER_LOG")" = "$1" ] || fail "a game started on a wrong password"
}

LISTENER_LOG=$E2E_TMP/listener.err
start_listener "$LISTENER_LOG" --lang ja --login-delay 0 --seed 3

# The right password: the game starts, under the account.
login alice "$PW"
shot right-password
game_on alice Taro

# A wrong one: refused, and the server logs it with the peer.
starts=$(grep -c 'game start: ' "$LISTENER_LOG")
login alice "wrong horse"
refused "$starts"
grep -q 'authorization failed.*alice.*127.0.0.1\|authorization failed.*127.0.0.1.*alice' "$LISTENER_LOG" ||
    fail "the refused login is not in the log: $(cat "$LISTENER_LOG")"

# An open server: a name it does not know is asked about in the game's windows.
kill -TERM "$LISTENER"
for ((i = 0; i < 150; i++)); do kill -0 "$LISTENER" 2>/dev/null || break; sleep 0.1; done
LISTENER_LOG=$E2E_TMP/listener2.err
start_listener "$LISTENER_LOG" --lang ja --login-delay 0 --seed 3 --open-registration
login newbie "$NEW_PW"
main=$(wait_window Umbra 30)
GAME_WINDOWS="$main $(wait_window "Umbra Radar")"
question=$(new_window "the question about a new account")
wait_until 10 "the question" server_sent "新しいアカウント「newbie」を作成しますか？"
sleep 0.5
shot account-question
known="$(client_windows)"
send "$question" y
wait_until 10 "the request to log in again" \
    server_sent "新しいアカウントを確かめるため，同じ名前とパスワードでもう一度ログインしてください．"
# the farewell that says so, and the client ends with the session
bye=$(new_window "the farewell" "$known")
shot account-farewell
send "$bye" Return
status=$(game_client_exit 20)
[ "$status" = 0 ] || fail "exit status $status after the offer of an account"

# The confirming login: the same name and password make the account and start the game.
login newbie "$NEW_PW"
game_on newbie Hana
echo "PASS"
