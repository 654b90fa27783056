# Shared steps of the end-to-end scripts: a private profile directory, the
# client started from the build directory, waiting for its windows, typing
# into them with xdotool, and reading the stored profile back.
# Environment (set by tests/e2e/CMakeLists.txt): DELVER_BUILD, GTKDELVER,
# JUMBRA, DELVER_SOURCE.
set -euo pipefail
: "${DELVER_BUILD:?set by ctest}" "${GTKDELVER:?set by ctest}" "${JUMBRA:?set by ctest}"

E2E_TMP=$(mktemp -d /tmp/delver-e2e-XXXXXX)
export XDG_CONFIG_HOME=$E2E_TMP/config XDG_CACHE_HOME=$E2E_TMP/cache-home
export LANG=${LANG:-C.UTF-8}
CLIENT=
PIDS=()

e2e_cleanup() {
    local p i
    for p in "${PIDS[@]}"; do
        kill "$p" 2>/dev/null || true
    done
    # a stopping listener has its games save and archive themselves first
    for p in "${PIDS[@]}"; do
        for ((i = 0; i < 150; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    done
    rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

skip() {
    echo "SKIP: $*"
    exit 77
}

# Also called inside $(...): everything goes to stderr so it is seen.
fail() {
    {
        echo "FAIL: $*"
        if [ -s "$E2E_TMP/client.err" ]; then
            echo "--- client stderr"
            tail -n 30 "$E2E_TMP/client.err"
        fi
    } >&2
    exit 1
}

need_display() {
    [ -n "${DISPLAY:-}" ] || skip "no X display (run under scripts/xrun)"
    [ -x "$GTKDELVER" ] || fail "$GTKDELVER is not built"
}

need_jumbra() {
    [ -x "$JUMBRA" ] || skip "$JUMBRA is not built yet"
}

# start_client [args...]: runs gtkdelver from the build directory.
start_client() {
    (cd "$DELVER_BUILD" && exec "$GTKDELVER" "$@") >"$E2E_TMP/client.out" 2>"$E2E_TMP/client.err" &
    CLIENT=$!
    PIDS+=("$CLIENT")
}

# client_windows: the visible windows of the client, one id a line.
client_windows() {
    xdotool search --onlyvisible --pid "$CLIENT" 2>/dev/null || true
}

# wait_window TITLE [seconds]: prints the id of the client's visible window
# whose title is exactly TITLE.
wait_window() {
    local title=$1 limit=${2:-20} i w
    for ((i = 0; i < limit * 10; i++)); do
        for w in $(client_windows); do
            if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$title" ]; then
                echo "$w"
                return 0
            fi
        done
        kill -0 "$CLIENT" 2>/dev/null || fail "client ended while waiting for '$title'"
        sleep 0.1
    done
    fail "no window '$title' within ${limit}s"
}

# wait_untitled [seconds]: the id of a visible client window without a title
# (the message dialogs have none).
wait_untitled() {
    local limit=${1:-20} i w
    for ((i = 0; i < limit * 10; i++)); do
        for w in $(client_windows); do
            if [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ]; then
                echo "$w"
                return 0
            fi
        done
        kill -0 "$CLIENT" 2>/dev/null || fail "client ended while waiting for a message"
        sleep 0.1
    done
    fail "no message dialog within ${limit}s"
}

# message_dialogs: the client's message dialogs on screen (no title, dialog type).
message_dialogs() {
    local w
    for w in $(client_windows); do
        [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] || continue
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _DIALOG && echo "$w"
    done
    return 0
}

# wait_new_window "KNOWN IDS" [seconds]: the id of a visible client window
# that is not among the known ones.
wait_new_window() {
    local known=" $1 " limit=${2:-20} i w
    for ((i = 0; i < limit * 10; i++)); do
        for w in $(client_windows); do
            case "$known" in *" $w "*) ;; *) echo "$w"; return 0 ;; esac
        done
        kill -0 "$CLIENT" 2>/dev/null || fail "client ended while waiting for a new window"
        sleep 0.1
    done
    fail "no new window within ${limit}s"
}

# focus WHO WINDOW: gives the window the keyboard focus.
focus() {
    local w=$2 try
    # Activation can fail while the window manager is still taking the
    # window over; a window that is gone is said so, not left to an X error.
    for ((try = 0; try < 5; try++)); do
        xdotool windowactivate --sync "$w" >/dev/null 2>&1 && break
        if ! xdotool getwindowname "$w" >/dev/null 2>&1; then
            echo "$1: window $w is gone (client windows: $(client_windows | tr '\n' ' '))" >&2
            return 1
        fi
        sleep 0.2
    done
    ((try < 5)) || xdotool windowfocus --sync "$w" 2>/dev/null || return 1
    sleep 0.2
}

# send WINDOW KEYS...: focuses the window and presses the keys.
send() {
    local w=$1
    shift
    focus send "$w" || return 1
    xdotool key --clearmodifiers --delay 80 "$@"
}

# type_text WINDOW TEXT
type_text() {
    focus type_text "$1" || return 1
    xdotool type --clearmodifiers --delay 40 "$2"
}

# dialog_text WINDOW: what a message dialog says. Its label is selectable:
# given the focus it selects all of itself, and the selection is read back.
# A Tab that reached the dialog before its label could take the focus (or
# moved the focus on to the button) selects nothing: it is pressed again,
# and an empty selection is no text yet, not a reason to end the script.
dialog_text() {
    local try i got=
    for ((try = 0; try < 6; try++)); do
        [ -z "$got" ] || break
        send "$1" Tab >/dev/null 2>&1 || true
        for ((i = 0; i < 4; i++)); do
            sleep 0.3
            got=$(xclip -o -selection primary 2>/dev/null) && [ -n "$got" ] && break
        done
    done
    printf '%s\n' "$got"
}

# wait_client_exit [seconds]: the client's exit status.
wait_client_exit() {
    local limit=${1:-20} i
    for ((i = 0; i < limit * 10; i++)); do
        if ! kill -0 "$CLIENT" 2>/dev/null; then
            local status=0
            wait "$CLIENT" || status=$?
            echo "$status"
            return 0
        fi
        sleep 0.1
    done
    fail "client still running after ${limit}s"
}

# profile_file VERSION: 0.2 is this version's profile (one plain file);
# older ones, and old-0.2, are the per-version keys it migrates from.
profile_file() {
    case $1 in
    0.2) echo "$XDG_CONFIG_HOME/gtkdelver/profile.key" ;;
    old-*) echo "$XDG_CONFIG_HOME/gtkdelver/Software/Duskhold/JGtkDelver/${1#old-}.key" ;;
    *) echo "$XDG_CONFIG_HOME/gtkdelver/Software/Duskhold/JGtkDelver/$1.key" ;;
    esac
}

