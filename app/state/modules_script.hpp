#pragma once
// The app state: the one process-wide record of who is signed in and what the profile holds.
// Every component reads and writes these fields directly; nothing persists the record as a
// whole. "No value" (std::nullopt) is distinct from the empty text.

#include <optional>
#include <string>

namespace kivora::app {

struct ModulesScript {
  static inline std::string idUserNumber;
  static inline std::string language;
  static inline int languageValue = 0;
  static inline std::optional<std::string> firstName;
  static inline std::optional<std::string> lastName;
  static inline std::optional<std::string> phone;
  static inline std::optional<std::string> email;
  static inline std::optional<std::string> agree;
  static inline std::string favorites;
  static inline std::string hide;
  static inline std::string bloodgroup;
  static inline int bloodgroupValue = 0;
  static inline std::string allergies;

  // The record's one field list: `visit(name, field, initialValue)` for every field in order.
  // The reset, the view mirror and the automation's state command all go through it, so a new
  // field is added here only.
  template <typename Visit>
  static void ForEachField(Visit&& visit) {
    visit("idUserNumber", idUserNumber, "");
    visit("language", language, "");
    visit("languageValue", languageValue, 0);
    visit("firstName", firstName, std::nullopt);
    visit("lastName", lastName, std::nullopt);
    visit("phone", phone, std::nullopt);
    visit("email", email, std::nullopt);
    visit("agree", agree, std::nullopt);
    visit("favorites", favorites, "");
    visit("hide", hide, "");
    visit("bloodgroup", bloodgroup, "Bloodgroup");
    visit("bloodgroupValue", bloodgroupValue, 0);
    visit("allergies", allergies, "");
  }

  // Back to the values of a process start; used by every start of the app, so tests that run
  // several starts in one process begin each from the same record. The log-out does not.
  static void ResetToInitialValues() {
    ForEachField([](const char*, auto& field, const auto& initial) { field = initial; });
  }

 private:
  // The initial values come from the field list too.
  static inline const bool initialized_ = (ResetToInitialValues(), true);
};

}  // namespace kivora::app
