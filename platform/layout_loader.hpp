#pragma once
// Builds the widget tree, the item templates and the components from a layout file, wires every
// reference and button binding, and runs the components' own checks. Anything that does not
// resolve is a LayoutError naming the file, the node and the problem; nothing is left half-wired,
// and a tree the loader returns installs without a fault.

#include <filesystem>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/layout_tree.hpp"

namespace kivora::platform {

class Component;
class ComponentRegistry;
struct FieldBinding;
class Widget;

class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LayoutLoader {
 public:
  explicit LayoutLoader(const ComponentRegistry& registry) : registry_(registry) {}
  // The wired tree, ready for Runtime::Install; its components are not awake yet.
  LayoutTree LoadFile(const std::filesystem::path& path);
  LayoutTree LoadText(const std::string& text, const std::string& fileName);

 private:
  struct PendingComponent {
    const nlohmann::json* spec;
    Component* component;
    std::string where;
  };
  struct PendingBinding {
    const nlohmann::json* spec;
    Widget* button;
    std::string where;
  };
  struct PendingPlaceholder {
    std::string path;
    Widget* input;
    std::string where;
  };

  // The phases of a load, in order; each fails with a LayoutError before the next begins.
  void Load(const nlohmann::json& document);
  void CheckTop(const nlohmann::json& document) const;
  void BuildTemplates(const nlohmann::json& document);
  void WirePlaceholders();
  void WireFields(const PendingComponent& pending);
  void CheckSlots(const PendingComponent& pending);
  void WireBinding(const PendingBinding& pending);
  void RunChecks();

  // The widgets a field's value names, one path or an array of them.
  std::vector<Widget*> ResolvePaths(const FieldBinding& field, const nlohmann::json& value,
                                    const std::string& where) const;
  void BindWidgetTarget(const PendingBinding& pending, const std::string& path, const std::string& method);
  void BindComponentTarget(const PendingBinding& pending, const std::string& target,
                           const std::string& method);

  void BuildNode(const nlohmann::json& spec, Widget& node, const std::string& where, bool inTemplate);
  void BuildComponents(const nlohmann::json& list, Widget& node, const std::string& where);
  void BuildChildren(const nlohmann::json& children, Widget& node, const std::string& where, bool inTemplate);
  void BuildParts(const nlohmann::json& spec, Widget& node, const std::string& where, bool inTemplate);
  // Stacking, size hints, layer and look: what the renderer reads to place and draw the node.
  void BuildLayout(const nlohmann::json& spec, Widget& node, const std::string& where);
  [[noreturn]] void Fail(const std::string& where, const std::string& problem) const;
  // The object under `key` of a node, checked against its allowed keys; null when absent.
  const nlohmann::json* PartObject(const nlohmann::json& spec, const char* key,
                                   std::initializer_list<const char*> allowed,
                                   const std::string& where) const;
  // A number under `key` of a part, at least `min`; `fallback` when absent.
  float PartNumber(const nlohmann::json& part, const char* key, const std::string& at, float fallback,
                   float min = -std::numeric_limits<float>::max()) const;

  const ComponentRegistry& registry_;
  std::string file_;
  LayoutTree tree_;
  // What the tree's nodes ask for once the whole tree is built, in the order they were met.
  std::vector<PendingComponent> components_;
  std::vector<PendingBinding> bindings_;
  std::vector<PendingPlaceholder> placeholders_;
};

}  // namespace kivora::platform
