/* TLS over a connected socket, with GnuTLS: the client's side (system
 * trust store, host name check, the certificate's fingerprint for trust on
 * first use) and the server's (a certificate and key from files). A session
 * moves the same bytes as the socket would, through dhext_io_func-shaped
 * transfer functions. No GTK here. */
#ifndef PLATFORM_TLS_H
#define PLATFORM_TLS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plat_tls plat_tls;
typedef struct plat_tls_server plat_tls_server;

/* How a finished client handshake's certificate fared. */
#define PLAT_TLS_TRUSTED 0   /* signed by the system's trust store, for this host */
#define PLAT_TLS_UNTRUSTED 1 /* a valid session, but the certificate does not verify */

/* Why a certificate does not verify (bits). */
#define PLAT_TLS_EXPIRED 0x01        /* its validity has ended */
#define PLAT_TLS_NOT_YET_VALID 0x02  /* its validity has not begun */
#define PLAT_TLS_OTHER_HOST 0x04     /* it names another host */
#define PLAT_TLS_UNKNOWN_ISSUER 0x08 /* no authority we trust signed it (self-signed, say) */
#define PLAT_TLS_OTHER_PROBLEM 0x10  /* revoked, a weak signature, no certificate... */

/* The error code of a handshake whose waiter gave up (GNUTLS_E_INTERRUPTED). */
#define PLAT_TLS_GIVEN_UP (-52)

/* How a client session waits for its socket: events as for poll(), at most
 * timeout_ms (-1: no limit). 1 when ready, 0 when the time passed, -1 when
 * the wait was given up. */
typedef int (*plat_tls_waiter)(int fd, short events, int timeout_ms);

/* Handshake as a client on the connected socket fd (not closed by us) for
 * host (a name or literal, checked against the certificate), waiting at
 * most timeout_ms. The socket is made non-blocking for the session's life:
 * every wait, in the handshake and in later reads and writes, goes through
 * wait (null: poll()). The session, or null with *error set to the GnuTLS
 * code of the failure (PLAT_TLS_GIVEN_UP when wait gave up). */
plat_tls *plat_tls_client(int fd, const char *host, int timeout_ms, plat_tls_waiter wait, int *error);
/* Starts reading the trust store in the background, once per process, for
 * the next plat_tls_client (which waits for it before it returns) when its
 * verdict will be wanted. Without this the store is read by the first
 * verdict asked, and never by a process that asks none. */
void plat_tls_load_trust_early(void);
/* The authorities client sessions trust: a PEM file instead of the
 * system's store (null: the system's again). Only before the store is read. */
void plat_tls_set_trust_file(const char *pem);
/* Whether this process has read (or is reading) the trust store. */
int plat_tls_trust_read(void);
/* PLAT_TLS_TRUSTED or PLAT_TLS_UNTRUSTED: the certificate verified against
 * the trust store (read now if it has not been) on the first call. */
int plat_tls_verdict(plat_tls *tls);
/* The PLAT_TLS_EXPIRED... bits of an untrusted certificate; 0 for a trusted one. */
unsigned plat_tls_problems(plat_tls *tls);
/* The PLAT_TLS_EXPIRED and PLAT_TLS_NOT_YET_VALID bits of the certificates
 * the peer sent, from their own dates, without the trust store
 * (PLAT_TLS_OTHER_PROBLEM when it sent none). */
unsigned plat_tls_time_problems(const plat_tls *tls);
/* The peer certificate's SHA-256 as 32 pairs of upper-case hex digits
 * separated by colons (96 bytes with the NUL), or "" if there is none. */
const char *plat_tls_fingerprint(const plat_tls *tls);

/* Loads a PEM certificate (chain) and key: null with *error set (the GnuTLS
 * code) when either does not load. */
plat_tls_server *plat_tls_server_load(const char *cert_file, const char *key_file, int *error);
// Releases a loaded certificate and key.
void plat_tls_server_free(plat_tls_server *server);
/* Handshake as the server on the accepted socket fd, waiting at most
 * timeout_ms; the socket blocks again afterwards. */
plat_tls *plat_tls_accept(plat_tls_server *server, int fd, int timeout_ms, int *error);

/* Transfer functions with the session in the handle: bytes moved, 0 at
 * the end of the stream (the peer closed, in order or not), -1 on error
 * or when a client session's waiter gave up. */
// Reads at most len bytes of the session into buf.
int plat_tls_read(void *handle, void *buf, unsigned len);
// Writes len bytes of buf through the session.
int plat_tls_write(void *handle, void *buf, unsigned len);
/* Bytes received and decrypted already: a read returns them without
 * waiting for the socket, so a poll of the socket alone may not wake. */
size_t plat_tls_pending(const plat_tls *tls);
/* Announces the end of our sending (the socket stays open). */
void plat_tls_bye(plat_tls *tls);
/* Releases the session; the socket is left to its owner. */
void plat_tls_free(plat_tls *tls);

/* The GnuTLS text for an error code (English), for logs. */
const char *plat_tls_error_text(int error);
/* 1 when the code means the peer does not speak TLS (or not our versions). */
int plat_tls_error_is_protocol(int error);

#ifdef __cplusplus
}
#endif

#endif
