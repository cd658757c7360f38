#pragma once
// The app's only backend client. One instance lives on the shared object beside CanvasScript and
// LanguageScript, and the layout and the automation address every flow's fields and handlers by
// this component's name. Each flow is a part in its own header and file that owns its widgets,
// state and binder entries; the parts are listed in connection_script.cpp, which constructs each
// with what it is handed, and each enrols as it is constructed. This header names none of them,
// so that adding or changing a flow recompiles that flow and its users alone.

#include <concepts>
#include <memory>
#include <typeinfo>

#include "platform/component.hpp"

namespace kivora::app {

class CanvasScript;
class FlowHost;
class FlowPart;
class LanguageScript;
struct DeploymentSettings;

class ConnectionScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "ConnectionScript";

  // The endpoint table is built from the settings' backend base address.
  explicit ConnectionScript(const DeploymentSettings& settings);
  ~ConnectionScript() override;
  // The siblings, then every part in the order it was listed.
  void Bind(platform::Binder& binder) override;

  // The listed part of type `Part` (a flow, or what flows share: BackendExchange, MessageLists),
  // reached by the code and the tests that drive a flow from outside it. Asking for a part that
  // is not listed is a programming fault: it throws std::logic_error naming the type.
  template <std::derived_from<FlowPart> Part>
  Part& Flow() {
    return static_cast<Part&>(FindPart(typeid(Part)));
  }

  // Declared for completeness of the class; nothing assigns or reads it.
  static inline ConnectionScript* connectionScript = nullptr;

  // The components beside this one on its object, resolved when the layout loads.
  CanvasScript* canvasScript = nullptr;
  LanguageScript* languageScript = nullptr;

 private:
  friend class FlowHost;
  FlowPart& FindPart(const std::type_info& part) const;

  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace kivora::app
