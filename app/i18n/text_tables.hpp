#pragma once
// The fixed texts of every screen in both languages, one entry per keyed widget, in the order in
// which the language pass writes them. Texts that carry the laboratory's contact data are kept
// with placeholders ("{labPhone}") and completed from the deployment settings in force.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivora::app {

struct DeploymentSettings;

enum class Language { English, Papiamentu };

// The two language codes of the app state; only these exact texts select a language.
inline constexpr std::string_view kEnglishCode = "English";
inline constexpr std::string_view kPapiamentuCode = "Papiamentu";

std::optional<Language> LanguageOfCode(std::string_view code);

// Keyed texts per language; an element of a widget array counts as one key ("menuTitles[2]").
inline constexpr std::size_t kKeyedTextCount = 128;

struct KeyedText {
  std::string_view key;
  std::string_view text;
};
using TextTable = std::array<KeyedText, kKeyedTextCount>;

// The raw table of a language, placeholders included.
const TextTable& RawTexts(Language language);

// The texts of a language as shown, placeholders replaced from the settings, index for index
// with RawTexts.
std::array<std::string, kKeyedTextCount> Texts(Language language, const DeploymentSettings& settings);

// The emergency numbers, the same in both languages, position for position with the service names.
inline constexpr std::array<std::string_view, 6> kEmergencyNumbers = {"911", "912", "911",
                                                                      "910", "913", "199"};

}  // namespace kivora::app
