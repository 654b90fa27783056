/* TLS sessions over our sockets with GnuTLS. Only TLS 1.2 and 1.3 are
 * offered: anything older is not worth protecting a password with. */
#include "platform_tls.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <mutex>
#include <string>
#include <thread>

static_assert(PLAT_TLS_GIVEN_UP == GNUTLS_E_INTERRUPTED);

struct plat_tls {
    gnutls_session_t session = nullptr;
    int fd = -1;
    /* A client's socket stays non-blocking and every wait goes through its
     * waiter (or poll()), so that the caller's windows stay alive. */
    bool client = false;
    plat_tls_waiter wait = nullptr;
    /* Verified only when asked: a pinned certificate needs no trust store. */
    bool verified = false;
    std::string host;
    int verdict = PLAT_TLS_UNTRUSTED;
    unsigned problems = 0;
    char fingerprint[96] = "";
};

struct plat_tls_server {
    gnutls_certificate_credentials_t creds = nullptr;
};

namespace {

/* A client handshake needs no authorities: its credentials are empty and
 * made once. The trust store (some 140 certificates to parse, longer than
 * a whole loopback game start) goes into credentials of its own, read at
 * most once per process and only for a verdict somebody asks for. */
gnutls_certificate_credentials_t client_credentials(int *rc)
{
    static gnutls_certificate_credentials_t creds;
    if (!creds) {
        *rc = gnutls_certificate_allocate_credentials(&creds);
        if (*rc < 0) {
            creds = nullptr;
            return nullptr;
        }
    }
    return creds;
}

std::mutex trust_mutex;
bool trust_started = false;
std::thread trust_loader;
std::string trust_file;
gnutls_certificate_credentials_t trust_creds;

void load_trust()
{
    if (gnutls_certificate_allocate_credentials(&trust_creds) < 0) {
        trust_creds = nullptr;
        return;
    }
    /* Without a store every certificate is offered to the user. */
    if (trust_file.empty())
        gnutls_certificate_set_x509_system_trust(trust_creds);
    else
        gnutls_certificate_set_x509_trust_file(trust_creds, trust_file.c_str(), GNUTLS_X509_FMT_PEM);
}

void start_trust_in_background()
{
    std::lock_guard<std::mutex> hold(trust_mutex);
    if (trust_started)
        return;
    trust_started = true;
    trust_loader = std::thread(load_trust);
}

/* A loader never outlives the handshake it ran beside. */
void settle_trust()
{
    std::lock_guard<std::mutex> hold(trust_mutex);
    if (trust_loader.joinable())
        trust_loader.join();
}

/* The trust store's credentials, read here unless a loader has them coming. */
gnutls_certificate_credentials_t trust_credentials()
{
    std::lock_guard<std::mutex> hold(trust_mutex);
    if (!trust_started) {
        trust_started = true;
        load_trust();
    }
    if (trust_loader.joinable())
        trust_loader.join();
    return trust_creds;
}

constexpr char kPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

/* Parsed once per process, not once per session; a listener parses it
 * before it forks its games. */
gnutls_priority_t priorities(int *rc)
{
    static gnutls_priority_t parsed;
    static const int parsed_rc = gnutls_priority_init(&parsed, kPriorities, nullptr);
    *rc = parsed_rc;
    return parsed_rc < 0 ? nullptr : parsed;
}

int set_priorities(gnutls_session_t session)
{
    int rc = 0;
    gnutls_priority_t parsed = priorities(&rc);
    return rc < 0 ? rc : gnutls_priority_set(session, parsed);
}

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

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int poll_wait(int fd, short events, int timeout_ms)
{
    struct pollfd p = {fd, events, 0};
    int r;
    do
        r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    /* An error or hang-up counts as ready: GnuTLS meets it on its next try. */
    return r < 0 ? 1 : r;
}

/* Until the socket is ready for what GnuTLS last wanted to do with it. */
int wait_ready(const plat_tls *tls, int timeout_ms)
{
    const short events = gnutls_record_get_direction(tls->session) ? POLLOUT : POLLIN;
    return tls->wait ? tls->wait(tls->fd, events, timeout_ms) : poll_wait(tls->fd, events, timeout_ms);
}

/* The handshake runs on a non-blocking socket with the deadline kept here:
 * GnuTLS's own timeout would wait inside poll(), out of the caller's reach. */
int run_handshake(plat_tls *tls, int fd, int timeout_ms)
{
    tls->fd = fd;
    gnutls_transport_set_int(tls->session, fd);
    gnutls_transport_set_push_function(tls->session, push_nosignal);
    gnutls_handshake_set_timeout(tls->session, 0);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return GNUTLS_E_PUSH_ERROR;
    const long long deadline = timeout_ms > 0 ? now_ms() + timeout_ms : -1;
    int rc;
    for (;;) {
        rc = gnutls_handshake(tls->session);
        if (rc >= 0 || gnutls_error_is_fatal(rc))
            break;
        const long long left = deadline < 0 ? -1 : deadline - now_ms();
        if (deadline >= 0 && left <= 0) {
            rc = GNUTLS_E_TIMEDOUT;
            break;
        }
        if (rc != GNUTLS_E_AGAIN && rc != GNUTLS_E_INTERRUPTED)
            continue; /* a warning alert: the handshake goes on */
        const int ready = wait_ready(tls, static_cast<int>(left));
        if (ready == 0) {
            rc = GNUTLS_E_TIMEDOUT;
            break;
        }
        if (ready < 0) {
            rc = PLAT_TLS_GIVEN_UP;
            break;
        }
    }
    if (!tls->client)
        fcntl(fd, F_SETFL, flags);
    return rc;
}

constexpr unsigned kTimeStatus = GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED;
constexpr unsigned kIssuerStatus = GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA;
constexpr unsigned kNamedStatus =
    GNUTLS_CERT_INVALID | kTimeStatus | kIssuerStatus | GNUTLS_CERT_UNEXPECTED_OWNER;

unsigned time_problems_of(gnutls_x509_crt_t crt)
{
    unsigned problems = 0;
    const time_t now = time(nullptr);
    const time_t from = gnutls_x509_crt_get_activation_time(crt);
    const time_t until = gnutls_x509_crt_get_expiration_time(crt);
    if (until != time_t(-1) && now > until)
        problems |= PLAT_TLS_EXPIRED;
    if (from != time_t(-1) && now < from)
        problems |= PLAT_TLS_NOT_YET_VALID;
    return problems;
}

/* What a certificate says of its own time, and of its name when host is
 * given: verification may stop at an unknown issuer before it looks at
 * either. */
unsigned problems_of_certificate(const gnutls_datum_t *der, const char *host)
{
    gnutls_x509_crt_t crt;
    if (gnutls_x509_crt_init(&crt) < 0)
        return PLAT_TLS_OTHER_PROBLEM;
    unsigned problems = 0;
    if (gnutls_x509_crt_import(crt, der, GNUTLS_X509_FMT_DER) < 0) {
        problems = PLAT_TLS_OTHER_PROBLEM;
    } else {
        problems = time_problems_of(crt);
        if (host && *host && !gnutls_x509_crt_check_hostname2(crt, host, 0))
            problems |= PLAT_TLS_OTHER_HOST;
    }
    gnutls_x509_crt_deinit(crt);
    return problems;
}

/* Why the session's certificate did not verify, from the status bits of
 * the verification and the certificate itself. */
unsigned problems_of(gnutls_session_t session, const char *host, unsigned status)
{
    unsigned n = 0;
    const gnutls_datum_t *chain = gnutls_certificate_get_peers(session, &n);
    if (!chain || n == 0)
        return PLAT_TLS_OTHER_PROBLEM;
    unsigned problems = problems_of_certificate(&chain[0], host);
    if (status & GNUTLS_CERT_EXPIRED)
        problems |= PLAT_TLS_EXPIRED;
    if (status & GNUTLS_CERT_NOT_ACTIVATED)
        problems |= PLAT_TLS_NOT_YET_VALID;
    if (status & GNUTLS_CERT_UNEXPECTED_OWNER)
        problems |= PLAT_TLS_OTHER_HOST;
    if (status & kIssuerStatus)
        problems |= PLAT_TLS_UNKNOWN_ISSUER;
    if ((status & ~kNamedStatus) || !problems)
        problems |= PLAT_TLS_OTHER_PROBLEM;
    return problems;
}

/* The session's certificate against the trust store, once. */
void verify(plat_tls *tls)
{
    if (tls->verified)
        return;
    tls->verified = true;
    unsigned status = GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNER_NOT_FOUND;
    const gnutls_certificate_credentials_t trust = trust_credentials();
    /* The handshake is over: the session's credentials matter only to the
     * verification from here on. */
    if (!trust || gnutls_credentials_set(tls->session, GNUTLS_CRD_CERTIFICATE, trust) < 0 ||
        gnutls_certificate_verify_peers3(tls->session, tls->host.c_str(), &status) < 0)
        status = GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNER_NOT_FOUND;
    if (status == 0)
        tls->verdict = PLAT_TLS_TRUSTED;
    else
        tls->problems = problems_of(tls->session, tls->host.c_str(), status);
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

plat_tls *plat_tls_client(int fd, const char *host, int timeout_ms, plat_tls_waiter wait, int *error)
{
    plat_tls *tls = new plat_tls;
    tls->client = true;
    tls->wait = wait;
    int rc = 0;
    gnutls_certificate_credentials_t creds = client_credentials(&rc);
    if (rc >= 0)
        rc = gnutls_init(&tls->session, GNUTLS_CLIENT);
    if (rc >= 0)
        rc = set_priorities(tls->session);
    if (rc >= 0)
        rc = gnutls_credentials_set(tls->session, GNUTLS_CRD_CERTIFICATE, creds);
    if (rc >= 0 && *host && !is_ip_literal(host))
        rc = gnutls_server_name_set(tls->session, GNUTLS_NAME_DNS, host, strlen(host));
    if (rc >= 0)
        rc = run_handshake(tls, fd, timeout_ms);
    settle_trust();
    if (rc < 0) {
        *error = rc;
        plat_tls_free(tls);
        return nullptr;
    }
    tls->host = host;
    take_fingerprint(tls);
    *error = 0;
    return tls;
}

void plat_tls_load_trust_early(void)
{
    start_trust_in_background();
}

void plat_tls_set_trust_file(const char *pem)
{
    std::lock_guard<std::mutex> hold(trust_mutex);
    if (!trust_started)
        trust_file = pem ? pem : "";
}

int plat_tls_trust_read(void)
{
    std::lock_guard<std::mutex> hold(trust_mutex);
    return trust_started;
}

int plat_tls_verdict(plat_tls *tls)
{
    verify(tls);
    return tls->verdict;
}

unsigned plat_tls_problems(plat_tls *tls)
{
    verify(tls);
    return tls->problems;
}

unsigned plat_tls_time_problems(const plat_tls *tls)
{
    unsigned n = 0;
    const gnutls_datum_t *chain = gnutls_certificate_get_peers(tls->session, &n);
    if (!chain || n == 0)
        return PLAT_TLS_OTHER_PROBLEM;
    unsigned problems = 0;
    for (unsigned i = 0; i < n; i++)
        problems |= problems_of_certificate(&chain[i], nullptr);
    return problems;
}

const char *plat_tls_fingerprint(const plat_tls *tls)
{
    return tls->fingerprint;
}

plat_tls_server *plat_tls_server_load(const char *cert_file, const char *key_file, int *error)
{
    plat_tls_server *server = new plat_tls_server;
    int rc = 0;
    priorities(&rc);
    if (rc >= 0)
        rc = gnutls_certificate_allocate_credentials(&server->creds);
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
        rc = set_priorities(tls->session);
    if (rc >= 0)
        rc = gnutls_credentials_set(tls->session, GNUTLS_CRD_CERTIFICATE, server->creds);
    if (rc >= 0) {
        gnutls_certificate_server_set_request(tls->session, GNUTLS_CERT_IGNORE);
        rc = run_handshake(tls, fd, timeout_ms);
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
        if (got == GNUTLS_E_AGAIN && tls->client && wait_ready(tls, -1) <= 0)
            return -1;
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
        if (put == GNUTLS_E_AGAIN && tls->client && wait_ready(tls, -1) <= 0)
            return -1;
        if (put == GNUTLS_E_AGAIN || put == GNUTLS_E_INTERRUPTED)
            continue;
        return -1;
    }
}

size_t plat_tls_pending(const plat_tls *tls)
{
    return tls && tls->session ? gnutls_record_check_pending(tls->session) : 0;
}

void plat_tls_bye(plat_tls *tls)
{
    if (!tls || !tls->session)
        return;
    /* Only an alert to send: a peer that does not take it within a moment
     * does not get it, without a turn of the caller's main loop. */
    constexpr int kByeMs = 1000;
    int rc;
    while ((rc = gnutls_bye(tls->session, GNUTLS_SHUT_WR)) == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED)
        if (rc == GNUTLS_E_AGAIN && poll_wait(tls->fd, POLLOUT, kByeMs) == 0)
            break;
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
