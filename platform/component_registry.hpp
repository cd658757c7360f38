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
  // A new component of the type, on `object` (which it does not join: the caller adds it), or
  // null for an unknown type.
  std::unique_ptr<Component> Create(const std::string& typeName, Widget& object) const {
    auto it = factories_.find(typeName);
    if (it == factories_.end()) return nullptr;
    std::unique_ptr<Component> component = it->second();
    component->typeName_ = typeName;
    component->object_ = &object;
    return component;
  }

 private:
  std::map<std::string, std::function<std::unique_ptr<Component>()>> factories_;
};

}  // namespace kivora::platform
