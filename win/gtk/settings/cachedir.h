/* The server-file cache's profile line: the cache, below the profile, knows
 * nothing of it. */
#ifndef SETTINGS_CACHEDIR_H
#define SETTINGS_CACHEDIR_H

// Registers the profile line proxy.cachedir, written when the profile named the directory.
void dh_proxy_cache_register_profile(void);

#endif
