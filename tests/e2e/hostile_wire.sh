#!/bin/bash
# The client against a hostile server (helpers/hostile_server, which relays
# a real jumbra game and slips in bad packets): whatever arrives, the client
# never dies of a signal or a sanitizer report and never hangs; it shows its
# messages, which we dismiss, and ends with 1 only for a lost connection or a
# panic. This file runs the packet-level scenarios; hostile_values.sh sources
# it for the runner and runs the bad-value ones.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 230 bash "$0" "$@"; fi
source "$(dirname "${BASH_SOURCE[0]}")/lib/e2e.bash"
need_display
need_jumbra
HOSTILE=$DELVER_BUILD/helpers/hostile_server
[ -x "$HOSTILE" ] || skip "$HOSTILE is not built yet"

# scenario NAME STATUS DIALOGS [STDERR-PATTERN]: runs one scenario; the
# client must exit with STATUS after showing exactly DIALOGS message
# dialogs ("N+" for at least N), and its stderr must match the pattern.
# When the Connections dialog comes back (a refused handshake) it is
# cancelled.
scenario() {
    local name=$1 want=$2 dialogs=$3 pattern=${4:-} dir seen=0 status i w chooser
    dir=$E2E_TMP/$name
    mkdir -p "$dir/home/deep"
    export XDG_CONFIG_HOME=$dir/config
    export HOSTILE_SCENARIO=$name HOSTILE_JUMBRA=$JUMBRA HOSTILE_REPORT=$dir/report
    write_profile 0.2 connections "[{\"hostile\",\"file\",\"$HOSTILE\",[]}]" \
        default_connection '"hostile"' proxy.cachedir "\"$dir/home/deep/cache\""
    start_client
    chooser=$(wait_window GtkDelver)
    send "$chooser" Return
    for ((i = 0; i < 600; i++)); do
        kill -0 "$CLIENT" 2>/dev/null || break
        for w in $(client_windows); do
            if [ "$w" = "$chooser" ] && [ "$seen" -gt 0 ]; then
                send "$w" Escape 2>/dev/null || true
                continue
            fi
            [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] || continue
            # message dialogs only, not the splash or a text window
            xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _DIALOG || continue
            # the dialog must still be there when the key goes in
            timeout 3 xdotool search --sync --onlyvisible --pid "$CLIENT" --name '^$' >/dev/null 2>&1 || continue
            seen=$((seen + 1))
            shot "$name-dialog$seen"
            send "$w" Return 2>/dev/null || true
            sleep 0.3
        done
        sleep 0.1
    done
    status=$(wait_client_exit 5)
    cp "$E2E_TMP/client.err" "$dir/client.err"
    local why="scenario $name"
    [ "$status" -lt 128 ] || fail "$why: the client died of signal $((status - 128))"
    grep -qE 'AddressSanitizer|LeakSanitizer|runtime error:' "$dir/client.err" &&
        fail "$why: sanitizer report"
    [ "$status" = "$want" ] || fail "$why: exit status $status, expected $want ($(tr '\n' ';' <"$dir/report"))"
    case $dialogs in
    *+) [ "$seen" -ge "${dialogs%+}" ] || fail "$why: $seen dialogs, expected at least ${dialogs%+}" ;;
    *) [ "$seen" = "$dialogs" ] || fail "$why: $seen dialogs, expected $dialogs" ;;
    esac
    if [ -n "$pattern" ]; then
        grep -qE -- "$pattern" "$dir/client.err" || fail "$why: stderr lacks /$pattern/"
    fi
    # whatever names the server sent, nothing lands outside the cache
    local stray
    stray=$(find "$dir" "$DELVER_BUILD" -maxdepth 4 -name '*hostile-escape*' -not -path "$dir/home/deep/cache/*" 2>/dev/null)
    [ -z "$stray" ] || fail "$why: files written outside the cache: $stray"
    [ "$(ls "$dir/home/deep")" = cache ] || [ -z "$(ls "$dir/home/deep")" ] ||
        fail "$why: the cache's parent got $(ls "$dir/home/deep")"
    if grep -q '^end handshake failed' "$dir/report"; then
        echo "ok: $name (refused in the handshake, status $status, $seen dialogs)"
        return 0
    fi
    grep -q '^strike at\|^cut' "$dir/report" || fail "$why: the game never got going"
    if [ "$want" = 0 ]; then
        grep -q '^reply alive ' "$dir/report" || fail "$why: the client did not answer after the attack"
    else
        ! grep -q '^reply alive ' "$dir/report" || fail "$why: the client went on after a fatal error"
    fi
    echo "ok: $name (status $status, $seen dialogs)"
}

[ -n "${HOSTILE_RUNNER_ONLY:-}" ] && return 0

# Nothing hostile: the relay itself is transparent.
scenario pass 0 0
# A standard the client refuses, full of printf directives: its message,
# the switch to text mode, then the chooser again, which we cancel.
scenario standard_percent 0 2
# A header announcing more words than the call's arguments: the rest of the
# packet is skipped (reported once in sub-protocol 1, the repeats logged),
# never read as packets.
scenario header_longer 0 0
scenario header_longer_sp1 0 1
# Arguments running past the end of their packet: the decode fails.
scenario header_shorter 1 1
# Unknown procedures get an empty answer; one message tells of them all.
scenario unknown_ids 0 1
# A reply nobody waits for, error packets for calls never made, malformed
# error packets (one of them longer than needed, which still counts, but is
# the second "Invalid parameter(s)" and so goes to the log, not a dialog).
scenario stray 0 6
# The same error again and again: one dialog; past 20 in the session, one
# more that ends it.
scenario errors_few 0 1
scenario errors_many 1 2
scenario stray_flood 1 2
# While the client waits for a callback: a reply with an unknown serial and
# two error packets naming the waiting call; the real answer still counts.
scenario waiting 0 3
# The connection cut inside a header, inside a body, and inside the answer
# to a call of the client's.
scenario cut_header 1 1
scenario cut_body 1 1
scenario cut_reply 1 1
echo PASS
