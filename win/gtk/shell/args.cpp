// The client's own command-line options. Everything else on the command
// line is the toolkit's (--display, --sync, ...) or goes to the game.
#include "args.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Screens the command line in two passes that share no state. The first only looks: it answers a
// request for help or the version and leaves the arguments as they are. The second refuses unknown
// options and removes the "--" separator, so it has to run after the toolkit has taken its own
// options off, or it would refuse those too. Both return -1 when they found nothing to stop for.
const char usage_text[] =
    "Usage: gtkdelver [OPTION...] [--] [GAME ARGUMENT...]\n"
    "A client for turn-based dungeon games played on a separate game server.\n"
    "\n"
    "      --record FILE  record the session into FILE (a recording to replay)\n"
    "      --replay FILE  play the recording FILE in the game's windows, with no server\n"
    "      --replay-seek TURN, --replay-speed FACTOR, --replay-paused\n"
    "                     where the replay starts, how fast it plays (0 fastest), paused\n"
    "      --replay-bench play as fast as possible with no bar and print the turns per second\n"
    "                     and the most memory held\n"
    "      --watch HOST:PORT  watch a game in progress on a game server's watch port\n"
    "      --watch-game N     with --watch: the game N of its list, without asking\n"
    "      --watch-replay ID  with --watch: replay the finished game ID of its list\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "\n"
    "The toolkit's options (--display=DISPLAY, --sync, --name=NAME, --class=CLASS,\n"
    "--gtk-module=MODULES, --g-fatal-warnings, ...) are accepted as well.\n"
    "Other arguments are handed to the game server when a game starts.\n"
    "\n"
    "Files: the profile is $XDG_CONFIG_HOME/gtkdelver/profile.key, files fetched\n"
    "from servers are cached in $XDG_CACHE_HOME/gtkdelver; see gtkdelver(6).\n";

} // namespace

int GTK_early_args(int argc, char **argv)
{
    for (int i = 1; i < argc && argv[i]; i++) {
        // What follows "--" belongs to the game, so "gtkdelver -- --help" prints nothing here.
        if (!std::strcmp(argv[i], "--"))
            break;
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("gtkdelver %s\n", DELVER_VERSION);
            return 0;
        }
    }
    return -1;
}

/* The options taken later, by the program's entry (recordings, watching). */
namespace {

bool ours_with_value(const char *a)
{
    // Only the exact word matches: "--record=FILE" is not found here and ends up refused as an
    // unknown option.
    for (const char *o : {"--record", "--replay", "--replay-seek", "--replay-speed", "--watch",
                          "--watch-game", "--watch-replay"})
        if (!std::strcmp(a, o))
            return true;
    return false;
}

} // namespace

int GTK_check_args(int *argc, char **argv)
{
    for (int i = 1; i < *argc && argv[i]; i++) {
        if (!std::strcmp(argv[i], "--")) {
            // The count takes in the null that ends argv. With argc 4 and "--" at 1, three
            // pointers move down: two arguments and the null; argc becomes 3.
            std::memmove(argv + i, argv + i + 1, sizeof *argv * size_t(*argc - i));
            --*argc;
            // Arguments after the separator stay unchecked, even those that start with a dash.
            break;
        }
        // Ours with a value; the entry point takes them off the line.
        if (ours_with_value(argv[i])) {
            if (i + 1 >= *argc || !argv[i + 1]) {
                std::fprintf(stderr, "gtkdelver: option '%s' needs a value (see gtkdelver --help)\n",
                             argv[i]);
                return 2;
            }
            // Steps over the value, so one that starts with a dash is not taken for an option.
            i++;
            continue;
        }
        if (!std::strcmp(argv[i], "--replay-paused") || !std::strcmp(argv[i], "--replay-bench"))
            continue;
        // A lone "-" passes as an ordinary argument.
        if (argv[i][0] == '-' && argv[i][1]) {
            std::fprintf(stderr, "gtkdelver: unknown option '%s' (see gtkdelver --help)\n", argv[i]);
            return 2;
        }
    }
    return -1;
}
