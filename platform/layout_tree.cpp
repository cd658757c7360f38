/*
 * Sets up a layout's two separate trees and walks slash-separated paths down either one, a child
 * name per step.
 */
#include "platform/layout_tree.hpp"

#include <string_view>

namespace kivora::platform {

LayoutTree::LayoutTree()
    : root(std::make_unique<Widget>("Root")), templates(std::make_unique<Widget>("Templates")) {
  templates->SetActive(false);
}

Widget* LayoutTree::Resolve(const std::string& path) const {
  Widget* node = root.get();
  std::string rest = path;
  constexpr std::string_view kTemplate = "template:";
  if (rest.starts_with(kTemplate)) {
    node = templates.get();
    rest = rest.substr(kTemplate.size());
  }
  std::size_t start = 0;
  // `<=` gives a trailing slash one more pass: "A/" reaches start 2, reads an empty name and
  // yields null, not A.
  while (node && start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    std::string name = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // An empty path or a bare "template:" ends here too, so neither top node can be resolved
    // itself.
    if (name.empty()) return nullptr;
    node = node->FindChild(name);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return node;
}

}  // namespace kivora::platform
