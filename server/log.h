/* The server's log is its standard error: one line per event, each written
 * whole (the listener and its games share the stream), stamped with the
 * time unless the journal, which stamps lines itself, is reading it. */
#ifndef JUMBRA_LOG_H
#define JUMBRA_LOG_H

#include <string>

struct sockaddr_storage;

namespace jumbra {

/* Makes stderr the log: complete lines, one write each, stamped with the
 * local time (2026-12-20T22:03:04.123+09:00) when standard error is not
 * the stream systemd's JOURNAL_STREAM names. */
void log_open();

/* Text a peer chose, fit for a log line: quoted, control characters and
 * quotes escaped, at most 64 bytes of it. */
std::string log_quoted(const std::string &text);

/* The address a game's client is at: the socket's peer, else "local". */
std::string peer_of(int fd);

/* A peer's IPv4 or IPv6 address as text; "?" for any other kind. */
std::string address_text(const sockaddr_storage &peer);

/* Whether games log their own start and end: a listener's do; a game a
 * client started for itself keeps quiet on the client's terminal. */
void log_game_events(bool on);
bool game_events_logged();

} // namespace jumbra

#endif
