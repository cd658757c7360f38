/*
 * Returns the app state to its start values; the five optional fields end up without a value, not
 * empty.
 */
#include "app/state/modules_script.hpp"

namespace kivora::app {

void ModulesScript::ResetToInitialValues() {
  idUserNumber = "";
  language = "";
  languageValue = 0;
  firstName.reset();
  lastName.reset();
  phone.reset();
  email.reset();
  agree.reset();
  favorites = "";
  hide = "";
  bloodgroup = "Bloodgroup";
  bloodgroupValue = 0;
  allergies = "";
}

}  // namespace kivora::app
