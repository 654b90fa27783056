/* Watching games in progress: each game writes its session, as the client
 * saw it, into a recording in a private directory, with a small status
 * file; a service on the watch port lists the games and streams a chosen
 * recording from its start, following what is appended. Watchers never
 * reach a game: the game only writes files. */
#ifndef JUMBRA_WATCH_H
#define JUMBRA_WATCH_H

#include <functional>
#include <string>

struct dhext_line;

namespace jumbra {

/* The listener's private directory (mode 0700) for its games' recordings,
 * "" with a message when none can be made. */
std::string watch_make_dir();

/* In a game: from the handshake on, every call both ways goes into
 * DIR/PID.dhrec; status() gives "name\trole\tlevel\tturns" for DIR/PID.status. */
void watch_game_start(const std::string &dir, int protocol, const std::string &hello_line,
                      const std::string &windowtype, std::function<std::string()> status);
/* Before the game calls the client: a call that waits for the player makes
 * what was recorded visible to watchers first. */
void watch_game_before_call(unsigned short id);
/* A server file the client may read (by its name), embedded once. */
void watch_game_file(const std::string &name, const std::string &path);
void watch_game_end();

/* One handshake line in its wire form. */
std::string watch_line_text(const dhext_line &line);

/* The watch service on its listening socket, for ever (a process of its own). */
int watch_serve(int listen_fd, const std::string &dir);

} // namespace jumbra

#endif
