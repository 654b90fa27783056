// Program entry: choose a game server, connect, then serve the game.
#include "gtkdelver.h"
#include "prxyclnt.h"
#include "winGTK.h"

#include <cstdlib>

int main(int argc, char **argv)
{
    GTK_connections = GTK_connections_new();
    GTK_init_gtk(&argc, argv);
    GtkWidget *chooser = GTK_connections_dialog_new();
    if (GTK_choose_connection(chooser, &argc, argv) != 0)
        std::exit(0);
    proxy_start_client_services();
    std::exit(0);
}
