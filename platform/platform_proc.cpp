/* Starting the local game: pipes, posix_spawn with the child's end of each
 * pipe placed on its 0 and 1 and its own working directory, and pipe I/O
 * that survives a reader that has gone away. */
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

/* Moves fd above the standard descriptors, keeping close-on-exec. */
int lift(int fd)
{
    if (fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

/* Frees spawn attributes on every way out. */
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    int error;
    SpawnActions() { error = posix_spawn_file_actions_init(&actions); }
    ~SpawnActions()
    {
        if (!error)
            posix_spawn_file_actions_destroy(&actions);
    }
    void add(int e)
    {
        if (!error)
            error = e;
    }
};

} // namespace

extern "C" {

int plat_pipe(int fds[2])
{
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) < 0)
        return -1;
    /* Lift the higher one first, so the lower keeps its slot meanwhile. */
    int hi = raw[0] > raw[1] ? 0 : 1;
    int lifted_hi = lift(raw[hi]);
    int lifted_lo = lifted_hi < 0 ? -1 : lift(raw[1 - hi]);
    if (lifted_hi < 0 || lifted_lo < 0) {
        int saved = errno;
        if (lifted_hi >= 0)
            close(lifted_hi);
        else
            close(raw[1 - hi]);
        errno = saved;
        return -1;
    }
    fds[hi] = lifted_hi;
    fds[1 - hi] = lifted_lo;
    return 0;
}

int plat_spawn(const char *path, char *const argv[], const char *dir, int child_in, int child_out, pid_t *pid)
{
    SpawnActions sa;
    /* dup2 onto 0 and 1 clears close-on-exec on the copies only. */
    sa.add(posix_spawn_file_actions_adddup2(&sa.actions, child_in, 0));
    sa.add(posix_spawn_file_actions_adddup2(&sa.actions, child_out, 1));
    if (dir)
        sa.add(posix_spawn_file_actions_addchdir_np(&sa.actions, dir));
    if (sa.error)
        return sa.error;
    return posix_spawn(pid, path, &sa.actions, nullptr, argv, environ);
}

int plat_dir_enterable(const char *dir)
{
    struct stat st;
    if (stat(dir, &st) < 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return access(dir, X_OK) < 0 ? errno : 0;
}

ssize_t plat_read(int fd, void *buf, size_t n)
{
    ssize_t got;
    do
        got = read(fd, buf, n);
    while (got < 0 && errno == EINTR);
    return got;
}

ssize_t plat_write(int fd, const void *buf, size_t n)
{
    /* Block SIGPIPE on this thread for the write and swallow one that it
     * raised, so a game that has exited shows as EPIPE and not as our end. */
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);
    ssize_t put;
    do
        put = write(fd, buf, n);
    while (put < 0 && errno == EINTR);
    if (put < 0 && errno == EPIPE && !was_pending) {
        int saved = errno;
        static const struct timespec no_wait = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return put;
}

} // extern "C"
