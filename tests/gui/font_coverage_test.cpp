// The fonts the window bakes hold every letter and quote of both languages' texts.

#include <gtest/gtest.h>

#include "frontends/desktop/widget_renderer.hpp"

namespace kivora::frontends {
namespace {

TEST(FontCoverageTest, LatinOneExtendedAAndGeneralPunctuationAreBaked) {
  FontSet fonts;
  ASSERT_TRUE(fonts.Load(1.0f, 1.0f)) << "DejaVu fonts are missing (Debian package fonts-dejavu-core)";
  EXPECT_TRUE(fonts.Covers("REGISTRÁ"));
  EXPECT_TRUE(fonts.Covers("bèl: ‘User’ “Kòrsou” – Ñandú …"));
  EXPECT_TRUE(fonts.Covers("ŁŒœŠšŽžčőű ÿ ß ç ã ô"));  // Latin Extended-A beside Latin-1
  // Outside the ranges: the check itself would notice a missing glyph.
  EXPECT_FALSE(fonts.Covers("日本"));
}

TEST(FontCoverageTest, WrappedLinesStayInsideTheWidthAndKeepEveryWord) {
  FontSet fonts;
  ASSERT_TRUE(fonts.Load(1.0f, 1.0f));
  platform::LabelPart label;
  label.text = "Your results are ready: please bring your identity card and the lab’s letter";
  label.fontSize = 16;
  float oneLine = fonts.Width(label);
  float twoLines = fonts.Height(label, oneLine / 2 + 10);
  EXPECT_GT(twoLines, fonts.Height(label, oneLine + 1));
  ImFont* font = fonts.Pick(16, false);
  std::string joined;
  for (const auto& line : fonts.Wrap(font, 16, label.text, 120)) {
    EXPECT_LE(line.width, 120 + 0.5f) << std::string(line.begin, line.end);
    if (!joined.empty()) joined += ' ';
    joined.append(line.begin, line.end);
  }
  EXPECT_EQ(joined, label.text);
}

}  // namespace
}  // namespace kivora::frontends
