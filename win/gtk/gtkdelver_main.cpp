// Program entry: choose a game server, connect, then serve the game.
#include "winGTK.h"
#include "prxyclnt.h"
#include "gtkdelver_args.h"

#include <cstdlib>

int main(int argc, char **argv)
{
    if (int status = GTK_early_args(argc, argv); status >= 0)
        return status;
    GTK_connections = GTK_connections_new();
    GTK_init_gtk(&argc, argv);
    GtkWidget *chooser = GTK_connections_dialog_new();
    if (GTK_choose_connection(chooser, &argc, argv) != 0)
        std::exit(0);
    GTK_watch_session();
    proxy_start_client_services();
    std::exit(0);
}
