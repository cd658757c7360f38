#pragma once
// The language pass: rewrites every language-dependent text of every screen, shown or hidden, in
// the language of the app state's code, and tells the push service which language the user reads.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/i18n/text_tables.hpp"
#include "platform/component.hpp"

namespace kivora::platform {
class Widget;
}

namespace kivora::app {

class LanguageScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "LanguageScript";
  // The user tag that carries the language code on the push service.
  static constexpr const char* kLanguageTag = "languageTagName";

  // The texts of both languages are completed from the settings once, here.
  explicit LanguageScript(const DeploymentSettings& settings);
  // One reference per keyed text, bound under its key, plus the arrays; its check refuses a key
  // whose widget shows no label.
  void Bind(platform::Binder& binder) override;

  // The two buttons of the language panel.
  void buttonEnglish();
  void buttonPapiamento();  // stores "Papiamentu"
  // Writes the emergency numbers, then, for a known code only, every keyed text of its language,
  // then sends the code as it is to the push service.
  void RefreshLanguage();

  // The widget wired for a key of the text tables ("loginTitle", "menuTitles[2]"); null for a key
  // the tables do not hold. A reference to an input field stands for its placeholder label; the
  // field's own content is never written.
  platform::Widget* Keyed(std::string_view key) const;

  // The keys that are elements of an array ("menuTitles[2]") land in these.
  std::array<platform::Widget*, 6> menuTitles{};      // main menu, phone version
  std::array<platform::Widget*, 6> menuTitlesIpad{};  // main menu, tablet version
  std::array<platform::Widget*, 4> footTitles{};
  std::array<platform::Widget*, 6> emergencyPhones{};   // service names
  std::array<platform::Widget*, 6> emergencyNumbers{};  // their numbers, the same in both languages: no key

 private:
  std::string ResolveTargets();

  // Index for index with the text tables: where each key's widget is kept, its own entry of
  // `single_` or an element of one of the arrays.
  std::array<platform::Widget**, kKeyedTextCount> slots_{};
  std::array<platform::Widget*, kKeyedTextCount> single_{};
  // The label node each keyed text goes to, set by the load check.
  std::array<platform::Widget*, kKeyedTextCount> targets_{};
  bool resolved_ = false;
  std::array<std::string, kKeyedTextCount> english_;
  std::array<std::string, kKeyedTextCount> papiamentu_;
};

}  // namespace kivora::app
