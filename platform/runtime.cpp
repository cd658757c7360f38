#include "platform/runtime.hpp"

#include <algorithm>

#include "platform/http.hpp"
#include "platform/layout_loader.hpp"

namespace kivora::platform {

Runtime::Runtime(Services services, const ComponentRegistry& registry)
    : services_(services), registry_(registry), root_(std::make_unique<Widget>("Root")),
      templates_(std::make_unique<Widget>("Templates")) {
  templates_->SetActive(false);
}

Runtime::~Runtime() {
  // Components end their tasks in their destructors; the scheduler must still exist then.
  root_.reset();
  templates_.reset();
  destroyed_.clear();
}

void Runtime::LoadLayoutFile(const std::filesystem::path& path) {
  LayoutLoader(*this).LoadFile(path);
}

void Runtime::LoadLayoutText(const std::string& text, const std::string& fileName) {
  LayoutLoader(*this).LoadText(text, fileName);
}

void Runtime::Adopt(Component& component, Widget& object, const std::string& typeName) {
  component.typeName_ = typeName;
  component.object_ = &object;
  component.runtime_ = this;
  components_.push_back(&component);
}

void Runtime::Forget(Component& component) {
  scheduler_.CancelOwner(&component);
  auto it = std::find(components_.begin(), components_.end(), &component);
  if (it != components_.end()) *it = nullptr;
}

std::vector<Component*> Runtime::Components() const {
  std::vector<Component*> live;
  std::copy_if(components_.begin(), components_.end(), std::back_inserter(live), [](Component* c) { return c; });
  return live;
}

Widget* Runtime::Resolve(const std::string& path) {
  Widget* node = root_.get();
  std::string rest = path;
  constexpr std::string_view kTemplate = "template:";
  if (rest.starts_with(kTemplate)) {
    node = templates_.get();
    rest = rest.substr(kTemplate.size());
  }
  std::size_t start = 0;
  while (node && start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    std::string name = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (name.empty()) return nullptr;
    node = node->FindChild(name);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return node;
}

Widget& Runtime::Instantiate(const Widget& original, Widget& parent) {
  Widget& copy = parent.AddChild(original.Clone());
  if (copy.Active() && copy.ActiveInHierarchy()) {
    // A copy that lands in the shown tree is enabled like any node that becomes shown.
    copy.SetActive(false);
    copy.SetActive(true);
  }
  return copy;
}

void Runtime::Destroy(Widget* widget) {
  if (!widget || !widget->Parent()) return;
  std::unique_ptr<Widget> detached = widget->Parent()->DetachChild(widget);
  // Cancel now so that no task of the subtree resumes; free later.
  std::vector<Widget*> stack{detached.get()};
  while (!stack.empty()) {
    Widget* node = stack.back();
    stack.pop_back();
    for (const auto& component : node->Components()) scheduler_.CancelOwner(component.get());
    for (std::size_t i = 0; i < node->ChildCount(); ++i) stack.push_back(node->Child(i));
  }
  destroyed_.push_back(std::move(detached));
}

void Runtime::FreeDestroyed() { destroyed_.clear(); }

void Runtime::Frame(double dt) {
  inFrame_ = true;
  ++frameCount_;
  time_ += dt;
  frameDuration_ = dt;
  scheduler_.BeginFrame(frameCount_, time_);

  // Input step.
  input_.wentDown_.clear();
  for (const auto& event : input_.keyEvents_) {
    if (event.down) {
      if (!input_.held_.contains(event.key)) input_.wentDown_.insert(event.key);
      input_.held_.insert(event.key);
    } else {
      input_.held_.erase(event.key);
    }
  }
  input_.keyEvents_.clear();
  std::vector<Widget*> clicks = std::exchange(input_.clicks_, {});
  for (Widget* button : clicks) {
    // An earlier listener of this step may have destroyed the button; destroyed nodes are still
    // in memory until the frame ends, but no longer under the root.
    const Widget* top = button;
    while (top->Parent()) top = top->Parent();
    if (top == root_.get() && button->button) button->button->Click();
  }

  // Update step: Start once before a component's first Update, then Update.
  for (std::size_t i = 0; i < components_.size(); ++i) {
    Component* component = components_[i];
    if (!component || component->started_ || !component->Object().ActiveInHierarchy()) continue;
    component->started_ = true;
    component->Start();
  }
  for (std::size_t i = 0; i < components_.size(); ++i) {
    Component* component = components_[i];
    if (component && component->started_ && component->Object().ActiveInHierarchy()) component->Update();
  }
  std::erase(components_, nullptr);

  // Task step.
  if (services_.http) services_.http->Poll();
  scheduler_.ResumeReady();

  if (render_) render_();
  scheduler_.ResumeEndOfFrame();
  FreeDestroyed();
  inFrame_ = false;
}

}  // namespace kivora::platform
