#pragma once
// The retained widget tree. A node has its own visibility flag and optional parts (label, image,
// button, input field, dropdown, slider, aspect-ratio constraint, scroll container). "Shown" means
// the node's own flag; the renderer alone combines it with the ancestors' flags.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.hpp"

namespace kivora::platform {

class Component;
class Widget;

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  bool operator==(const Color&) const = default;
};

// Where the renderer puts a node, relative to its parent's rect: anchors are fractions of the
// parent, offsets are pixels added to the anchored edges.
struct RectTransform {
  float anchorMinX = 0, anchorMinY = 0, anchorMaxX = 1, anchorMaxY = 1;
  float left = 0, top = 0, right = 0, bottom = 0;
};

struct LabelPart {
  std::string text;
  Color color{0, 0, 0, 1};
  float fontSize = 16;
  std::string align = "left";            // left | center | right
  std::string verticalAlign = "center";  // top | center | bottom
  bool bold = false;
};

struct ImagePart {
  PicturePtr picture;
  Color color;
};

class ButtonPart {
 public:
  using Listener = std::function<void()>;
  void AddListener(Listener listener) { listeners_.push_back(std::move(listener)); }
  void RemoveAllListeners() { listeners_.clear(); }
  std::size_t ListenerCount() const { return listeners_.size(); }
  // Runs the listeners as they are when the click starts; a listener may change the list.
  void Click() const;

 private:
  std::vector<Listener> listeners_;
};

struct InputFieldPart {
  std::string text;
  Widget* placeholder = nullptr;  // a label node shown while the text is empty
};

struct DropdownPart {
  int value = 0;
  std::vector<std::string> options;
};

struct SliderPart {
  float value = 0;
};

struct AspectPart {
  bool enabled = false;
  float ratio = 1;  // width divided by height
};

struct ScrollPart {
  bool vertical = true;
};

enum class StackDirection { Vertical, Horizontal };
enum class StackAlign { Stretch, Start, Center, End };

// A stacking container: its shown children are placed one after the other along the direction,
// inside the padding and with spacing between them, so that layouts need no pixel rects.
struct StackPart {
  StackDirection direction = StackDirection::Vertical;
  float padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
  float spacing = 0;
  StackAlign align = StackAlign::Stretch;  // each child across the direction
  StackAlign justify = StackAlign::Start;  // the whole run along the direction
};

// How a node asks its parent for room and how it looks beyond its parts. Only the renderer reads
// these; the app never does.
struct LayoutHints {
  float width = -1, height = -1;  // fixed extent in layout units; negative when not set
  float grow = 0;                 // share of the room a stack has left along its direction
  bool overlay = false;           // inside a stack, placed by its rect instead of in the run
  int layer = 0;                  // siblings are drawn and hit in ascending layer, then by position
  std::optional<Color> fill;  // a background drawn under the parts; a filled node covers what lies beneath
  float radius = 0;           // corner radius of the fill and the image part
  std::optional<Color> border;
  float borderWidth = 1;
  bool placeholder = false;  // the image part waits for a picture: drawn as a placeholder until one is set
};

class Widget {
 public:
  explicit Widget(std::string name) : name_(std::move(name)) {}
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;
  ~Widget();

  const std::string& Name() const { return name_; }
  // Rows copied from one template are told apart by the names the app gives them.
  void SetName(std::string name) { name_ = std::move(name); }

  bool Active() const { return active_; }
  // Shows or hides this node. Components in the subtree whose object becomes shown through its
  // ancestors get OnEnable.
  void SetActive(bool active);
  bool ActiveInHierarchy() const;

  Widget* Parent() const { return parent_; }
  std::size_t ChildCount() const { return children_.size(); }
  Widget* Child(std::size_t index) const {
    return index < children_.size() ? children_[index].get() : nullptr;
  }
  Widget* FindChild(const std::string& name) const;
  Widget& AddChild(std::unique_ptr<Widget> child);
  // Takes a child out of the tree; the caller decides when it and its components are destroyed.
  std::unique_ptr<Widget> DetachChild(Widget* child);
  // Path of names from the root, for messages ("Canvas_1/screenAuto").
  std::string Path() const;

  std::optional<LabelPart> label;
  std::optional<ImagePart> image;
  std::optional<ButtonPart> button;
  std::optional<InputFieldPart> input;
  std::optional<DropdownPart> dropdown;
  std::optional<SliderPart> slider;
  std::optional<AspectPart> aspect;
  std::optional<ScrollPart> scroll;
  std::optional<StackPart> stack;
  RectTransform rect;
  LayoutHints layout;

  // Components living on this node; owned here, in the order they were added.
  const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }
  void AddComponent(std::unique_ptr<Component> component);
  template <typename T>
  T* GetComponent() const;

  // A deep copy of parts, rect and children (not components, not listeners).
  std::unique_ptr<Widget> Clone() const;

 private:
  void NotifyEnabled();

  std::string name_;
  bool active_ = true;
  Widget* parent_ = nullptr;
  std::vector<std::unique_ptr<Widget>> children_;
  std::vector<std::unique_ptr<Component>> components_;
};

// A label node's text, set when the node has a label part; no node or no part changes nothing.
void SetLabel(Widget* widget, const std::string& text);
// An input field's content; empty for a node without an input part.
std::string InputText(const Widget* widget);

}  // namespace kivora::platform

#include "platform/component.hpp"

template <typename T>
T* kivora::platform::Widget::GetComponent() const {
  for (const auto& component : components_) {
    if (auto* typed = dynamic_cast<T*>(component.get())) return typed;
  }
  return nullptr;
}
