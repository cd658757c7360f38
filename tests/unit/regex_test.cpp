// The platform's regular expressions: what "\w" takes, ASCII ranges, case, whole-text matching.

#include "platform/regex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kivora::platform {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool matches;
};

class RegexTest : public ::testing::TestWithParam<Case> {};

TEST_P(RegexTest, MatchesTheWholeText) {
  const Case& c = GetParam();
  EXPECT_EQ(Regex(c.pattern).MatchesWhole(c.text), c.matches) << c.pattern << " on \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegexTest,
    ::testing::Values(
        // \w: letters of any script, decimal digits of any script, non-spacing marks, connectors.
        Case{"\\w+", "abcXYZ", true}, Case{"\\w+", "çãéß", true}, Case{"\\w+", "Ωλж漢字", true},
        Case{"\\w+", "0189", true}, Case{"\\w+", "٣४", true},  // Arabic-Indic and Devanagari digits
        Case{"\\w+", "e\u0301", true},                         // e + combining acute (Mn)
        Case{"\\w+", "a_b\u203Fc", true},                      // underscore and undertie (Pc)
        Case{"\\w", "²", false}, Case{"\\w", "Ⅻ", false},      // other numbers (No, Nl)
        Case{"\\w", "\u0903", false},                          // a spacing mark (Mc)
        Case{"\\w", "-", false}, Case{"\\w", " ", false}, Case{"\\w", "😀", false},
        // The same inside a bracket expression, beside other members.
        Case{"[\\w-]+", "a-é_٣", true}, Case{"[\\w-]+", "a²", false}, Case{"[\\w.]+", "a.b", true},
        Case{"\\W", "²", true}, Case{"\\W", "é", false},
        // An escaped backslash before "w" is a backslash and a "w".
        Case{"\\\\w", "\\w", true}, Case{"\\\\w", "a", false}, Case{"[]\\w]+", "]a", true},
        Case{"[[:alpha:]\\w]+", "a٣", true},
        // ASCII ranges stay ASCII; matching is case-sensitive.
        Case{"[0-9]+", "٣", false}, Case{"[a-zA-Z]+", "é", false}, Case{"[a-z]+", "ABC", false},
        Case{"ABC", "abc", false},
        // The whole text, from its first character to its last.
        Case{"abc", "abcd", false}, Case{"abc", "xabc", false}, Case{"^abc$", "abc", true},
        Case{"^abc$", "abc\n", false}, Case{"abc", "abc\n", false}, Case{"a|ab", "ab", true},
        Case{"", "", true}, Case{"a*", "", true}));

TEST(RegexCompileTest, ABrokenPatternNamesWhereItBreaks) {
  try {
    Regex broken("(a");
    FAIL() << "compiled";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("offset 2"), std::string::npos) << error.what();
  }
}

TEST(RegexCompileTest, InvalidUtf8DoesNotMatch) { EXPECT_FALSE(Regex(".+").MatchesWhole("\xC3")); }

}  // namespace
}  // namespace kivora::platform
