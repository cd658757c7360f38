/*
 * Rebuilds the mirror from the record's field list on each Update, clearing it first so entries
 * don't pile up.
 */
#include "app/state/view_modules.hpp"

#include "app/state/modules_script.hpp"

namespace kivora::app {

void ViewModules::Update() {
  fields.clear();
  ModulesScript::ForEachField(
      [this](const char* name, const auto& field, const auto&) { fields.emplace_back(name, Value(field)); });
}

}  // namespace kivora::app
