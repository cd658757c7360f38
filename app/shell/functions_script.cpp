#include "app/shell/functions_script.hpp"

#include "platform/binder.hpp"
#include "platform/runtime.hpp"

namespace kivora::app {

void FunctionsScript::Bind(platform::Binder& binder) {
  binder.Handler("ButtonNotAgree", &FunctionsScript::ButtonNotAgree);
}

void FunctionsScript::ButtonNotAgree() { Host().RequestQuit(); }

}  // namespace kivora::app
