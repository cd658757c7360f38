#include "frontends/desktop/text_fit.hpp"

#include <algorithm>

namespace kivora::frontends {

namespace {

constexpr float kSlack = 0.01f;  // rounding in the measured widths

// Whether a long word may break between text[i - 1] and text[i].
bool AddressBreak(std::string_view text, std::size_t i) {
  char before = text[i - 1], at = text[i];
  if (before == '/' && at != '/') return true;
  if (before == '-' && at != '-') return true;
  return (at == '.' || at == '@') && before != '.' && before != '@';
}

// The pieces of the word [begin, end) between its address breaks, in order.
template <typename Visit>
void ForEachPiece(std::string_view text, std::size_t begin, std::size_t end, Visit visit) {
  std::size_t from = begin;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (AddressBreak(text, i)) {
      visit(from, i);
      from = i;
    }
  }
  visit(from, end);
}

// The words of [begin, end), split at spaces.
template <typename Visit>
void ForEachWord(std::string_view text, std::size_t begin, std::size_t end, Visit visit) {
  std::size_t at = begin;
  while (at < end) {
    std::size_t word = at;
    while (word < end && text[word] == ' ') ++word;
    if (word == end) break;
    std::size_t wordEnd = word;
    while (wordEnd < end && text[wordEnd] != ' ') ++wordEnd;
    visit(word, wordEnd);
    at = wordEnd;
  }
}

}  // namespace

float FittedText::Width() const {
  float widest = 0;
  for (const TextLine& line : lines) widest = std::max(widest, line.width);
  return widest;
}

std::vector<TextLine> WrapText(std::string_view text, float size, float width, const RunWidth& measure) {
  std::vector<TextLine> lines;
  auto widthOf = [&](std::size_t begin, std::size_t end) {
    return measure(text.substr(begin, end - begin), size);
  };
  auto fits = [&](std::size_t begin, std::size_t end) {
    return width <= 0 || widthOf(begin, end) <= width + kSlack;
  };
  std::size_t paragraph = 0;
  while (true) {
    std::size_t paragraphEnd = std::min(text.find('\n', paragraph), text.size());
    bool started = false;
    std::size_t lineBegin = paragraph, lineEnd = paragraph;
    auto push = [&] { lines.push_back({lineBegin, lineEnd, widthOf(lineBegin, lineEnd)}); };
    // Puts [begin, end) on the line when it still fits there, else starts the next line with it.
    auto take = [&](std::size_t begin, std::size_t end) {
      if (started && fits(lineBegin, end)) {
        lineEnd = end;
        return;
      }
      if (started) push();
      lineBegin = begin;
      lineEnd = end;
      started = true;
    };
    ForEachWord(text, paragraph, paragraphEnd, [&](std::size_t word, std::size_t wordEnd) {
      if (fits(word, wordEnd)) {
        take(word, wordEnd);
      } else {
        ForEachPiece(text, word, wordEnd, take);
      }
    });
    push();
    if (paragraphEnd == text.size()) break;
    paragraph = paragraphEnd + 1;
  }
  return lines;
}

float WidestPiece(std::string_view text, float size, const RunWidth& measure) {
  float widest = 0;
  ForEachWord(text, 0, text.size(), [&](std::size_t word, std::size_t wordEnd) {
    // A line feed inside the run of non-spaces ends a word too.
    std::size_t at = word;
    while (at < wordEnd) {
      std::size_t stop = std::min(text.find('\n', at), wordEnd);
      if (stop > at) {
        ForEachPiece(text, at, stop, [&](std::size_t begin, std::size_t end) {
          widest = std::max(widest, measure(text.substr(begin, end - begin), size));
        });
      }
      at = stop + 1;
    }
  });
  return widest;
}

FittedText FitText(std::string_view text, float size, float width, float height, const RunWidth& measure,
                   const TextFit& fit) {
  float floor = size * fit.minShrink;
  float fitted = size;
  if (width > 0 && !text.empty()) {
    float widest = WidestPiece(text, size, measure);
    if (widest > width + kSlack) fitted = std::max(floor, size * width / widest);
    // The fonts are baked at a few sizes, so widths do not follow the size exactly.
    while (fitted > floor && WidestPiece(text, fitted, measure) > width + kSlack)
      fitted = std::max(floor, fitted * 0.97f);
  }
  FittedText out;
  out.lines = WrapText(text, fitted, width, measure);
  if (height > 0 && !text.empty()) {
    while (fitted > floor &&
           static_cast<float>(out.lines.size()) * fitted * fit.lineSpacing > height + kSlack) {
      fitted = std::max(floor, fitted * 0.95f);
      out.lines = WrapText(text, fitted, width, measure);
    }
  }
  out.size = fitted;
  out.lineHeight = fitted * fit.lineSpacing;
  return out;
}

}  // namespace kivora::frontends
