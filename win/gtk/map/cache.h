/* The server-file cache (files kept under their digests) and the file
 * handles the game's file callbacks read through. */
#ifndef MAP_CACHE_H
#define MAP_CACHE_H

#include <stdio.h>

#include "dhxdr.h"
#include "winGTK.h"

void dh_proxy_cache_set_dir(const char *dir);
/* From now on the cache is neither read nor written: every server file
 * comes from the peer (a replay, whose recording holds them). */
void dh_proxy_cache_off(void);
/* The directory in use (null before the first use), and whether the
 * profile named it. */
const char *dh_proxy_cache_get_dir(void);
int dh_proxy_cache_dir_named(void);
char *dh_proxy_cache_file(const char *subdir, const char *name); /* g_free */
void dh_proxy_cache_mkdir(const char *subdir);
char *GTK_regularize(const char *str); /* g_free */
void dh_proxy_game_cache_set_dir(void);
char *dh_proxy_game_cache_file(const char *name);    /* g_free */
char *dh_proxy_cache_dlbh_fmd5sum(const char *name); /* g_free, or null */
/* Forgets the digests and the game subdirectory (a new session). */
void dh_proxy_cache_forget(void);
int dh_dlbh_fopen(const char *subdir, const char *name, const char *mode);
char *dh_dlbh_fgets(char *buf, int size, int handle);
int dh_dlbh_fread(void *buf, int size, int nmemb, int handle);
int dh_dlbh_fseek(int handle, long offset, int whence);
long dh_dlbh_ftell(int handle);
int dh_dlbh_fclose(int handle);
int n_dh_dlbh_nodes_in_use(void); /* length of the handle array */
DhExtIO *GTK_io_open(const char *path, int flags);
int GTK_io_close(DhExtIO *io);    /* a written file takes its name only here */
void GTK_io_discard(DhExtIO *io); /* closes, and a written file is never seen */
FILE *dh_proxy_cache_create(const char *path, char **temp);

#endif
