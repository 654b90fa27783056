/* Incremental MD5 digests (RFC 1321), over GLib's checksum. */
#ifndef MD5_H
#define MD5_H

#include <stddef.h>

typedef unsigned char md5_byte_t;

/* One running digest. `cs` is null before md5_init and after md5_finish. */
typedef struct md5_state_s {
    struct _GChecksum *cs;
} md5_state_t;

/* Starts a fresh digest; a state that was still running is dropped first. */
void md5_init(md5_state_t *state);
/* Adds nbytes bytes; a finished or never started state is started first. */
void md5_append(md5_state_t *state, const md5_byte_t *data, size_t nbytes);
/* Writes the 16-byte digest and releases the state. */
void md5_finish(md5_state_t *state, md5_byte_t digest[16]);
/* Releases a running state without a digest (a window destroyed unseen). */
void md5_abandon(md5_state_t *state);

#endif
