/* Signals become state that the normal flow reads: a game's handler notes
 * the signal and writes a byte into a pipe its waits poll beside the client
 * (a wait that began a moment before the signal still wakes); the listener
 * lets its signals in only inside ppoll, so one never lands between the
 * check and the wait, nor in a game just forked and not yet its own. */
#include "shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

namespace jumbra {

namespace {

constexpr int stop_signals[] = {SIGHUP, SIGTERM, SIGINT};

volatile sig_atomic_t game_signal; /* the first one, 0 while none came */
int wake[2] = {-1, -1};

volatile sig_atomic_t listener_signal;
sigset_t listener_mask;   /* in force while the listener waits */
std::vector<pid_t> games; /* grows to the most at once, then stays: no allocation per game */

void on_game_signal(int sig)
{
    const int saved = errno;
    if (!game_signal)
        game_signal = sig;
    if (wake[1] >= 0 && write(wake[1], "!", 1) < 0) {
        /* the pipe is full, so it is readable already */
    }
    errno = saved;
}

void on_listener_signal(int sig)
{
    listener_signal = sig;
}

sigset_t stop_set()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : stop_signals)
        sigaddset(&s, sig);
    return s;
}

/* A hang-up or an interrupt ignored when we were started (nohup, a job in
 * the background) stays ignored; a stop is always heard. Reads and writes
 * under way go on after the handler; waits wake by other means. */
void catch_stops(void (*handler)(int))
{
    for (int sig : stop_signals) {
        struct sigaction before {};
        sigaction(sig, nullptr, &before);
        if (sig != SIGTERM && before.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

using Clock = std::chrono::steady_clock;

/* Reaps until no game is left or the time is up. */
void reap_until(const std::function<void()> &reap, Clock::time_point end)
{
    while (!games.empty() && Clock::now() < end) {
        reap();
        if (!games.empty())
            poll(nullptr, 0, 50);
    }
}

} // namespace

void stop_signals_for_game()
{
    if (wake[0] >= 0) { /* the one of the process we were forked from */
        close(wake[0]);
        close(wake[1]);
    }
    game_signal = 0;
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) < 0)
        wake[0] = wake[1] = -1;
    catch_stops(on_game_signal);
    sigset_t s = stop_set();
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
}

Stop stop_asked()
{
    const int sig = game_signal;
    return sig == 0 ? Stop::None : sig == SIGHUP ? Stop::HangUp : Stop::Terminate;
}

int stop_fd()
{
    return wake[0];
}

void stop_signals_for_listener()
{
    listener_signal = 0;
    catch_stops(on_listener_signal);
    sigset_t s = stop_set();
    sigprocmask(SIG_BLOCK, &s, &listener_mask);
    for (int sig : stop_signals)
        sigdelset(&listener_mask, sig);
}

int listener_wait(pollfd *fds, nfds_t n, int timeout_ms)
{
    if (listener_signal)
        return 0;
    timespec limit{timeout_ms / 1000, long(timeout_ms % 1000) * 1000000L};
    int r = ppoll(fds, n, timeout_ms < 0 ? nullptr : &limit, &listener_mask);
    return listener_signal ? 0 : r;
}

bool listener_stop_asked()
{
    return listener_signal != 0;
}

void listener_game_started(pid_t pid)
{
    games.push_back(pid);
}

void listener_game_ended(pid_t pid, int status)
{
    auto it = std::find(games.begin(), games.end(), pid);
    if (it == games.end())
        return;
    *it = games.back();
    games.pop_back();
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "jumbra: the game in process %d was ended by signal %d (%s)\n", int(pid),
                     WTERMSIG(status), strsignal(WTERMSIG(status)));
}

void listener_stop_games(const std::function<void()> &reap, int limit_ms)
{
    std::fprintf(stderr, "jumbra: stopping (%s): %zu game(s) told to save and end\n",
                 strsignal(listener_signal ? int(listener_signal) : SIGTERM), games.size());
    for (pid_t pid : games)
        kill(pid, SIGTERM);
    reap_until(reap, Clock::now() + std::chrono::milliseconds(limit_ms));
    if (!games.empty()) {
        std::fprintf(stderr, "jumbra: %zu game(s) still running after %d ms: ended\n", games.size(),
                     limit_ms);
        for (pid_t pid : games)
            kill(pid, SIGKILL);
        reap_until(reap, Clock::now() + std::chrono::seconds(5));
    }
    std::fprintf(stderr, "jumbra: stopped\n");
}

} // namespace jumbra
