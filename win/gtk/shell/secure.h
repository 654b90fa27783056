// What keeps a remote login safe: the certificate dialog of trust on first
// use, the warning before a password goes out unprotected, and the user
// name a connection remembers (never its password).
#ifndef SHELL_SECURE_H
#define SHELL_SECURE_H

#include <glib.h>

/* The session's certificate handler: says why a certificate does not
 * verify (problems: PROXY_CLNT_CERT_* bits) and asks the user whether to
 * trust and pin it; one outside its validity is only shown. Non-zero when
 * accepted. */
int GTK_proxy_clnt_certhandler(const char *hostport, const char *fingerprint, unsigned problems);

/* Whether every address host resolves to is on loopback; the pointer lets
 * tests stand in for the resolver. */
extern int (*GTK_host_is_loopback)(const char *host);
// The resolver GTK_host_is_loopback uses: non-zero when every address of host is on loopback.
int GTK_resolves_to_loopback(const char *host);

/* Before a password is sent over the current connection: true at once for
 * "tls", "file", loopback and rows that allowed it; otherwise the warning
 * is shown and true only when the user allowed it (the row then keeps
 * that). */
bool GTK_password_may_be_sent(void);

/* The current connection's remembered user name (g_free), or null. */
gchar *GTK_current_connection_user(void);
/* Keeps user (null or empty: forgets) with the current connection. */
void GTK_current_connection_remember_user(const char *user);

#endif
