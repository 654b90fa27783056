// MD5 through GLib's GChecksum, so digests match what the server computes.
#include "md5.h"

#include <glib.h>

void md5_init(md5_state_t *state)
{
    md5_abandon(state);
    state->cs = g_checksum_new(G_CHECKSUM_MD5);
}

void md5_append(md5_state_t *state, const md5_byte_t *data, size_t nbytes)
{
    if (!state->cs)
        state->cs = g_checksum_new(G_CHECKSUM_MD5);
    // g_checksum_update takes a gssize; feed huge inputs in pieces.
    while (nbytes > 0) {
        size_t n = nbytes > (size_t)G_MAXSSIZE ? (size_t)G_MAXSSIZE : nbytes;
        g_checksum_update(state->cs, data, (gssize)n);
        data += n;
        nbytes -= n;
    }
}

void md5_finish(md5_state_t *state, md5_byte_t digest[16])
{
    if (!state->cs)
        state->cs = g_checksum_new(G_CHECKSUM_MD5);
    gsize len = 16;
    g_checksum_get_digest(state->cs, digest, &len);
    md5_abandon(state);
}

void md5_abandon(md5_state_t *state)
{
    if (state->cs) {
        g_checksum_free(state->cs);
        state->cs = nullptr;
    }
}
