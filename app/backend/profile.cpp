// Profile load, display and update. The app state is the one source of the profile widgets: a
// download or an edit first changes the state, then RefreshProfileData refills every widget.

#include "app/backend/profile.hpp"

#include <array>
#include <string>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/flow_host.hpp"
#include "app/backend/information_pages.hpp"
#include "app/backend/profile_photo.hpp"
#include "app/backend/reply_format.hpp"
#include "app/i18n/language_script.hpp"
#include "app/state/modules_script.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"
#include "wire/form_fields.hpp"

namespace kivora::app {

using platform::InputText;
using platform::SetLabel;
using platform::Task;
using Exchange = BackendExchange::Exchange;
using OnFailure = BackendExchange::OnFailure;
using Reply = BackendExchange::Reply;
using platform::Widget;

namespace {

// The blood group dropdown's options in index order; index 0 means none given.
constexpr std::array<const char*, 9> kBloodgroups = {"Bloodgroup", "O+", "O-",  "A+", "A-",
                                                     "B+",         "B-", "AB+", "AB-"};
// The profile record: user number, language, first and last name, phone, e-mail, agreement,
// favourites, deleted messages, blood group, allergies.
constexpr std::size_t kProfileFields = 11;
constexpr const char* kSaved = "Edicion Exitosa";

void SetInput(Widget* widget, const std::string& text) {
  if (widget->input) widget->input->text = text;
}
void SetDropdown(Widget* widget, int value) {
  if (widget->dropdown) widget->dropdown->value = value;
}
int DropdownValue(const Widget* widget) { return widget->dropdown ? widget->dropdown->value : 0; }
}  // namespace

void Profile::Bind(platform::Binder& binder) {
  binder.Field("fullNameText", fullNameText);
  binder.Field("fullNameField", fullNameField);
  binder.Field("languageText", languageText);
  binder.Field("phoneText", phoneText);
  binder.Field("emailText", emailText);
  binder.Field("emailField", emailField);
  binder.Field("bloodgroupText", bloodgroupText);
  binder.Field("bloodgroupText2", bloodgroupText2);
  binder.Field("placeHolderPhone", placeHolderPhone);
  binder.Field("allergiesText", allergiesText);
  binder.Field("allergiesText2", allergiesText2);
  binder.Field("placeHolderAllergies", placeHolderAllergies);
  binder.Field("dropLanguage", dropLanguage);
  binder.Field("inputPhone", inputPhone);
  binder.Field("dropBloodgroup", dropBloodgroup);
  binder.Field("inputAllergies", inputAllergies);
  binder.Field("profilerScreen_1", profilerScreen_1);
  binder.Field("profilerScreen_2", profilerScreen_2);
  binder.Handler("LoadProfile", *this, &Profile::LoadProfile);
  binder.Handler("RefreshProfileData", *this, &Profile::RefreshProfileData);
  binder.Handler("UpdateProfile", *this, &Profile::UpdateProfile);
}

void Profile::LoadProfile() {
  host_.Platform().log->Log(ModulesScript::email.value_or(""));
  // An empty address is still an identity to ask about; only no address at all stops here.
  if (!ModulesScript::email) {
    exchange_.canvasDisconnect->SetActive(true);
    return;
  }
  host_.StartTask(LoadProfileData());
}

Task Profile::LoadProfileData() {
  host_.StartTask(informationPages_.GetImageMenuAction());
  platform::FormFields fields = {{wire::kIdEmail, ModulesScript::email.value_or("")}};
  Reply reply = co_await exchange_.PostForm(endpoints_.getProfileUrl, fields, Exchange::Download,
                                            OnFailure::FallBackToEnglish);
  if (!reply.ok) co_return;

  dataSplitProfile = SplitKeepEmpty(reply.Text(), kFieldMarker);
  if (dataSplitProfile.size() < kProfileFields) {
    // The backend answered, but with no whole record (an address it does not know gets an empty
    // reply): the state keeps what it held, and the display and photo follow that state.
    host_.Platform().log->LogError("The profile reply has " + std::to_string(dataSplitProfile.size()) +
                                   " of " + std::to_string(kProfileFields) +
                                   " fields; the profile stays as it was");
  } else {
    const std::vector<std::string>& piece = dataSplitProfile;
    ModulesScript::idUserNumber = piece[0];
    ModulesScript::language = piece[1];
    ModulesScript::firstName = piece[2];
    ModulesScript::lastName = piece[3];
    ModulesScript::phone = piece[4];
    ModulesScript::email = piece[5];
    ModulesScript::agree = piece[6];
    ModulesScript::favorites = piece[7];
    ModulesScript::hide = piece[8];
    ModulesScript::bloodgroup = piece[9];
    ModulesScript::allergies = piece[10];
  }
  RefreshProfileData();
  profilePhoto_.DownloadProfileImage();
  // Last, so that the profile's language takes effect on every screen.
  host_.Language().RefreshLanguage();
}

void Profile::RefreshProfileData() {
  host_.Platform().log->Log("RefreshProfileData");
  const std::string fullName =
      ModulesScript::firstName.value_or("") + " " + ModulesScript::lastName.value_or("") + " *";
  SetLabel(fullNameText, fullName);
  SetLabel(fullNameField, fullName);
  SetLabel(languageText, ModulesScript::language);
  SetLabel(phoneText, ModulesScript::phone.value_or(""));
  const std::string email = ModulesScript::email.value_or("") + " *";
  SetLabel(emailText, email);
  SetLabel(emailField, email);
  SetLabel(bloodgroupText, ModulesScript::bloodgroup);
  SetLabel(allergiesText, ModulesScript::allergies);

  // Every code but "English" reads as Papiamentu here, though the label shows it as stored.
  const bool english = ModulesScript::language == "English";
  SetLabel(bloodgroupText2, english ? "Bloodgroup:" : "Sanger grupo:");
  SetLabel(allergiesText2, english ? "I'm allergic for:" : "Mi tin alergia pa:");
  SetLabel(placeHolderPhone, english ? "Phone:" : "bèl:");
  SetLabel(placeHolderAllergies, english ? "I'm allergic for:" : "Mi tin alergia pa:");
  ModulesScript::languageValue = english ? 0 : 1;

  SetDropdown(dropLanguage, ModulesScript::languageValue);
  SetInput(inputPhone, ModulesScript::phone.value_or(""));
  SetDropdown(dropBloodgroup, ModulesScript::bloodgroupValue);
  // A text outside the table leaves the index where it was.
  for (std::size_t i = 0; i < kBloodgroups.size(); ++i) {
    if (ModulesScript::bloodgroup == kBloodgroups[i]) ModulesScript::bloodgroupValue = static_cast<int>(i);
  }
  SetDropdown(dropBloodgroup, ModulesScript::bloodgroupValue);
  SetInput(inputAllergies, ModulesScript::allergies);
}

void Profile::UpdateProfile() {
  ModulesScript::languageValue = DropdownValue(dropLanguage);
  ModulesScript::language = ModulesScript::languageValue == 0 ? "English" : "Papiamentu";
  // The new language shows before the backend has answered.
  host_.Language().RefreshLanguage();
  ModulesScript::phone = InputText(inputPhone);
  ModulesScript::bloodgroupValue = DropdownValue(dropBloodgroup);
  const int index = ModulesScript::bloodgroupValue;
  if (index >= 0 && static_cast<std::size_t>(index) < kBloodgroups.size()) {
    ModulesScript::bloodgroup = kBloodgroups[static_cast<std::size_t>(index)];
  }
  ModulesScript::allergies = InputText(inputAllergies);
  host_.StartTask(UpdateProfileData());
}

Task Profile::UpdateProfileData() {
  platform::FormFields fields = {{wire::kEmailField, ModulesScript::email.value_or("")},
                                 {wire::kLanguageField, ModulesScript::language},
                                 {wire::kPhoneField, ModulesScript::phone.value_or("")},
                                 {wire::kBloodgroupField, ModulesScript::bloodgroup},
                                 {wire::kAllergiesField, ModulesScript::allergies}};
  Reply reply = co_await exchange_.PostForm(endpoints_.updateProfileUrl, fields, Exchange::Upload);
  // A failed or refused save keeps the edited values in the state and the edit form open.
  if (!reply.ok || reply.Text() != kSaved) co_return;
  RefreshProfileData();
  profilerScreen_1->SetActive(true);
  profilerScreen_2->SetActive(false);
}

}  // namespace kivora::app
