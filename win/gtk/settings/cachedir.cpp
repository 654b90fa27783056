// The server-file cache's directory as a profile line: read into the cache,
// and written back only when the profile named it (a default directory is
// the cache's own choice and may change).
#include "cachedir.h"
#include "cache.h"
#include "profile.h"

#include <string>

namespace {

void cache_dir_save(gtkdelverrc *rc)
{
    const char *dir = dh_proxy_cache_get_dir();
    if (!dh_proxy_cache_dir_named() || !dir)
        return;
    std::string quoted;
    for (const char *s = dir; *s; s++) {
        if (*s == '"' || *s == '\\')
            quoted += '\\';
        quoted += *s;
    }
    dh_gtkdelverrc_store(rc, "proxy.cachedir = \"%s\"", quoted.c_str());
}

void read_cache_dir(GScanner *scanner, GtkDelverRcValue *value)
{
    if (gtkdelverrc_check_type(scanner, value, "value", RC_STRING))
        dh_proxy_cache_set_dir(value->u.string);
}

} // namespace

void dh_proxy_cache_register_profile(void)
{
    dh_profile_register("proxy.cachedir", read_cache_dir, cache_dir_save);
}
