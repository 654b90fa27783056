/* Our stand-ins for the operating system services the client was first
 * written against: starting the local game, sockets and their error codes,
 * and a small key/value store in place of the registry. No GTK here. */
#ifndef PLATFORM_H
#define PLATFORM_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ==== processes and pipes ==== */

/* pipe2(O_CLOEXEC), both ends moved above 2 so that placing them on a
 * child's 0 and 1 can never clobber one another. 0, or -1 with errno. */
int plat_pipe(int fds[2]);

/* Starts path with argv (argv[0] is what the child sees) and our
 * environment; the child reads child_in as 0 and writes child_out as 1,
 * shares our 2, and runs in dir (null: our own directory). Our own
 * descriptors and working directory are never touched. 0 with *pid set,
 * or the errno value of the failure. */
int plat_spawn(const char *path, char *const argv[], const char *dir, int child_in, int child_out,
               pid_t *pid);

/* 0 when dir is a directory we may enter, else the errno value. */
int plat_dir_enterable(const char *dir);

/* read() retried on EINTR. */
ssize_t plat_read(int fd, void *buf, size_t n);
/* write() retried on EINTR; a reader that has gone gives -1 with EPIPE
 * instead of killing us with SIGPIPE. */
ssize_t plat_write(int fd, const void *buf, size_t n);

/* ==== end of processes and pipes ==== */

/* ==== sockets ==== */

/* WinSock error code of the same meaning as an errno value (ECONNREFUSED
 * gives 10061, ...); an errno without one is returned unchanged. */
int plat_wsa_from_errno(int err);
/* The same for a getaddrinfo() result (EAI_NONAME gives 11001, ...). */
int plat_wsa_from_gai(int gai_err, int err);
/* Every TCP socket of ours, client or server, plain or under TLS: small
 * requests and replies go out at once instead of waiting for the peer's
 * delayed acknowledgement (Nagle). 0, or -1 with errno. */
int plat_tcp_nodelay(int fd);
/* The text users see for a WinSock error code, spelling as it always was. */
const char *strerror_WSA(int code);

/* ==== end of sockets ==== */

/* ==== key/value store ==== */

/* A key is named by a path of components separated by single backslashes,
 * e.g. "Software\\Duskhold\\JGtkDelver\\0.2" as a C literal. Each key is
 * one file under g_get_user_config_dir() (so XDG_CONFIG_HOME moves it).
 * It holds values in the order they were first set: a name and data,
 * both arbitrary bytes. Changes stay in memory until plat_key_commit or
 * plat_key_close, which replace the file whole (temporary file, fsync,
 * rename): a crash leaves either the old content or the new. */
typedef struct plat_key plat_key;

#define PLAT_KEY_CREATE 0x01  /* create the key (at once) when it does not exist */
#define PLAT_KEY_REPLACE 0x02 /* start empty; the stored values go at the next commit */

/* Null when the key does not exist (without PLAT_KEY_CREATE), cannot be
 * read or created, or the path is not a valid key path. */
plat_key *plat_key_open(const char *path, int flags);
/* Writes the key if it changed: 0, or -1 with the old content intact. */
int plat_key_commit(plat_key *key);
/* Commits and releases the key: the result of the commit. */
int plat_key_close(plat_key *key);
/* Removes a key's file: 0 when the key is gone or was never there. */
int plat_key_delete(const char *path);

// How many values the key holds.
int plat_key_n_values(const plat_key *key);
/* Value index (0 .. n - 1): 1 with name and data set, 0 past the end.
 * Pointers stay valid until the key changes or is closed; a NUL follows
 * each name and data in memory (not counted in the lengths). */
int plat_key_enum_value(const plat_key *key, int index, const char **name, size_t *name_len,
                        const char **data, size_t *data_len);
/* 1 and the data when the value exists, else 0. */
int plat_key_get_value(const plat_key *key, const char *name, size_t name_len, const char **data,
                       size_t *data_len);
/* Sets (keeping its place) or appends a value: always 1. */
int plat_key_set_value(plat_key *key, const char *name, size_t name_len, const void *data, size_t data_len);
/* 1 when the value was there and is gone, 0 when there was none. */
int plat_key_delete_value(plat_key *key, const char *name, size_t name_len);

/* The file that holds a key (g_free it), or null for an invalid path. */
char *plat_key_filename(const char *path);
/* Removes temporary files that writers killed before their rename left in
 * the store (those older than a minute). */
void plat_key_remove_stale(void);

/* ==== end of key/value store ==== */

/* ==== installed files ==== */

/* The directory of the running program (g_free it), or null. */
char *plat_exe_dir(void);
/* The installed data directory of package ("gtkdelver", "jumbra"): the
 * prefix's share/PACKAGE found relative to the running program, else the
 * one fixed when it was built; null when neither exists. g_free it. */
char *plat_installed_dir(const char *package);
/* Where the client's data file name (gtkrc, credit.xpm, ...) is read
 * from: the working directory when it has it, else the installed data
 * directory, else (none installed) the source tree's data/ (a build-tree run); a
 * GTKDELVER_DATA directory in the environment takes the place of the last
 * two. Null when none has it. g_free it. */
char *plat_data_file(const char *name);

/* ==== end of installed files ==== */

#ifdef __cplusplus
}
#endif

#endif
