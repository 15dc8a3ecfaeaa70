/*
 * Runs the callable three times, timing each on the monotonic steady clock so that changes to the
 * wall clock cannot skew a run.
 */
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>

// The best of three runs, in milliseconds.
inline double Milliseconds(const std::function<void()> &run)
{
    // Starts above any real duration, so the first run always replaces it.
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}
