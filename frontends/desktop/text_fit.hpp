#pragma once
// How a label's text goes into its box: broken into lines at spaces, a word too long for a line
// (a web or mail address) broken where an address may break, and the whole text drawn smaller,
// down to a floor, when a piece no break can split is still wider than the line or the lines are
// taller than a box of fixed height. Pure arithmetic on a measuring function, so the renderer,
// the layout map and the tests all see the same lines.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace kivora::frontends {

// The width of a run of text drawn at a font size, in the units of the size.
using RunWidth = std::function<float(std::string_view run, float size)>;

// One line: the bytes [begin, end) of the text, and their width.
struct TextLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  float width = 0;
};

// The text's lines at `size` for a line `width` wide. Lines break at spaces; a word wider than
// the line breaks after '/' or '-' and before '.' or '@' (never inside "//"), as addresses do; a
// piece that still does not fit keeps a line of its own. A line feed always ends a line. A width
// of 0 or less breaks at line feeds only.
std::vector<TextLine> WrapText(std::string_view text, float size, float width, const RunWidth& measure);

// The widest piece of the text that no break of WrapText can split, at `size`.
float WidestPiece(std::string_view text, float size, const RunWidth& measure);

struct TextFit {
  // Line boxes are this many times the font size high.
  float lineSpacing = 1.25f;
  // The smallest share of its own size that a text is drawn at.
  float minShrink = 0.6f;
};

struct FittedText {
  float size = 0;  // the size the text is drawn at
  std::vector<TextLine> lines;
  float lineHeight = 0;
  float Height() const { return lineHeight * static_cast<float>(lines.size()); }
  float Width() const;
};

// The text at its own size when every piece fits the width and, when `height` is positive, the
// lines fit that height; else at the largest smaller size (not below the floor) where they do.
FittedText FitText(std::string_view text, float size, float width, float height, const RunWidth& measure,
                   const TextFit& fit = {});

}  // namespace kivora::frontends
