#pragma once
// The runtime: owns the widget tree and its components, and runs one frame at a time.
//
// Frame(dt), in this order: the input step (keys go down and up; clicks run their listeners, text
// edits and value changes apply, in the order they were queued), Update() of every component
// whose object is shown, the task step (next-frame waiters, timers past their deadline, finished
// requests, then the push client's deliveries), render, end-of-frame waiters.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/component_registry.hpp"
#include "platform/input.hpp"
#include "platform/layout_tree.hpp"
#include "platform/services.hpp"
#include "platform/task.hpp"
#include "platform/widget.hpp"

namespace kivora::platform {

class Runtime {
 public:
  Runtime(Services services, const ComponentRegistry& registry);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Builds the tree from a layout file and installs it. Throws LayoutError; a failed load leaves
  // the runtime as it was, since the loader checks everything before the running tree is touched.
  void LoadLayoutFile(const std::filesystem::path& path);
  void LoadLayoutText(const std::string& text, const std::string& fileName);
  // Makes a tree the loader accepted the runtime's, in place of the one before, and wakes its
  // components in creation order: Awake, then OnEnable for those whose object is shown. Nothing
  // here refuses the tree: by now the tree before is gone, so every check belongs to the loader.
  void Install(LayoutTree tree);

  void Frame(double dt);
  // Set by the window: draws the tree during the render step.
  void SetRenderer(std::function<void()> render) { render_ = std::move(render); }

  std::uint64_t FrameCount() const { return frameCount_; }
  double Time() const { return time_; }
  double FrameDuration() const { return frameDuration_; }

  Widget& Root() { return *tree_.root; }
  // "A/B/C" by child names from the root; "template:Name" for a template. Null if absent.
  Widget* Resolve(const std::string& path) { return tree_.Resolve(path); }

  // Copies a template under a parent (appended as its last child) and returns the copy.
  Widget& Instantiate(const Widget& original, Widget& parent);
  // Takes a node out of the tree at once and ends its components' tasks; the node itself is
  // freed at the end of the frame, so a task that destroys its own object can still return.
  void Destroy(Widget* widget);

  // Keeps the object and its components when another layout is installed: it leaves the tree
  // before that tree goes and lives on outside the new one until the runtime ends.
  void KeepAcrossLayouts(Widget& object);
  // Objects kept from layouts installed before, in the order they were kept.
  const std::vector<std::unique_ptr<Widget>>& Kept() const { return kept_; }

  Input& GetInput() { return input_; }
  Scheduler& Tasks() { return scheduler_; }
  const Services& Platform() const { return services_; }

  void RequestQuit() { quitRequested_ = true; }
  bool QuitRequested() const { return quitRequested_; }

  // Components in creation order (never null).
  std::vector<Component*> Components() const;

 private:
  friend class Component;
  void Forget(Component& component);
  void FreeDestroyed();

  Services services_;
  const ComponentRegistry& registry_;
  LayoutTree tree_;  // its component list is moved into components_ on Install
  Scheduler scheduler_;
  Input input_;
  std::vector<Component*> components_;  // slots of destroyed components are null until compacted
  std::vector<std::unique_ptr<Widget>> destroyed_;
  std::vector<Widget*> keepMarked_;
  std::vector<std::unique_ptr<Widget>> kept_;
  std::function<void()> render_;
  std::uint64_t frameCount_ = 0;
  double time_ = 0;
  double frameDuration_ = 0;
  bool quitRequested_ = false;
  bool inFrame_ = false;
};

}  // namespace kivora::platform
