#pragma once
// The clocks of the benchmarks that drive the program's frames, and the
// summary of the times they take.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace cx::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the whole process (all its threads), in milliseconds: on a
// busy machine the draw threads (idle priority) wait for others' work, so
// the wall time says more about the machine than about this code; the CPU
// time divided by the threads is what the change costs on an idle one.
inline double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct TFigures
{
    double median = 0, min = 0, max = 0;
};

// Median, least and most of the runs' times (at least one).
inline TFigures Summary(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

} // namespace cx::bench
