#pragma once
// Builds the widget tree, the item templates and the components from a layout file and wires
// every reference and button binding. Anything that does not resolve is a LayoutError naming the
// file, the node and the problem; nothing is left half-wired.

#include <filesystem>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/layout_tree.hpp"

namespace kivora::platform {

class ComponentRegistry;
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
  void Load(const nlohmann::json& document);
  void BuildNode(const nlohmann::json& spec, Widget& node, const std::string& where, bool inTemplate);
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
  struct PendingComponent;
  struct PendingBinding;
  struct PendingPlaceholder;
  std::vector<PendingComponent>* components_ = nullptr;
  std::vector<PendingBinding>* bindings_ = nullptr;
  std::vector<PendingPlaceholder>* placeholders_ = nullptr;
};

}  // namespace kivora::platform
