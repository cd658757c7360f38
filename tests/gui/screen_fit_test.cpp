// Every screen a patient can reach, drawn by the real window on a virtual display of the test's
// own, against a demo kivora-server on loopback with the demo patient signed in: at each window
// size the app's device layouts tell apart, in both languages, and at UI scale 2. One window per
// case walks through the screens (by the automation's commands and clicks on drawn buttons) and
// checks the layout map of each (layout_map_checks.hpp). A case that fails keeps the pictures and
// maps of its failing screens under screen-fit/ in the build folder (KIVORA_KEEP_SCREENS=1 keeps
// every screen's).

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/screens.hpp"
#include "frontends/app_host.hpp"
#include "frontends/desktop/desktop_app.hpp"
#include "frontends/desktop/desktop_window.hpp"
#include "frontends/desktop/screenshot_mode.hpp"
#include "frontends/desktop/widget_renderer.hpp"
#include "frontends/headless/headless_driver.hpp"
#include "gui/layout_map_checks.hpp"
#include "gui/virtual_display.hpp"
#include "support/scratch_folder.hpp"
#include "support/run_program.hpp"
#include "support/server_process.hpp"
#include "support/signed_in_device.hpp"

namespace kivora::frontends {
namespace {

namespace fs = std::filesystem;
using app::Screen;
using nlohmann::json;

constexpr const char* kDemoPatient = "demo.patient@orvanta.example";

struct Case {
  const char* name;
  int width, height;  // the window in layout units
  const char* language;
  float uiScale;
  const char* screen;  // the virtual display's screen
  // The UI scale the window ends up with: the one asked for, or a smaller one that fits the screen.
  float expectedScale;
  bool tablet;  // the app shows its tablet menu
};

// The device layouts (DetectDevicesIOSScript): a tablet up to 1.5 high per wide, a tall phone
// from 2, an ordinary phone between; the short phone is the narrowest the window is made for.
const Case kCases[] = {
    {"ShortPhoneEnglish", 320, 568, "English", 1, "1280x1024x24", 1, false},
    {"ShortPhonePapiamentu", 320, 568, "Papiamentu", 1, "1280x1024x24", 1, false},
    {"PhoneEnglish", 450, 800, "English", 1, "1280x1024x24", 1, false},
    {"PhonePapiamentu", 450, 800, "Papiamentu", 1, "1280x1024x24", 1, false},
    {"TallPhoneEnglish", 400, 900, "English", 1, "1280x1024x24", 1, false},
    {"TallPhonePapiamentu", 450, 900, "Papiamentu", 1, "1280x1024x24", 1, false},
    {"TabletEnglish", 768, 1024, "English", 1, "1280x1280x24", 1, true},
    {"TabletPapiamentu", 768, 1024, "Papiamentu", 1, "1280x1280x24", 1, true},
    {"PhoneAtScaleTwoEnglish", 450, 800, "English", 2, "1000x1800x24", 2, false},
    {"TallPhoneAtScaleTwoPapiamentu", 400, 800, "Papiamentu", 2, "1000x1800x24", 2, false},
    // Too big for the screen at scale 2: a smaller scale, the same shape.
    {"PhoneAtScaleTwoOnASmallScreen", 450, 800, "English", 2, "1280x1024x24", (1024 * 9 / 10) / 800.0f,
     false},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScreenFitTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    out = fs::path(KIVORA_SCREEN_FIT_OUT) / c.name;
    fs::remove_all(out);
    keepAll = std::getenv("KIVORA_KEEP_SCREENS") != nullptr;

    // A freshly seeded server and a device that signed the demo patient in before.
    support::ProgramResult seeded = support::RunProgram(
        {KIVORA_SERVER_BINARY, "seed-demo", "--data", (scratch.Path() / "server").string()});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.errors;
    server = std::make_unique<support::ServerProcess>(KIVORA_SERVER_BINARY, scratch.Path() / "server",
                                                      scratch.Path() / "server.log");
    ASSERT_GT(server->Port(), 0) << "kivora-server did not start";
    backend = "http://127.0.0.1:" + std::to_string(server->Port()) + "/";
    fs::create_directories(scratch.Path() / "app");
    {
      platform::DebugLog log;
      platform::FilePrefs(scratch.Path() / "app" / "prefs.json", log).SetString("Email", kDemoPatient);
    }
    ASSERT_TRUE(support::SignInDevice(backend, kDemoPatient, scratch.Path() / "server" / "outbox",
                                      scratch.Path() / "app"));

    display = std::make_unique<VirtualDisplay>(c.screen);
    if (display->Name().empty()) GTEST_SKIP() << "Xvfb cannot start (Debian package xvfb)";
    ::setenv("DISPLAY", display->Name().c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("KIVORA_UI_SCALE", std::to_string(c.uiScale).c_str(), 1);
    WindowOptions options;
    options.width = c.width;
    options.height = c.height;
    window = std::make_unique<DesktopWindow>(options, [](const char*) {});

    AppOptions app;
    app.dataDir = scratch.Path() / "app";
    app.backendUrl = backend;
    auto [w, h] = window->DrawableSize();
    app.screen = {w, h};
    app.virtualClock = true;
    host = std::make_unique<AppHost>(app);
    renderer = std::make_unique<WidgetRenderer>(
        host->Runtime(), window->Fonts(),
        TextureCache::Ops{[this](const platform::Image& image) { return window->MakeTexture(image); },
                          DesktopWindow::DestroyTexture});
    driver = std::make_unique<HeadlessDriver>(*host);
  }
  void TearDown() override {
    driver.reset();
    // The app's pictures go before their textures, and those before the window.
    host.reset();
    renderer.reset();
    window.reset();
    display.reset();
    if (server) server->Stop();
  }

  // One automation command, which must succeed.
  json Send(const json& command) {
    json answer = driver->Handle(command.dump());
    EXPECT_TRUE(answer.value("ok", false)) << command.dump() << " -> " << answer.dump();
    return answer;
  }
  void Settle() {
    Send({{"cmd", "settle"}, {"timeout", 20}});
    Send({{"cmd", "advance"}, {"seconds", 0.5}});
    Send({{"cmd", "settle"}, {"timeout", 20}});
  }
  void Show(const std::string& path, bool active) {
    Send({{"cmd", "set_active"}, {"widget", "@" + path}, {"active", active}});
  }
  void Fill(const std::string& path, const std::string& text) {
    Send({{"cmd", "set_text"}, {"widget", "@" + path}, {"text", text}});
  }
  void ActivateScreen(int screen) {
    Send({{"cmd", "call"}, {"target", "CanvasScript.ActivateCanvas"}, {"args", {screen}}});
  }

  // Frames of the window alone: its events to ImGui, the tree placed and drawn. The app's own
  // frames run through the automation; drawing changes nothing it reads.
  void Draw(int frames) {
    for (int i = 0; i < frames; ++i) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        window->PointerEvent(event);
      }
      window->BeginFrame();
      renderer->Build();
      window->Draw(window->EndFrame());
      if (i + 1 < frames) window->Swap();
    }
  }

