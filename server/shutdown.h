/* Ends asked for from outside. A signal is only noted where it lands; the
 * game and the listener act on it in their normal flow: a game saves and
 * ends, the listener stops accepting and has every game save and end. */
#ifndef JUMBRA_SHUTDOWN_H
#define JUMBRA_SHUTDOWN_H

#include <poll.h>
#include <sys/types.h>

#include <functional>

namespace jumbra {

/* What a game was asked: nothing, to go as its client has (SIGHUP), or to
 * save and end because the server stops (SIGTERM, SIGINT). */
enum class Stop { None, HangUp, Terminate };

/* In a game's process before its first read: the signals noted from now
 * on (those ignored when the program started stay ignored), and let
 * through where the listener forked the game with them held back. */
void stop_signals_for_game();
/* The first stop asked for since. */
Stop stop_asked();
/* Readable once a stop is asked, for a wait on the client to watch too;
 * -1 before stop_signals_for_game. */
int stop_fd();

/* In the listener: SIGTERM, SIGINT and SIGHUP held back except while it
 * waits in listener_wait, so that a game forked meanwhile cannot take the
 * listener's for its own. */
void stop_signals_for_listener();
/* poll() that the stop interrupts; 0 once the stop is asked. */
int listener_wait(pollfd *fds, nfds_t n, int timeout_ms);
bool listener_stop_asked();
/* The listener's games, to be told when it stops. */
void listener_game_started(pid_t pid);
/* A child reaped with its wait status; a game a signal ended is logged. */
void listener_game_ended(pid_t pid, int status);
/* Tells every game to save and end, reaps them through reap() for at most
 * limit_ms, then kills those still running. */
void listener_stop_games(const std::function<void()> &reap, int limit_ms);

} // namespace jumbra

#endif
