/* Buffered streams over a transfer function: a 1024-byte ring, packet-aware
 * reading, bypass for large transfers, line-buffered text output. */
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dhxdr.h"
#include "dhxdr_io.h"

namespace {

// Moves bytes between callers and a transfer function through the ring in DhExtIO, where rp marks
// the next byte to take and wp the next to fill. One slot stays free, so rp == wp means empty.
// Readers drain the ring and call dhext_io_filbuf when it has nothing for them; writers fill it
// and dhext_io_flush sends it. packet_left counts what a reader may still take, autofill_limit
// what may still be fetched. While DHEXT_IO_PENDING is set, a reader thread holds the address at
// wp, so wp must stay put until that read is collected.
unsigned char *ring_end(DhExtIO *io)
{
    return io->buffer + DHEXT_IO_RING;
}

// A single subtraction is enough because callers step by at most one ring: with 1024 bytes, offset
// 1020 plus 10 gives 1030, which wraps to 6.
unsigned char *advance(DhExtIO *io, unsigned char *p, unsigned n)
{
    p += n;
    if (p >= ring_end(io))
        p -= DHEXT_IO_RING;
    return p;
}

/* Bytes consumed by a reader count against the current packet. */
void consumed(DhExtIO *io, unsigned n)
{
    if (io->mode & DHEXT_IO_BOUNDED)
        io->packet_left -= std::min(io->packet_left, n);
}

/* Bytes fetched from the source count against the autofill limit. */
void fetched(DhExtIO *io, unsigned n)
{
    // A limit of 0 means no limit. With a limit of 100, a fetch of 60 leaves 40, and a fetch of 40
    // then switches autofill off.
    if (!(io->mode & DHEXT_IO_NOAUTOFILL) && io->autofill_limit) {
        if (n >= io->autofill_limit) {
            io->autofill_limit = 0;
            io->mode |= DHEXT_IO_NOAUTOFILL;
        } else {
            io->autofill_limit -= n;
        }
    }
}

bool packet_done(const DhExtIO *io)
{
    return (io->mode & DHEXT_IO_BOUNDED) && io->packet_left == 0;
}

/* Copy up to n readable bytes out of the ring, in at most two pieces. */
unsigned copy_out(DhExtIO *io, unsigned char *dst, unsigned n)
{
    unsigned want = std::min(n, dhext_io_avail(io));
    unsigned done = 0;
    while (done < want) {
        // When the data wraps, the first piece ends at the ring end: rp at 1000 and wp at 10 give
        // 24 bytes, then 10. As want never exceeds the bytes held, no piece is empty.
        unsigned char *stop = io->wp >= io->rp ? io->wp : ring_end(io);
        unsigned piece = std::min(want - done, unsigned(stop - io->rp));
        std::memcpy(dst + done, io->rp, piece);
        io->rp = advance(io, io->rp, piece);
        done += piece;
    }
    consumed(io, done);
    return done;
}

/* Copy into the free space of a write stream; returns the count stored. */
unsigned copy_in(DhExtIO *io, const unsigned char *src, unsigned n)
{
    unsigned done = 0;
    while (done < n) {
        // The room is counted in one piece, so free space that wraps takes a second pass; zero
        // means the ring is full.
        unsigned room = dhext_io_room(io);
        if (!room)
            break;
        unsigned piece = std::min(room, n - done);
        std::memcpy(io->wp, src + done, piece);
        io->wp = advance(io, io->wp, piece);
        done += piece;
    }
    return done;
}

void start_nb_fetch(DhExtIO *io)
{
    // Reads ahead once a reader has caught up. The result can be ignored: bytes land in the ring,
    // and an unfinished read leaves DHEXT_IO_PENDING set.
    if (io->nb)
        dhext_io_filbuf(io, 0);
}

} // namespace

DhExtIO *dhext_io_open(dhext_io_func func, void *handle, int mode)
{
    DhExtIO *io = static_cast<DhExtIO *>(std::calloc(1, sizeof(DhExtIO)));
    if (!io)
        return nullptr;
    io->mode = mode;
    io->func = func;
    io->handle = handle;
    io->rp = io->wp = io->buffer;
    return io;
}

int dhext_io_close(DhExtIO *io)
{
    if (!io)
        return -1;
    int r = 0;
    // Flush while the stream is still whole; a failure is reported, but the stream is freed all
    // the same.
    if (io->mode & DHEXT_IO_WRONLY)
        r = dhext_io_flush(io);
    if (io->nb) {
        /* The reader thread writes into our ring: collect its read before
         * the ring goes away. */
        if (io->mode & DHEXT_IO_PENDING)
            dhext_nb_read(io->nb, io->wp, dhext_io_room(io), 1);
        dhext_nb_close(io->nb);
    }
    std::free(io);
    return r;
}

