/* Recordings and replays: --record FILE (or null), the recorder started for
 * a session, and a replay run to its window's close. */
#ifndef REPLAY_REPLAY_H
#define REPLAY_REPLAY_H

#include <gtk/gtk.h>

extern const char *GTK_record_file;
// Starts recording the session to --record's file, or to a new one when the row asks for it.
void GTK_start_recording(const char *connection, unsigned long flags);
// Plays a recording in the main window until that closes; the program's exit status.
int GTK_replay_main(const char *file, int argc, char **argv);
// What the replay's messages call its file (a downloaded one's path says nothing).
void GTK_replay_name(const char *name);
// Lets the user pick a recording, then runs the program anew to play it.
void GTK_replay_choose(GtkWidget *chooser);
/* A game being watched: its recording arrives on fd and is followed; its
 * start came already (proxy_replay_follow_stream, proxy_replay_feed). */
int GTK_replay_follow(int fd);
/* --watch HOST:PORT [--watch-game N | --watch-replay ID]: the games listed,
 * one picked; one in progress followed, a finished one downloaded and replayed. */
int GTK_watch_main(const char *address, int argc, char **argv);
// Asks the address of a watch service, then runs the program anew to watch there.
void GTK_watch_choose(GtkWidget *chooser);
/* While a replay or a watch runs, the main window's commands are the
 * viewer's: its options dialog shows the game without changing it, and
 * quitting ends the replay (asked first while watching live). */
// Whether a replay or a watch runs.
bool GTK_in_replay(void);
// Shows the game options dialog as the viewer's.
void GTK_replay_options(void);
// Ends the program, after asking while a live game is watched.
void GTK_replay_quit(void);

#endif
