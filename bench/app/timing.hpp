#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// The clock and the two sums the app benchmarks report their figures with.
namespace kivora::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The middle sample (the upper one of an even count); 0 without samples.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace kivora::bench
