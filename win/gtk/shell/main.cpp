// Program entry: choose a game server, connect, then serve the game; or
// play a recording (--replay FILE).
#include "args.h"
#include "dhrec.h"
#include "netwait.h"
#include "prxyclnt.h"
#include "replay.h"
#include "shell.h"
#include "startup.h"
#include "winGTK.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (int status = GTK_early_args(argc, argv); status >= 0)
        return status;
    GTK_connections = GTK_connections_new();
    GTK_link_rooms(); // before the profile is read
    GTK_init_gtk(&argc, argv);
    const char *replay = nullptr, *watch = nullptr;
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (i + 1 < argc && !std::strcmp(argv[i], "--record"))
            GTK_record_file = argv[++i];
        else if (i + 1 < argc && !std::strcmp(argv[i], "--replay"))
            replay = argv[++i];
        else if (i + 1 < argc && !std::strcmp(argv[i], "--watch"))
            watch = argv[++i];
        else
            argv[kept++] = argv[i]; // the rest goes to a local game
    }
    argc = kept;
    argv[argc] = nullptr;
    if (replay)
        std::exit(GTK_replay_main(replay, argc, argv));
    if (watch)
        std::exit(GTK_watch_main(watch, argc, argv));
    GtkWidget *chooser = GTK_connections_dialog_new();
    if (GTK_choose_connection(chooser, &argc, argv) != 0)
        std::exit(0);
    GTK_watch_session();
    proxy_start_client_services();
    proxy_rec_stop();
    std::exit(0);
}
