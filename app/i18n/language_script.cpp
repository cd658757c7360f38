/*
 * Keeps one pointer slot per keyed text and writes the chosen language through it. The constructor
 * maps each key to its own entry or to an element of a public array, Bind offers those places to
 * the layout, the registered check finds their label nodes, and RefreshLanguage copies finished
 * strings into them. A refresh before a successful check throws. Slots, targets and the strings of
 * both languages share the index of the text tables.
 */
#include "app/i18n/language_script.hpp"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "app/state/modules_script.hpp"
#include "platform/binder.hpp"
#include "platform/binding_refs.hpp"
#include "platform/debug_log.hpp"
#include "platform/push_client.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

namespace {

// A key that is an element of an array: the array's name and the element.
struct ArrayKey {
  std::string_view name;
  std::size_t element = 0;
};

// For "menuTitles[2]" the bracket is at 10 and the size is 13, so one character, "2", is parsed,
// giving the name "menuTitles" and element 2. A key without brackets gives nullopt.
std::optional<ArrayKey> ArrayKeyOf(std::string_view key) {
  std::size_t open = key.find('[');
  if (open == std::string_view::npos || !key.ends_with(']')) return std::nullopt;
  std::optional<std::size_t> element = platform::ParseIndex(key.substr(open + 1, key.size() - open - 2));
  if (!element) return std::nullopt;
  return ArrayKey{key.substr(0, open), *element};
}

// The node whose label shows a keyed text: the widget itself, or an input field's placeholder.
platform::Widget* LabelNode(platform::Widget* widget) {
  if (widget && widget->input) widget = widget->input->placeholder;
  return widget && widget->label ? widget : nullptr;
}

}  // namespace

LanguageScript::LanguageScript(const DeploymentSettings& settings)
    : english_(Texts(Language::English, settings)), papiamentu_(Texts(Language::Papiamentu, settings)) {
  const std::array<std::pair<std::string_view, std::span<platform::Widget*>>, 4> arrays{{
      {"menuTitles", menuTitles},
      {"menuTitlesIpad", menuTitlesIpad},
      {"footTitles", footTitles},
      {"emergencyPhones", emergencyPhones},
  }};
  const TextTable& table = RawTexts(Language::English);
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The entry's own place is the default and also the mark for "no array matched" tested below.
    // Slots hold addresses inside this object, so a copy's slots would still point into the
    // source.
    slots_[i] = &single_[i];
    std::optional<ArrayKey> key = ArrayKeyOf(table[i].key);
    if (!key) continue;
    for (const auto& [name, widgets] : arrays) {
      if (name == key->name && key->element < widgets.size()) slots_[i] = &widgets[key->element];
    }
    // The tables and this component are compiled together; a key that fits no array is their fault.
    if (slots_[i] == &single_[i])
      throw std::logic_error("LanguageScript: the text key " + std::string(table[i].key) + " fits no array");
  }
}

void LanguageScript::Bind(platform::Binder& binder) {
  const TextTable& table = RawTexts(Language::English);
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Array elements are skipped here because the whole arrays are bound below.
    if (slots_[i] == &single_[i]) binder.Field(std::string(table[i].key), single_[i]);
  }
  binder.Field("menuTitles", menuTitles);
  binder.Field("menuTitlesIpad", menuTitlesIpad);
  binder.Field("footTitles", footTitles);
  binder.Field("emergencyPhones", emergencyPhones);
  binder.Field("emergencyNumbers", emergencyNumbers);
  binder.Handler("buttonEnglish", &LanguageScript::buttonEnglish);
  binder.Handler("buttonPapiamento", &LanguageScript::buttonPapiamento);
  binder.Handler("RefreshLanguage", &LanguageScript::RefreshLanguage);
  binder.Check([this] { return ResolveTargets(); });
}

// Also null while the key's widget is not wired yet.
platform::Widget* LanguageScript::Keyed(std::string_view key) const {
  const TextTable& table = RawTexts(Language::English);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].key == key) return *slots_[i];
  }
  return nullptr;
}

// Every keyed text needs a label to go to, found once the layout is wired and before it runs.
std::string LanguageScript::ResolveTargets() {
  const TextTable& table = RawTexts(Language::English);
  for (std::size_t i = 0; i < table.size(); ++i) {
    targets_[i] = LabelNode(*slots_[i]);
    if (!targets_[i]) {
      return "fields/" + std::string(table[i].key) +
             ": needs a label, or an input field with a placeholder label";
    }
  }
  for (std::size_t i = 0; i < emergencyNumbers.size(); ++i) {
    if (!LabelNode(emergencyNumbers[i]))
      return "fields/emergencyNumbers[" + std::to_string(i) + "]: needs a label";
  }
  // Reached only when no label is missing, so RefreshLanguage can dereference the nodes without
  // testing them.
  resolved_ = true;
  return {};
}

void LanguageScript::buttonEnglish() {
  // Stored first, because RefreshLanguage reads the code from the shared state.
  ModulesScript::language = kEnglishCode;
  RefreshLanguage();
}

void LanguageScript::buttonPapiamento() {
  ModulesScript::language = kPapiamentuCode;
  RefreshLanguage();
}

void LanguageScript::RefreshLanguage() {
  if (!resolved_)
    throw std::logic_error("LanguageScript: the language pass ran before its layout was checked");
  Platform().log->Log("RefreshLanguage");
  for (std::size_t i = 0; i < emergencyNumbers.size(); ++i) {
    // Written before the code is looked at, so the numbers appear even when no language has been
    // chosen.
    LabelNode(emergencyNumbers[i])->label->text = kEmergencyNumbers[i];
  }
  const std::string code = ModulesScript::language;
  // Any other code, the empty one of a first start included, leaves every label as it is.
  if (std::optional<Language> language = LanguageOfCode(code)) {
    const auto& texts = *language == Language::English ? english_ : papiamentu_;
    for (std::size_t i = 0; i < targets_.size(); ++i) targets_[i]->label->text = texts[i];
  }
  Platform().push->SendTag(kLanguageTag, code);
}

}  // namespace kivora::app
