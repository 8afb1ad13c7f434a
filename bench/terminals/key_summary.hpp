#pragma once
// The summary line every key latency probe prints, which bench/terminals/latency reads the same
// way for each of them: "MEDIAN P95 MIN MAX COUNT", milliseconds to two decimals. One function, so
// that the floor and the terminals are summed up by the same rule.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace probe {

// Sorts `samples` (at least one) and prints their summary on standard output. A quantile is the
// sample nearest its rank.
inline void print_key_summary(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size() - 1) + 0.5))];
    };
    std::printf("%.2f %.2f %.2f %.2f %zu\n", at(0.5), at(0.95), samples.front(), samples.back(), samples.size());
}

}
