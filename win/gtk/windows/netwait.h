/* Waiting for the server: the transports' wait hook that keeps the windows
 * alive, whether one runs, the watch on the session while the player is
 * asked, and the end of the game after which the server may hang up. */
#ifndef WINDOWS_NETWAIT_H
#define WINDOWS_NETWAIT_H

// Runs the toolkit until fd is ready for events (1), timeout_ms passes (0) or the attempt is cancelled (-1).
int GTK_wait_fd(int fd, short events, int timeout_ms);
// Whether a GTK_wait_fd runs.
int GTK_waiting_for_server(void);
// Watches the session's descriptor for a server that hangs up while the player is asked.
void GTK_watch_session(void);
// Notes that the game has ended: the server may hang up now, and the watch goes.
void GTK_session_over(void);
// Whether the game has ended.
int GTK_session_is_over(void);
// Closes of the main window (or Quit) asked for: every wait ends or asks the player.
extern int exiting;

#endif
