/* The "tls" transport: TCP as for "tcp", then a TLS session that carries
 * the same bytes, its handshake waiting like every other wait here (the
 * windows alive, Cancel heard). A certificate the system does not vouch for
 * is trusted only once the user has accepted its fingerprint for that host
 * and port (kept like ssh's known hosts); a different one later is refused,
 * and one outside its validity is never trusted. */
#include "platform.h"
#include "platform_tls.h"
#include "prxyclnt.h"

#include <errno.h>
#include <glib.h>
#include <netdb.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

/* Long enough for a slow link, short enough that a server which never
 * answers in TLS sends the user back to the chooser soon. */
constexpr int kHandshakeMs = 10000;

proxy_clnt_certhandler cert_handler;

static_assert(PROXY_CLNT_CERT_EXPIRED == PLAT_TLS_EXPIRED &&
              PROXY_CLNT_CERT_NOT_YET_VALID == PLAT_TLS_NOT_YET_VALID &&
              PROXY_CLNT_CERT_OTHER_HOST == PLAT_TLS_OTHER_HOST &&
              PROXY_CLNT_CERT_UNKNOWN_ISSUER == PLAT_TLS_UNKNOWN_ISSUER &&
              PROXY_CLNT_CERT_OTHER_PROBLEM == PLAT_TLS_OTHER_PROBLEM);

/* The session's waits, bounded by the TLS handshake's own time and the
 * attempt's limit, given up on Cancel. */
int wait_for_session(int fd, short events, int timeout_ms)
{
    if (proxy_clnt_wait_fd_for(fd, events, timeout_ms) > 0)
        return 1;
    return errno == ETIMEDOUT ? 0 : -1;
}

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    gchar *text = g_strdup_vprintf(format, args);
    va_end(args);
    proxy_clnt_message(text);
    g_free(text);
}

std::string host_port(const char *host, unsigned short port)
{
    const bool v6 = strchr(host, ':') != nullptr;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

void report_handshake_failure(const std::string &where, int error)
{
    if (error == -319 /* GNUTLS_E_TIMEDOUT */)
        say("TLSの接続を確立できませんでした．\n\n%s から時間内に応答がありませんでした．"
            "サーバがTLSに対応しているか確認してください．",
            where.c_str());
    else if (plat_tls_error_is_protocol(error))
        say("TLSの接続を確立できませんでした．\n\n%s はTLSで応答しませんでした．"
            "TLSに対応していないサーバには「tcp」で接続してください．\n\n(%s)",
            where.c_str(), plat_tls_error_text(error));
    else
        say("TLSの接続を確立できませんでした．\n\n%s との間でエラーが発生しました：\n%s", where.c_str(),
            plat_tls_error_text(error));
}

/* Sixteen pairs a line: a fingerprint that fits the message. */
std::string two_lines(std::string fingerprint)
{
    if (fingerprint.size() > 48)
        fingerprint[47] = '\n';
    return fingerprint;
}

/* The fingerprint pinned for where, or "" when there is none. */
std::string pinned_for(const std::string &where)
{
    std::string pin;
    if (plat_key *key = plat_key_open(PROXY_CLNT_KNOWN_HOSTS_KEY, 0)) {
        const char *data;
        size_t len;
        if (plat_key_get_value(key, where.data(), where.size(), &data, &len))
            pin.assign(data, len);
        plat_key_close(key);
    }
    return pin;
}

bool pin(const std::string &where, const char *fingerprint)
{
    plat_key *key = plat_key_open(PROXY_CLNT_KNOWN_HOSTS_KEY, PLAT_KEY_CREATE);
    if (!key)
        return false;
    plat_key_set_value(key, where.data(), where.size(), fingerprint, strlen(fingerprint));
    return plat_key_close(key) == 0;
}

void warn_changed(const std::string &where, const std::string &known, const char *seen)
{
    gchar *file = plat_key_filename(PROXY_CLNT_KNOWN_HOSTS_KEY);
    say("警告：%s の証明書が以前に信頼したものと違います！\n\n"
        "通信が盗聴・改ざんされている可能性があるため，接続を中止しました．\n\n"
        "保存されている指紋 (SHA-256)：\n%s\n\n今回の指紋 (SHA-256)：\n%s\n\n"
        "サーバの証明書が正当に変わったことを管理者に確かめた場合に限り，"
        "%s から %s の項目を削除してください．",
        where.c_str(), two_lines(known).c_str(), two_lines(seen).c_str(), file ? file : "", where.c_str());
    g_free(file);
}

/* Whether the session's certificate may be used for where, whose pinned
 * fingerprint is known ("" for none). */
bool trusted(plat_tls *tls, const std::string &where, const std::string &known)
{
    const char *seen = plat_tls_fingerprint(tls);
    /* The very certificate the user accepted, within its time: whatever the
     * trust store says of it, it is taken, so the store is not read. */
    if (!known.empty() && known == seen && !(plat_tls_time_problems(tls) & PROXY_CLNT_CERT_OUT_OF_TIME))
        return true;
    if (plat_tls_verdict(tls) == PLAT_TLS_TRUSTED)
        return true;
    const unsigned problems = plat_tls_problems(tls);
    const bool out_of_time = problems & PROXY_CLNT_CERT_OUT_OF_TIME;
    if (!known.empty() && known != seen) {
        warn_changed(where, known, seen);
        return false;
    }
    /* A pinned certificate that has run out of time since is shown, and
     * refused, like any other. */
    if (!known.empty() && !out_of_time)
        return true;
    if (!cert_handler || !cert_handler(where.c_str(), seen, problems) || out_of_time) {
        say(out_of_time ? "%s の証明書は有効期間外のため，接続を中止しました．"
                        : "%s の証明書が信頼されなかったため，接続を中止しました．",
            where.c_str());
        return false;
    }
    if (!pin(where, seen))
        say("%s の証明書を保存できませんでした．次回の接続で再び確認します．", where.c_str());
    return true;
}

} // namespace

extern "C" {

proxy_clnt_certhandler proxy_clnt_set_certhandler(proxy_clnt_certhandler handler)
{
    proxy_clnt_certhandler previous = cert_handler;
    cert_handler = handler;
    return previous;
}

int proxy_connect_tls(const char *address)
{
    char host[NI_MAXHOST];
    unsigned short port = 0;
    int sock = proxy_open_socket("tls", address, host, sizeof host, &port);
    if (sock < 0)
        return 1;
    const std::string where = host_port(host, port);
    const std::string known = pinned_for(where);
    /* The store is read while the handshake runs when the verdict will be
     * needed; a changed certificate, rarer, waits for it afterwards. */
    if (known.empty())
        plat_tls_load_trust_early();
    int error = 0;
    plat_tls *tls = plat_tls_client(sock, host, kHandshakeMs, wait_for_session, &error);
    if (!tls) {
        /* Cancel says nothing, as it does for a TCP connect. */
        if (!proxy_clnt_cancelled())
            report_handshake_failure(where, error);
        close(sock);
        return 1;
    }
    if (!trusted(tls, where, known)) {
        plat_tls_bye(tls);
        plat_tls_free(tls);
        close(sock);
        return 1;
    }
    int result = proxy_init_client_services(plat_tls_read, tls, plat_tls_write, tls);
    if (result) {
        plat_tls_free(tls);
        close(sock);
    }
    /* A running session keeps its TLS state and socket, as "tcp" keeps its
     * socket: the stream's reader thread may still be inside it. */
    return result;
}

} // extern "C"
