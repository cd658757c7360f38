#pragma once
// The screen table: CanvasScript::Canvas holds one screen per index. The operations that switch
// screens take the index as a whole number (layout bindings and the automation pass them so);
// code names it here.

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

}  // namespace kivora::app