int dhext_io_getmode(DhExtIO *io)
{
    return io->mode & 0x1f;
}

void dhext_io_setmode(DhExtIO *io, int mode)
{
    // Only these two bits can be set by the caller. Dropping BOUNDED ends the packet limit, while
    // internal state such as PENDING must survive.
    const int bits = DHEXT_IO_NOAUTOFILL | DHEXT_IO_LINEBUF;
    io->mode = (io->mode & ~(bits | DHEXT_IO_BOUNDED)) | (mode & bits);
}

void dhext_io_setautofill_limit(DhExtIO *io, unsigned limit)
{
    // Bytes already in the ring belong to the new packet first. A limit of 100 with 30 held leaves
    // 70 to fetch; a limit of 20 with 30 held forbids fetching and leaves 10 bytes for the packet
    // after it.
    unsigned held = dhext_io_held(io);
    io->mode |= DHEXT_IO_BOUNDED;
    io->packet_left = limit;
    if (limit <= held) {
        io->mode |= DHEXT_IO_NOAUTOFILL;
        io->autofill_limit = 0;
    } else {
        io->mode &= ~DHEXT_IO_NOAUTOFILL;
        io->autofill_limit = limit - held;
    }
}

void dhext_io_setnbfunc(DhExtIO *io, dhext_io_func nbfunc)
{
    // With nbfunc set, dhext_io_filbuf opens no reader thread, and retires an existing one after
    // collecting its read.
    io->nbfunc = nbfunc;
    io->mode |= DHEXT_IO_NBLOCK;
}

// Fills the free piece at wp with one transfer. Returns the bytes added, 1 if the ring is already
// full, 0 or -1 as the source reports end or failure, and -2 when a non-blocking call has nothing
// yet.
int dhext_io_filbuf(DhExtIO *io, int blocking)
{
    if (!blocking && !(io->mode & DHEXT_IO_NBLOCK))
        return -2;
    // The thread is started on first need. If that fails, the stream falls back to plain blocking
    // reads.
    if ((io->mode & DHEXT_IO_NBLOCK) && !io->nb && !io->nbfunc) {
        io->nb = dhext_nb_open(io->func, io->handle);
        if (!io->nb) {
            io->mode &= ~DHEXT_IO_NBLOCK;
            if (!blocking)
                return -2;
        }
    }
    const bool pending = io->mode & DHEXT_IO_PENDING;
    // An empty ring restarts at its beginning, giving the transfer the longest piece. A pending
    // read forbids this, as its target address is fixed.
    if (io->rp == io->wp && !pending)
        io->rp = io->wp = io->buffer;

    unsigned after, before;
    if (io->wp >= io->rp) {
        after = unsigned(ring_end(io) - io->wp);
        before = unsigned(io->rp - io->buffer);
    } else {
        after = unsigned(io->rp - io->wp);
        before = 0;
    }
    // Take the slot that must stay free from the space before rp if there is some, else from the
    // space at wp.
    if (before)
        before--;
    else
        after--;
    // Join both free areas by moving the data down. With rp at 100 and wp at 1000, 24 and 99 free
    // bytes become one piece of 123. The areas may overlap, hence memmove.
    if (after && before && !pending) {
        unsigned held = dhext_io_held(io);
        std::memmove(io->buffer, io->rp, held);
        io->rp = io->buffer;
        io->wp = io->buffer + held;
        io->mode &= ~DHEXT_IO_PACKET;
        after += before;
    }
    if (!after)
        return 1;
    // A transfer that starts at the ring's beginning can later be shown whole by
    // dhext_io_getpacket.
    if (io->wp == io->buffer)
        io->mode |= DHEXT_IO_PACKET;
    else
        io->mode &= ~DHEXT_IO_PACKET;

    int r;
    if (io->nb) {
        r = dhext_nb_read(io->nb, io->wp, after, blocking);
        if (r == -2) {
            io->mode |= DHEXT_IO_PENDING;
        } else {
            io->mode &= ~DHEXT_IO_PENDING;
            if (io->nbfunc) {
                dhext_nb_close(io->nb);
                io->nb = nullptr;
            }
        }
    } else if (blocking) {
        // Other negative results become -1, because -2 is reserved for a read that is not
        // finished.
        r = io->func(io->handle, io->wp, after);
        if (r < 0)
            r = -1;
    } else {
        r = io->nbfunc ? io->nbfunc(io->handle, io->wp, after) : -2;
    }
    if (r > 0) {
        unsigned got = std::min(unsigned(r), after); /* never trust a count beyond the room */
        io->wp = advance(io, io->wp, got);
        fetched(io, got);
        r = int(got);
    }
    return r;
}

