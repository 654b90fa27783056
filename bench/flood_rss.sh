#!/bin/bash
# Peak resident memory of the client under 100 MB floods of small calls of
# one kind each (messages, text-window lines, raw prints, cursor moves),
# sent by tests/helpers/hostile_server over a real game:
#   bash bench/flood_rss.sh BUILD_DIR [KIND...]
# Prints flood_KIND_peak_rss_mb for each, and the whole game without a
# flood (flood_none_peak_rss_mb) as the reference of the same run.
set -euo pipefail
build=$(cd "${1:?usage: flood_rss.sh BUILD_DIR [KIND...]}" && pwd)
shift
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(messages text raw curs)
here=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target gtkdelver jumbra hostile_server >/dev/null 2>&1 ||
    { echo "flood_rss: the build failed" >&2; exit 1; }
export DELVER_BUILD=$build GTKDELVER=$build/gtkdelver JUMBRA=$build/server/jumbra DELVER_SOURCE=$here
[ -x "$JUMBRA" ] || JUMBRA=$(find "$build" -name jumbra -type f -perm -u+x | head -n 1)
cd "$build"
"$here/scripts/xrun" bash -c '
    set -euo pipefail
    E2E_BOUNDED=1 HOSTILE_RUNNER_ONLY=1 source "$0/tests/e2e/hostile_wire.sh"
    figure() {
        local kb
        kb=$(awk "\$1 == \"rss_kb\" { k = \$2 } END { print k }" "$E2E_TMP/$1/report")
        [ -n "$kb" ] || fail "$1 gave no figure"
        awk -v n="$2" -v kb="$kb" "BEGIN { printf \"flood_%s_peak_rss_mb: %.1f\n\", n, kb / 1024 }"
    }
    scenario flood_none 0 0 >/dev/null
    figure flood_none none
    for k in "${@:1}"; do
        scenario "flood_$k" 0 0 >/dev/null
        figure "flood_$k" "$k"
    done
' "$here" "${kinds[@]}"
