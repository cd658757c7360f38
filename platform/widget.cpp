/*
 * Keeps a tree in which a node owns its children and components and points back at its parent
 * without owning it. AddChild and DetachChild change both links together, which the upward walks
 * for visibility and paths rely on. Showing a node passes OnEnable down through its visible
 * descendants.
 */
#include "platform/widget.hpp"

#include <algorithm>

namespace kivora::platform {

void ButtonPart::Click() const {
  // A listener may remove or add listeners; the click runs the ones it started with.
  std::vector<Listener> listeners = listeners_;
  for (const auto& listener : listeners) listener();
}

Widget::~Widget() {
  // Components go first: their tasks end while the widgets they reference still exist.
  components_.clear();
  children_.clear();
}

bool Widget::ActiveInHierarchy() const {
  for (const Widget* node = this; node; node = node->parent_) {
    if (!node->active_) return false;
  }
  return true;
}

void Widget::SetActive(bool active) {
  if (active_ == active) return;
  // Taken before the flag changes, so that only a real change from hidden to shown notifies; under
  // a hidden ancestor the flag is set and OnEnable does not run.
  bool wasShown = ActiveInHierarchy();
  active_ = active;
  if (!wasShown && ActiveInHierarchy()) NotifyEnabled();
}

void Widget::NotifyEnabled() {
  // Indexes, not iterators: OnEnable may add or hide widgets.
  for (std::size_t i = 0; i < components_.size(); ++i) components_[i]->OnEnable();
  for (std::size_t i = 0; i < children_.size(); ++i) {
    // A hidden child keeps its whole subtree out of the walk. The ancestors are checked again
    // because an OnEnable that has just run may have hidden one of them.
    if (children_[i]->active_ && children_[i]->ActiveInHierarchy()) children_[i]->NotifyEnabled();
  }
}

Widget* Widget::FindChild(const std::string& name) const {
  for (const auto& child : children_) {
    if (child->name_ == name) return child.get();
  }
  return nullptr;
}

Widget& Widget::AddChild(std::unique_ptr<Widget> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::unique_ptr<Widget> Widget::DetachChild(Widget* child) {
  auto it =
      std::find_if(children_.begin(), children_.end(), [child](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  // Moved out before the erase, which would otherwise destroy the child along with its slot.
  std::unique_ptr<Widget> detached = std::move(*it);
  children_.erase(it);
  detached->parent_ = nullptr;
  return detached;
}

std::string Widget::Path() const {
  if (!parent_) return name_;
  std::string path;
  // Stops short of the root, so the root's name appears only in its own path: "screen" under
  // "Canvas" under the root gives "Canvas/screen".
  for (const Widget* node = this; node->parent_; node = node->parent_) {
    path = path.empty() ? node->name_ : node->name_ + "/" + path;
  }
  return path;
}

void Widget::AddComponent(std::unique_ptr<Component> component) {
  components_.push_back(std::move(component));
}

std::unique_ptr<Widget> Widget::Clone() const {
  auto copy = std::make_unique<Widget>(name_);
  copy->active_ = active_;
  copy->label = label;
  copy->image = image;
  // A new, empty part, since copying the original would bring its listeners along.
  if (button) copy->button.emplace();
  copy->dropdown = dropdown;
  copy->slider = slider;
  copy->aspect = aspect;
  copy->scroll = scroll;
  copy->stack = stack;
  copy->rect = rect;
  copy->layout = layout;
  for (const auto& child : children_) copy->AddChild(child->Clone());
  if (input) {
    // The placeholder starts as null because the original's pointer leads into the original tree.
    copy->input = InputFieldPart{input->text, nullptr};
    // The placeholder is a descendant in every layout we make; find its copy at the same path.
    if (input->placeholder) {
      // Child indexes from this node down to the placeholder, gathered from the bottom up: the
      // second child of the first child gives {0, 1}. Indexes stay unambiguous where siblings
      // share a name, and they fit the copy because its children were added above in the same
      // order.
      std::vector<std::size_t> route;
      for (const Widget* node = input->placeholder; node && node != this; node = node->parent_) {
        const auto& siblings = node->parent_->children_;
        auto at =
            std::find_if(siblings.begin(), siblings.end(), [node](const auto& c) { return c.get() == node; });
        route.insert(route.begin(), static_cast<std::size_t>(at - siblings.begin()));
      }
      Widget* target = copy.get();
      for (std::size_t index : route) target = target ? target->Child(index) : nullptr;
      copy->input->placeholder = target;
    }
  }
  return copy;
}

void SetLabel(Widget* widget, const std::string& text) {
  if (widget && widget->label) widget->label->text = text;
}

std::string InputText(const Widget* widget) {
  return widget && widget->input ? widget->input->text : std::string();
}

}  // namespace kivora::platform
