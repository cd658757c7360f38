#include "frontends/desktop/frame_costs.hpp"

#include <algorithm>
#include <cstdio>

namespace kivora::frontends {

std::string FrameCosts::Summary() const {
  if (costs_.empty()) return "no frame drawn";
  std::vector<double> sorted = costs_;
  std::sort(sorted.begin(), sorted.end());
  // The nearest rank: the cost no more than that share of the frames exceeded.
  auto rank = [&sorted](double share) {
    const auto at = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
  };
  char text[160];
  std::snprintf(text, sizeof text, "%zu frames drawn: median %.1f ms, 95th percentile %.1f ms, longest %.1f ms",
                sorted.size(), rank(0.5), rank(0.95), sorted.back());
  return text;
}

}  // namespace kivora::frontends
