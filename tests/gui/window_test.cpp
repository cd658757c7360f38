// The real window under Xvfb, drawn by SDL's software renderer: the start screen of a new
// device, and the main menu of a saved user against kivora-server on loopback, checked by their
// pixels.

#include <gtest/gtest.h>

#include <stb_image.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "gui/virtual_display.hpp"
#include "support/signed_in_device.hpp"
#include "platform/debug_log.hpp"
#include "platform/prefs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool OnPath(const std::string& program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

pid_t Spawn(const std::vector<std::string>& args, int stderrFd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Rgb {
  int r, g, b;
};

class Png {
 public:
  explicit Png(const fs::path& path) {
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (data) pixels.assign(data, data + static_cast<std::size_t>(w) * h * 3);
    stbi_image_free(data);
  }
  Rgb At(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
  // Share of pixels that differ from the given colour: a blank window has none.
  double ShareNot(Rgb c) const {
    std::size_t other = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
      if (std::abs(pixels[i] - c.r) > 8 || std::abs(pixels[i + 1] - c.g) > 8 ||
          std::abs(pixels[i + 2] - c.b) > 8)
        ++other;
    }
    return pixels.empty() ? 0 : static_cast<double>(other) / static_cast<double>(pixels.size() / 3);
  }
  int w = 0, h = 0, channels = 0;
  std::vector<int> pixels;
};

::testing::AssertionResult Near(Rgb actual, Rgb expected, const std::string& what) {
  if (std::abs(actual.r - expected.r) <= 4 && std::abs(actual.g - expected.g) <= 4 &&
      std::abs(actual.b - expected.b) <= 4) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << what << ": got (" << actual.r << "," << actual.g << "," << actual.b << "), expected ("
         << expected.r << "," << expected.g << "," << expected.b << ")";
}

// The colours the layout gives the nodes, by path from the root.
std::map<std::string, Rgb> LayoutColours() {
  std::ifstream in(KIVORA_LAYOUT_FILE);
  json layout = json::parse(in);
  std::map<std::string, Rgb> colours;
  std::function<void(const json&, const std::string&)> walk = [&](const json& node, const std::string& path) {
    if (node.contains("image") && node["image"].contains("color")) {
      const json& c = node["image"]["color"];
      auto ch = [](const json& v) { return static_cast<int>(v.get<double>() * 255 + 0.5); };
      colours[path] = {ch(c[0]), ch(c[1]), ch(c[2])};
    }
    for (const json& child : node.value("children", json::array())) {
      std::string name = child["name"];
      walk(child, path.empty() ? name : path + "/" + name);
    }
  };
  walk(layout["root"], "");
  return colours;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb)";
    dir = fs::temp_directory_path() / ("kivora-gui-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
  }
  void TearDown() override {
    StopServer();
    if (!dir.empty() && !::testing::Test::HasFailure()) fs::remove_all(dir);
  }

#ifdef KIVORA_SERVER_BINARY
  // Seeds a demo database and serves it on a free loopback port.
  void StartServer() {
    ASSERT_EQ(WaitExit(Spawn({KIVORA_SERVER_BINARY, "seed-demo", "--data", (dir / "server").string()})), 0);
    fs::path log = dir / "server.log";
    FILE* logFile = std::fopen(log.c_str(), "w");
    ASSERT_NE(logFile, nullptr);
    server =
        Spawn({KIVORA_SERVER_BINARY, "serve", "--listen", "127.0.0.1:0", "--data", (dir / "server").string()},
              fileno(logFile));
    std::fclose(logFile);
    ASSERT_GT(server, 0);
    // The server names its address on stderr once it listens.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (backend.empty() && std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(log);
      std::string line;
      while (std::getline(in, line)) {
        // The server writes the line in pieces: an address counts once its closing '/' is there.
        auto at = line.find("http://127.0.0.1:");
        auto end = at == std::string::npos ? at : line.find('/', at + 7);
        if (end != std::string::npos) backend = line.substr(at, end + 1 - at);
      }
      if (backend.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(backend.empty()) << "kivora-server did not start";
  }
  // The device signed in as the demo patient before, as a sign-in leaves it: the address saved
  // and the session kept, so the profile download at start is answered.
  bool SignInDemoPatient() {
    kivora::platform::DebugLog log;
    kivora::platform::FilePrefs(dir / "app" / "prefs.json", log)
        .SetString("Email", "demo.patient@orvanta.example");
    return kivora::support::SignInDevice(backend, "demo.patient@orvanta.example", dir / "server" / "outbox",
                                         dir / "app");
  }
#endif
  void StopServer() {
    if (server <= 0) return;
    ::kill(server, SIGTERM);
    WaitExit(server);
    server = -1;
  }

  // Runs the window on a virtual display until it has written its screenshot; bounded by
  // timeout(1) so that a window that never finishes fails the test instead of hanging it.
  json Screenshot(const std::string& name, double after, std::vector<std::string> extra = {},
                  const std::string& renderDriver = "") {
    fs::path png = dir / (name + ".png"), map = dir / (name + ".json");
    std::vector<std::string> args = {"timeout",
                                     "-k",
                                     "5",
                                     "60",
                                     "env",
                                     "LIBGL_ALWAYS_SOFTWARE=1",
                                     "KIVORA_UI_SCALE=1",
                                     "xvfb-run",
                                     "-a",
                                     "-s",
                                     "-screen 0 1280x1024x24",
                                     KIVORA_BINARY,
                                     "--data-dir",
                                     (dir / "app").string(),
                                     "--screenshot",
                                     png.string(),
                                     "--layout-map",
                                     map.string(),
                                     "--after",
                                     std::to_string(after)};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!renderDriver.empty()) args.insert(args.begin() + 5, "SDL_RENDER_DRIVER=" + renderDriver);
    int code = WaitExit(Spawn(args));
    EXPECT_EQ(code, 0) << "kivora --screenshot exited with " << code;
    if (code != 0 || !fs::exists(map)) return json();
    std::ifstream in(map);
    return json::parse(in);
  }
  // The drawn node at this path; a name alone finds it at any depth (the layout may group
  // controls in panels of its own).
  static json Node(const json& placed, const std::string& path) {
    for (const json& node : placed["nodes"]) {
      std::string at = node["path"];
      if (at == path || (path.find('/') == std::string::npos && at.ends_with("/" + path))) return node;
    }
    return json();
  }
  static std::string PathOf(const json& node) {
    return node.is_object() ? node["path"].get<std::string>() : "";
  }
  // A point inside the node's rect near its right edge, away from a caption that is centred or
  // starts at the left, and from rounded corners.
  static std::pair<int, int> Inside(const json& node, double fx = 0.93, double fy = 0.5) {
    const json& r = node["rect"];
    return {static_cast<int>(r[0].get<double>() + r[2].get<double>() * fx),
            static_cast<int>(r[1].get<double>() + r[3].get<double>() * fy)};
  }

  fs::path dir;
  pid_t server = -1;
  std::string backend;
};

