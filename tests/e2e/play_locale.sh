#!/bin/bash
# scripts/play starts the client in the Japanese locale, so that GTK's own
# buttons (OK, Cancel, ...) are Japanese like the client's texts: the client
# runs with LC_ALL=ja_JP.UTF-8, and the chooser and the options dialog are
# shot for a look (E2E_SHOTS=DIR keeps the pictures).
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 150 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra
: "${DELVER_SOURCE:?set by ctest}"
[ "$(readlink -f "$DELVER_BUILD")" = "$(readlink -f "$DELVER_SOURCE/build/release")" ] ||
    skip "scripts/play builds build/release; this tree is $DELVER_BUILD"
locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8' || skip "ja_JP.UTF-8 is not generated here"

game_setup 5
# scripts/play ends in an exec of the client: its process is the client's.
LC_ALL=C.UTF-8 "$DELVER_SOURCE/scripts/play" >"$E2E_TMP/client.out" 2>"$E2E_TMP/client.err" &
CLIENT=$!
PIDS+=("$CLIENT")
chooser=$(wait_window GtkDelver 120)
[ "$(readlink -f "/proc/$CLIENT/exe")" = "$(readlink -f "$GTKDELVER")" ] || fail "the chooser is not the built client's"
env=$(tr '\0' '\n' <"/proc/$CLIENT/environ")
grep -qx 'LC_ALL=ja_JP.UTF-8' <<<"$env" || fail "the client runs with $(grep '^LC_ALL=' <<<"$env" || echo 'no LC_ALL')"
sleep 0.5
shot chooser-ja

game_enter Kaede
known="$(client_windows)"
send "$main" shift+o
opts=$(new_window "the options dialog" "$known")
sleep 1
shot options-ja
send "$opts" Escape
wait_gone "$opts"
echo "PASS"
