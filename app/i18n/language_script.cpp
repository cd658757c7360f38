#include "app/i18n/language_script.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/modules_script.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/push_client.hpp"
#include "platform/layout_loader.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

LanguageScript::LanguageScript(const DeploymentSettings& settings)
    : english_(Texts(Language::English, settings)), papiamentu_(Texts(Language::Papiamentu, settings)) {}

void LanguageScript::Bind(platform::Binder& binder) {
  binder.Field("startWelcomeTitle", startWelcomeTitle);
  binder.Field("startButtonResgister", startButtonResgister);
  binder.Field("startButtonLogin", startButtonLogin);
  binder.Field("loginTitle", loginTitle);
  binder.Field("loginContent", loginContent);
  binder.Field("loginPlaceholderEmail", loginPlaceholderEmail);
  binder.Field("loginButtonSend", loginButtonSend);
  binder.Field("loginCheckTitle", loginCheckTitle);
  binder.Field("loginCheckContent", loginCheckContent);
  binder.Field("loginCheckPlaceholderCode", loginCheckPlaceholderCode);
  binder.Field("loginCheckButtonSend", loginCheckButtonSend);
  binder.Field("loginWrongTitle", loginWrongTitle);
  binder.Field("loginWrongContent", loginWrongContent);
  binder.Field("registerTitle", registerTitle);
  binder.Field("inputFirstName", inputFirstName);
  binder.Field("inputLastName", inputLastName);
  binder.Field("nextButton", nextButton);
  binder.Field("fillTitle", fillTitle);
  binder.Field("inputPhone", inputPhone);
  binder.Field("inputEmail", inputEmail);
  binder.Field("registerTextButton", registerTextButton);
  binder.Field("privacyTitle", privacyTitle);
  binder.Field("notAgreeTextButton", notAgreeTextButton);
  binder.Field("agreeTextButton", agreeTextButton);
  binder.Field("yourTitle", yourTitle);
  binder.Field("yourContent", yourContent);
  binder.Field("buttonMenu", buttonMenu);
  binder.Field("testTitle", testTitle);
  binder.Field("testContent", testContent);
  binder.Field("testButtonPatient", testButtonPatient);
  binder.Field("mobileTitle", mobileTitle);
  binder.Field("mobileSubtitle", mobileSubtitle);
  binder.Field("mobileText1", mobileText1);
  binder.Field("mobileQuestion1", mobileQuestion1);
  binder.Field("mobileResponse1", mobileResponse1);
  binder.Field("mobileQuestion2", mobileQuestion2);
  binder.Field("mobileResponse2", mobileResponse2);
  binder.Field("mobileQuestion3", mobileQuestion3);
  binder.Field("mobileResponse3", mobileResponse3);
  binder.Field("mobileText2", mobileText2);
  binder.Field("mobileButtonAppoinment", mobileButtonAppoinment);
  binder.Field("visitTitle", visitTitle);
  binder.Field("visitSubtitle", visitSubtitle);
  binder.Field("visitText1", visitText1);
  binder.Field("visitQuestion1", visitQuestion1);
  binder.Field("visitResponse1", visitResponse1);
  binder.Field("visitQuestion2", visitQuestion2);
  binder.Field("visitResponse2", visitResponse2);
  binder.Field("visitQuestion3", visitQuestion3);
  binder.Field("visitResponse3", visitResponse3);
  binder.Field("visitQuestion4", visitQuestion4);
  binder.Field("visitResponse4", visitResponse4);
  binder.Field("visitQuestion5", visitQuestion5);
  binder.Field("visitResponse5", visitResponse5);
  binder.Field("visitQuestion6", visitQuestion6);
  binder.Field("visitResponse6", visitResponse6);
  binder.Field("visitQuestion7", visitQuestion7);
  binder.Field("visitResponse7", visitResponse7);
  binder.Field("visitQuestion8", visitQuestion8);
  binder.Field("visitResponse8", visitResponse8);
  binder.Field("visitQuestion9", visitQuestion9);
  binder.Field("visitResponse9", visitResponse9);
  binder.Field("visitQuestion10", visitQuestion10);
  binder.Field("visitResponse10", visitResponse10);
  binder.Field("visitQuestion11", visitQuestion11);
  binder.Field("visitResponse11", visitResponse11);
  binder.Field("emergencyTitle", emergencyTitle);
  binder.Field("pleaseText", pleaseText);
  binder.Field("generalTitle", generalTitle);
  binder.Field("generalSubtitle1", generalSubtitle1);
  binder.Field("generalContent1", generalContent1);
  binder.Field("generalSubtitle2", generalSubtitle2);
  binder.Field("generalContent2", generalContent2);
  binder.Field("generalSubtitle3", generalSubtitle3);
  binder.Field("generalContent3", generalContent3);
  binder.Field("generalSubtitle4", generalSubtitle4);
  binder.Field("generalContent4", generalContent4);
  binder.Field("generalSubtitle5", generalSubtitle5);
  binder.Field("generalContent5", generalContent5);
  binder.Field("generalSubtitle6", generalSubtitle6);
  binder.Field("generalContent6", generalContent6);
  binder.Field("generalPrivacyEntry", generalPrivacyEntry);
  binder.Field("messagesTitle", messagesTitle);
  binder.Field("messagesTitleFav", messagesTitleFav);
  binder.Field("messagesViewFav", messagesViewFav);
  binder.Field("messagesButtonAddFav", messagesButtonAddFav);
  binder.Field("messagesButtonDel", messagesButtonDel);
  binder.Field("messagesButtonDelFav", messagesButtonDelFav);
  binder.Field("messageAdvisory", messageAdvisory);
  binder.Field("messageAdvisoryFav", messageAdvisoryFav);
  binder.Field("messagesPopupAddFav", messagesPopupAddFav);
  binder.Field("messagesPopupDel", messagesPopupDel);
  binder.Field("messagesPopupBtnYes", messagesPopupBtnYes);
  binder.Field("messagesPopupBtnNo", messagesPopupBtnNo);
  binder.Field("messagesTitleViewFav", messagesTitleViewFav);
  binder.Field("messagesTitleViewMess", messagesTitleViewMess);
  binder.Field("profileTitle1", profileTitle1);
  binder.Field("profileTitle2", profileTitle2);
  binder.Field("profileAddPhoto", profileAddPhoto);
  binder.Field("profileChange", profileChange);
  binder.Field("profileAdvisory", profileAdvisory);
  binder.Field("profileButtonSave", profileButtonSave);
  binder.Field("profilePrivacy", profilePrivacy);
  binder.Field("profilePrivacyLink", profilePrivacyLink);
  binder.Field("menuTitles", menuTitles);
  binder.Field("menuTitlesIpad", menuTitlesIpad);
  binder.Field("footTitles", footTitles);
  binder.Field("emergencyPhones", emergencyPhones);
  binder.Field("emergencyNumbers", emergencyNumbers);
  binder.Handler("buttonEnglish", &LanguageScript::buttonEnglish);
  binder.Handler("buttonPapiamento", &LanguageScript::buttonPapiamento);
  binder.Handler("RefreshLanguage", &LanguageScript::RefreshLanguage);
}

