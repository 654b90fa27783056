// libFuzzer entry of the profile target, with stand-ins for the modules
// that own the settings: they read what the reader hands them and keep
// nothing, so every input starts from the same state.
#include "cache.h"
#include "geometry.h"
#include "text.h"
#include "shell.h"
#include "map.h"
#include "radar.h"
#include "support.h"
#include "tile.h"
#include "profile_target.h"

namespace {
volatile size_t seen;
void touch(const char *s)
{
    seen = seen + (s ? std::strlen(s) : 0);
}
} // namespace

int map_clip_dist2;

int dh_session_set_geometry(const char *name, int x, int y, int width, int height)
{
    touch(name);
    seen = seen + size_t(x + y + width + height);
    return 0;
}
int dh_set_map_font(const char *name)
{
    return touch(name), 0;
}
void dh_map_check_visibility(void) {}
void dh_radar_set_use(int on)
{
    seen = seen + size_t(on);
}
void dh_proxy_cache_set_dir(const char *dir)
{
    touch(dir);
}
void dh_set_help_font(const char *font)
{
    touch(font);
}
void GTK_connection_add(const char *name, const char *scheme, const char *address, unsigned long flags)
{
    touch(name), touch(scheme), touch(address);
    seen = seen + flags;
}
void GTK_connection_set_default(const char *name)
{
    touch(name);
}
void dh_session_save(gtkdelverrc *) {}
void GTK_connection_save(gtkdelverrc *) {}
const char *dh_proxy_cache_get_dir(void)
{
    return nullptr;
}
int dh_proxy_cache_dir_named(void)
{
    return 0;
}
void GTK_connection_set_user(const char *name, const char *user)
{
    touch(name), touch(user);
}
void dh_tileset_remember(const char *name)
{
    touch(name);
}
// The reader reports a bad file in a dialog; nobody is there to answer it.
gint dh_dialog_run(GtkDialog *)
{
    return GTK_RESPONSE_NONE;
}
void dh_help_save(gtkdelverrc *) {}
void GTK_preferences_save(gtkdelverrc *) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_profile_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_profile(data, size);
    return 0;
}
