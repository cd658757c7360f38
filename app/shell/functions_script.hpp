#pragma once
// The actions that leave the app: for now the refusal of the privacy policy, which ends it.

#include "platform/component.hpp"

namespace kivora::app {

class FunctionsScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "FunctionsScript";

  void Bind(platform::Binder& binder) override;

  // Ends the app. Nothing is sent and nothing is stored: a user who refuses leaves no trace.
  void ButtonNotAgree();
};

}  // namespace kivora::app