void LanguageScript::Awake() { ResolveTargets(); }

namespace {

// The node whose label shows a keyed text: the widget itself, or an input field's placeholder.
platform::Widget* LabelNode(platform::Widget* widget) {
  if (widget && widget->input) widget = widget->input->placeholder;
  return widget && widget->label ? widget : nullptr;
}

}  // namespace

// The table keys are the names this component binds ("menuTitles[2]" is element 2 of an array),
// so the texts reach their widgets through the same description the layout is wired from.
void LanguageScript::ResolveTargets() {
  platform::Binder binder(*this);
  Bind(binder);
  const TextTable& keys = RawTexts(Language::English);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string_view key = keys[i].key;
    std::string name(key.substr(0, key.find('[')));
    std::size_t element = 0;
    if (name.size() < key.size()) element = std::stoul(std::string(key.substr(name.size() + 1)));
    const platform::FieldBinding* field = binder.FindField(name);
    if (!field)
      throw platform::LayoutError("LanguageScript: no reference for the text key " + std::string(key));
    std::vector<platform::Widget*> widgets = field->read();
    platform::Widget* node = element < widgets.size() ? LabelNode(widgets[element]) : nullptr;
    if (!node) {
      throw platform::LayoutError("LanguageScript/fields/" + std::string(key) +
                                  ": needs a label, or an input field with a placeholder label");
    }
    targets_[i] = node;
  }
  for (platform::Widget* number : emergencyNumbers) {
    if (!LabelNode(number))
      throw platform::LayoutError("LanguageScript/fields/emergencyNumbers: needs labels");
  }
  resolved_ = true;
}

void LanguageScript::buttonEnglish() {
  ModulesScript::language = kEnglishCode;
  RefreshLanguage();
}

void LanguageScript::buttonPapiamento() {
  ModulesScript::language = kPapiamentuCode;
  RefreshLanguage();
}

void LanguageScript::RefreshLanguage() {
  if (!resolved_) ResolveTargets();
  Platform().log->Log("RefreshLanguage");
  for (std::size_t i = 0; i < emergencyNumbers.size(); ++i) {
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
