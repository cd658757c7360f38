/*
 * Turns the queued key events into the frame's key state, finds the live node for a queued widget
 * input and applies the input to it.
 */
#include "platform/input.hpp"

#include <algorithm>
#include <cmath>

#include "platform/widget.hpp"

namespace kivora::platform {

// A down and an up queued together still count as a press in that frame, though the key ends up
// not held; a repeated down does not.
void Input::ApplyKeys() {
  wentDown_.clear();
  for (const KeyEvent& event : keyEvents_) {
    if (event.down) {
      if (!held_.contains(event.key)) wentDown_.insert(event.key);
      held_.insert(event.key);
    } else {
      held_.erase(event.key);
    }
  }
  keyEvents_.clear();
}

Widget* Input::FindUnder(Widget& root, const Widget* target) {
  std::vector<Widget*> stack{&root};
  while (!stack.empty()) {
    Widget* node = stack.back();
    stack.pop_back();
    if (node == target) return node;
    for (std::size_t i = 0; i < node->ChildCount(); ++i) stack.push_back(node->Child(i));
  }
  return nullptr;
}

void Input::WidgetInput::ApplyTo(Widget& widget) const {
  switch (kind) {
    case Kind::Click:
      if (widget.button) widget.button->Click();
      break;
    case Kind::Text:
      if (widget.input) widget.input->text = text;
      break;
    case Kind::Value:
      if (widget.dropdown) {
        // Rounds to the nearest option index, so 1.6 selects 2.
        widget.dropdown->value = static_cast<int>(std::lround(value));
      } else if (widget.slider) {
        widget.slider->value = std::clamp(value, 0.0f, 1.0f);
      }
      break;
  }
}

}  // namespace kivora::platform