  // Clicks the topmost drawn button of that name, as the renderer queues a click on it.
  void Click(const std::string& name) {
    Draw(1);
    std::string path;
    for (const PlacedNode& p : renderer->LastPlaced())
      if (p.widget->Name() == name && p.widget->button) path = p.widget->Path();
    ASSERT_FALSE(path.empty()) << "no button " << name << " is drawn";
    Send({{"cmd", "click"}, {"widget", "@" + path}});
    Settle();
  }
  // The first drawn button under the node (a row of a list).
  void ClickFirstUnder(const std::string& under) {
    Draw(1);
    for (const PlacedNode& p : renderer->LastPlaced()) {
      if (p.widget->button && checks::IsUnder(p.widget->Path(), under)) {
        Send({{"cmd", "click"}, {"widget", "@" + p.widget->Path()}});
        Settle();
        return;
      }
    }
    ADD_FAILURE() << "no button under " << under << " is drawn";
  }

  // Checks the screen as drawn now, which must show the node at `shows`; with `andScrolled`,
  // also once the page under the middle of the window is scrolled to its end.
  void Look(const std::string& screen, const std::string& shows, bool andScrolled = false) {
    Draw(2);
    bool shown = false;
    for (const PlacedNode& p : renderer->LastPlaced()) shown = shown || p.widget->Path() == shows;
    EXPECT_TRUE(shown) << screen << ": the walk did not get there, " << shows << " is not drawn";
    Check(screen);
    if (!andScrolled) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window->Handle(), &w, &h);
    SDL_WarpMouseInWindow(window->Handle(), w / 2, h * 2 / 5);
    Draw(2);
    Wheel(-kNotchesToTheEnd);
    Check(screen + "-scrolled");
    Wheel(kNotchesToTheEnd);
  }
  // The wheel turned by that many notches (down when negative), as a hand turns it: one event
  // per notch.
  static constexpr int kNotchesToTheEnd = 80;
  void Wheel(int notches) {
    for (int i = 0; i < std::abs(notches); ++i) {
      SDL_Event wheel{};
      wheel.type = SDL_MOUSEWHEEL;
      wheel.wheel.windowID = SDL_GetWindowID(window->Handle());
      wheel.wheel.y = notches > 0 ? 1 : -1;
      wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
      SDL_PushEvent(&wheel);
    }
    Draw(3);
  }

  void Check(const std::string& screen) {
    float s = window->Fonts().UiScale();
    float pixelsPerUnit =
        s * static_cast<float>(window->DrawableSize().first) / std::max(1.0f, window->DisplayWidth());
    json map = LayoutMap(renderer->LastPlaced(), window->Fonts(), WindowUnits(*window), pixelsPerUnit);
    std::vector<std::string> problems = checks::MapChecks(map).Problems();
    if (!problems.empty() || keepAll) {
      fs::create_directories(out);
      EXPECT_TRUE(SaveScreenshot(*window, out / (screen + ".png")));
      std::ofstream(out / (screen + ".json")) << map.dump(1) << "\n";
    }
    window->Swap();
    for (const std::string& problem : problems) findings.push_back(screen + ": " + problem);
  }

  support::ScratchFolder scratch{"screen-fit"};
  fs::path out;
  bool keepAll = false;
  std::unique_ptr<support::ServerProcess> server;
  std::string backend;
  std::unique_ptr<VirtualDisplay> display;
  std::unique_ptr<DesktopWindow> window;
  std::unique_ptr<AppHost> host;
  std::unique_ptr<WidgetRenderer> renderer;
  std::unique_ptr<HeadlessDriver> driver;
  std::vector<std::string> findings;
};

