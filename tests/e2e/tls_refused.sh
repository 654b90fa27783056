#!/bin/bash
# jumbra refuses over TLS in the server's own words: an address locked out
# after wrong logins (made with gnutls-cli) is told so inside the TLS
# session, and the client shows the server's reason after the certificate
# dialog, then the chooser returns.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 200 bash "$0" "$@"; fi
source "$(dirname "$0")/lib/e2e.bash"
need_display
need_jumbra
command -v certtool >/dev/null || skip "certtool (gnutls-bin) is not installed"
command -v gnutls-cli >/dev/null || skip "gnutls-cli (gnutls-bin) is not installed"
command -v xclip >/dev/null || skip "xclip is not installed (scripts/setup)"

printf 'cn = "localhost"\nip_address = "127.0.0.1"\nexpiration_days = 2\ntls_www_server\nsigning_key\n' \
    >"$E2E_TMP/server.tmpl"
certtool --generate-privkey --key-type=ecdsa --outfile "$E2E_TMP/server.key" 2>/dev/null
certtool --generate-self-signed --load-privkey "$E2E_TMP/server.key" --template "$E2E_TMP/server.tmpl" \
    --outfile "$E2E_TMP/server.crt" >/dev/null 2>&1 || fail "certtool made no certificate"

# Port 0: jumbra takes a free one and says which.
"$JUMBRA" --listen "127.0.0.1:0" --tls-cert "$E2E_TMP/server.crt" --tls-key "$E2E_TMP/server.key" \
    --auth hero:s3cr3t --login-delay 0 2>"$E2E_TMP/jumbra.err" &
PIDS+=("$!")
for ((i = 0; i < 100; i++)); do
    grep -q "listening.*over TLS" "$E2E_TMP/jumbra.err" 2>/dev/null && break
    sleep 0.1
done
port=$(sed -n 's/.*listening.*over TLS (port \([0-9]*\)).*/\1/p' "$E2E_TMP/jumbra.err")
[ -n "$port" ] || fail "jumbra did not start: $(cat "$E2E_TMP/jumbra.err")"

# Wrong logins until the address is locked out (a wrong login counts once
# its game has ended, so a few more may be needed): jumbra says so in its
# log, whatever reaches the other end.
reason='Too many failed logins from your address; try again later'
wrong='Ack protocol "2" windowtype "gtk" authmethod "1" username "hero" password "guess"'
locked=
for ((i = 0; i < 12; i++)); do
    (printf '%s\n' "$wrong"; sleep 1) | timeout 10 gnutls-cli --insecure --port "$port" 127.0.0.1 \
        >/dev/null 2>&1 || true
    if grep -qF "$reason" "$E2E_TMP/jumbra.err"; then
        locked=1
        break
    fi
done
[ -n "$locked" ] || fail "the address was not locked out: $(tail -5 "$E2E_TMP/jumbra.err")"

write_profile 0.2 connections "[{\"safe\",\"tls\",\"127.0.0.1:$port\",[]}]" default_connection '"safe"'
start_client
send "$(wait_window GtkDelver)" Return
c=$(wait_window "GtkDelver: 証明書の確認")
send "$c" alt+t
d=
for ((i = 0; i < 200; i++)); do
    d=$(message_dialogs | head -1)
    [ -z "$d" ] || break
    sleep 0.1
done
[ -n "$d" ] || fail "no message after the certificate was trusted"
text=$(dialog_text "$d")
shot tls-refused
[ "$text" = "ゲームサーバが接続を拒否しました：$reason" ] || fail "the refusal read '$text'"
send "$d" Escape
wait_gone "$d"
send "$(wait_window GtkDelver)" Escape
status=$(wait_client_exit)
[ "$status" = 0 ] || fail "exit status $status"
echo "PASS"
