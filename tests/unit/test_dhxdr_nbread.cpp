/*
 * Drives the non-blocking reader, and the stream built on it, through a real pipe, so that a test
 * decides when a read can finish by choosing when to write. Pipe::read is the callback handed to
 * the code under test; it blocks in the reader thread while the test thread asks for the result.
 * The tests rely on these results: -2 for a read in progress, -1 for a refused request, 0 for the
 * end of the data, and otherwise the number of bytes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "dhxdr.h"

namespace {

/* A pipe whose read end is read by the reader thread. */
struct Pipe {
    int fd[2];
    std::atomic<int> reads_done{0};

    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        if (fd[0] >= 0)
            close(fd[0]);
        close_writer();
    }
    // Marks the end as closed with -1, so the destructor can call this again after a test has
    // already closed it to signal the end of the data.
    void close_writer()
    {
        if (fd[1] >= 0)
            close(fd[1]);
        fd[1] = -1;
    }
    void put(const std::string &s) { ASSERT_EQ(write(fd[1], s.data(), s.size()), ssize_t(s.size())); }

    static int read(void *h, void *buf, unsigned len)
    {
        auto *p = static_cast<Pipe *>(h);
        ssize_t r = ::read(p->fd[0], buf, len);
        // Counted after the read returns; the release pairs with the acquire load in the close
        // test, which makes the bytes in the buffer visible once the count is seen.
        p->reads_done.fetch_add(1, std::memory_order_release);
        return int(r);
    }
};

/* Polls a non-blocking read until it is no longer in progress. */
int poll_read(DhExtNB *nb, char *buf, unsigned size)
{
    // 5000 rounds of 1 ms give up after about five seconds, so a stuck reader fails the test with
    // -2 instead of hanging it.
    for (int i = 0; i < 5000; i++) {
        int r = dhext_nb_read(nb, buf, size, 0);
        if (r != -2)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -2;
}

} // namespace

TEST(NonBlockingReader, ReadInProgressThenCollectedWithTheSameBuffer)
{
    Pipe p;
    DhExtNB *nb = dhext_nb_open(Pipe::read, &p);
    ASSERT_NE(nb, nullptr);
    char buf[16] = {}, other[16];
    EXPECT_EQ(dhext_nb_read(nb, buf, sizeof buf, 0), -2);
    EXPECT_EQ(dhext_nb_read(nb, buf, sizeof buf, 0), -2) << "no data yet";
    EXPECT_EQ(dhext_nb_read(nb, other, sizeof other, 0), -1) << "only the outstanding request may be asked";
    EXPECT_EQ(dhext_nb_read(nb, buf, 4, 0), -1) << "a smaller size is refused too";
    p.put("hello");
    EXPECT_EQ(poll_read(nb, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    /* Blocking requests wait for the result; the end of the data is 0. */
    p.put("xy");
    EXPECT_EQ(dhext_nb_read(nb, buf, sizeof buf, 1), 2);
    p.close_writer();
    EXPECT_EQ(dhext_nb_read(nb, buf, sizeof buf, 1), 0);
    EXPECT_EQ(dhext_nb_close(nb), 0);
}

TEST(NonBlockingReader, CloseDuringAReadLetsItFinishAndASecondCloseIsRefused)
{
    Pipe p;
    DhExtNB *nb = dhext_nb_open(Pipe::read, &p);
    ASSERT_NE(nb, nullptr);
    // Static because the reader thread writes here after dhext_nb_close has returned.
    static char buf[8];
    EXPECT_EQ(dhext_nb_read(nb, buf, sizeof buf, 0), -2);
    EXPECT_EQ(dhext_nb_close(nb), 0);
    /* The thread is still blocked in its read, so the record is alive. */
    EXPECT_EQ(dhext_nb_close(nb), -1);
    p.put("late");
    for (int i = 0; i < 5000 && p.reads_done.load(std::memory_order_acquire) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(p.reads_done.load(std::memory_order_acquire), 1);
    EXPECT_EQ(std::string(buf, 4), "late") << "the outstanding read went into its buffer";
}

TEST(NonBlockingReader, StreamInNonBlockingModeFillsThroughTheThread)
{
    Pipe p;
    DhExtIO *io = dhext_io_open(Pipe::read, &p, DHEXT_IO_RDONLY);
    ASSERT_NE(io, nullptr);
    dhext_io_setnbfunc(io, nullptr);
    EXPECT_EQ(dhext_io_willblock(io), 1) << "nothing has arrived";
    EXPECT_TRUE(io->mode & DHEXT_IO_PENDING);
    p.put("ab");
    int wb = 1;
    for (int i = 0; i < 5000 && (wb = dhext_io_willblock(io)) == 1; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(wb, 0);
    EXPECT_EQ(dhext_io_getc(io), 'a');
    EXPECT_EQ(dhext_io_getc(io), 'b');
    p.close_writer();
    EXPECT_EQ(dhext_io_getc(io), -1);
    EXPECT_EQ(dhext_io_close(io), 0);
}