int dhext_io_getc(DhExtIO *io)
{
    if (!dhext_io_avail(io)) {
        // At the end of a packet, stop before fetching, or the call would wait for bytes it may
        // not return.
        if (packet_done(io) || (io->mode & DHEXT_IO_NOAUTOFILL))
            return -1;
        if (dhext_io_filbuf(io, 1) <= 0 || !dhext_io_avail(io))
            return -1;
    }
    int c = *io->rp;
    io->rp = advance(io, io->rp, 1);
    consumed(io, 1);
    // The last byte is gone, so let the reader thread begin the next transfer now.
    if (io->rp == io->wp)
        start_nb_fetch(io);
    return c;
}

int dhext_io_read(DhExtIO *io, void *buf, unsigned n)
{
    unsigned char *dst = static_cast<unsigned char *>(buf);
    n = std::min(n, unsigned(INT_MAX));
    unsigned got = copy_out(io, dst, n);
    // Buffered bytes are returned at once, even if fewer than asked for; callers that need the
    // full count must loop, as dhext_io_fread does.
    if (got || (io->mode & DHEXT_IO_NOAUTOFILL) || packet_done(io)) {
        start_nb_fetch(io);
        return int(got);
    }
    if (!n)
        return 0;
    // A pending read already targets the ring, so its bytes have to be collected there and not in
    // the caller's buffer.
    if (n > DHEXT_IO_BUFSIZE && !(io->mode & DHEXT_IO_PENDING)) {
        /* Large reads go straight to the caller, but never past the packet:
         * bytes of the next one would be lost to its reader. */
        unsigned want = n;
        if (io->mode & DHEXT_IO_BOUNDED)
            want = std::min(want, io->packet_left);
        if (io->autofill_limit)
            want = std::min(want, io->autofill_limit);
        int r = io->nb ? dhext_nb_read(io->nb, dst, want, 1) : io->func(io->handle, dst, want);
        // This transfer bypassed the ring, so there is no packet in it to show.
        io->mode &= ~DHEXT_IO_PACKET;
        if (r <= 0)
            return r == 0 ? 0 : -1;
        unsigned g = std::min(unsigned(r), want);
        fetched(io, g);
        consumed(io, g);
        return int(g);
    }
    int r = dhext_io_filbuf(io, 1);
    if (r <= 0)
        return r == 0 ? 0 : -1;
    return int(copy_out(io, dst, n));
}

int dhext_io_fread(void *buf, int size, int nitems, DhExtIO *io)
{
    // An incomplete item may have to go back into the ring, so its size is limited to what fits
    // there.
    if (size < 1 || size > DHEXT_IO_BUFSIZE + 1)
        return -1;
    if (nitems <= 0)
        return 0;
    unsigned char *dst = static_cast<unsigned char *>(buf);
    // Keeps each request within int range: items of 8 bytes go in chunks of at most 268435455.
    const int chunk = 0x7fffffff / size;
    int items = 0;
    while (items < nitems) {
        int k = std::min(chunk, nitems - items);
        unsigned want = unsigned(k) * unsigned(size);
        unsigned char *p = dst + size_t(items) * size_t(size);
        unsigned got = 0;
        while (got < want) {
            int r = dhext_io_read(io, p + got, want - got);
            if (r <= 0)
                break;
            got += unsigned(r);
        }
        // Only whole items count. With size 4 and 10 bytes read, 2 items are reported and 2 bytes
        // are put back.
        items += int(got / unsigned(size));
        if (got == want)
            continue;
        unsigned part = got % unsigned(size);
        /* Put the incomplete item back so that the next read starts with it.
         * The ring is empty here: the read that failed took everything. */
        if (part && !(io->mode & DHEXT_IO_PENDING) && dhext_io_held(io) == 0) {
            std::memcpy(io->buffer, p + got - part, part);
            io->rp = io->buffer;
            io->wp = io->buffer + part;
            io->mode &= ~DHEXT_IO_PACKET;
            // The returned bytes were counted as consumed, so the packet gets them back.
            // autofill_limit stays, since they were already fetched.
            if (io->mode & DHEXT_IO_BOUNDED)
                io->packet_left += part;
        }
        break;
    }
    return items;
}

