#!/bin/bash
# A game server that passes its own command line in init_dhwindows (options,
# words with spaces, an empty word, a toolkit option, a "--") gets every
# word back but the toolkit's, and the game runs to its normal end. Our own
# command line keeps its rules: an unknown option is a one-line error, and
# the words after "--" go to the game program.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 120 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
ANY=$DELVER_BUILD/helpers/any_server
[ -x "$ANY" ] || skip "$ANY is not built yet"

# ---- our own command line ----
status=0
(cd "$DELVER_BUILD" && "$GTKDELVER" -u Tester) >"$E2E_TMP/own.out" 2>"$E2E_TMP/own.err" || status=$?
[ "$status" = 2 ] || fail "gtkdelver -u exited $status"
[ "$(cat "$E2E_TMP/own.err")" = "gtkdelver: unknown option '-u' (see gtkdelver --help)" ] ||
    fail "gtkdelver -u said: $(cat "$E2E_TMP/own.err")"

# ---- the server's list ----
export ANY_SERVER_SCENARIO=options ANY_SERVER_REPORT=$E2E_TMP/options.report
GAME_DIR=$E2E_TMP/options
mkdir -p "$GAME_DIR"
write_profile 0.2 connections "[{\"any\",\"file\",\"$ANY\",[]}]" default_connection '"any"'
game_client --sync -- -u Tester "two words" --seed
send "$(wait_window GtkDelver)" Return

# The game shows a text window, then its goodbye: each waits for a key.
for ((i = 0; i < 300; i++)); do
    [ -s "$GAME_DIR/client.status" ] && break
    w=$(client_windows | tail -n 1)
    if [ -n "$w" ] && grep -q '^window ' "$ANY_SERVER_REPORT" 2>/dev/null; then
        send "$w" Return >/dev/null 2>&1 || true
    fi
    sleep 0.2
done
status=$(game_client_exit 10)
report=$(cat "$ANY_SERVER_REPORT")
[ "$status" = 0 ] || fail "exit status $status after the game's end; the server saw: $report"
grep -q 'unknown option' "$E2E_TMP/client.err" && fail "the server's options were refused: $(cat "$E2E_TMP/client.err")"

grep -qxF 'args "any_server" "--proxy" "-u" "Tester" "two words" "--seed"' <<<"$report" ||
    fail "the game program was started with: $(grep '^args' <<<"$report")"
want='reply "mygame" "-u" "Tester" "two words" "" "--" "-x"'
grep -qxF "$want" <<<"$report" || fail "init_dhwindows came back as: $(grep '^reply' <<<"$report")"
grep -qx 'caps "color" "hilite_pet" "perm_invent"' <<<"$report" ||
    fail "capabilities: $(grep '^caps' <<<"$report")"
grep -qx end <<<"$report" || fail "the game did not reach its end: $report"
echo "ok"
