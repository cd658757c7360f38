#pragma once
// Where every shown node of the widget tree goes, without any window: the renderer runs this pass
// each frame, then draws the placed nodes in order and hit-tests them in reverse.
//
// A node is placed only when its own flag and those of all its ancestors are on; the app still
// reads only each node's own flag. Coordinates are layout units with y growing downwards; the
// window multiplies them by its UI scale.
//
// The layout file's keys for this, on any node:
//   "stack": {"direction": "vertical"|"horizontal", "padding": n | [h, v] | [l, t, r, b],
//             "spacing": n, "align": "stretch"|"start"|"center"|"end", "justify": "start"|"center"|"end"}
//   "size": {"width": n, "height": n, "grow": n}   what a child asks of its stack (or its fixed size)
//   "overlay": true     placed by its "rect" over the parent even inside a stack
//   "layer": n          drawn (and hit) above siblings of lower layers
//   "look": {"fill": [r,g,b,a], "radius": n, "border": [r,g,b,a], "borderWidth": n, "placeholder": true}
// A child of a stack is placed in the run; any other child by its "rect" (anchors and offsets) in
// its parent. A vertical stack whose run does not fit its rect scrolls as a "scroll" node does. An enabled
// aspect-ratio constraint first fits the node's frame into that room (centred, at the ratio), and the node's
// rect then applies inside the fitted frame.
//
// A control's caption (a label child placed by its rect, without offsets of its own) keeps a
// margin from the control's sides. An overlay pinned to the top of a vertical stack (a back
// button) is part of the head of the stack's content: it scrolls with the content, and a text of
// the run beside it is narrowed on both sides to keep clear of it.

#include <unordered_map>
#include <vector>

#include "platform/widget.hpp"

namespace kivora::frontends {

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool Contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  Rect Intersect(const Rect& other) const;
  bool operator==(const Rect&) const = default;
};

// The largest rect of the ratio (width over height) centred in the frame: how an enabled
// aspect-ratio constraint fits its object into its parent. A ratio that is not positive leaves
// the frame as it is.
Rect FitAspect(const Rect& frame, float ratio);

// Where an open list (a dropdown's options) goes in the window: under its control when the whole
// list fits there, else above it when it fits there, else on the side with more room and only as
// tall as that room, the rest reached by scrolling. Never wider than the window nor outside it.
// `gap` lies between the control and the list.
Rect PlaceList(const Rect& control, const Rect& window, float contentHeight, float gap);

// Text metrics of the fonts the renderer draws with.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // Height of the label's text wrapped at the width.
  virtual float Height(const platform::LabelPart& label, float width) const = 0;
  // Width of the label's text on one line.
  virtual float Width(const platform::LabelPart& label) const = 0;
};

struct PlacedNode {
  platform::Widget* widget = nullptr;
  Rect rect;  // where the node is
  Rect clip;  // the part of the window it may draw into (scroll containers clip their content)
  // A scroll container: one with a scroll part, or a vertical stack whose run is longer than its
  // rect. It clips its children and moves them by its scroll state's offset.
  bool scrolls = false;
};

struct ScrollState {
  float offset = 0;     // how far the content is moved up (or left)
  float maxOffset = 0;  // content extent beyond the container's rect
};
using ScrollStates = std::unordered_map<const platform::Widget*, ScrollState>;

class LayoutPass {
 public:
  explicit LayoutPass(const TextMeasure& measure) : measure_(measure) {}

  // Places the shown nodes under the root (the root included) into the window's rect, in draw
  // order: a parent before its children, siblings by ascending layer and then by position.
  // Scroll offsets are read and clamped; states of containers no longer shown are dropped. The
  // placeholder label of an input field with text is left out, as it is not drawn.
  std::vector<PlacedNode> Run(platform::Widget& root, const Rect& window, ScrollStates& scroll);

  // The extent a node asks for when nothing fixes it (used inside stacks).
  float NaturalHeight(const platform::Widget& node, float width) const;
  float NaturalWidth(const platform::Widget& node) const;

 private:
  // What the children and the label ask for, whatever the node's own fixed size.
  float ContentHeight(const platform::Widget& node, float width) const;
  float ContentWidth(const platform::Widget& node) const;
  void Place(platform::Widget& node, const Rect& rect, const Rect& clip,
             const platform::Widget* hiddenPlaceholder);
  void PlaceChildren(platform::Widget& node, const Rect& rect, const Rect& clip,
                     const platform::Widget* hiddenPlaceholder);

  const TextMeasure& measure_;
  std::vector<PlacedNode>* out_ = nullptr;
  ScrollStates* scrollIn_ = nullptr;
  ScrollStates scrollOut_;
};

// Children in draw order: shown ones only, by ascending layer, ties by position.
std::vector<platform::Widget*> DrawOrder(const platform::Widget& node);

// What a pointer at (x, y) lands on. `node` is the topmost placed node there that takes the
// pointer (a button, input field, dropdown, slider, scroll container, or a visible image or
// fill, which covers what lies beneath); labels and bare containers let it through. `target` is the
// control that acts on a click (the node or its nearest control ancestor), `scroller` the
// nearest placed scroll container at or above the node.
struct Hit {
  platform::Widget* node = nullptr;
  platform::Widget* target = nullptr;
  platform::Widget* scroller = nullptr;
};
Hit HitTest(const std::vector<PlacedNode>& placed, float x, float y);

bool IsControl(const platform::Widget& node);

}  // namespace kivora::frontends
