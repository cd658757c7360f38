/*
 * Follows a slot's child positions down the widget tree and reports what it finds in two ways.
 * Check returns a text, for use while a layout can still be refused, and In throws, for code that
 * relies on the node being there. Both rest on Find, whose null covers a missing child, an empty
 * path and one that is too long.
 */
#include "platform/child_slot.hpp"

#include <stdexcept>

#include "platform/widget.hpp"

namespace kivora::platform {

const char* SlotPartName(SlotPart part) {
  switch (part) {
    case SlotPart::Any:
      return "node";
    case SlotPart::Label:
      return "label";
    case SlotPart::Image:
      return "image";
    case SlotPart::Button:
      return "button";
    case SlotPart::Input:
      return "input field";
    case SlotPart::Dropdown:
      return "dropdown";
    case SlotPart::Slider:
      return "slider";
  }
  return "node";
}

Widget* ChildSlot::Find(const Widget& from) const {
  // The constructor counts positions beyond kMaxDepth but does not store them, so nine positions
  // give depth 9 and the walk would read past the array.
  if (depth > kMaxDepth) return nullptr;
  if (depth == 0) return nullptr;
  Widget* node = from.Child(path[0]);
  // Path 1/0 takes child 1 of the start and then child 0 of that; a null on the way ends the walk.
  for (std::size_t i = 1; i < depth && node; ++i) node = node->Child(path[i]);
  return node;
}

std::string ChildSlot::PathText() const {
  std::string text;
  for (std::size_t i = 0; i < depth && i < kMaxDepth; ++i) {
    if (i > 0) text += '/';
    text += std::to_string(path[i]);
  }
  return text;
}

std::string ChildSlot::Check(const Widget& from) const {
  // Tested before Find, whose null would otherwise be reported as a missing node.
  if (depth > kMaxDepth) return std::string("the ") + name + " lies deeper than a slot can reach";
  const Widget* node = Find(from);
  std::string where = std::string("the ") + name + " (child " + PathText() + ")";
  if (!node) return where + " is missing";
  bool has = true;
  switch (part) {
    case SlotPart::Any:
      break;
    case SlotPart::Label:
      has = node->label.has_value();
      break;
    case SlotPart::Image:
      has = node->image.has_value();
      break;
    case SlotPart::Button:
      has = node->button.has_value();
      break;
    case SlotPart::Input:
      has = node->input.has_value();
      break;
    case SlotPart::Dropdown:
      has = node->dropdown.has_value();
      break;
    case SlotPart::Slider:
      has = node->slider.has_value();
      break;
  }
  if (!has) return where + ", node \"" + node->Name() + "\", has no " + SlotPartName(part) + " part";
  return {};
}

Widget& ChildSlot::In(const Widget& from) const {
  Widget* node = Find(from);
  if (!node) throw std::logic_error(std::string("no ") + name + " at child " + PathText() + " of " + from.Name());
  return *node;
}

}  // namespace kivora::platform
