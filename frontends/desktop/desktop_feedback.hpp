#pragma once
// What the window says when the desktop could not do what the patient asked: a picked file that
// is not a usable picture, no file chooser installed, a call or a link that no program took. The
// app's flows do not hear of these failures, so the desktop layer that failed tells the patient
// itself, in the app's language: as a desktop notification, else as a short zenity dialog, else
// in the window's banner.

#include <functional>
#include <string>

namespace kivora::frontends {

class DesktopNotifications;

enum class DesktopTrouble { NotAPicture, NoPicker, CallNotStarted, LinkNotOpened };

// Our text for the trouble in the app's language ("English" or "Papiamentu"); English for any
// other value, as before a language has been chosen.
std::string DesktopTroubleText(DesktopTrouble trouble, const std::string& language);

// How the picker and the URL opener report a trouble.
using TroubleReport = std::function<void(DesktopTrouble)>;

// Shows a short text on the desktop, choosing the first way that works: the notification
// service, a zenity dialog (when zenity is on PATH), the banner at the window's top edge.
class TroubleNotice {
 public:
  enum class Way { Notification, Dialog, Banner };
  explicit TroubleNotice(DesktopNotifications& notifications) : notifications_(notifications) {}
  Way Tell(const std::string& text);

 private:
  DesktopNotifications& notifications_;
};

}  // namespace kivora::frontends
