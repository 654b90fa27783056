/* Non-blocking reads over a blocking transfer function: a reader thread
 * performs one outstanding read at a time, straight into the requested
 * buffer; the stream side collects the result waiting or polling. */
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "dhxdr.h"

namespace {
constexpr int NB_OUTSTANDING = 0x1; /* a request's result not collected yet */
constexpr int NB_CLOSING = 0x2;
constexpr int NB_FAILED = 0x4;
} // namespace

struct DhExtNB {
    int flags = 0;
    dhext_io_func func;
    void *handle;
    std::mutex lock;
    std::condition_variable wake; /* a request is posted, or a result stored */
    bool posted = false;          /* a request waits for the thread */
    bool done = false;            /* the thread stored the result of the last request */
    bool end_after = false;       /* closed during a read: end once it returns */
    void *buf = nullptr;          /* null asks the thread to end */
    unsigned size = 0;
    int result = 0;
};

namespace {

void reader_loop(DhExtNB *nb)
{
    std::unique_lock<std::mutex> guard(nb->lock);
    for (;;) {
        nb->wake.wait(guard, [nb] { return nb->posted; });
        nb->posted = false;
        if (!nb->buf)
            break;
        void *buf = nb->buf;
        unsigned size = nb->size;
        guard.unlock();
        int r = nb->func(nb->handle, buf, size);
        guard.lock();
        nb->result = r;
        nb->done = true;
        if (nb->end_after)
            break;
        nb->wake.notify_all();
    }
    guard.unlock();
    delete nb; /* the thread owns the record once it is asked to end */
}

int collect(DhExtNB *nb, std::unique_lock<std::mutex> &guard, int blocking)
{
    if (!nb->done) {
        if (!blocking)
            return -2;
        nb->wake.wait(guard, [nb] { return nb->done; });
    }
    nb->flags &= ~NB_OUTSTANDING;
    return nb->result < -1 ? -1 : nb->result;
}

} // namespace

DhExtNB *dhext_nb_open(dhext_io_func func, void *handle)
{
    DhExtNB *nb = new (std::nothrow) DhExtNB;
    if (!nb)
        return nullptr;
    nb->func = func;
    nb->handle = handle;
    try {
        std::thread(reader_loop, nb).detach();
    } catch (...) {
        delete nb;
        return nullptr;
    }
    return nb;
}

int dhext_nb_read(DhExtNB *nb, void *buf, unsigned size, int blocking)
{
    std::unique_lock<std::mutex> guard(nb->lock);
    if (nb->flags & (NB_FAILED | NB_CLOSING))
        return -1;
    if (nb->flags & NB_OUTSTANDING) {
        /* Only the outstanding request may be asked about. */
        if (buf != nb->buf || size < nb->size)
            return -1;
        return collect(nb, guard, blocking);
    }
    if (!buf)
        return -1;
    nb->buf = buf;
    nb->size = size;
    nb->done = false;
    nb->posted = true;
    nb->flags |= NB_OUTSTANDING;
    nb->wake.notify_all();
    if (!blocking)
        return -2;
    return collect(nb, guard, 1);
}

int dhext_nb_close(DhExtNB *nb)
{
    std::unique_lock<std::mutex> guard(nb->lock);
    if (nb->flags & NB_CLOSING)
        return -1;
    nb->flags |= NB_CLOSING;
    /* An outstanding read finishes first; the thread then ends and frees
     * the record. */
    if ((nb->flags & NB_OUTSTANDING) && !nb->done) {
        nb->end_after = true;
        return 0;
    }
    nb->buf = nullptr;
    nb->size = 0;
    nb->posted = true;
    nb->wake.notify_all();
    return 0;
}
