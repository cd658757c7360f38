#pragma once
// Regular expressions over UTF-8 text (PCRE2), matched against a whole text.
//
// The pattern language is PCRE2's, with Unicode properties, and one fixed reading of "\w": a
// letter of any script, a decimal digit, a non-spacing mark or a connector punctuation
// ([\p{L}\p{Mn}\p{Nd}\p{Pc}]). Other numbers ("²", "Ⅻ") and spacing marks are not word characters.
// Ranges such as [0-9] and [a-zA-Z] stay ASCII, and matching is case-sensitive.

#include <memory>
#include <string>
#include <string_view>

namespace kivora::platform {

class Regex {
 public:
  // Throws std::invalid_argument, naming the offset and the reason, for a pattern that does not
  // compile: every pattern is a constant of the program, so this is a programming error.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // True when the pattern matches all of `text`, from its first character to its last: a match
  // that stops before a trailing line feed does not count. Text that is not valid UTF-8 does not
  // match.
  bool MatchesWhole(std::string_view text) const;

  // The pattern as it was compiled, after the rewrite of "\w" and "\W".
  const std::string& CompiledPattern() const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace kivora::platform
