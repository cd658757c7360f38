#include "app/i18n/language_script.hpp"

#include "platform/binder.hpp"

namespace kivora::app {

void LanguageScript::Bind(platform::Binder& binder) {
  binder.Handler("RefreshLanguage", &LanguageScript::RefreshLanguage);
}

void LanguageScript::RefreshLanguage() {}

}  // namespace kivora::app
