/* Waiting for the server: the transports' wait hook that keeps the windows
 * alive, whether one runs, the watch on the session while the player is
 * asked, and the end of the game after which the server may hang up. */
#ifndef WINDOWS_NETWAIT_H
#define WINDOWS_NETWAIT_H

int GTK_wait_fd(int fd, short events, int timeout_ms);
int GTK_waiting_for_server(void);
void GTK_watch_session(void);
void GTK_session_over(void);
int GTK_session_is_over(void);

#endif
