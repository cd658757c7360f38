#pragma once
// What the window's drawn frames cost, from the start of building one to its being shown (the
// wait for the display's refresh left out), for the frame benchmark:
//   "214 frames drawn: median 2.1 ms, 95th percentile 3.4 ms, longest 5.0 ms"

#include <string>
#include <vector>

namespace kivora::frontends {

class FrameCosts {
 public:
  void Add(double milliseconds) { costs_.push_back(milliseconds); }
  bool Empty() const { return costs_.empty(); }
  std::string Summary() const;

 private:
  std::vector<double> costs_;
};

}  // namespace kivora::frontends
