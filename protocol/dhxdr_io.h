/* Inline stream helpers shared by the stream, codec and engine modules.
 * The fast paths work on the ring directly when enough bytes are in one
 * piece; everything else goes through the out-of-line functions. */
#ifndef DHXDR_IO_H
#define DHXDR_IO_H

#include <cstring>

#include "dhxdr.h"

constexpr unsigned DHEXT_IO_RING = DHEXT_IO_BUFSIZE + 1;

/* Bytes in the ring, whatever packet they belong to. */
static inline unsigned dhext_io_held(const DhExtIO *io)
{
    long d = io->wp - io->rp;
    return d < 0 ? unsigned(d + DHEXT_IO_RING) : unsigned(d);
}

/* Bytes a reader may take now without fetching. */
static inline unsigned dhext_io_avail(const DhExtIO *io)
{
    unsigned held = dhext_io_held(io);
    if ((io->mode & DHEXT_IO_BOUNDED) && io->packet_left < held)
        return io->packet_left;
    return held;
}

/* Bytes the current packet still holds, or -1 when the stream has no end
 * in sight (no packet limit, fetching allowed). */
static inline long long dhext_io_left(const DhExtIO *io)
{
    if (io->mode & DHEXT_IO_BOUNDED)
        return io->packet_left;
    if (io->mode & DHEXT_IO_NOAUTOFILL)
        return dhext_io_held(io);
    return -1;
}

/* Bytes a decoder can still take from its source, or -1 when unknown. */
static inline long long dhext_xdr_left(const DhExtXdr *x)
{
    if (x->x_read == dhext_xdrmem_read)
        return x->x_size - x->x_pos;
    if (x->x_read == dhext_xdrio_read)
        return dhext_io_left(static_cast<const DhExtIO *>(x->x_data));
    return -1;
}

/* Copy len bytes out if they lie in one piece after rp; false otherwise. */
static inline bool dhext_io_take_fast(DhExtIO *io, void *dst, unsigned len)
{
    unsigned char *rp = io->rp, *wp = io->wp;
    if (wp < rp || unsigned(wp - rp) < len)
        return false;
    if ((io->mode & DHEXT_IO_BOUNDED) && io->packet_left < len)
        return false;
    std::memcpy(dst, rp, len);
    io->rp = rp + len;
    if (io->mode & DHEXT_IO_BOUNDED)
        io->packet_left -= len;
    if (io->nb && io->rp == wp)
        dhext_io_filbuf(io, 0);
    return true;
}

/* Pointer to len readable bytes in one piece, consumed; null otherwise.
 * The hot path of decoding: the reader thread is looked at only when the
 * ring runs empty. */
static inline const unsigned char *dhext_io_take_ptr(DhExtIO *io, unsigned len)
{
    unsigned char *rp = io->rp;
    long in_piece = io->wp - rp;
    if (in_piece < long(len))
        return nullptr;
    if (io->mode & DHEXT_IO_BOUNDED) {
        if (io->packet_left < len)
            return nullptr;
        io->packet_left -= len;
    }
    io->rp = rp + len;
    if (in_piece == long(len) && io->nb)
        dhext_io_filbuf(io, 0);
    return rp;
}

/* Free bytes in one piece at wp of a write stream. */
static inline unsigned dhext_io_room(const DhExtIO *io)
{
    const unsigned char *end = io->buffer + DHEXT_IO_RING;
    if (io->wp < io->rp)
        return unsigned(io->rp - io->wp - 1);
    return unsigned(end - io->wp) - (io->rp == io->buffer ? 1 : 0);
}

/* Reserve len bytes at wp of a write stream if they fit in one piece. */
static inline unsigned char *dhext_io_put_ptr(DhExtIO *io, unsigned len)
{
    if (dhext_io_room(io) < len)
        return nullptr;
    unsigned char *p = io->wp;
    io->wp = p + len;
    if (io->wp == io->buffer + DHEXT_IO_RING)
        io->wp = io->buffer;
    return p;
}

/* Read and drop what remains of the current packet; returns the count. */
int dhext_io_drop_packet(DhExtIO *io);
/* Read and drop every byte in the ring; returns the count. */
int dhext_io_drop_buffered(DhExtIO *io);

#endif
