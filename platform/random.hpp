#pragma once
// Seedable random integers.

#include <cstdint>
#include <random>

namespace kivora::platform {

class Random {
 public:
  explicit Random(std::uint64_t seed = std::random_device{}()) : engine_(seed) {}
  void Seed(std::uint64_t seed) { engine_.seed(seed); }
  // Uniform over min..max, both included.
  int Range(int min, int max) { return std::uniform_int_distribution<int>(min, max)(engine_); }

 private:
  std::mt19937_64 engine_;
};

}  // namespace kivora::platform
