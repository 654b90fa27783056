/* The one window procedure that needs no window: handing the server our
 * "defaults.dh" when it asks for the configuration file. */
#include "platform.h"
#include "proxycb.h"
#include "proxycom.h"

#include <glib.h>

#include <cstdio>

void GTK_ext_send_config_file(int fh)
{
    char *file = plat_data_file("defaults.dh");
    FILE *fp = file ? std::fopen(file, "r") : nullptr;
    g_free(file);
    if (!fp)
        return;
    char block[512];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, fp)) > 0)
        proxy_cb_dlbh_fwrite(block, (int)n, 1, fh);
    std::fclose(fp);
}
