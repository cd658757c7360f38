/*
 * Turns references to a component's members into named entries that can set and read them later
 * without knowing the component's type. Entries keep the order of declaration, and lookups go
 * through them from the front, so the first of two equal names wins.
 */
#include "platform/binder.hpp"

namespace kivora::platform {

const char* ParamTypeName(ParamType type) {
  switch (type) {
    case ParamType::Int:
      return "int";
    case ParamType::Text:
      return "text";
    case ParamType::Bool:
      return "bool";
  }
  return "?";
}

void Binder::Field(std::string name, Widget*& member) {
  FieldBinding field{std::move(name), FieldBinding::Kind::Widget, 1, {}, {}, {}};
  // The lambda holds a reference to the member itself, so the entry must not be used after the
  // component is gone.
  field.assign = [&member](std::span<Widget* const> widgets) -> std::string {
    if (widgets.size() != 1) return "expected one widget";
    member = widgets[0];
    return {};
  };
  field.read = [&member] { return std::vector<Widget*>{member}; };
  fields_.push_back(std::move(field));
}

void Binder::Field(std::string name, std::vector<Widget*>& member) {
  FieldBinding field{std::move(name), FieldBinding::Kind::List, 0, {}, {}, {}};
  field.assign = [&member](std::span<Widget* const> widgets) -> std::string {
    member.assign(widgets.begin(), widgets.end());
    return {};
  };
  field.read = [&member] { return member; };
  fields_.push_back(std::move(field));
}

const FieldBinding* Binder::FindField(const std::string& name) const {
  for (const auto& field : fields_) {
    // The pointer leads into the vector, and a later Field call may move the entries and leave it
    // dangling.
    if (field.name == name) return &field;
  }
  return nullptr;
}

const HandlerBinding* Binder::FindHandler(const std::string& name) const {
  for (const auto& handler : handlers_) {
    if (handler.name == name) return &handler;
  }
  return nullptr;
}

}  // namespace kivora::platform