const void *dhext_io_getpacket(DhExtIO *io, int *len)
{
    if (!(io->mode & DHEXT_IO_PACKET))
        return nullptr;
    // The length runs from the ring's start and so includes bytes a reader has already taken. The
    // pointer is into the ring, so a later fill can overwrite it.
    if (len)
        *len = int(io->wp - io->buffer);
    return io->buffer;
}

int dhext_io_willblock(DhExtIO *io)
{
    if (io->mode & DHEXT_IO_WRONLY)
        return -1;
    if (dhext_io_held(io))
        return 0;
    // Polling may bring bytes in or start a read. A failed poll also ends in 1, since only held
    // bytes count as ready.
    if (io->mode & DHEXT_IO_NBLOCK)
        dhext_io_filbuf(io, 0);
    return dhext_io_held(io) ? 0 : 1;
}

int dhext_io_flush(DhExtIO *io)
{
    if (!(io->mode & DHEXT_IO_WRONLY))
        return 0;
    while (io->rp != io->wp) {
        unsigned char *stop = io->wp > io->rp ? io->wp : ring_end(io);
        unsigned len = unsigned(stop - io->rp);
        int r = io->func(io->handle, io->rp, len);
        if (r <= 0)
            return -1;
        // A partial transfer advances rp only by what was taken, so after a failure the unsent
        // bytes remain for the next flush.
        io->rp = advance(io, io->rp, std::min(unsigned(r), len));
    }
    io->rp = io->wp = io->buffer;
    return 0;
}

int dhext_io_fputc(int c, DhExtIO *io)
{
    if (dhext_io_held(io) == DHEXT_IO_BUFSIZE && dhext_io_flush(io))
        return -1;
    *io->wp = static_cast<unsigned char>(c);
    io->wp = advance(io, io->wp, 1);
    if ((io->mode & DHEXT_IO_LINEBUF) && c == '\n' && dhext_io_flush(io))
        return -1;
    return c & 0xff;
}

int dhext_io_write(DhExtIO *io, const void *buf, unsigned n)
{
    const unsigned char *src = static_cast<const unsigned char *>(buf);
    n = std::min(n, unsigned(INT_MAX));
    if (!n)
        return 0;
    unsigned done = 0;
    // An empty ring is skipped here so that large data can go out directly. With 1000 bytes held
    // and 3000 to write, 23 fill the ring and 2977 remain.
    if (dhext_io_held(io))
        done = copy_in(io, src, n);
    if (done == n)
        return int(done);
    // Older bytes must leave before the direct transfers below, or the output would be out of
    // order. Bytes already copied in still count as accepted if this fails.
    if (dhext_io_flush(io))
        return done ? int(done) : -1;
    while (n - done > DHEXT_IO_BUFSIZE) {
        int r = io->func(io->handle, const_cast<unsigned char *>(src + done), n - done);
        if (r <= 0)
            return done ? int(done) : r;
        done += std::min(unsigned(r), n - done);
    }
    done += copy_in(io, src + done, n - done);
    return int(done);
}

int dhext_io_writet(DhExtIO *io, const void *buf, unsigned n)
{
    if (!(io->mode & DHEXT_IO_LINEBUF))
        return dhext_io_write(io, buf, n);
    const char *s = static_cast<const char *>(buf);
    const void *nl = n ? memrchr(s, '\n', n) : nullptr;
    if (!nl)
        return dhext_io_write(io, buf, n);
    // Everything up to the last line feed is sent now and the rest stays buffered: "ab\ncd"
    // flushes 3 bytes and keeps 2.
    unsigned first = unsigned(static_cast<const char *>(nl) - s) + 1;
    int a = dhext_io_write(io, s, first);
    if (a < int(first) || dhext_io_flush(io) || first == n)
        return a;
    int b = dhext_io_write(io, s + first, n - first);
    return b > 0 ? a + b : a;
}

int dhext_io_drop_packet(DhExtIO *io)
{
    int count = 0;
    unsigned char sink[256];
    // An unlimited stream reports -1 here, so nothing is read from it and the count is 0.
    while (dhext_io_left(io) > 0) {
        int r = dhext_io_read(io, sink, sizeof sink);
        if (r <= 0)
            break;
        count += r;
    }
    return count;
}

int dhext_io_drop_buffered(DhExtIO *io)
{
    int count = int(dhext_io_held(io));
    // Move rp up to wp and not both to the start: a pending read may still be writing at wp.
    io->rp = io->wp;
    if (io->mode & DHEXT_IO_BOUNDED)
        io->packet_left = 0;
    return count;
}
