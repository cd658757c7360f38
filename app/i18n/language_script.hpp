#pragma once
// The language pass: rewrites every language-dependent text of every screen, shown or hidden, in
// the language of the app state's code, and tells the push service which language the user reads.

#include <array>
#include <cstddef>
#include <string>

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
  void Bind(platform::Binder& binder) override;
  // Checks that every keyed text has a widget to go to; a gap is a layout error at load time.
  void Awake() override;

  // The two buttons of the language panel.
  void buttonEnglish();
  void buttonPapiamento();  // stores "Papiamentu"
  // Writes the emergency numbers, then, for a known code only, every keyed text of its language,
  // then sends the code as it is to the push service.
  void RefreshLanguage();

  // One reference per keyed widget, named by its key. A reference to an input field stands for
  // its placeholder label; the field's own content is never written.
  // Start screen, welcome panel.
  platform::Widget* startWelcomeTitle = nullptr;
  platform::Widget* startButtonResgister = nullptr;
  platform::Widget* startButtonLogin = nullptr;
  // Login screen.
  platform::Widget* loginTitle = nullptr;
  platform::Widget* loginContent = nullptr;
  platform::Widget* loginPlaceholderEmail = nullptr;
  platform::Widget* loginButtonSend = nullptr;
  platform::Widget* loginCheckTitle = nullptr;
  platform::Widget* loginCheckContent = nullptr;
  platform::Widget* loginCheckPlaceholderCode = nullptr;
  platform::Widget* loginCheckButtonSend = nullptr;
  platform::Widget* loginWrongTitle = nullptr;
  platform::Widget* loginWrongContent = nullptr;
  // Registration screen.
  platform::Widget* registerTitle = nullptr;
  platform::Widget* inputFirstName = nullptr;
  platform::Widget* inputLastName = nullptr;
  platform::Widget* nextButton = nullptr;
  platform::Widget* fillTitle = nullptr;
  platform::Widget* inputPhone = nullptr;
  platform::Widget* inputEmail = nullptr;
  platform::Widget* registerTextButton = nullptr;
  platform::Widget* privacyTitle = nullptr;
  platform::Widget* notAgreeTextButton = nullptr;
  platform::Widget* agreeTextButton = nullptr;
  platform::Widget* yourTitle = nullptr;
  platform::Widget* yourContent = nullptr;
  platform::Widget* buttonMenu = nullptr;
  // Test results page.
  platform::Widget* testTitle = nullptr;
  platform::Widget* testContent = nullptr;
  platform::Widget* testButtonPatient = nullptr;
  // Mobile lab service page.
  platform::Widget* mobileTitle = nullptr;
  platform::Widget* mobileSubtitle = nullptr;
  platform::Widget* mobileText1 = nullptr;
  platform::Widget* mobileQuestion1 = nullptr;
  platform::Widget* mobileResponse1 = nullptr;
  platform::Widget* mobileQuestion2 = nullptr;
  platform::Widget* mobileResponse2 = nullptr;
  platform::Widget* mobileQuestion3 = nullptr;
  platform::Widget* mobileResponse3 = nullptr;
  platform::Widget* mobileText2 = nullptr;
  platform::Widget* mobileButtonAppoinment = nullptr;
  // Pre-visit page.
  platform::Widget* visitTitle = nullptr;
  platform::Widget* visitSubtitle = nullptr;
  platform::Widget* visitText1 = nullptr;
  platform::Widget* visitQuestion1 = nullptr;
  platform::Widget* visitResponse1 = nullptr;
  platform::Widget* visitQuestion2 = nullptr;
  platform::Widget* visitResponse2 = nullptr;
  platform::Widget* visitQuestion3 = nullptr;
  platform::Widget* visitResponse3 = nullptr;
  platform::Widget* visitQuestion4 = nullptr;
  platform::Widget* visitResponse4 = nullptr;
  platform::Widget* visitQuestion5 = nullptr;
  platform::Widget* visitResponse5 = nullptr;
  platform::Widget* visitQuestion6 = nullptr;
  platform::Widget* visitResponse6 = nullptr;
  platform::Widget* visitQuestion7 = nullptr;
  platform::Widget* visitResponse7 = nullptr;
  platform::Widget* visitQuestion8 = nullptr;
  platform::Widget* visitResponse8 = nullptr;
  platform::Widget* visitQuestion9 = nullptr;
  platform::Widget* visitResponse9 = nullptr;
  platform::Widget* visitQuestion10 = nullptr;
  platform::Widget* visitResponse10 = nullptr;
  platform::Widget* visitQuestion11 = nullptr;
  platform::Widget* visitResponse11 = nullptr;
  // Emergency page.
  platform::Widget* emergencyTitle = nullptr;
  platform::Widget* pleaseText = nullptr;
  // General information page.
  platform::Widget* generalTitle = nullptr;
  platform::Widget* generalSubtitle1 = nullptr;
  platform::Widget* generalContent1 = nullptr;
  platform::Widget* generalSubtitle2 = nullptr;
  platform::Widget* generalContent2 = nullptr;
  platform::Widget* generalSubtitle3 = nullptr;
  platform::Widget* generalContent3 = nullptr;
  platform::Widget* generalSubtitle4 = nullptr;
  platform::Widget* generalContent4 = nullptr;
  platform::Widget* generalSubtitle5 = nullptr;
  platform::Widget* generalContent5 = nullptr;
  platform::Widget* generalSubtitle6 = nullptr;
  platform::Widget* generalContent6 = nullptr;
  // The entry at the foot of the page that opens the privacy policy there.
  platform::Widget* generalPrivacyEntry = nullptr;
  // Messages screen: inbox, favourites and the message views.
  platform::Widget* messagesTitle = nullptr;
  platform::Widget* messagesTitleFav = nullptr;
  platform::Widget* messagesViewFav = nullptr;
  platform::Widget* messagesButtonAddFav = nullptr;
  platform::Widget* messagesButtonDel = nullptr;
  platform::Widget* messagesButtonDelFav = nullptr;
  platform::Widget* messageAdvisory = nullptr;
  platform::Widget* messageAdvisoryFav = nullptr;
  platform::Widget* messagesPopupAddFav = nullptr;
  platform::Widget* messagesPopupDel = nullptr;
  platform::Widget* messagesPopupBtnYes = nullptr;
  platform::Widget* messagesPopupBtnNo = nullptr;
  platform::Widget* messagesTitleViewFav = nullptr;
  platform::Widget* messagesTitleViewMess = nullptr;
  // Profile screen.
  platform::Widget* profileTitle1 = nullptr;
  platform::Widget* profileTitle2 = nullptr;
  platform::Widget* profileAddPhoto = nullptr;
  platform::Widget* profileChange = nullptr;
  platform::Widget* profileAdvisory = nullptr;
  platform::Widget* profileButtonSave = nullptr;
  platform::Widget* profilePrivacy = nullptr;
  platform::Widget* profilePrivacyLink = nullptr;

  std::array<platform::Widget*, 6> menuTitles{};      // main menu, phone version
  std::array<platform::Widget*, 6> menuTitlesIpad{};  // main menu, tablet version
  std::array<platform::Widget*, 4> footTitles{};
  std::array<platform::Widget*, 6> emergencyPhones{};   // service names
  std::array<platform::Widget*, 6> emergencyNumbers{};  // their numbers, the same in both languages

 private:
  void ResolveTargets();

  // The label node each keyed text goes to, index for index with the text tables.
  std::array<platform::Widget*, kKeyedTextCount> targets_{};
  bool resolved_ = false;
  std::array<std::string, kKeyedTextCount> english_;
  std::array<std::string, kKeyedTextCount> papiamentu_;
};

}  // namespace kivora::app
