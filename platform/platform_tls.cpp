/* TLS sessions over our sockets with GnuTLS. Only TLS 1.2 and 1.3 are
 * offered: anything older is not worth protecting a password with. */
#include "platform_tls.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <arpa/inet.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

struct plat_tls {
    gnutls_session_t session = nullptr;
    int verdict = PLAT_TLS_UNTRUSTED;
    char fingerprint[96] = "";
};

struct plat_tls_server {
    gnutls_certificate_credentials_t creds = nullptr;
};

namespace {

/* The system's trust store, read once for every client session. */
gnutls_certificate_credentials_t client_credentials(int *rc)
{
    static gnutls_certificate_credentials_t creds;
    if (!creds) {
        *rc = gnutls_certificate_allocate_credentials(&creds);
        if (*rc < 0) {
            creds = nullptr;
            return nullptr;
        }
        /* Without a system store every certificate is offered to the user. */
        gnutls_certificate_set_x509_system_trust(creds);
    }
    return creds;
}

constexpr char kPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

/* A peer that has gone must give us an error, not SIGPIPE. */
ssize_t push_nosignal(gnutls_transport_ptr_t ptr, const void *data, size_t len)
{
    return send(static_cast<int>(reinterpret_cast<intptr_t>(ptr)), data, len, MSG_NOSIGNAL);
}

bool is_ip_literal(const char *host)
{
    unsigned char addr[16];
    return inet_pton(AF_INET, host, addr) == 1 || inet_pton(AF_INET6, host, addr) == 1;
}

int run_handshake(gnutls_session_t session, int fd, int timeout_ms)
{
    gnutls_transport_set_int(session, fd);
    gnutls_transport_set_push_function(session, push_nosignal);
    gnutls_handshake_set_timeout(session, timeout_ms > 0 ? unsigned(timeout_ms) : 0);
    int rc;
    do
        rc = gnutls_handshake(session);
    while (rc < 0 && !gnutls_error_is_fatal(rc));
    return rc;
}

void take_fingerprint(plat_tls *tls)
{
    unsigned n = 0;
    const gnutls_datum_t *chain = gnutls_certificate_get_peers(tls->session, &n);
    if (!chain || n == 0)
        return;
    unsigned char digest[32];
    size_t size = sizeof digest;
    if (gnutls_fingerprint(GNUTLS_DIG_SHA256, &chain[0], digest, &size) < 0 || size != 32)
        return;
    char *p = tls->fingerprint;
    for (size_t i = 0; i < size; i++)
        p += snprintf(p, 4, i ? ":%02X" : "%02X", digest[i]);
}

} // namespace

extern "C" {

plat_tls *plat_tls_client(int fd, const char *host, int timeout_ms, int *error)
{
    plat_tls *tls = new plat_tls;
    int rc = 0;
    gnutls_certificate_credentials_t creds = client_credentials(&rc);
    if (rc >= 0)
        rc = gnutls_init(&tls->session, GNUTLS_CLIENT);
    if (rc >= 0)
        rc = gnutls_priority_set_direct(tls->session, kPriorities, nullptr);
    if (rc >= 0)
        rc = gnutls_credentials_set(tls->session, GNUTLS_CRD_CERTIFICATE, creds);
    if (rc >= 0 && *host && !is_ip_literal(host))
        rc = gnutls_server_name_set(tls->session, GNUTLS_NAME_DNS, host, strlen(host));
    if (rc >= 0)
        rc = run_handshake(tls->session, fd, timeout_ms);
    if (rc < 0) {
        *error = rc;
        plat_tls_free(tls);
        return nullptr;
    }
    unsigned status = 0;
    if (gnutls_certificate_verify_peers3(tls->session, host, &status) >= 0 && status == 0)
        tls->verdict = PLAT_TLS_TRUSTED;
    take_fingerprint(tls);
    *error = 0;
    return tls;
}

int plat_tls_verdict(const plat_tls *tls)
{
    return tls->verdict;
}

const char *plat_tls_fingerprint(const plat_tls *tls)
{
    return tls->fingerprint;
}

plat_tls_server *plat_tls_server_load(const char *cert_file, const char *key_file, int *error)
{
    plat_tls_server *server = new plat_tls_server;
    int rc = gnutls_certificate_allocate_credentials(&server->creds);
    if (rc >= 0)
        rc = gnutls_certificate_set_x509_key_file(server->creds, cert_file, key_file, GNUTLS_X509_FMT_PEM);
    if (rc < 0) {
        *error = rc;
        plat_tls_server_free(server);
        return nullptr;
    }
    *error = 0;
    return server;
}

void plat_tls_server_free(plat_tls_server *server)
{
    if (!server)
        return;
    if (server->creds)
        gnutls_certificate_free_credentials(server->creds);
    delete server;
}

plat_tls *plat_tls_accept(plat_tls_server *server, int fd, int timeout_ms, int *error)
{
    plat_tls *tls = new plat_tls;
    int rc = gnutls_init(&tls->session, GNUTLS_SERVER);
    if (rc >= 0)
        rc = gnutls_priority_set_direct(tls->session, kPriorities, nullptr);
    if (rc >= 0)
        rc = gnutls_credentials_set(tls->session, GNUTLS_CRD_CERTIFICATE, server->creds);
    if (rc >= 0) {
        gnutls_certificate_server_set_request(tls->session, GNUTLS_CERT_IGNORE);
        rc = run_handshake(tls->session, fd, timeout_ms);
    }
    if (rc < 0) {
        *error = rc;
        plat_tls_free(tls);
        return nullptr;
    }
    *error = 0;
    return tls;
}

int plat_tls_read(void *handle, void *buf, unsigned len)
{
    auto *tls = static_cast<plat_tls *>(handle);
    for (;;) {
        ssize_t got = gnutls_record_recv(tls->session, buf, len);
        if (got >= 0)
            return static_cast<int>(got);
        if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED)
            continue;
        /* A peer that just closes its socket ends the stream like one that
         * says goodbye: what it sent before was authenticated all the same. */
        return got == GNUTLS_E_PREMATURE_TERMINATION ? 0 : -1;
    }
}

int plat_tls_write(void *handle, void *buf, unsigned len)
{
    auto *tls = static_cast<plat_tls *>(handle);
    for (;;) {
        ssize_t put = gnutls_record_send(tls->session, buf, len);
        if (put >= 0)
            return static_cast<int>(put);
        if (put == GNUTLS_E_AGAIN || put == GNUTLS_E_INTERRUPTED)
            continue;
        return -1;
    }
}

void plat_tls_bye(plat_tls *tls)
{
    if (tls && tls->session)
        gnutls_bye(tls->session, GNUTLS_SHUT_WR);
}

void plat_tls_free(plat_tls *tls)
{
    if (!tls)
        return;
    if (tls->session)
        gnutls_deinit(tls->session);
    delete tls;
}

const char *plat_tls_error_text(int error)
{
    return gnutls_strerror(error);
}

int plat_tls_error_is_protocol(int error)
{
    switch (error) {
    case GNUTLS_E_UNEXPECTED_PACKET_LENGTH:
    case GNUTLS_E_UNEXPECTED_PACKET:
    case GNUTLS_E_UNSUPPORTED_VERSION_PACKET:
    case GNUTLS_E_RECORD_OVERFLOW:
    case GNUTLS_E_DECRYPTION_FAILED:
    case GNUTLS_E_UNEXPECTED_HANDSHAKE_PACKET:
    case GNUTLS_E_NO_CIPHER_SUITES:
    case GNUTLS_E_INSUFFICIENT_SECURITY:
        return 1;
    default:
        return 0;
    }
}

} // extern "C"
