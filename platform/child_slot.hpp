#pragma once
// A node that code reaches below another by child positions: the view panel's picture, a row
// template's title label, a screen's second panel. Each is declared once with a name and the part
// the code uses, handed to the binder beside the field it hangs from, and checked when the layout
// loads, so that a layout change that moves it fails at load with an error naming the node.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace kivora::platform {

class Widget;

// The part the code reads or writes on the node.
enum class SlotPart { Any, Label, Image, Button, Input, Dropdown, Slider };
const char* SlotPartName(SlotPart part);

struct ChildSlot {
  static constexpr std::size_t kMaxDepth = 8;

  constexpr ChildSlot(const char* slotName, std::initializer_list<std::uint8_t> positions,
                      SlotPart slotPart = SlotPart::Any)
      : name(slotName), depth(0), part(slotPart) {
    for (std::uint8_t position : positions) {
      if (depth < kMaxDepth) path[depth] = position;
      ++depth;  // more than kMaxDepth positions makes every check fail loudly
    }
  }

  const char* name;  // what the node is, as a load error names it: "message picture"
  std::array<std::uint8_t, kMaxDepth> path{};
  std::size_t depth;
  SlotPart part;

  // The node below `from`, or null when the tree lacks it.
  Widget* Find(const Widget& from) const;
  // The problem with the tree below `from` ("" when the slot is there with its part).
  std::string Check(const Widget& from) const;
  // "1/0/0/0/0"
  std::string PathText() const;
  // The node below `from`. The load check guarantees it below the node the slot was declared on
  // and below every copy of a declared template; anything else that lacks it is a fault of the
  // code, and throws std::logic_error naming the slot.
  Widget& In(const Widget& from) const;
};

}  // namespace kivora::platform
