/* The server-file cache (files kept under their digests) and the file
 * handles the game's file callbacks read through. */
#ifndef MAP_CACHE_H
#define MAP_CACHE_H

#include <stdio.h>

#include "dhxdr.h"
#include "winGTK.h"

// Sets the cache directory (null: the default one, made if missing).
void dh_proxy_cache_set_dir(const char *dir);
/* From now on the cache is neither read nor written: every server file
 * comes from the peer (a replay, whose recording holds them). */
void dh_proxy_cache_off(void);
/* The directory in use (null before the first use), and whether the
 * profile named it. */
const char *dh_proxy_cache_get_dir(void);
// Whether the profile named the cache directory.
int dh_proxy_cache_dir_named(void);
// The path of a file in a subdirectory of the cache.
char *dh_proxy_cache_file(const char *subdir, const char *name); /* g_free */
// Makes a subdirectory of the cache (not while the cache is off).
void dh_proxy_cache_mkdir(const char *subdir);
// A name with the characters a file name cannot hold escaped as '!' and a letter.
char *GTK_regularize(const char *str); /* g_free */
// Takes the game and version the server named as the cache subdirectory, and makes it.
void dh_proxy_game_cache_set_dir(void);
// The path of a file in the current game's cache subdirectory.
char *dh_proxy_game_cache_file(const char *name); /* g_free */
// The digest of a server file, asked of the server once per session.
char *dh_proxy_cache_dlbh_fmd5sum(const char *name); /* g_free, or null */
/* Forgets the digests and the game subdirectory (a new session). */
void dh_proxy_cache_forget(void);
// Opens a server file, from the cache when it holds it, else from the server; a handle or -1.
int dh_dlbh_fopen(const char *subdir, const char *name, const char *mode);
// Reads a line of an open server file, like fgets.
char *dh_dlbh_fgets(char *buf, int size, int handle);
// Reads nmemb items of size bytes of an open server file, like fread; -1 on error.
int dh_dlbh_fread(void *buf, int size, int nmemb, int handle);
// Moves in a server file read from the cache, like fseek; -1 for one read from the server.
int dh_dlbh_fseek(int handle, long offset, int whence);
// The position in a server file read from the cache, like ftell; -1 otherwise.
long dh_dlbh_ftell(int handle);
// Closes a server file; a download read to its end stays in the cache.
int dh_dlbh_fclose(int handle);
// How many file handles exist (open or free).
int n_dh_dlbh_nodes_in_use(void); /* length of the handle array */
// A protocol stream over a local cache file (flags as the stream's); null when it does not open.
DhExtIO *GTK_io_open(const char *path, int flags);
// Closes a stream opened by GTK_io_open; 0 when every step went well.
int GTK_io_close(DhExtIO *io); /* a written file takes its name only here */
// Closes a stream opened by GTK_io_open without keeping what it wrote.
void GTK_io_discard(DhExtIO *io); /* closes, and a written file is never seen */
// A new file to write beside path, its name in *temp (g_free); null when it cannot be made.
FILE *dh_proxy_cache_create(const char *path, char **temp);

#endif
