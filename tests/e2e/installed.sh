#!/bin/bash
# The installed programs: the build installed with DESTDIR under a prefix it
# was not configured for, the client started from another directory with an
# empty home, the built-in "local" connection playing the installed jumbra
# (not the one on the search path) to the first map. Every file written is
# under the XDG directories, and the data came from the installed tree.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra

dest=$E2E_TMP/dest prefix=/opt/gtkdelver
DESTDIR=$dest cmake --install "$DELVER_BUILD" --prefix "$prefix" >"$E2E_TMP/install.log" ||
    fail "cmake --install: $(tail -n 5 "$E2E_TMP/install.log")"
root=$dest$prefix
for f in bin/gtkdelver bin/jumbra share/gtkdelver/gtkrc share/gtkdelver/credit.xpm share/gtkdelver/rip.xpm \
    share/gtkdelver/defaults.dh share/jumbra/help.txt share/jumbra/umbra16.png share/jumbra/umbra16.txt \
    share/applications/gtkdelver.desktop share/icons/hicolor/48x48/apps/gtkdelver.png \
    share/icons/hicolor/256x256/apps/gtkdelver.png share/icons/hicolor/scalable/apps/gtkdelver.svg \
    share/man/man6/gtkdelver.6.gz share/man/man6/jumbra.6.gz; do
    [ -e "$root/$f" ] || fail "not installed: $f"
done
grep -q "^-- Installing: $root/bin/gtkdelver\$" "$E2E_TMP/install.log" || fail "DESTDIR not honoured"
if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$root/share/applications/gtkdelver.desktop" 2>&1) || fail "desktop entry: $out"
fi

# The command lines, without a display: usage, version, a wrong option.
for prog in gtkdelver jumbra; do
    out=$(DISPLAY= "$root/bin/$prog" --version) || fail "$prog --version failed"
    [ "$out" = "$prog 0.2" ] || fail "$prog --version printed '$out'"
    out=$(DISPLAY= "$root/bin/$prog" --help) || fail "$prog --help failed"
    grep -q -- '--version' <<<"$out" || fail "$prog --help lists no --version: $out"
    status=0
    err=$(DISPLAY= "$root/bin/$prog" --no-such-option 2>&1 >/dev/null) || status=$?
    [ "$status" = 2 ] || fail "$prog with an unknown option exited $status"
    [ "$(wc -l <<<"$err")" = 1 ] && grep -q -- "--no-such-option" <<<"$err" ||
        fail "$prog: not a one-line error: $err"
done
out=$("$root/bin/jumbra" --help)
grep -qF "data in $root/share/jumbra;" <<<"$out" || fail "jumbra does not find its installed data: $out"

# An empty home and a working directory of its own; a "jumbra" on the
# search path that must not be the one started.
home=$E2E_TMP/home work=$E2E_TMP/work decoy=$E2E_TMP/decoy
mkdir -p "$home" "$work" "$decoy"
cat >"$decoy/jumbra" <<DECOY
#!/bin/sh
touch "$decoy/started"
exit 1
DECOY
chmod +x "$decoy/jumbra"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
touch "$E2E_TMP/before"
sleep 1

# --name is the toolkit's own option: it must still work.
(cd "$work" && PATH="$decoy:$PATH" exec "$root/bin/gtkdelver" --name delver-installed) \
    >"$E2E_TMP/client.out" 2>"$E2E_TMP/client.err" &
CLIENT=$!
PIDS+=("$CLIENT")
chooser=$(wait_window GtkDelver)
xdotool search --classname delver-installed | grep -qx "$chooser" || fail "--name did not reach the toolkit"
send "$chooser" Return
main=$(wait_window Umbra 30)
GAME_WINDOWS="$main $(wait_window "Umbra Radar")"
game=
for pid in $(ps -o pid= --ppid "$CLIENT"); do
    [ "$(readlink -f "/proc/$pid/exe")" = "$root/bin/jumbra" ] && game=$pid
done
[ -n "$game" ] || fail "the installed jumbra is not the game: $(ps -o pid=,args= --ppid "$CLIENT")"
[ ! -e "$decoy/started" ] || fail "the jumbra on the search path was started"

# the toolkit titles untitled windows with the program name --name set
ask=$(wait_window delver-installed)
type_text "$ask" Ina
send "$ask" Return
# shift+F12 leaves every choice to chance once the character menus are
# there; the introduction then opens.
known=$(echo $(client_windows))
intro=
for ((try = 0; try < 15; try++)); do
    [ -z "$intro" ] || break
    send "$main" shift+F12
    for ((i = 0; i < 20; i++)); do
        for w in $(client_windows); do
            case " $known " in *" $w "*) ;; *) intro=$w ;; esac
        done
        [ -n "$intro" ] && break
        sleep 0.1
    done
done
[ -n "$intro" ] || { shot installed-nointro; fail "no introduction after the character menus"; }
sleep 0.3
shot installed-intro
send "$intro" Return
wait_gone "$intro"
sleep 1
shot installed-map

# The first map is drawn: the map, the lower part of the main window below
# the messages and status, is not one flat colour; its ground is the black
# the installed gtkrc gives it (the toolkit's own is grey).
read -r x y wd ht <<<"$(window_box "$main")"
map_y=$((y + ht * 37 / 100)) map_h=$((ht * 55 / 100))
read -r dev colours <<<"$(region_stats "$E2E_TMP/installed-map.png" "$x" "$map_y" "$wd" "$map_h")"
[ "${colours:-0}" -gt 2 ] || fail "no map drawn ($colours colours)"
ground=$(convert "$E2E_TMP/installed-map.png" -format "%[hex:p{$((x + 20)),$((map_y + map_h - 5))}]" info:)
[ "$ground" = 000000 ] || fail "map ground is #$ground: the installed gtkrc was not read"

# The profile in its plain file, the server's files in the user's cache.
[ -s "$XDG_CONFIG_HOME/gtkdelver/profile.key" ] || fail "no profile at $XDG_CONFIG_HOME/gtkdelver/profile.key"
[ "$(profile_value 0.2 connections)" = '[{"local","file","jumbra",[]}]' ] ||
    fail "profile: '$(profile_value 0.2 connections)'"
[ -n "$(find "$XDG_CACHE_HOME/gtkdelver" -type f 2>/dev/null | head -n 1)" ] ||
    fail "nothing cached under $XDG_CACHE_HOME/gtkdelver"

kill "$CLIENT" 2>/dev/null || true
wait "$CLIENT" 2>/dev/null || true
for ((i = 0; i < 50; i++)); do kill -0 "$game" 2>/dev/null || break; sleep 0.1; done

# Nothing written anywhere else: not the home outside the XDG directories,
# not the working directory, not the installed tree.
stray=$(find "$home" "$work" "$dest" -newer "$E2E_TMP/before" \
    -not -path "$XDG_CONFIG_HOME*" -not -path "$XDG_CACHE_HOME*" -not -path "$XDG_DATA_HOME*" \
    -not -path "$home" -not -path "$home/.local" 2>/dev/null)
[ -z "$stray" ] || fail "files written outside the XDG directories: $stray"
echo "PASS"