# profile_value VERSION NAME: the data stored under NAME, or nothing.
# The key file: "GtkDelverKey 1", then per value "<name bytes> <data bytes>",
# the name, the data and a line feed.
profile_value() {
    local file want=$2 rest head n d name
    file=$(profile_file "$1")
    [ -f "$file" ] || return 0
    local LC_ALL=C
    rest=$(cat "$file"; echo x)
    rest=${rest%x}
    [ "${rest:0:15}" = $'GtkDelverKey 1\n' ] || fail "$file is not a key file"
    rest=${rest:15}
    while [ -n "$rest" ]; do
        head=${rest%%$'\n'*}
        rest=${rest#*$'\n'}
        n=${head% *}
        d=${head#* }
        name=${rest:0:n}
        if [ "$name" = "$want" ]; then
            printf '%s' "${rest:n:d}"
            return 0
        fi
        rest=${rest:n+d+1}
    done
}

# write_profile VERSION NAME DATA [NAME DATA ...]: a stored profile.
write_profile() {
    local file
    file=$(profile_file "$1")
    shift
    mkdir -p "$(dirname "$file")"
    local LC_ALL=C
    {
        printf 'GtkDelverKey 1\n'
        while [ $# -ge 2 ]; do
            printf '%d %d\n%s%s\n' "${#1}" "${#2}" "$1" "$2"
            shift 2
        done
    } >"$file"
}

# free_port: a loopback TCP port on which nothing listens right now, taken
# below the kernel's range for outgoing connections (and port 0 listeners),
# so that no test's connection takes it before the server binds it.
free_port() {
    local p i low=32768 high
    read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
    ((low > 12000)) || low=60000
    for ((i = 0; i < 50; i++)); do
        p=$((10000 + RANDOM % (low - 10000)))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"
            return 0
        fi
    done
    fail "no free port found"
}

# shot NAME: a screenshot of the whole display into the temporary directory.
shot() {
    import -window root "$E2E_TMP/$1.png" 2>/dev/null || true
    if [ -n "${E2E_SHOTS:-}" ]; then mkdir -p "$E2E_SHOTS" && cp "$E2E_TMP/$1.png" "$E2E_SHOTS/" 2>/dev/null || true; fi
}

# ==== whole games against jumbra (the game_*.sh scripts) ====

# game_setup SEED [jumbra options...]: a saved default connection "umbra"
# that starts jumbra with that seed through a wrapper; the wrapper copies
# both directions of the wire into $GAME_DIR/to_server.bin and
# to_client.bin and keeps jumbra's stderr and exit status there. GAME_DIR
# is $E2E_TMP/game unless set before (one per client, for several).
game_setup() {
    local seed=$1 opts="" a
    shift
    for a in "$@"; do opts+=" $(printf '%q' "$a")"; done
    GAME_DIR=${GAME_DIR:-$E2E_TMP/game}
    mkdir -p "$GAME_DIR"
    # jumbra keeps saved games there: none from elsewhere, none left behind
    export XDG_DATA_HOME=$E2E_TMP/data
    mkfifo "$GAME_DIR/in" "$GAME_DIR/out"
    cat >"$GAME_DIR/umbra" <<WRAPPER
#!/bin/bash
d=$(printf '%q' "$GAME_DIR")
# A background job would read /dev/null: keep the client's pipe at hand.
exec 3<&0
tee "\$d/to_server.bin" <&3 >"\$d/in" &
t1=\$!
$(printf '%q' "$JUMBRA") "\$@" --seed $seed$opts <"\$d/in" >"\$d/out" 2>"\$d/jumbra.err" &
j=\$!
tee "\$d/to_client.bin" <"\$d/out" &
echo "\$\$ \$t1 \$j \$!" >"\$d/pids"
# The tees hold the client's pipes; our own copies would hide a hang-up.
exec 0</dev/null 1>/dev/null 3<&-
status=0
wait \$j || status=\$?
echo \$status >"\$d/jumbra.status"
wait
WRAPPER
    chmod +x "$GAME_DIR/umbra"
    write_profile 0.2 connections "[{\"umbra\",\"file\",\"$GAME_DIR/umbra\",[]}]" default_connection '"umbra"'
    trap game_cleanup EXIT
    # ctest's and timeout's TERM still clean up
    trap 'exit 124' TERM
}

# game_bridge PORT: the wrapper of game_setup plays on the jumbra listener
# at 127.0.0.1:PORT instead of a jumbra of its own; the wire is still
# copied, and a client that goes closes the connection.
game_bridge() {
    local bridge="bash -c 'exec 5<>/dev/tcp/127.0.0.1/$1; cat <&5 & r=\$!; cat >&5; kill \$r'"
    local jumbra_line line
    jumbra_line="$(printf '%q' "$JUMBRA") "
    while IFS= read -r line; do
        case "$line" in
        "$jumbra_line"*) printf '%s <"$d/in" >"$d/out" 2>"$d/jumbra.err" &\n' "$bridge" ;;
        *) printf '%s\n' "$line" ;;
        esac
    done <"$GAME_DIR/umbra" >"$GAME_DIR/umbra.new"
    mv "$GAME_DIR/umbra.new" "$GAME_DIR/umbra"
    chmod +x "$GAME_DIR/umbra"
    grep -q "/dev/tcp" "$GAME_DIR/umbra" || fail "the wrapper was not bridged"
}

# start_listener LOG [jumbra options...]: a jumbra listening on a free
# loopback port (LISTENER, LISTEN_PORT), its log in LOG.
start_listener() {
    local log=$1 i
    shift
    "$JUMBRA" --listen 127.0.0.1:0 "$@" >/dev/null 2>"$log" </dev/null &
    LISTENER=$!
    PIDS+=("$LISTENER")
    for ((i = 0; i < 100; i++)); do
        grep -q "listening on" "$log" 2>/dev/null && break
        sleep 0.1
    done
    LISTEN_PORT=$(sed -n 's/.*listening on [^(]*(port \([0-9]*\)).*/\1/p' "$log")
    [ -n "$LISTEN_PORT" ] || fail "jumbra did not start: $(cat "$log")"
}

game_cleanup() {
    local p i
    if [ -f "$GAME_DIR/pids" ]; then
        for p in $(cat "$GAME_DIR/pids"); do kill "$p" 2>/dev/null || true; done
        # a stopped game still saves and archives itself: its files first, then the folder
        p=$(awk '{ print $3 }' "$GAME_DIR/pids")
        for ((i = 0; i < 100; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    fi
    e2e_cleanup
}

# wire_calls FILE: the procedure ID of every call in a recorded direction
# of the wire, in order (the text handshake line is skipped; replies and
# error packets are stepped over by their lengths).
wire_calls() {
    [ -f "$1" ] || return 0
    od -An -v -tu1 "$1" | awk '
        { for (i = 1; i <= NF; i++) b[n++] = $i }
        END {
            p = 0
            while (p < n && b[p] != 10) p++
            for (p++; p + 4 <= n; p += 4 * words) {
                id = b[p] * 256 + b[p + 1]; lo = b[p + 2] * 256 + b[p + 3]; p += 4
                if (id == 0) words = lo  # a sub-protocol 1 reply: no reply bit
                else if (lo >= 32768) words = lo - 32768
                else if (id == 65535) words = lo % 256
                else { words = lo; print id }
            }
        }'
}

# sent_callback ID: the client has called the server's procedure ID.
sent_callback() {
    # the whole list first: grep -q leaving early would kill the reader of a
    # long wire with a broken pipe, and pipefail turns a match into a miss
    local ids
    ids=$(wire_calls "$GAME_DIR/to_server.bin")
    grep -qx "$1" <<<"$ids"
}

# server_sent TEXT: the text went to the client as part of some call.
server_sent() {
    grep -aqF -- "$1" "$GAME_DIR/to_client.bin" 2>/dev/null
}

# wait_until SECONDS WHAT COMMAND...: polls COMMAND while the client runs.
wait_until() {
    local limit=$1 what=$2 i
    shift 2
    for ((i = 0; i < limit * 10; i++)); do
        "$@" && return 0
        kill -0 "$CLIENT" 2>/dev/null || fail "client ended while waiting for $what"
        sleep 0.1
    done
    fail "no $what within ${limit}s"
}

# new_window WHAT "KNOWN IDS" [seconds]: the id of a visible client window
# that is neither among the known ones nor one of the game's standing
# windows (GAME_WINDOWS), once it has had a moment to be mapped.
GAME_WINDOWS=
new_window() {
    local what=$1 known=" $(echo $2 $GAME_WINDOWS) " limit=${3:-30} i w
    for ((i = 0; i < limit * 10; i++)); do
        for w in $(client_windows); do
            case "$known" in
            *" $w "*) ;;
            *)
                sleep 0.3
                echo "$w"
                return 0
                ;;
            esac
        done
        kill -0 "$CLIENT" 2>/dev/null || fail "client ended while waiting for $what"
        sleep 0.1
    done
    shot missing-window
    fail "no $what within ${limit}s"
}

# window_box WINDOW: "X Y WIDTH HEIGHT" of a window on the screen.
window_box() {
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$X $Y $WIDTH $HEIGHT"
}

# on_top WINDOW: whether WINDOW is the topmost of the window manager's
# windows.
on_top() {
    local top
    top=$(xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | sed -n 's/.*[ ,]\(0x[0-9a-f]*\)$/\1/p')
    [ -n "$top" ] && [ "$((top))" = "$1" ]
}

# window_shot NAME WINDOW: the screen in $E2E_TMP/NAME.png and WINDOW's
# inside in NAME_area.png, with nothing over it; SHOT_BOX is its "X Y WIDTH
# HEIGHT". Where the window manager put them, the radar (which the client
# raises at every turn) or any other window may lie over the window: it is
# brought to the top first, and shot until two shots in a row, each with it
# still on top, agree, so that what coming up uncovered has been drawn again.
window_shot() {
    local name=$1 w=$2 i try x y wd ht last=$E2E_TMP/$1_last.png
    rm -f "$last"
    for ((i = 0; i < 30; i++)); do
        for ((try = 0; try < 25; try++)); do
            on_top "$w" && break
            xdotool windowactivate --sync "$w" >/dev/null 2>&1 || xdotool windowraise "$w" 2>/dev/null || true
            sleep 0.2
        done
        on_top "$w" || fail "window $w does not stay on top (client windows: $(client_windows | tr '\n' ' '))"
        read -r x y wd ht <<<"$(window_box "$w")"
        shot "$name"
        convert "$E2E_TMP/$name.png" -crop "${wd}x${ht}+${x}+${y}" +repage "$E2E_TMP/${name}_area.png"
        if on_top "$w" && [ -f "$last" ] &&
            [ "$(compare -metric AE "$E2E_TMP/${name}_area.png" "$last" null: 2>&1)" = 0 ]; then
            rm -f "$last"
            SHOT_BOX="$x $y $wd $ht"
            return 0
        fi
        cp "$E2E_TMP/${name}_area.png" "$last"
        sleep 0.3
    done
    fail "window $w kept changing on the screen (pictures in $(keep_pictures))"
}

# keep_pictures: copies this run's pictures where they outlive it (the
# temporary directory goes at the end), e2e-failed/SCRIPT/ in the build
# tree unless E2E_KEEP names another directory, and prints that.
keep_pictures() {
    local keep=${E2E_KEEP:-$DELVER_BUILD/e2e-failed/$(basename "$0" .sh)}
    rm -rf "$keep"
    mkdir -p "$keep" && cp "$E2E_TMP"/*.png "$keep"/ 2>/dev/null
    echo "$keep"
}

# region_stats PNG X Y W H: "standard-deviation colour-count" of a region.
region_stats() {
    convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -format '%[fx:standard_deviation] %k' info:
}

# wait_gone WINDOW [seconds]: the client window is no longer on screen.
wait_gone() {
    local w=$1
    window_shown() { client_windows | grep -qx "$w"; }
    wait_until "${2:-10}" "window $w to close" eval '! window_shown'
}

# game_client [args...]: starts gtkdelver like start_client, with a parent
# of its own that writes the exit status to $GAME_DIR/client.status; a
# status taken with wait inside $(...) races with the shell's own reaping.
game_client() {
    rm -f "$GAME_DIR/client.status" "$GAME_DIR/client.pid"
    bash -c 'd=$1; cd "$2" && shift 2 || exit 1
             "$@" & echo $! >"$d/client.pid.new"
             mv "$d/client.pid.new" "$d/client.pid"
             status=0; wait $! || status=$?
             echo $status >"$d/client.status"' \
        game_client "$GAME_DIR" "$DELVER_BUILD" "$GTKDELVER" "$@" \
        >"$E2E_TMP/client.out" 2>"$E2E_TMP/client.err" &
    PIDS+=("$!")
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$GAME_DIR/client.pid" ] && break
        sleep 0.05
    done
    CLIENT=$(cat "$GAME_DIR/client.pid") || fail "gtkdelver did not start"
    PIDS+=("$CLIENT")
}

# game_client_exit [seconds]: the exit status of the game_client.
game_client_exit() {
    local limit=${1:-20} i
    for ((i = 0; i < limit * 10; i++)); do
        if [ -s "$GAME_DIR/client.status" ]; then
            cat "$GAME_DIR/client.status"
            return 0
        fi
        sleep 0.1
    done
    fail "client still running after ${limit}s"
}

# key_waits: how often the server has asked for a key (dhgetch, dh_poskey).
key_waits() { wire_calls "$GAME_DIR/to_client.bin" | grep -cxE "29|30" || true; }

# step WINDOW KEY: types one game command and waits until the server has
# dealt with it and asks for the next key.
step() {
    local before
    before=$(key_waits)
    send "$1" "$2"
    wait_until 10 "the game to take '$2'" eval '[ "$(key_waits)" -gt '"$before"' ]'
}

# game_enter NAME: from the chooser of a started client to a running game:
# the name asked, the first role picked with F1 once the character menus
# exist, the introduction closed. Sets main and GAME_WINDOWS.
game_enter() {
    send "$(wait_window GtkDelver)" Return
    game_begin "$1"
}

# game_begin NAME: game_enter once the connection is made (after a login).
game_begin() {
    local ask intro known try i
    main=$(wait_window Umbra 30)
    GAME_WINDOWS="$main $(wait_window "Umbra Radar")"
    ask=$(wait_window gtkdelver)
    type_text "$ask" "$1"
    send "$ask" Return
    wait_until 20 "the player choices" sent_callback 13
    wait_until 20 "the valid selections" sent_callback 14
    known="$(client_windows)"
    for ((try = 0; try < 10; try++)); do
        send "$main" F1
        for ((i = 0; i < 20; i++)); do
            # a game in a Japanese locale speaks Japanese
            { server_sent "Archeologist." || server_sent "考古学者だ"; } && break 2
            sleep 0.1
        done
    done
    server_sent "Hello $1, welcome to Umbra!" || server_sent "ようこそ$1，Umbraの世界へ！" ||
        fail "the game did not start"
    intro=$(new_window "the introduction" "$known")
    send "$intro" Return
    wait_gone "$intro"
}

# same_game_screen WIDTH HEIGHT: $E2E_TMP/a.png and b.png (a main window's
# messages, status and map, cropped alike) show the same game: the map, the
# status panel right of the messages and the messages are equal to the
# pixel, whether the pane grew line by line or was filled at speed. On a
# difference the pictures are kept (keep_pictures), with diff.png marking
# where.
same_game_screen() {
    local w=$1 h=$2 pane_w=$(($1 * 13 / 20)) pane_h=126 differ
    _part_diff() {
        convert "$E2E_TMP/a.png" -crop "$1" +repage "$E2E_TMP/part_a.png"
        convert "$E2E_TMP/b.png" -crop "$1" +repage "$E2E_TMP/part_b.png"
        compare -metric AE "$E2E_TMP/part_a.png" "$E2E_TMP/part_b.png" "$E2E_TMP/diff.png" 2>&1 || true
    }
    differ=$(_part_diff "${w}x$((h - 90 - pane_h))+0+$pane_h")
    [ "$differ" = 0 ] || fail "the replayed map differs in $differ pixels (pictures in $(keep_pictures))"
    differ=$(_part_diff "$((w - pane_w))x${pane_h}+${pane_w}+0")
    [ "$differ" = 0 ] || fail "the replayed status differs in $differ pixels (pictures in $(keep_pictures))"
    differ=$(_part_diff "${pane_w}x${pane_h}+0+0")
    [ "$differ" = 0 ] || fail "the replayed messages differ in $differ pixels (pictures in $(keep_pictures))"
}

