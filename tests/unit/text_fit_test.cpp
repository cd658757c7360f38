// Labels into their boxes: lines at spaces, long addresses at their own break points, and a
// smaller size for what cannot break, measured with a font whose every byte is half its size wide.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/desktop/text_fit.hpp"

namespace kivora::frontends {
namespace {

const RunWidth kHalfSizePerByte = [](std::string_view run, float size) {
  return static_cast<float>(run.size()) * size / 2;
};

std::vector<std::string> Texts(std::string_view text, const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const TextLine& line : lines) out.emplace_back(text.substr(line.begin, line.end - line.begin));
  return out;
}

// At size 10 a byte is 5 wide: a width of 100 holds 20 of them.
TEST(TextFitTest, LinesBreakAtSpacesAndLongAddressesAtTheirSeparators) {
  struct Case {
    const char* text;
    float width;
    std::vector<std::string> lines;
    float size;
  };
  const Case cases[] = {
      {"Menu", 100, {"Menu"}, 10},
      {"one two three", 40, {"one two", "three"}, 10},
      {"two  spaces kept", 0, {"two  spaces kept"}, 10},
      {"first\nsecond", 0, {"first", "second"}, 10},
      {"first\n\nthird", 100, {"first", "", "third"}, 10},
      // After '/' and '-', before '.' and '@', never inside "//".
      {"https://www.orvanta.example/privacy-policy/",
       100,
       {"https://www.orvanta", ".example/privacy-", "policy/"},
       10},
      {"demo.patient@orvanta.example", 75, {"demo.patient", "@orvanta", ".example"}, 10},
      // The first piece of a long address still joins the words before it.
      {"Link: https://x.example/a", 75, {"Link: https://x", ".example/a"}, 10},
      // A word that fits its own line is never split, even with dots in it.
      {"see www.orvanta.example", 100, {"see", "www.orvanta.example"}, 10},
      {"see e.g. this", 40, {"see e.g.", "this"}, 10},
      // No break point: the text gets smaller, down to six tenths of its size.
      {"EMERGENSIA", 40, {"EMERGENSIA"}, 8},
      {"EMERGENSIA", 20, {"EMERGENSIA"}, 6},
      {"Pharmacies on duty", 40, {"Pharmacies", "on duty"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FittedText fitted = FitText(c.text, 10, c.width, 0, kHalfSizePerByte);
    EXPECT_EQ(Texts(c.text, fitted.lines), c.lines);
    EXPECT_FLOAT_EQ(fitted.size, c.size);
    EXPECT_FLOAT_EQ(fitted.lineHeight, c.size * 1.25f);
    for (const TextLine& line : fitted.lines) {
      if (c.width > 0 && c.size > 6) {
        EXPECT_LE(line.width, c.width);
      }
      EXPECT_FLOAT_EQ(line.width, static_cast<float>(line.end - line.begin) * c.size / 2);
    }
  }
}

// A box of fixed height (a button's caption) makes lines that would overflow it smaller, until
// they fit or the floor is reached.
TEST(TextFitTest, LinesTallerThanTheirBoxMakeTheTextSmaller) {
  struct Case {
    const char* text;
    float width, height;
    bool shrinks;
    bool fits;
  };
  const Case cases[] = {
      {"short", 100, 13, false, true},
      {"one two three", 40, 24, true, true},  // its two lines of 12.5 do not fit
      {"https://www.orvanta.example/pap/maneho-di-privacidad/", 130, 26, true, true},
      {"a b c d e f g h", 5, 20, true, false},  // eight lines at any size: down to the floor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FittedText fitted = FitText(c.text, 10, c.width, c.height, kHalfSizePerByte);
    EXPECT_EQ(fitted.size < 10, c.shrinks);
    EXPECT_GE(fitted.size, 6);
    EXPECT_EQ(fitted.Height() <= c.height, c.fits) << fitted.Height();
    if (!c.fits) {
      EXPECT_FLOAT_EQ(fitted.size, 6);
    }
    // Never smaller than needed: a twentieth bigger would overflow the box.
    if (c.shrinks && c.fits) {
      FittedText bigger = FitText(c.text, fitted.size * 1.06f, c.width, 0, kHalfSizePerByte);
      EXPECT_GT(bigger.Height(), c.height);
    }
    for (const TextLine& line : fitted.lines) EXPECT_LE(line.width, c.width);
  }
}

}  // namespace
}  // namespace kivora::frontends
