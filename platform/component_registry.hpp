#pragma once
// Maps the component type names used in the layout file to their factories.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/component.hpp"

namespace kivora::platform {

class ComponentRegistry {
 public:
  template <typename T>
  void Register() {
    factories_[T::kTypeName] = [] { return std::make_unique<T>(); };
  }
  // Components of type T are made by `make`, e.g. to hand them what they are built with.
  template <typename T, typename Make>
  void Register(Make make) {
    factories_[T::kTypeName] = [make] { return std::unique_ptr<Component>(make()); };
  }
  bool Has(const std::string& typeName) const { return factories_.contains(typeName); }
  std::unique_ptr<Component> Create(const std::string& typeName) const {
    auto it = factories_.find(typeName);
    return it == factories_.end() ? nullptr : it->second();
  }

 private:
  std::map<std::string, std::function<std::unique_ptr<Component>()>> factories_;
};

}  // namespace kivora::platform
