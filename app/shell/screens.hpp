#pragma once
// The screen table: CanvasScript::Canvas holds one screen per index. The operations that switch
// screens take the index as a whole number (layout bindings and the automation pass them so);
// code names it here, and names the panels below a screen that code reaches by child position.

namespace kivora::app {

struct Screen {
  enum Index : int {
    FooterBar = 0,  // shown together with the main menu
    Start = 1,      // splash, language and welcome panels
    Registration = 2,
    Login = 3,
    MainMenu = 4,
    TestResults = 5,
    MobileLab = 6,
    Pharmacies = 7,
    PreVisit = 8,
    GeneralInformation = 9,
    Messages = 10,
    Emergency = 11,
    Profile = 12,
  };
  static constexpr int kCount = 13;
};

// Child positions of the panels of one screen. The layout loader checks that each screen has
// the panels CanvasScript declares for it (canvas_script.cpp), so a moved panel fails at load.
struct StartPanel {
  enum Index : int { Splash = 0, Language = 1, Welcome = 2 };
};
struct RegistrationPanel {
  enum Index : int { Name = 0, Contact = 1, Privacy = 2, Confirmation = 3 };
};
struct LoginPanel {
  enum Index : int { Address = 0, Code = 1, WrongCode = 2 };
};
struct MessagesPanel {
  // The favourite view is a message opened from the favourites list.
  enum Index : int { Inbox = 0, Favourites = 1, MessageView = 2, FavouriteView = 3 };
};
struct ProfilePanel {
  enum Index : int { View = 0, EditForm = 1 };
};
// The one panel of the main menu and of every information screen. The footer bar's children are
// its buttons, which nothing reaches by position.
struct PagePanel {
  enum Index : int { Page = 0 };
};

}  // namespace kivora::app
