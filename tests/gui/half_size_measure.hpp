#pragma once
// Text measured without fonts, for the layout tests: every character is half the font size
// wide, lines are 1.25 sizes high.

#include "frontends/desktop/layout_pass.hpp"

#include <algorithm>
#include <cmath>

namespace kivora::frontends {

class HalfSizeMeasure final : public TextMeasure {
 public:
  float Height(const platform::LabelPart& label, float width) const override {
    if (label.text.empty()) return 0;
    float perLine = std::max(1.0f, std::floor(width / (label.fontSize / 2)));
    return std::ceil(static_cast<float>(label.text.size()) / perLine) * label.fontSize * 1.25f;
  }
  float Width(const platform::LabelPart& label) const override {
    return static_cast<float>(label.text.size()) * label.fontSize / 2;
  }
};

}  // namespace kivora::frontends
