// Helper threads for the bands of a full redraw. A band is a fraction of a
// millisecond of work and a redraw has a handful, so everything is guarded
// by one mutex: taking a band costs far less than the band itself. Whoever
// is free takes the next band, the caller too, so a helper that wakes late
// costs nothing but the band it takes.
#include "band_pool.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Pool {
    std::mutex m;
    std::condition_variable work, finished_one;
    const std::function<void(int)> *job = nullptr; // of the run in progress
    int n = 0, next = 0;
    std::vector<char> finished;
    int started = 0; // helper threads running
    int wanted = -1; // helpers allowed; -1 until first asked
};

// Never destroyed: helpers wait on it until the process ends.
Pool &pool(void)
{
    static Pool *p = new Pool;
    return *p;
}

int default_helpers(void)
{
    return band_pool_default_helpers(int(g_get_num_processors()));
}

// Takes the next band, if there is one, and runs it; with the lock held on
// entry and exit.
bool take_band(Pool &p, std::unique_lock<std::mutex> &lk)
{
    if (!p.job || p.next >= p.n)
        return false;
    const std::function<void(int)> &job = *p.job;
    int i = p.next++;
    lk.unlock();
    job(i);
    lk.lock();
    p.finished[size_t(i)] = 1;
    p.finished_one.notify_one();
    return true;
}

void helper(int index)
{
    Pool &p = pool();
    std::unique_lock<std::mutex> lk(p.m);
    for (;;) {
        // A helper above the number now allowed sits out the runs.
        p.work.wait(lk, [&] { return index < p.wanted && p.job && p.next < p.n; });
        while (take_band(p, lk)) {
        }
    }
}

void start_helpers(Pool &p)
{
    if (p.wanted < 0)
        p.wanted = default_helpers();
    for (; p.started < p.wanted; p.started++)
        std::thread(helper, p.started).detach();
}

} // namespace

int band_pool_default_helpers(int processors)
{
    return std::clamp(processors - 1, 0, 3);
}

void band_pool_set_helpers(int helpers)
{
    Pool &p = pool();
    std::lock_guard<std::mutex> lk(p.m);
    p.wanted = std::max(helpers, 0);
}

int band_pool_helpers(void)
{
    Pool &p = pool();
    std::lock_guard<std::mutex> lk(p.m);
    return p.wanted < 0 ? default_helpers() : p.wanted;
}

void band_pool_run(int n, const std::function<void(int)> &job, const std::function<void(int)> &shown)
{
    if (n <= 0)
        return;
    Pool &p = pool();
    std::unique_lock<std::mutex> lk(p.m);
    start_helpers(p);
    p.job = &job;
    p.n = n;
    p.next = 0;
    p.finished.assign(size_t(n), 0);
    if (p.wanted > 0 && n > 1)
        p.work.notify_all();
    std::vector<char> done(size_t(n), 0);
    for (int count = 0; count < n;) {
        bool any = false;
        for (int i = 0; i < n; i++)
            if (p.finished[size_t(i)] && !done[size_t(i)]) {
                done[size_t(i)] = 1, count++, any = true;
                lk.unlock();
                shown(i);
                lk.lock();
            }
        if (any)
            continue;
        // One band, then back to show what the helpers finished meanwhile.
        if (!take_band(p, lk))
            p.finished_one.wait(lk);
    }
    // Every band finished under the lock: no helper is inside job any more.
    p.job = nullptr;
    p.n = p.next = 0;
}
