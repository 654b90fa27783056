#!/bin/bash
# A turn's cost, key-to-screen latency, start-up and peak memory of the
# client against a bare GTK+ 2 window (bench/tools/bare_window) and, for
# the latency, against xterm running a curses walker: bash bench/turn.sh BUILD_DIR
# Each part runs on a virtual display of its own (scripts/xrun); the parts
# that measure two programs alternate them in one run. A part that fails
# prints "NAME: failed (why)" for its figures and the script ends non-zero.
set -euo pipefail
build=$(cd "${1:?usage: turn.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target gtkdelver jumbra bare_window curses_walk xprobe >/dev/null 2>&1 ||
    { echo "turn: the build failed" >&2; exit 1; }
work=$(mktemp -d /tmp/delver-turnbench-XXXXXX)
# TURN_KEEP=1 keeps the raw figures (each key, each block's CPU) and says where
if [ -n "${TURN_KEEP:-}" ]; then
    echo "turn: raw figures in $work" >&2
else
    trap 'rm -rf "$work"' EXIT
fi
failed=0

# part NAME FIGURES... -- CMD...: runs a measuring part; when it fails, each
# figure is said failed with the part's last FAIL line, its output shown.
part() {
    local name=$1 figures=() why
    shift
    while [ "$1" != -- ]; do figures+=("$1"); shift; done
    shift
    if ! (cd "$here" && "$@") >"$work/$name.log" 2>&1; then
        why=$(grep -E 'FAIL|xprobe:|^the |failed' "$work/$name.log" | tail -n 1)
        for f in "${figures[@]}"; do echo "$f: failed (${why:-the $name part ended with an error})"; done
        echo "turn: the $name part failed; its output:" >&2
        tail -n 40 "$work/$name.log" >&2
        failed=1
        return 1
    fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# keys_of WHO [COLUMN]: every key's microseconds of every block of WHO, to
# the first drawing (1) or to the last before the screen went quiet (2).
keys_of() { cat "$work/keys/$1".[0-9]* | awk -v c="${2:-1}" '/^[0-9]+ [0-9]+$/ { print $c }'; }
timeouts_of() { cat "$work/keys/$1".[0-9]* | grep -c '^timeout$' || true; }
# cpu_per_key WHO: each block's CPU nanoseconds over its keys, one a line.
cpu_per_key() {
    local f
    for f in "$work/keys/$1".[0-9]*; do
        awk '/^([0-9]+ [0-9]+|timeout)$/ { n++ } $1 == "cpu_ns:" { ns = $2 } END { if (n) print ns / n }' "$f"
    done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.3f\n", us / 1000 }'; }

# ---- start-up: process start to the first window mapped
if part startup startup_vs_bare_window -- scripts/xrun bash bench/turn_game startup "$build" "$work/start"; then
    c=$(awk '$1 == "client" { print $2 }' "$work/start/startup" | median)
    b=$(awk '$1 == "bare" { print $2 }' "$work/start/startup" | median)
    echo "startup_client_ms: $(ms "$c")"
    echo "startup_bare_window_ms: $(ms "$b")"
    echo "startup_vs_bare_window: $(ratio "$c" "$b")"
fi

# ---- move keys: CPU per turn and key-to-screen, alternated blocks
if part keys turn_cpu_vs_bare_window key_to_screen_vs_bare_window key_to_screen_vs_terminal -- \
    env E2E_SHOTS="$work/shots" scripts/xrun bash bench/turn_game keys "$build" "$work/keys"; then
    keys_ok=1 bad=
    for who in client bare term; do
        n=$(keys_of $who | wc -l)
        t=$(timeouts_of $who)
        # a key that changed nothing on the screen is not a turn measured
        ((n > 0 && t * 20 <= n + t)) || bad="$t of $((n + t)) keys into the $who window changed nothing on the screen"
    done
fi
if [ -n "${bad:-}" ]; then
    for f in turn_cpu_vs_bare_window key_to_screen_vs_bare_window key_to_screen_vs_terminal; do
        echo "$f: failed ($bad)"
    done
    failed=1
elif [ -n "${keys_ok:-}" ]; then
    cc=$(cpu_per_key client | median)
    cb=$(cpu_per_key bare | median)
    echo "turn_cpu_client_ms: $(awk -v ns="$cc" 'BEGIN { printf "%.3f\n", ns / 1e6 }')"
    echo "turn_cpu_bare_window_ms: $(awk -v ns="$cb" 'BEGIN { printf "%.3f\n", ns / 1e6 }')"
    echo "turn_cpu_vs_bare_window: $(ratio "$cc" "$cb")"
    kc=$(keys_of client | median)
    kb=$(keys_of bare | median)
    kt=$(keys_of term | median)
    echo "key_to_screen_client_ms: $(ms "$kc")"
    echo "key_to_screen_bare_window_ms: $(ms "$kb")"
    echo "key_to_screen_terminal_ms: $(ms "$kt")"
    echo "key_to_screen_vs_bare_window: $(ratio "$kc" "$kb")"
    echo "key_to_screen_vs_terminal: $(ratio "$kc" "$kt")"
    # the whole answer drawn, for the record beside the figures
    echo "key_to_last_drawing_client_ms: $(ms "$(keys_of client 2 | median)")"
    echo "key_to_last_drawing_bare_window_ms: $(ms "$(keys_of bare 2 | median)")"
    echo "key_to_last_drawing_terminal_ms: $(ms "$(keys_of term 2 | median)")"
fi

# ---- peak memory: a whole game with the connection log at its bound
if part bare_rss peak_rss_full_log_vs_bare_window -- \
    scripts/xrun bash bench/turn_game bare_rss "$build" "$work/rss" &&
    part full_log_rss peak_rss_full_log_vs_bare_window -- \
        env RSS_FULL_LOG=1 scripts/xrun bash bench/rss_game "$build"; then
    b=$(awk '$1 == "bare_rss_kb" { print $2 }' "$work/rss/bare_rss" | median)
    c=$(awk '$1 == "peak_rss_kb:" { print $2 }' "$work/full_log_rss.log")
    d=$(awk '$1 == "log_dropped_chars:" { print $2 }' "$work/full_log_rss.log")
    if [ -z "$c" ] || [ -z "$d" ]; then
        echo "peak_rss_full_log_vs_bare_window: failed (the game gave no figure)"
        failed=1
    else
        echo "peak_rss_full_log_mb: $(awk -v kb="$c" 'BEGIN { printf "%.1f\n", kb / 1024 }')"
        echo "full_log_dropped_chars: $d"
        echo "peak_rss_bare_window_mb: $(awk -v kb="$b" 'BEGIN { printf "%.1f\n", kb / 1024 }')"
        echo "peak_rss_full_log_vs_bare_window: $(ratio "$c" "$b")"
    fi
fi
exit $failed