TEST_P(ScreenFitTest, EveryScreenFitsTheWindowAndReadsClearly) {
  const Case& c = GetParam();
  // The window keeps the shape asked for, at the scale that fits the screen.
  int w = 0, h = 0;
  SDL_GetWindowSize(window->Handle(), &w, &h);
  EXPECT_NEAR(window->Fonts().UiScale(), c.expectedScale, 0.01);
  EXPECT_NEAR(static_cast<double>(h) / w, static_cast<double>(c.height) / c.width, 0.01) << w << "x" << h;

  // The splash, then the main menu of the signed-in patient in the case's language.
  Send({{"cmd", "frames"}, {"n", 2}});
  Look("splash", "StartScreen/screenAuto");
  Send({{"cmd", "advance"}, {"seconds", 4}});
  Settle();
  Send({{"cmd", "call"},
        {"target", std::string("LanguageScript.") +
                       (c.language == std::string("English") ? "buttonEnglish" : "buttonPapiamento")},
        {"args", json::array()}});
  Settle();
  // The device layout follows the window's shape, whatever its scale.
  Look("menu", c.tablet ? "MainMenu/menu/menuIpad" : "MainMenu/menu/menuPhone", true);

  Click("buttonMessages");
  Look("inbox", "Messages/messagesScreen_1/listMessages", true);
  ClickFirstUnder("Messages/messagesScreen_1/listMessages");
  Look("message", "Messages/panelViewMassage", true);
  for (const char* popup : {"panelDeletePopup", "panelFavoritesPopup"}) {
    Show(std::string("Messages/panelViewMassage/") + popup, true);
    Send({{"cmd", "frames"}, {"n", 1}});
    Look(popup, std::string("Messages/panelViewMassage/") + popup);
    Show(std::string("Messages/panelViewMassage/") + popup, false);
  }
  Show("Messages/panelViewMassage", false);
  Click("buttonViewFavorites");
  Look("favourites", "Messages/messagesScreen_2", true);

  Click("buttonEmergency");
  Look("emergency", "Emergency/page", true);
  Click("buttonProfile");
  Look("profile", "Profile/profilerScreen_1", true);
  Click("buttonChange");
  Look("profile-edit", "Profile/profilerScreen_2", true);

  struct Entry {
    const char* button;
    const char* screen;
  };
  for (const Entry& entry : {Entry{"buttonTestResults", "TestResults"}, Entry{"buttonMobileLab", "MobileLab"},
                             Entry{"buttonPharmacies", "Pharmacies"}, Entry{"buttonPreVisit", "PreVisit"},
                             Entry{"buttonGeneralInfo", "GeneralInfo"}}) {
    Click("buttonMenu");
    Click(entry.button);
    Look(entry.screen, entry.screen + std::string("/page"), true);
  }

  for (const char* overlay : {"canvasDisconnect", "canvasProgress"}) {
    Show(overlay, true);
    Send({{"cmd", "frames"}, {"n", 1}});
    Look(overlay, overlay);
    Show(overlay, false);
  }

  // What a patient sees before signing in, shown as the start, the registration and the login
  // lead there.
  ActivateScreen(Screen::Start);
  Show("StartScreen/screenAuto", false);
  Show("StartScreen/screenLanguage", true);
  Look("language", "StartScreen/screenLanguage");
  Show("StartScreen/screenLanguage", false);
  Show("StartScreen/welcome", true);
  Look("welcome", "StartScreen/welcome");
  Click("buttonRegister");
  Look("register-name", "RegisterScreen/registerScreen_1");
  Fill("RegisterScreen/registerScreen_1/firstNameInputField", "Ana");
  Fill("RegisterScreen/registerScreen_1/lastNameInputField", "Lopez");
  Click("buttonNext");
  Look("register-contact", "RegisterScreen/registerScreen_2");
  Fill("RegisterScreen/registerScreen_2/phoneInputField", "+599 9 555 0101");
  Fill("RegisterScreen/registerScreen_2/emailInputField", "ana.lopez.marchena@clinic.cw");
  Click("buttonRegister");
  Look("register-privacy", "RegisterScreen/registerScreen_3", true);
  for (const char* panel : {"registerScreen_1", "registerScreen_2", "registerScreen_3"})
    Show(std::string("RegisterScreen/") + panel, false);
  Show("RegisterScreen/registerScreen_4", true);
  Look("register-done", "RegisterScreen/registerScreen_4");
  ActivateScreen(Screen::Login);
  Look("login-address", "LoginScreen/loginScreen_1");
  for (const char* panel : {"loginScreen_2", "loginScreen_3"}) {
    Show("LoginScreen/loginScreen_1", false);
    Show("LoginScreen/loginScreen_2", false);
    Show(std::string("LoginScreen/") + panel, true);
    Look(std::string("login-") + panel, std::string("LoginScreen/") + panel);
  }

  std::ostringstream all;
  for (const std::string& finding : findings) all << "\n  " << finding;
  EXPECT_TRUE(findings.empty()) << findings.size() << " problems; pictures and maps in " << out.string()
                                << all.str();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenFitTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kivora::frontends
