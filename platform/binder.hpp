#pragma once
// Describes a component's layout references, callable operations and load-time checks once; the
// component keeps the description for its lifetime (Component::Binding), and the layout loader and
// the automation driver both work from it.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/child_slot.hpp"
#include "platform/component.hpp"

namespace kivora::platform {

class Widget;

using Arg = std::variant<int, std::string, bool>;
enum class ParamType { Int, Text, Bool };
const char* ParamTypeName(ParamType type);

struct FieldBinding {
  enum class Kind { Widget, FixedArray, List, ComponentRef, Sibling };
  std::string name;
  Kind kind = Kind::Widget;
  std::size_t length = 0;     // for FixedArray
  std::string componentType;  // for ComponentRef and Sibling: what the referenced object must carry
  // Stores the resolved widgets (one for Widget, ComponentRef and Sibling). Returns an error text, or "".
  std::function<std::string(std::span<Widget* const>)> assign;
  std::function<std::vector<Widget*>()> read;
};

// Nodes the code reaches below the widget of a field (of one entry of an array field).
struct SlotBinding {
  std::string field;
  std::size_t index = 0;  // the entry, for an array field
  std::vector<ChildSlot> slots;
};

struct HandlerBinding {
  std::string name;
  std::vector<ParamType> params;
  std::function<void(const std::vector<Arg>&)> invoke;
};

class Binder {
 public:
  explicit Binder(Component& component) : component_(component) {}
  // Entries capture references into the component; a copy would outlive nothing but invite misuse.
  Binder(const Binder&) = delete;
  Binder& operator=(const Binder&) = delete;

  void Field(std::string name, Widget*& member);
  template <std::size_t N>
  void Field(std::string name, std::array<Widget*, N>& member);
  void Field(std::string name, std::vector<Widget*>& member);
  // A reference to a component of type T on the object the layout names. Every component type
  // declares `static constexpr const char* kTypeName`.
  template <typename T>
  requires std::is_base_of_v<Component, T>
  void Field(std::string name, T*& member);

  // A component of type T on this component's own object, resolved when the layout loads. The
  // layout names nothing for it; an object without a T is a load error.
  template <typename T>
  requires std::is_base_of_v<Component, T>
  void Sibling(std::string name, T*& member);

  // The slots the code reaches below the widget of `field` (declared before), or below entry
  // `index` of an array field; the layout loader checks each once the field is wired.
  void Slots(std::string field, std::vector<ChildSlot> slots) {
    Slots(std::move(field), 0, std::move(slots));
  }
  void Slots(std::string field, std::size_t index, std::vector<ChildSlot> slots) {
    slots_.push_back({std::move(field), index, std::move(slots)});
  }

  template <typename T, typename... Params>
  void Handler(std::string name, void (T::*method)(Params...));
  // A handler of a part the component owns (a flow inside it), named as the component's own.
  template <typename T, typename... Params>
  void Handler(std::string name, T& owner, void (T::*method)(Params...));

  // A check the layout loader runs once every component of the layout is wired, before the
  // layout replaces the running one: it returns the problem ("" when there is none), which
  // refuses the layout. What a component would otherwise find wrong only when it wakes goes here.
  void Check(std::function<std::string()> check) { checks_.push_back(std::move(check)); }

  const std::vector<FieldBinding>& Fields() const { return fields_; }
  const std::vector<SlotBinding>& SlotBindings() const { return slots_; }
  const std::vector<std::function<std::string()>>& Checks() const { return checks_; }
  const FieldBinding* FindField(const std::string& name) const;
  const HandlerBinding* FindHandler(const std::string& name) const;

 private:
  template <typename P>
  static constexpr ParamType TypeOf();
  template <typename P>
  static decltype(auto) Get(const Arg& arg);

  Component& component_;
  std::vector<FieldBinding> fields_;
  std::vector<HandlerBinding> handlers_;
  std::vector<SlotBinding> slots_;
  std::vector<std::function<std::string()>> checks_;
};

template <std::size_t N>
void Binder::Field(std::string name, std::array<Widget*, N>& member) {
  FieldBinding field{std::move(name), FieldBinding::Kind::FixedArray, N, {}, {}, {}};
  field.assign = [&member](std::span<Widget* const> widgets) -> std::string {
    if (widgets.size() != N) {
      return "expected " + std::to_string(N) + " entries, got " + std::to_string(widgets.size());
    }
    for (std::size_t i = 0; i < N; ++i) member[i] = widgets[i];
    return {};
  };
  field.read = [&member] { return std::vector<Widget*>(member.begin(), member.end()); };
  fields_.push_back(std::move(field));
}

template <typename T>
requires std::is_base_of_v<Component, T>
void Binder::Field(std::string name, T*& member) {
  FieldBinding field{std::move(name), FieldBinding::Kind::ComponentRef, 1, std::string(T::kTypeName), {}, {}};
  field.assign = [&member](std::span<Widget* const> widgets) -> std::string {
    T* found = widgets.empty() ? nullptr : widgets[0]->template GetComponent<T>();
    if (!found) return "the object carries no " + std::string(T::kTypeName);
    member = found;
    return {};
  };
  field.read = [&member] { return std::vector<Widget*>{member ? &member->Object() : nullptr}; };
  fields_.push_back(std::move(field));
}

template <typename T>
requires std::is_base_of_v<Component, T>
void Binder::Sibling(std::string name, T*& member) {
  FieldBinding field{std::move(name), FieldBinding::Kind::Sibling, 1, std::string(T::kTypeName), {}, {}};
  field.assign = [&member](std::span<Widget* const> widgets) -> std::string {
    T* found = widgets.empty() ? nullptr : widgets[0]->template GetComponent<T>();
    if (!found) return "no " + std::string(T::kTypeName) + " on this object; add one to its components";
    member = found;
    return {};
  };
  field.read = [&member] { return std::vector<Widget*>{member ? &member->Object() : nullptr}; };
  fields_.push_back(std::move(field));
}

template <typename P>
constexpr ParamType Binder::TypeOf() {
  using Plain = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<Plain, int>) {
    return ParamType::Int;
  } else if constexpr (std::is_same_v<Plain, bool>) {
    return ParamType::Bool;
  } else {
    static_assert(std::is_same_v<Plain, std::string>, "handler parameters are int, bool or std::string");
    return ParamType::Text;
  }
}

template <typename P>
decltype(auto) Binder::Get(const Arg& arg) {
  using Plain = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<Plain, int>) {
    return std::get<int>(arg);
  } else if constexpr (std::is_same_v<Plain, bool>) {
    return std::get<bool>(arg);
  } else {
    return (std::get<std::string>(arg));
  }
}

template <typename T, typename... Params>
void Binder::Handler(std::string name, void (T::*method)(Params...)) {
  Handler(std::move(name), static_cast<T&>(component_), method);
}

template <typename T, typename... Params>
void Binder::Handler(std::string name, T& self, void (T::*method)(Params...)) {
  HandlerBinding handler{std::move(name), {TypeOf<Params>()...}, {}};
  handler.invoke = [&self, method](const std::vector<Arg>& args) {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (self.*method)(Get<Params>(args[I])...); }
    (std::index_sequence_for<Params...>{});
  };
  handlers_.push_back(std::move(handler));
}

}  // namespace kivora::platform
