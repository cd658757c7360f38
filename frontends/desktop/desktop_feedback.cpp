/*
 * Turns a trouble into one line of text in the app's language, and shows a text by the first of
 * three ways that works. The two halves are independent: the caller looks the text up and hands it
 * to Tell, which knows nothing of troubles or languages.
 */
#include "frontends/desktop/desktop_feedback.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include "frontends/desktop/desktop_notifications.hpp"
#include "frontends/desktop/os_integration.hpp"

namespace kivora::frontends {

namespace {

struct TroubleTexts {
  DesktopTrouble trouble;
  const char* english;
  const char* papiamentu;
};

// Short enough for the banner's one line.
constexpr std::array<TroubleTexts, 4> kTroubleTexts = {{
    {DesktopTrouble::NotAPicture, "That file cannot be used. Choose a JPEG or PNG photo.",
     "No por usa e archivo ei. Skohe un potret JPEG òf PNG."},
    {DesktopTrouble::NoPicker, "Photos cannot be chosen here: zenity is missing.",
     "No por skohe potret aki: zenity no ta instalá."},
    {DesktopTrouble::CallNotStarted, "This computer cannot make the call. Dial from a phone.",
     "E kòmpiuter aki no por yama. Yama for di un telefòn."},
    {DesktopTrouble::LinkNotOpened, "The link could not be opened on this computer.",
     "No por a habri e link riba e kòmpiuter aki."},
}};

constexpr const char* kDialogTitle = "Orvanta";

// zenity reads its text as Pango markup.
std::string EscapedMarkup(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    // One pass over the input, so the ampersands that the replacements add are not escaped again.
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string DesktopTroubleText(DesktopTrouble trouble, const std::string& language) {
  for (const auto& texts : kTroubleTexts) {
    // The language must match exactly: "papiamentu" in lower case gets the English text.
    if (texts.trouble == trouble) return language == "Papiamentu" ? texts.papiamentu : texts.english;
  }
  // Reached only by a trouble that has no row in the table.
  return {};
}

TroubleNotice::Way TroubleNotice::Tell(const std::string& text) {
  // After the service has failed once this returns false at once, so later notices start with
  // zenity.
  if (notifications_.ShowNoticeOnDesktop(text)) return Way::Notification;
  if (SpawnDetached({"zenity", "--warning", "--no-wrap", std::string("--title=") + kDialogTitle,
                     "--text=" + EscapedMarkup(text)}))
    return Way::Dialog;
  notifications_.ShowNoticeBanner(text);
  return Way::Banner;
}

}  // namespace kivora::frontends
