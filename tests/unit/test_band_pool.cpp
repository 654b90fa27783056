// The helper threads of a full redraw: every band composed exactly once,
// shown on the caller's thread only after its composing finished, and no
// helper still at work (or starting a stale band) once a run has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "band_pool.h"

namespace {

struct Bands {
    std::vector<std::atomic<int>> composed, finished;
    std::vector<int> shown;
    std::atomic<int> other_threads{0};
    explicit Bands(int n) : composed(size_t(n)), finished(size_t(n)), shown(size_t(n), 0) {}
};

// One run of n bands; a band sleeps when slow says so, so that the caller
// meets bands still being composed by helpers.
void run_once(Bands &r, int n, bool slow)
{
    const std::thread::id caller = std::this_thread::get_id();
    band_pool_run(
        n,
        [&](int i) {
            r.composed[size_t(i)]++;
            if (std::this_thread::get_id() != caller)
                r.other_threads++;
            if (slow && i % 3 == 1)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            // On a loaded machine a helper may take longer than a few sleeps
            // to wake: the caller holds one band until one has, so that the
            // helpers' share is there to see whenever they work at all.
            if (slow && i == 1 && n >= 7 && std::this_thread::get_id() == caller) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (r.other_threads == 0 && band_pool_helpers() > 0 &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            r.finished[size_t(i)] = 1;
        },
        [&](int i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(r.finished[size_t(i)].load(), 1) << "band " << i << " shown before it was composed";
            r.shown[size_t(i)]++;
        });
}

void expect_each_once(const Bands &r, int n)
{
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(r.composed[size_t(i)].load(), 1) << "band " << i;
        EXPECT_EQ(r.shown[size_t(i)], 1) << "band " << i;
    }
}

TEST(BandPool, EveryBandOnceAndShownAfterItsWork)
{
    for (int helpers : {0, 1, 3}) {
        band_pool_set_helpers(helpers);
        EXPECT_EQ(band_pool_helpers(), helpers);
        int on_helpers = 0;
        for (int n : {1, 2, 7, 16}) {
            for (bool slow : {false, true}) {
                Bands r(n);
                run_once(r, n, slow);
                SCOPED_TRACE(testing::Message() << helpers << " helpers, " << n << " bands");
                expect_each_once(r, n);
                on_helpers += r.other_threads;
                if (helpers == 0) {
                    EXPECT_EQ(r.other_threads.load(), 0);
                }
            }
        }
        // With slow bands the caller cannot take them all before a helper wakes.
        if (helpers > 0) {
            EXPECT_GT(on_helpers, 0) << helpers << " helpers";
        }
    }
}

// Runs back to back: a helper that took part in one run must not compose
// a band of the next with the old run's job (each run's bands would then be
// counted twice, or by a job object gone out of scope).
TEST(BandPool, RunsBackToBackDoNotMix)
{
    band_pool_set_helpers(3);
    for (int k = 0; k < 2000; k++) {
        int n = 1 + k % 9;
        Bands r(n);
        run_once(r, n, false);
        SCOPED_TRACE(testing::Message() << "run " << k);
        expect_each_once(r, n);
        if (testing::Test::HasFailure())
            return;
    }
}

TEST(BandPool, NothingToDoReturnsAtOnce)
{
    int calls = 0;
    band_pool_run(
        0, [&](int) { calls++; }, [&](int) { calls++; });
    EXPECT_EQ(calls, 0);
}

} // namespace
