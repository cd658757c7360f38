#pragma once
// What a layout file describes: the widget tree, its item templates and the components on its
// nodes in creation order. The layout loader builds one apart from the runtime, and the runtime
// takes it whole, so that a layout that fails to load never touches the tree already running.

#include <memory>
#include <string>
#include <vector>

#include "platform/widget.hpp"

namespace kivora::platform {

class Component;

struct LayoutTree {
  // An empty tree: a root without children, and a hidden holder for templates.
  LayoutTree();
  LayoutTree(LayoutTree&&) noexcept = default;
  LayoutTree& operator=(LayoutTree&&) noexcept = default;

  // "A/B/C" by child names from the root; "template:Name" for a template. Null if absent.
  Widget* Resolve(const std::string& path) const;

  std::unique_ptr<Widget> root;
  std::unique_ptr<Widget> templates;
  // Owned by their nodes; in the order they were created.
  std::vector<Component*> components;
};

}  // namespace kivora::platform
