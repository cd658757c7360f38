#include "platform/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace kivora::platform {

namespace {

// PCRE2's own \w under UCP also takes every number (\p{N}) and spacing marks; the word
// characters here are exactly these four classes.
constexpr std::string_view kWordInClass = "\\p{L}\\p{Mn}\\p{Nd}\\p{Pc}";

// Replaces "\w" by the class of word characters and "\W" by its complement, inside and outside
// bracket expressions. Other escapes are copied as they are, so "\\w" (a backslash, then "w")
// stays what it was.
std::string RewriteWordClasses(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool inClass = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      ++i;
      if (next == 'w') {
        if (inClass) {
          out += kWordInClass;
        } else {
          out += '[';
          out += kWordInClass;
          out += ']';
        }
      } else if (next == 'W') {
        // Inside a bracket expression a complement cannot be written as a list of members; no
        // pattern of the app uses that form, so it is refused rather than read wrongly.
        if (inClass) throw std::invalid_argument("\\W inside a character class is not supported");
        out += "[^";
        out += kWordInClass;
        out += ']';
      } else if (next == 'Q') {
        // \Q…\E quotes its text literally: copy it untouched.
        out += "\\Q";
        const std::size_t end = pattern.find("\\E", i + 1);
        const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
        out.append(pattern.substr(i + 1, stop - (i + 1)));
        i = stop - 1;
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    if (inClass) {
      // A POSIX class such as [:alpha:] holds a "]" of its own.
      if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
        const std::size_t end = pattern.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(pattern.substr(i, end + 2 - i));
          i = end + 1;
          continue;
        }
      }
      if (c == ']') inClass = false;
      out += c;
      continue;
    }
    out += c;
    if (c == '[') {
      inClass = true;
      // A "]" right after "[" or "[^" is a member, not the end of the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
    }
  }
  return out;
}

}  // namespace

struct Regex::Compiled {
  std::string pattern;
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  compiled_->pattern = RewriteWordClasses(pattern);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // No PCRE2_CASELESS: matching is case-sensitive. UCP makes \p and \d Unicode-aware; [0-9] and
  // [a-zA-Z] are plain code point ranges and stay ASCII.
  compiled_->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled_->pattern.data()), compiled_->pattern.size(),
                    PCRE2_UTF | PCRE2_UCP, &errorCode, &errorOffset, nullptr);
  if (compiled_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorCode, message, sizeof message);
    throw std::invalid_argument("regular expression does not compile at offset " +
                                std::to_string(errorOffset) + ": " + reinterpret_cast<const char*>(message));
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::MatchesWhole(std::string_view text) const {
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  if (match == nullptr) return false;
  // Anchored at both ends by the match itself: a "$" in the pattern would also accept a text
  // that goes on with one line feed, ENDANCHORED does not.
  const int result = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                 PCRE2_ANCHORED | PCRE2_ENDANCHORED, match, nullptr);
  pcre2_match_data_free(match);
  return result >= 0;
}

const std::string& Regex::CompiledPattern() const { return compiled_->pattern; }

}  // namespace kivora::platform
