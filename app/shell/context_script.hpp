#pragma once
// Expandable entries of an information page, such as its questions and answers: each entry has
// an open control, a close control and a panel, and opening one entry closes every other one.
// Index n names the same entry in all three arrays, which the screen layout wires with equal
// lengths.

#include <string>
#include <vector>

#include "platform/component.hpp"

namespace kivora::platform {
class Widget;
}

namespace kivora::app {

class ContextScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "ContextScript";

  // Its check refuses arrays of unequal length, which would open one entry's panel with another's
  // control.
  void Bind(platform::Binder& binder) override;

  // Opens entry n and closes all the others.
  void ButtonPositive(int n);
  // Closes entry n only; the others keep their state.
  void ButtonNegative(int n);

  std::vector<platform::Widget*> positive;  // shown while the entry is closed
  std::vector<platform::Widget*> negative;  // shown while the entry is open
  std::vector<platform::Widget*> contexts;  // the entry's panel, shown while it is open

 private:
  std::string CheckEntries() const;
  bool IsEntry(int n) const;
};

}  // namespace kivora::app