TEST_F(WindowTest, StartScreenOfANewDeviceShowsTheLanguageChoice) {
  auto colours = LayoutColours();
  // The splash stays 3 seconds, then the language buttons show.
  json placed = Screenshot("start", 5, {"--backend", "http://127.0.0.1:9/"});
  ASSERT_TRUE(placed.is_object());
  Png shot(dir / "start.png");
  ASSERT_EQ(shot.w, 450);
  ASSERT_EQ(shot.h, 800);

  json screen = Node(placed, "StartScreen");
  ASSERT_TRUE(screen.is_object());
  auto [bx, by] = Inside(screen, 0.01, 0.01);
  Rgb background = colours.at("StartScreen");
  EXPECT_TRUE(Near(shot.At(bx, by), background, "start screen background"));
  EXPECT_GT(shot.ShareNot(background), 0.02) << "the start screen is blank";

  EXPECT_FALSE(Node(placed, "StartScreen/screenAuto").is_object()) << "the splash is still shown";
  for (const char* button : {"buttonEnglish", "buttonPapiamento"}) {
    json node = Node(placed, button);
    ASSERT_TRUE(node.is_object()) << button << " is not drawn";
    ASSERT_TRUE(PathOf(node).starts_with("StartScreen/")) << PathOf(node);
    auto [x, y] = Inside(node);
    EXPECT_TRUE(Near(shot.At(x, y), colours.at(PathOf(node)), button));
  }
  // Nodes of hidden screens are not drawn.
  EXPECT_FALSE(Node(placed, "MainMenu").is_object());
  EXPECT_FALSE(Node(placed, "FooterBar").is_object());
}

