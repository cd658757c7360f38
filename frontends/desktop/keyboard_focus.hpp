#pragma once
// What the keyboard reaches in a frame and what its keys do there, decided from the nodes the
// layout pass placed: no toolkit, no drawing. The renderer asks on each key and turns the answer
// into the same press a click makes.
//
// A control the keyboard reaches is one a click could reach: a button that does something, an
// input field, or a dropdown with options, drawn with an area and not lying under anything drawn
// above it. While an overlay panel of its own (a popup card over its page) holds controls, only
// those count, so the keyboard cannot wander behind it.

#include <vector>

#include "frontends/desktop/layout_pass.hpp"

namespace kivora::frontends {

// The controls the keyboard reaches, in reading order: rows from top to bottom, each row from
// left to right. A scroll container's content is read as one block where the container lies, so
// the order stays the same while the content moves; content scrolled out of view is still
// reached (its container scrolls it back, see ScrollIntoView).
std::vector<const platform::Widget*> FocusOrder(const std::vector<PlacedNode>& placed);

enum class FocusDirection { Forward, Backward };

// The control after (or before) `current` in the order, wrapping around at the ends. From a
// control that is not in the order (none yet, or one now covered), the first (or last) one.
// Null when the order is empty.
const platform::Widget* NextFocus(const std::vector<const platform::Widget*>& order,
                                  const platform::Widget* current, FocusDirection direction);

// What Enter does in a text field: a form is a run of fields that a button ends. In an earlier
// field Enter moves to the next field; in the form's last field it presses that button, the
// form's primary one. Dropdowns in between are passed over.
struct EnterInField {
  enum class Kind { Nothing, MoveTo, Press };
  Kind kind = Kind::Nothing;
  const platform::Widget* target = nullptr;
};
EnterInField EnterAction(const std::vector<const platform::Widget*>& order, const platform::Widget* field);

// Moves the scroll containers around the control (innermost first) just enough that all of it,
// or its top when it is taller, is inside each one's rect. True when an offset changed; the
// next placement shows it.
bool ScrollIntoView(const std::vector<PlacedNode>& placed, const platform::Widget* control,
                    ScrollStates& scroll);

// The first row of a list of `count` rows after `current` that Up, Down, Home, End, PageUp and
// PageDown lead to; `page` rows make a page. Stays within the list, never wraps.
enum class ListKey { Up, Down, Home, End, PageUp, PageDown };
int MoveInList(int current, int count, ListKey key, int page);

// [SECTION] The focus ring's colour

// WCAG's contrast ratio of two opaque colours, 1 (same) to 21 (black on white).
float ContrastRatio(const platform::Color& a, const platform::Color& b);
// The colour a control is drawn in (its own image colour or fill) and the one around it (the
// nearest placed ancestor's); `window` where nothing is drawn beneath.
struct ControlColours {
  platform::Color control;
  platform::Color around;
};
ControlColours ColoursOf(const std::vector<PlacedNode>& placed, const platform::Widget* control,
                         const platform::Color& window);
// The ring's colour: the first of the accent shades, then dark and white, that stands out 3:1
// from both colours; else the grey that stands out most from both.
platform::Color RingColour(const ControlColours& colours);

}  // namespace kivora::frontends
