/* Recordings and replays: --record FILE (or null), the recorder started for
 * a session, and a replay run to its window's close. */
#ifndef REPLAY_REPLAY_H
#define REPLAY_REPLAY_H

#include <gtk/gtk.h>

extern const char *GTK_record_file;
void GTK_start_recording(const char *connection, unsigned long flags);
int GTK_replay_main(const char *file, int argc, char **argv);
void GTK_replay_choose(GtkWidget *chooser);
/* A game being watched: its recording arrives on fd and is followed. */
int GTK_replay_follow(int fd);
/* --watch HOST:PORT [--watch-game N]: the games listed, one picked, followed. */
int GTK_watch_main(const char *address, int argc, char **argv);
void GTK_watch_choose(GtkWidget *chooser);
/* While a replay or a watch runs, the main window's commands are the
 * viewer's: its options dialog shows the game without changing it, and
 * quitting ends the replay (asked first while watching live). */
bool GTK_in_replay(void);
void GTK_replay_options(void);
void GTK_replay_quit(void);

#endif