// A click soon after start, by a pointer that has rested on its button since the window showed,
// is handled: the language choice moves on to the welcome screen.
TEST_F(WindowTest, AClickSoonAfterStartIsHandled) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
  kivora::frontends::VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "Xvfb cannot start (Debian package xvfb)";
  std::string onDisplay = "DISPLAY=" + display.Name();
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "60", "env", onDisplay, "xdotool"});
    return WaitExit(Spawn(args)) == 0;
  };
  fs::path png = dir / "clicked.png", map = dir / "clicked.json";
  pid_t app = Spawn({"timeout", "-k", "5", "90", "env", onDisplay, "LIBGL_ALWAYS_SOFTWARE=1",
                     "KIVORA_UI_SCALE=1", KIVORA_BINARY, "--data-dir", (dir / "app").string(), "--backend", "http://127.0.0.1:9/",
                     "--screenshot", png.string(), "--layout-map", map.string(), "--after", "12"});
  ASSERT_GT(app, 0);
  // As soon as the window shows, the pointer goes to the middle of the English button (40..410 x
  // 336..392 in the window) and rests there.
  ASSERT_TRUE(xdotool(
      {"search", "--sync", "--onlyvisible", "--name", ".", "mousemove", "--window", "%1", "225", "364"}))
      << "the window never showed";
  // The splash stays 3 seconds from start; the click comes once the language buttons show.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_EQ(WaitExit(app), 0);
  std::ifstream in(map);
  ASSERT_TRUE(in.good()) << "no layout map written";
  json placed = json::parse(in);
  EXPECT_FALSE(Node(placed, "StartScreen/screenLanguage").is_object()) << "the click was lost";
  EXPECT_TRUE(Node(placed, "StartScreen/welcome").is_object());
}

#ifdef KIVORA_SERVER_BINARY
TEST_F(WindowTest, SavedUserOpensOnTheMainMenuAgainstKivoraServer) {
  StartServer();
  ASSERT_TRUE(SignInDemoPatient());
  auto colours = LayoutColours();
  json placed = Screenshot("menu", 2.5, {"--backend", backend});
  ASSERT_TRUE(placed.is_object());
  Png shot(dir / "menu.png");
  ASSERT_EQ(shot.w, 450);

  json menu = Node(placed, "MainMenu");
  ASSERT_TRUE(menu.is_object()) << "the main menu is not drawn";
  EXPECT_FALSE(Node(placed, "StartScreen").is_object());
  Rgb background = colours.at("MainMenu");
  auto [bx, by] = Inside(menu, 0.01, 0.3);
  EXPECT_TRUE(Near(shot.At(bx, by), background, "main menu background"));
  EXPECT_GT(shot.ShareNot(background), 0.05) << "the main menu is blank";

  for (const char* button : {"buttonTestResults", "buttonPharmacies", "FooterBar/buttonMenu"}) {
    json node = Node(placed, button);
    ASSERT_TRUE(node.is_object()) << button << " is not drawn";
    auto [x, y] = Inside(node);
    EXPECT_TRUE(Near(shot.At(x, y), colours.at(PathOf(node)), button));
  }
  // The footer bar lies over the screen at the bottom of the window.
  json footer = Node(placed, "FooterBar");
  ASSERT_TRUE(footer.is_object());
  EXPECT_NEAR(footer["rect"][1].get<double>() + footer["rect"][3].get<double>(), shot.h, 1);
  EXPECT_LT(footer["rect"][3].get<double>(), shot.h / 4.0);
}

