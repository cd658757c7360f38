#pragma once
// The language pass: writes every keyed text of the chosen language into its widget.

#include "platform/component.hpp"

namespace kivora::app {

class LanguageScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "LanguageScript";
  void Bind(platform::Binder& binder) override;

  // FIXME: the text tables and the keyed widgets are not built yet; the pass changes nothing.
  void RefreshLanguage();
};

}  // namespace kivora::app
