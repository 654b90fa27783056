#!/bin/bash
# A watch service at its limits refuses with its reason, and the client shows
# it in a message: one more watcher of a game that has all it takes (refused
# after the choice), and one more watcher from an address that has all it may
# (refused before the list). The server speaks Japanese here, so the whole
# message is.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 150 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra
command -v xclip >/dev/null || skip "xclip is not installed (scripts/setup)"

XDG_RUNTIME_DIR=$E2E_TMP "$JUMBRA" --listen 127.0.0.1:0 --watch-port 0 --seed 1 --lang ja \
    --max-watchers-per-game 1 --max-watchers-per-address 2 >/dev/null 2>"$E2E_TMP/listener.err" </dev/null &
listener=$!
end_listener() {
    local p
    for p in $(ps -o pid= --ppid "$listener" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
    kill "$listener" 2>/dev/null || true
    e2e_cleanup
}
trap end_listener EXIT
for ((i = 0; i < 100; i++)); do grep -q "watchers on" "$E2E_TMP/listener.err" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on [^(]*(port \([0-9]*\)).*/\1/p' "$E2E_TMP/listener.err")
wport=$(sed -n 's/.*watchers on (port \([0-9]*\)).*/\1/p' "$E2E_TMP/listener.err")
[ -n "$port" ] && [ -n "$wport" ] || fail "the listener did not start: $(cat "$E2E_TMP/listener.err")"

# a game in progress: a peer that shakes hands and then waits
exec 5<>"/dev/tcp/127.0.0.1/$port"
IFS= read -r -t 5 hello <&5 || fail "no announcement"
printf 'Ack windowtype "raw" protocol "2"\n' >&5

# list_on FD: the watch list read from a fresh connection on FD; its game lines
list_on() {
    local line
    eval "exec $1<>/dev/tcp/127.0.0.1/$wport"
    IFS= read -r -t 5 line <&"$1" || return 1
    [ "$line" = "DhWatch 1" ] || return 1
    while IFS= read -r -t 5 line <&"$1" && [ "$line" != . ]; do
        case "$line" in game*) echo "$line" ;; esac
    done
}
number=
for ((i = 0; i < 50; i++)); do
    list_on 6 >"$E2E_TMP/list" || true # not in a subshell: fd 6 stays open here
    number=$(cut -f2 "$E2E_TMP/list" | head -1)
    [ -z "$number" ] || break
    exec 6<&-
    sleep 0.1
done
[ -n "$number" ] || fail "the game is not listed"
# the game's one watcher
printf 'watch %s\n' "$number" >&6
IFS= read -r -t 5 answer <&6 || true
[ "$answer" = ok ] || fail "the first watcher was answered '$answer'"

# refused_with TEXT ARGS...: the client started with ARGS shows TEXT, then ends
refused_with() {
    local want=$1 d text status
    shift
    start_client "$@"
    d=$(wait_untitled 30)
    text=$(dialog_text "$d")
    [ "$text" = "$want" ] || fail "the refusal read '$text'"
    send "$d" Escape
    status=$(wait_client_exit 10)
    [ "$status" != 0 ] || fail "a refused watch ended with status 0"
}

refused_with $'観戦できません．\n\nこのゲームの観戦者が多すぎます（1人）．しばらくしてからやり直してください．' \
    --watch "127.0.0.1:$wport" --watch-game "$number"
shot watch_refused_game

# a second connection from this address, looking at the list: the address has all it may
for ((i = 0; i < 50; i++)); do
    list_on 7 >/dev/null && break
    exec 7<&- # the refused watcher's process not yet counted out
    sleep 0.1
done
refused_with $'観戦できません．\n\nあなたのアドレスからの観戦者が多すぎます（2人）．しばらくしてからやり直してください．' \
    --watch "127.0.0.1:$wport"
shot watch_refused_address
echo "PASS"
