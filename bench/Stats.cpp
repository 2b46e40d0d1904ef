/*
 * Reduces timing samples to interpolated percentiles and reads the process's CPU time.
 */
#include "Stats.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>

namespace skbench {

double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty())
        return 0;
    // samples is the function's own copy, so the caller's order stays.
    std::sort(samples.begin(), samples.end());
    // For 10, 20, 30, 40 and fraction 0.9 the rank is 2.7, so the result lies 0.7 of the way from
    // 30 to 40, at 37.
    const double rank = fraction * static_cast<double>(samples.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    // At fraction 1 below is already the last index; the clamp keeps above inside.
    const std::size_t above = std::min(below + 1, samples.size() - 1);
    const double weight = rank - static_cast<double>(below);
    return samples[below] + (samples[above] - samples[below]) * weight;
}

Summary Summarise(const std::vector<double>& samples) {
    Summary s;
    s.count = samples.size();
    s.median = Percentile(samples, 0.5);
    s.p10 = Percentile(samples, 0.1);
    s.p90 = Percentile(samples, 0.9);
    return s;
}

double ProcessCpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

}  // namespace skbench
