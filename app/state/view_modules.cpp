#include "app/state/view_modules.hpp"

#include "app/state/modules_script.hpp"

namespace kivora::app {

void ViewModules::Update() {
  id = ModulesScript::idUserNumber;
  language = ModulesScript::language;
  languageValue = ModulesScript::languageValue;
  firstName = ModulesScript::firstName;
  lastName = ModulesScript::lastName;
  phone = ModulesScript::phone;
  email = ModulesScript::email;
  agree = ModulesScript::agree;
  favorites = ModulesScript::favorites;
  hide = ModulesScript::hide;
  bloodgroup = ModulesScript::bloodgroup;
  bloodgroupValue = ModulesScript::bloodgroupValue;
  allergies = ModulesScript::allergies;
}

}  // namespace kivora::app
