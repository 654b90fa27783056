/* Watching games in progress: each game writes its session, as the client
 * saw it, into a recording in a private directory, with a small status
 * file; a service on the watch port lists the games and streams a chosen
 * recording from its start, following what is appended. Watchers never
 * reach a game: the game only writes files, and takes the lines watchers
 * said to the player from one. */
#ifndef JUMBRA_WATCH_H
#define JUMBRA_WATCH_H

#include <functional>
#include <string>
#include <vector>

struct dhext_line;

namespace jumbra {

/* Where the recordings of games in progress are: the user's runtime folder. */
std::string watch_base_dir();
/* The listener's private directory (mode 0700) for its games' recordings,
 * "" with a message when none can be made. */
std::string watch_make_dir();
/* Removes that directory and what is in it. */
void watch_remove_dir(const std::string &dir);

/* In a game: from the handshake on, every call both ways goes into
 * DIR/PID.dhrec; status() gives "name\trole\tlevel\tturns" for DIR/PID.status. */
void watch_game_start(const std::string &dir, int protocol, const std::string &hello_line,
                      const std::string &windowtype, std::function<std::string()> status);
/* Before the game calls the client: a call that waits for the player makes
 * what was recorded visible to watchers first. */
void watch_game_before_call(unsigned short id);
/* A server file the client may read (by its name), embedded once. */
void watch_game_file(const std::string &name, const std::string &path);
/* Between the game's commands: what watchers have said to the player since
 * the last call, each line cleaned and at most 200 characters. */
std::vector<std::string> watch_game_messages();
/* The game's end: its recording moved to keep_as (removed when that is ""). */
void watch_game_end(const std::string &keep_as = "");

/* One handshake line in its wire form. */
std::string watch_line_text(const dhext_line &line);

/* How many watchers the service serves at once (all from one process);
 * listing the games, or being sent a finished one, counts as watching. */
struct WatchLimits {
    int per_game = 64;
    int per_address = 8;
    int total = 10000;
};

/* The watch service on its listening socket until SIGTERM (a process of its
 * own, one event loop): the games in progress and the finished ones the
 * archive holds; a watcher over a limit hears "error " and why. */
int watch_serve(int listen_fd, const std::string &dir, const WatchLimits &limits);

} // namespace jumbra

#endif
