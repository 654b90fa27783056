// What the program hands its rooms before anything runs: the profile knows
// none of the modules whose settings it keeps, nor the menu bar the replay,
// so the shell introduces them, in one place and in a fixed order.
#include "cachedir.h"
#include "geometry.h"
#include "menubar.h"
#include "options.h"
#include "replay.h"
#include "shell.h"
#include "startup.h"
#include "text.h"

void GTK_link_rooms(void)
{
    static bool linked;
    if (linked)
        return;
    linked = true;
    dh_session_register_profile();
    GTK_preferences_register_profile();
    GTK_connection_register_profile();
    dh_proxy_cache_register_profile();
    dh_help_register_profile();
    dh_menu_set_viewer(GTK_in_replay, GTK_replay_options, GTK_replay_quit);
}
