#!/bin/bash
# Hostile watch services (helpers/hostile_watch) against the real client in
# an address space of 1 GB: a list of two million games, a greeting that
# drips a byte every three seconds, a refusal, and a game whose recording
# inflates without end, is a zlib bomb, or claims a record of 4 GiB. Each
# time the client says what went wrong in a message and lives until it is
# closed; while it waits for the service it shows the connecting notice,
# whose Cancel ends the wait at once.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 220 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
SERVICE=$DELVER_BUILD/helpers/hostile_watch
[ -x "$SERVICE" ] || skip "$SERVICE is not built yet"
command -v prlimit >/dev/null || skip "prlimit is not installed (util-linux)"
command -v xclip >/dev/null || skip "xclip is not installed (scripts/setup)"
limit=1000000000
export GTKDELVER_HANDSHAKE_TIMEOUT=4

# service SCENARIO: the hostile service started; its port in $wport
service() {
    rm -f "$E2E_TMP/port"
    "$SERVICE" "$1" "$E2E_TMP/port" &
    svc=$!
    PIDS+=("$svc")
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$E2E_TMP/port" ] && break
        sleep 0.05
    done
    wport=$(cat "$E2E_TMP/port" 2>/dev/null) || fail "the $1 service did not start"
}

watcher() { # ARGS...: the client watching, in the limited address space
    (cd "$DELVER_BUILD" && exec prlimit --as=$limit "$GTKDELVER" "$@") \
        >"$E2E_TMP/client.out" 2>"$E2E_TMP/client.err" &
    CLIENT=$!
    PIDS+=("$CLIENT")
}

# SCENARIO GAME AFTER TEXT: the game asked for ("-": the list is shown),
# whether the client then ends ("exits", status 1) or stays with the
# replay of what came ("stays"), and what the message says (a part of it)
cases=(
    "huge_list - exits 件を超えています"
    "drip - exits 4秒以内に応答しませんでした"
    "refuse - exits Too many watchers (3); try again later"
    "inflating 1 stays 大きすぎます"
    "bomb 1 exits 大きすぎます"
    "huge_record 1 exits 壊れています"
)
for c in "${cases[@]}"; do
    read -r scenario game after text <<<"$c"
    service "$scenario"
    if [ "$game" = - ]; then
        watcher --watch "127.0.0.1:$wport"
    else
        watcher --watch "127.0.0.1:$wport" --watch-game "$game"
    fi
    [ "$scenario" != drip ] || wait_window "GtkDelver: 接続中…" 10 >/dev/null
    d=$(wait_untitled 60)
    got=$(dialog_text "$d")
    shot "watch_$scenario"
    case "$got" in *"$text"*) ;; *) fail "$scenario: the message read '$got'" ;; esac
    kill -0 "$CLIENT" 2>/dev/null || fail "$scenario: the client did not stay for its message"
    send "$d" Escape
    if [ "$after" = exits ]; then
        status=$(wait_client_exit 10)
        [ "$status" = 1 ] || fail "$scenario: the client ended with status $status"
    else
        wait_gone "$d"
        sleep 1
        kill -0 "$CLIENT" 2>/dev/null || fail "$scenario: the client ended after its message"
        kill "$CLIENT"
        wait "$CLIENT" 2>/dev/null || true
    fi
    kill "$svc" 2>/dev/null || true
done

# Cancel on the notice while the service drips: the attempt ends at once,
# with no message of a failure the user chose.
service drip
watcher --watch "127.0.0.1:$wport"
notice=$(wait_window "GtkDelver: 接続中…" 10)
send "$notice" Return
status=$(wait_client_exit 3)
[ "$status" = 1 ] || fail "the cancelled watch ended with status $status"
echo "PASS"
