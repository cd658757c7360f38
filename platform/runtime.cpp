#include "platform/runtime.hpp"

#include <algorithm>
#include <utility>

#include "platform/http.hpp"
#include "platform/layout_loader.hpp"
#include "platform/push_client.hpp"

namespace kivora::platform {

Runtime::Runtime(Services services, const ComponentRegistry& registry)
    : services_(services), registry_(registry) {}

Runtime::~Runtime() {
  // Components end their tasks in their destructors; the scheduler must still exist then.
  tree_.root.reset();
  tree_.templates.reset();
  kept_.clear();
  destroyed_.clear();
}

void Runtime::LoadLayoutFile(const std::filesystem::path& path) {
  Install(LayoutLoader(registry_).LoadFile(path));
}

void Runtime::LoadLayoutText(const std::string& text, const std::string& fileName) {
  Install(LayoutLoader(registry_).LoadText(text, fileName));
}

void Runtime::Install(LayoutTree tree) {
  std::vector<Component*> created = std::move(tree.components);
  tree.components.clear();
  // Objects marked to survive leave the tree before it goes, with their components.
  for (Widget* object : std::exchange(keepMarked_, {})) {
    const Widget* top = object;
    while (top->Parent()) top = top->Parent();
    if (top == tree_.root.get() && object->Parent()) kept_.push_back(object->Parent()->DetachChild(object));
  }
  {
    // The tree before goes first: its components end their tasks and leave the list.
    LayoutTree before = std::exchange(tree_, std::move(tree));
  }
  for (Component* component : created) {
    component->runtime_ = this;
    components_.push_back(component);
  }
  for (Component* component : created) component->Awake();
  for (Component* component : created) {
    if (component->Object().ActiveInHierarchy()) component->OnEnable();
  }
}

void Runtime::Forget(Component& component) {
  scheduler_.CancelOwner(&component);
  auto it = std::find(components_.begin(), components_.end(), &component);
  if (it != components_.end()) *it = nullptr;
}

std::vector<Component*> Runtime::Components() const {
  std::vector<Component*> live;
  std::copy_if(components_.begin(), components_.end(), std::back_inserter(live),
               [](Component* c) { return c; });
  return live;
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

void Runtime::KeepAcrossLayouts(Widget& object) {
  if (std::find(keepMarked_.begin(), keepMarked_.end(), &object) == keepMarked_.end())
    keepMarked_.push_back(&object);
}

void Runtime::Frame(double dt) {
  inFrame_ = true;
  ++frameCount_;
  time_ += dt;
  frameDuration_ = dt;
  scheduler_.BeginFrame(frameCount_, time_);

  // Input step.
  input_.ApplyKeys();
  for (const Input::WidgetInput& queued : std::exchange(input_.widgetInput_, {})) {
    // The target may be gone: destroyed by an earlier listener of this step, or freed since it
    // was queued. Only a node still under the root takes its input.
    if (Widget* target = tree_.root ? Input::FindUnder(*tree_.root, queued.target) : nullptr)
      queued.ApplyTo(*target);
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
  // The push client hands what its transfers brought to the app's handlers here, on this thread.
  if (services_.push) services_.push->Poll();
  scheduler_.ResumeReady();

  if (render_) render_();
  scheduler_.ResumeEndOfFrame();
  FreeDestroyed();
  inFrame_ = false;
}

}  // namespace kivora::platform