// The window draws with SDL's software renderer; SDL_RENDER_DRIVER=opengl picks SDL's OpenGL
// renderer instead. Both draw the same main menu: the same controls in the same places, and
// pixels that differ only where the two rasterise edges and scaled pictures differently.
TEST_F(WindowTest, TheOpenGlRendererDrawsWhatTheSoftwareOneDraws) {
  StartServer();
  ASSERT_TRUE(SignInDemoPatient());
  json software = Screenshot("menu-software", 2.5, {"--backend", backend});
  json opengl = Screenshot("menu-opengl", 2.5, {"--backend", backend}, "opengl");
  ASSERT_TRUE(software.is_object() && opengl.is_object());
  Png a(dir / "menu-software.png"), b(dir / "menu-opengl.png");
  ASSERT_EQ(a.w, b.w);
  ASSERT_EQ(a.h, b.h);
  ASSERT_FALSE(a.pixels.empty());
  for (const char* path : {"MainMenu", "buttonTestResults", "FooterBar/buttonMenu"}) {
    const json node = Node(software, path);
    ASSERT_TRUE(node.is_object()) << path;
    EXPECT_EQ(node["rect"], Node(opengl, path)["rect"]) << path;
    auto [x, y] = Inside(node);
    EXPECT_TRUE(Near(a.At(x, y), b.At(x, y), path));
  }
  // The two put pixel centres half a pixel apart: a pixel matches when one next to it does.
  auto close = [](Rgb p, Rgb q) {
    return std::abs(p.r - q.r) <= 48 && std::abs(p.g - q.g) <= 48 && std::abs(p.b - q.b) <= 48;
  };
  int unmatched = 0;
  for (int y = 1; y + 1 < a.h; ++y) {
    for (int x = 1; x + 1 < a.w; ++x) {
      bool matched = false;
      for (int dy = -1; dy <= 1 && !matched; ++dy)
        for (int dx = -1; dx <= 1 && !matched; ++dx) matched = close(a.At(x, y), b.At(x + dx, y + dy));
      unmatched += !matched;
    }
  }
  // Text edges differ most: the OpenGL renderer filters the glyphs, the software one does not.
  EXPECT_LT(unmatched, a.w * a.h / 25) << "pixels of the software menu the OpenGL one lacks";
}

// Where no desktop notification service runs, a notification shows as a banner at the top edge
// and the screens move below it, so it covers no control. The device registers in a first run;
// the notification waits for it on the service and comes with the second run's first poll.
TEST_F(WindowTest, APushNotificationShowsAsABannerThatCoversNoControl) {
  StartServer();
  ASSERT_TRUE(SignInDemoPatient());
  ::setenv("KIVORA_NOTIFICATIONS", "banner", 1);
  json before = Screenshot("registered", 2, {"--backend", backend});
  ASSERT_TRUE(before.is_object());
  ASSERT_TRUE(fs::exists(dir / "app" / "push_device_id")) << "the device did not register";
  ASSERT_EQ(WaitExit(Spawn({KIVORA_SERVER_BINARY, "admin", "send-push", "--data", (dir / "server").string(),
                            "--body", "Your results are in"})),
            0);
  json placed = Screenshot("banner", 3, {"--backend", backend});
  ::unsetenv("KIVORA_NOTIFICATIONS");
  ASSERT_TRUE(placed.is_object());
  Png shot(dir / "banner.png");
  ASSERT_EQ(shot.w, 450);

  EXPECT_TRUE(Near(shot.At(1, 26), {0, 110, 182}, "the banner's accent"));
  EXPECT_TRUE(Near(shot.At(300, 4), {248, 250, 252}, "the banner's background"));
  EXPECT_GT(Png(dir / "banner.png").ShareNot({248, 250, 252}), 0.5) << "the screens are not drawn";
  for (const json& node : placed["nodes"]) {
    EXPECT_GE(node["rect"][1].get<double>(), 52) << PathOf(node) << " lies under the banner";
  }
  // Signed in, the profile arrived: nothing but the banner stands over the main menu.
  EXPECT_FALSE(Node(placed, "canvasDisconnect").is_object());
  json menuBefore = Node(before, "MainMenu/menu");
  json menu = Node(placed, "MainMenu/menu");
  ASSERT_TRUE(menu.is_object());
  ASSERT_TRUE(menuBefore.is_object());
  EXPECT_EQ(menu["rect"][1].get<double>(), menuBefore["rect"][1].get<double>() + 52);
  json footer = Node(placed, "FooterBar");
  ASSERT_TRUE(footer.is_object());
  EXPECT_NEAR(footer["rect"][1].get<double>() + footer["rect"][3].get<double>(), shot.h, 1);
}
#endif

}  // namespace
