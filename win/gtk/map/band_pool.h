/* A few helper threads that take bands of a full map redraw off the main
 * thread: composing a view is pure memory work on disjoint rows, and the
 * X server is fed each band as soon as it is ready. */
#ifndef MAP_BAND_POOL_H
#define MAP_BAND_POOL_H

#include <functional>

/* Runs job(i) once for every i in [0, n), on this thread and on the helpers,
 * and calls shown(i) on this thread for each i after job(i) has finished
 * (in the order they finish). Returns when every shown(i) has returned; no
 * helper runs job after that. Not reentrant: call it from one thread. */
void band_pool_run(int n, const std::function<void(int)> &job, const std::function<void(int)> &shown);

/* How many helper threads band_pool_run may use (0: all on this thread).
 * The default is one fewer than the processors, at most 3; set before the
 * first run or between runs. */
void band_pool_set_helpers(int helpers);
// The helpers a machine of that many processors gets by default.
int band_pool_default_helpers(int processors);
// How many helper threads band_pool_run uses now.
int band_pool_helpers(void);

#endif
