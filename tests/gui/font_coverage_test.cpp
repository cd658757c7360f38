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

// Lines break at spaces only: a word is never split, and a word wider than the line makes the
// label smaller (down to a limit) instead, as the footer bar's captions need on a narrow phone.
TEST(FontCoverageTest, AWordWiderThanTheLineShrinksTheLabelInsteadOfBreakingIt) {
  FontSet fonts;
  ASSERT_TRUE(fonts.Load(1.0f, 1.0f));
  struct Case {
    const char* text;
    float size;
    bool bold;
    float width;
  };
  const Case cases[] = {
      {"EMERGENCY", 14, true, 69},           {"EMERGENSIA", 14, true, 69},
      {"MENSAHENAN", 14, true, 69},          {"MI RESULTADONAN DI TEST", 17, true, 120},
      {"Pharmacies on duty", 17, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::LabelPart label;
    label.text = c.text;
    label.fontSize = c.size;
    label.bold = c.bold;
    float fitted = fonts.FitSize(label, c.width);
    EXPECT_LE(fitted, c.size);
    EXPECT_GE(fitted, c.size * 0.6f);
    ImFont* font = fonts.Pick(fitted, c.bold);
    std::string joined;
    for (const auto& line : fonts.Wrap(font, fitted, label.text, c.width)) {
      std::string text(line.begin, line.end);
      EXPECT_LE(line.width, c.width + 0.5f) << text;
      if (!joined.empty()) joined += ' ';
      joined += text;
    }
    // Rejoined with single spaces, the lines give back the text: every break was at a space.
    EXPECT_EQ(joined, label.text);
    // A label whose words all fit keeps its size.
    EXPECT_EQ(fonts.FitSize(label, 1000), c.size);
  }
  // Narrower than the smallest size allows: the word stays whole on one line, to be clipped.
  platform::LabelPart word;
  word.text = "EMERGENCY";
  word.fontSize = 14;
  word.bold = true;
  EXPECT_EQ(fonts.FitSize(word, 10), 14 * 0.6f);
  auto lines = fonts.Wrap(fonts.Pick(14 * 0.6f, true), 14 * 0.6f, word.text, 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::string(lines[0].begin, lines[0].end), "EMERGENCY");
}

}  // namespace
}  // namespace kivora::frontends
