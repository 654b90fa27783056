/* The client's command line: its own options, before and after the
 * toolkit has taken its own. */
#ifndef SHELL_ARGS_H
#define SHELL_ARGS_H

/* Before the toolkit starts (so they work without a display): --help and
 * --version print to standard output; their exit status (0), else -1. */
int GTK_early_args(int argc, char **argv);
/* After the toolkit took its options: an option left over is a one-line
 * error on standard error and 2; else -1. Arguments after "--" (which is
 * taken out) and words that are no options are the game's. */
int GTK_check_args(int *argc, char **argv);

#endif
