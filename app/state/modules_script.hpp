#pragma once
// The app state: the one process-wide record of who is signed in and what the profile holds.
// Every component reads and writes these fields directly; nothing persists the record as a
// whole. "No value" (std::nullopt) is distinct from the empty text.

#include <optional>
#include <string>

namespace kivora::app {

struct ModulesScript {
  static inline std::string idUserNumber = "";
  static inline std::string language = "";
  static inline int languageValue = 0;
  static inline std::optional<std::string> firstName;
  static inline std::optional<std::string> lastName;
  static inline std::optional<std::string> phone;
  static inline std::optional<std::string> email;
  static inline std::optional<std::string> agree;
  static inline std::string favorites = "";
  static inline std::string hide = "";
  static inline std::string bloodgroup = "Bloodgroup";
  static inline int bloodgroupValue = 0;
  static inline std::string allergies = "";

  // Back to the values of a process start; used by tests that run several starts in one process.
  static void ResetToInitialValues();
};

}  // namespace kivora::app
