#!/bin/bash
# A game over TLS against jumbra with a certificate made here: the first
# connection shows the certificate's fingerprint and pins it, the second goes
# straight to the login with the remembered user name, and a server that
# comes back with another certificate is refused with a warning while the
# chooser returns. The password reaches no file.
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra
command -v certtool >/dev/null || skip "certtool (gnutls-bin) is not installed"

make_cert() { # NAME
    printf 'cn = "localhost"\nip_address = "127.0.0.1"\nexpiration_days = 2\ntls_www_server\nsigning_key\n' \
        >"$E2E_TMP/$1.tmpl"
    certtool --generate-privkey --key-type=ecdsa --outfile "$E2E_TMP/$1.key" 2>/dev/null
    certtool --generate-self-signed --load-privkey "$E2E_TMP/$1.key" --template "$E2E_TMP/$1.tmpl" \
        --outfile "$E2E_TMP/$1.crt" >/dev/null 2>&1
    certtool --fingerprint --hash=sha256 --infile "$E2E_TMP/$1.crt" 2>/dev/null
}
first=$(make_cert first)
second=$(make_cert second)
[ -n "$first" ] && [ "$first" != "$second" ] || fail "certtool made no certificates"

port=$(free_port)
server=
start_server() { # CERT
    : >"$E2E_TMP/jumbra.err"
    "$JUMBRA" --listen "127.0.0.1:$port" --tls-cert "$E2E_TMP/$1.crt" --tls-key "$E2E_TMP/$1.key" \
        --auth hero:s3cr3t --seed 7 2>"$E2E_TMP/jumbra.err" &
    server=$!
    PIDS+=("$server")
    for ((i = 0; i < 100; i++)); do
        grep -q "listening.*over TLS" "$E2E_TMP/jumbra.err" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "jumbra did not start: $(cat "$E2E_TMP/jumbra.err")"
}
stop_server() {
    local games
    games=$(ps -o pid= --ppid "$server" || true)
    kill $games "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
}
known_hosts="$XDG_CONFIG_HOME/gtkdelver/known_hosts.key"
handshake_done() { # the profile is written once the session is up
    for ((i = 0; i < 100; i++)); do
        [ -n "$(profile_value 0.2 connections)" ] && return 0
        kill -0 "$CLIENT" 2>/dev/null || fail "client ended during the handshake"
        sleep 0.1
    done
    fail "no session: the profile was not written"
}
end_client() {
    kill "$CLIENT" 2>/dev/null || true
    wait "$CLIENT" 2>/dev/null || true
}

start_server first
write_profile 0.2 connections "[{\"safe\",\"tls\",\"127.0.0.1:$port\",[]}]" default_connection '"safe"'

# 1: the certificate is offered, accepted and pinned; the user name is kept.
start_client
w=$(wait_window GtkDelver)
send "$w" Return
c=$(wait_window "GtkDelver: 証明書の確認")
sleep 0.5
shot certificate
if [ -n "${E2E_DOCS:-}" ]; then
    import -window "$c" "$E2E_DOCS/certificate.png" 2>/dev/null || true
fi
send "$c" alt+t
a=$(wait_window Authentication)
type_text "$a" hero
send "$a" Return
type_text "$a" s3cr3t
send "$a" Return
handshake_done
sleep 1
shot tls-playing
want=$(printf '%s' "$first" | tr a-f A-F | sed 's/../&:/g; s/:$//')
grep -q "127.0.0.1:$port" "$known_hosts" || fail "nothing pinned for 127.0.0.1:$port"
grep -q "$want" "$known_hosts" || fail "the pinned fingerprint is not the certificate's: $(cat "$known_hosts")"
saved=$(profile_value 0.2 connections)
[ "$saved" = "[{\"safe\",\"tls\",\"127.0.0.1:$port\",[\"user=hero\"]}]" ] || fail "profile: $saved"
end_client

# 2: the pinned certificate is accepted silently; the dialog knows the user.
rm -f "$(profile_file 0.2).tmp"
start_client
w=$(wait_window GtkDelver)
send "$w" Return
a=$(wait_window Authentication)
for t in $(client_windows); do
    [ "$(xdotool getwindowname "$t")" != "GtkDelver: 証明書の確認" ] || fail "the pinned certificate was offered again"
done
shot remembered-login
type_text "$a" s3cr3t
send "$a" Return
for ((i = 0; i < 100; i++)); do
    grep -q "authorization failed" "$E2E_TMP/jumbra.err" && fail "the remembered user name was not sent"
    [ -z "$(xdotool search --onlyvisible --name '^Authentication$' 2>/dev/null)" ] && break
    sleep 0.1
done
sleep 1
[ -n "$(ps -o pid= --ppid "$server")" ] || fail "no game under the listener"
end_client

# 3: the same host:port with another certificate is refused; the chooser returns.
stop_server
start_server second
start_client
w=$(wait_window GtkDelver)
send "$w" Return
e=$(wait_untitled)
shot changed-certificate
send "$e" Return
w=$(wait_window GtkDelver)
grep -q "$want" "$known_hosts" || fail "the pin was changed"
send "$w" Escape
status=$(wait_client_exit)
[ "$status" = 0 ] || fail "exit status $status"
if grep -rq s3cr3t "$XDG_CONFIG_HOME"; then
    fail "the password reached a file"
fi
echo "PASS"
