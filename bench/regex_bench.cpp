// Regular-expression helpers: cost of one RegexExec/RegexCollect as the model
// reader uses them (the pattern set again for every line, the compiled code
// taken from the cache), on one thread and on several at once.

#include "scene/KeyValue.h"
#include "text/RegexHelpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace cx;

namespace {

// All nine patterns are tried on every line, so each RegexExec call sets a different pattern from
// the call before and must take its compiled code from the cache.
const char* kPatterns[] = {
    "^#\\s+units\\s+(\\d+)", "^#\\s+fov\\s+(.*)", "^#\\s+eye\\s+(.*)",       "^#\\s+scene\\s+(.*)",
    "^usemtl\\s+(.*)",       "^g\\s+(.*)",        "^gt\\s+(\\d+)\\s+(\\d+)", "^#\\s+zone\\s+([\\-\\.0-9]+)",
    "^#\\s+year\\s+(\\d+)",
};
// The line index cycles through these seven; "f 1/2/3 4/5/6" matches none of the patterns.
const char* kLines[] = {
    "# units 4", "# fov 35.5", "usemtl brick_red", "g group_12", "gt 1 42", "# zone -3.5", "f 1/2/3 4/5/6",
};

// Returns nanoseconds per call, e.g. 200000 iterations times 9 patterns is 1.8 million calls over
// the measured seconds.
double RunOnce(int iterations)
{
    // Each run has its own engine, so concurrent runs share only what RegexExec keeps outside it.
    TRegExpr engine;
    size_t hits = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        const char* line = kLines[i % std::size(kLines)];
        for (const char* p : kPatterns)
            hits += RegexExec(engine, line, p);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Reading hits keeps the matches in use; "# units 4" always matches, so it is never zero.
    if (hits == 0) std::printf("no match?\n");
    return s * 1e9 / (static_cast<double>(iterations) * std::size(kPatterns));
}

} // namespace

int main()
{
    constexpr int kIterations = 200000;
    RunOnce(1000); // compile and warm up
    std::printf("RegexExec, pattern changed every call: %.0f ns per call (1 thread)\n", RunOnce(kIterations));

    BuildNumberClass();
    auto t0 = std::chrono::steady_clock::now();
    float sum = 0;
    for (int i = 0; i < kIterations; ++i)
        sum += ParseXYZ("Sun Direction = x:0.5 y:0.7071 z:-0.5").y;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("ParseXYZ: %.0f ns per call (%g)\n", s * 1e9 / kIterations, sum / kIterations);

    // Clamped to 2..8 threads; an unknown core count (0) gives 2.
    unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    std::vector<double> ns(threads);
    auto t1 = std::chrono::steady_clock::now();
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { ns[t] = RunOnce(kIterations); });
    for (auto& th : pool)
        th.join();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    double calls = static_cast<double>(threads) * kIterations * std::size(kPatterns);
    // Only thread 0's per-call time is shown; the total rate counts thread start-up in the wall
    // time.
    std::printf("RegexExec on %u threads at once: %.0f ns per call per thread, %.1f M calls/s in all\n",
                threads, ns[0], calls / wall / 1e6);
    return 0;
}
