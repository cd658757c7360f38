// The app against the laboratory's own backend, both as programs: a seeded kivora-server on
// loopback and kivora driven headless.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/image.hpp"
#include "support/headless_session.hpp"
#include "support/test_pictures.hpp"

namespace kivora::testing {
namespace {

using nlohmann::json;

// A kivora-server child process on an ephemeral loopback port; stopped in the destructor.
class ServerProcess {
 public:
  explicit ServerProcess(const std::filesystem::path& data) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 2);
      ::close(out[0]);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);  // the access log
      ::execl(KIVORA_SERVER_BINARY, KIVORA_SERVER_BINARY, "serve", "--listen", "127.0.0.1:0", "--data",
              data.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The server names the address it bound in its first line on stderr.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    stderr_ = out[0];
    auto at = line.find("http://");
    if (at != std::string::npos) url_ = line.substr(at, line.find(' ', at) - at);
  }
  ~ServerProcess() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(stderr_);
    pid_ = -1;
  }
  const std::string& Url() const { return url_; }

 private:
  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string url_;
};

class AppAgainstServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("kivora-e2e-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::string seed = std::string(KIVORA_SERVER_BINARY) + " seed-demo --data " + (root / "server").string() +
                       " >/dev/null 2>&1";
    ASSERT_EQ(std::system(seed.c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  support::HeadlessSession Run(const std::string& backend, const std::string& input) {
    return support::RunHeadless(KIVORA_BINARY, {"--data-dir", (root / "app").string(), "--backend", backend},
                                input);
  }
  std::filesystem::path root;
};

TEST_F(AppAgainstServerTest,
       InformationTextsAndTheMenuPictureComeFromTheServerAndTheCacheServesWhenItIsGone) {
  std::string english, papiamentu;
  {
    ServerProcess server(root / "server");
    ASSERT_FALSE(server.Url().empty());
    auto s = Run(server.Url(), R"({"cmd":"call","target":"LanguageScript.buttonEnglish","args":[]}
{"cmd":"call","target":"ConnectionScript.LoadGeneralInformation","args":[]}
{"cmd":"call","target":"ConnectionScript.GetImageMenuButtonHome","args":[]}
{"cmd":"settle","timeout":20}
{"cmd":"get","widget":"ConnectionScript.generalText"}
{"cmd":"get","widget":"ConnectionScript.imageMenu"}
{"cmd":"call","target":"LanguageScript.buttonPapiamento","args":[]}
{"cmd":"call","target":"ConnectionScript.LoadPrivacy","args":[]}
{"cmd":"call","target":"ConnectionScript.LoadGeneralInformation","args":[]}
{"cmd":"settle","timeout":20}
{"cmd":"get","widget":"ConnectionScript.generalText"}
{"cmd":"get","widget":"ConnectionScript.privacyText"}
{"cmd":"get","widget":"ConnectionScript.canvasDisconnect"}
)");
    ASSERT_EQ(s.answers.size(), 13u);
    for (const auto& answer : s.answers) ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    english = s.answers[4]["widget"]["text"];
    papiamentu = s.answers[10]["widget"]["text"];
    EXPECT_FALSE(english.empty());
    EXPECT_FALSE(papiamentu.empty());
    EXPECT_NE(english, papiamentu);
    EXPECT_FALSE(s.answers[11]["widget"]["text"].get<std::string>().empty());
    EXPECT_TRUE(s.answers[5]["widget"]["picture"].is_object());
    EXPECT_FALSE(s.answers[12]["widget"]["active"].get<bool>());
    EXPECT_TRUE(std::filesystem::exists(root / "app" / "imagemenu.jpg"));
  }

  // The server is gone: the menu picture comes from the cache, a text fails over to English.
  auto s = Run("http://127.0.0.1:1/", R"({"cmd":"call","target":"LanguageScript.buttonPapiamento","args":[]}
{"cmd":"log"}
{"cmd":"call","target":"ConnectionScript.GetImageMenuButtonHome","args":[]}
{"cmd":"call","target":"ConnectionScript.LoadGeneralInformation","args":[]}
{"cmd":"settle","timeout":20}
{"cmd":"get","widget":"ConnectionScript.imageMenu"}
{"cmd":"get","widget":"ConnectionScript.canvasDisconnect"}
{"cmd":"state"}
{"cmd":"log"}
)");
  ASSERT_EQ(s.answers.size(), 9u);
  EXPECT_TRUE(s.answers[5]["widget"]["picture"].is_object());
  EXPECT_TRUE(s.answers[6]["widget"]["active"].get<bool>());
  EXPECT_EQ(s.answers[7]["state"]["language"], "English");
  std::vector<std::string> lines;
  for (const auto& line : s.answers[8]["lines"]) lines.push_back(line["text"]);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Cargando imagen local del menu"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "No se pudo conectar al servidor"), lines.end());
}

TEST_F(AppAgainstServerTest, TheProfileIsShownEditedAndGivenAPhotoThatTheNextStartDownloads) {
  ServerProcess server(root / "server");
  ASSERT_FALSE(server.Url().empty());
  auto prepared =
      Run(server.Url(), R"({"cmd":"prefs_set","key":"Email","value":"demo.patient@orvanta.example"}
)");
  ASSERT_EQ(prepared.answers.size(), 1u);
  const auto pick = root / "pick.jpg";
  {
    auto jpeg = platform::EncodeJpeg(support::MakeTestImage(160, 120), 90);
    std::ofstream(pick, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }

  // A saved start downloads the seeded profile; the demo patient has no photo yet.
  auto s = Run(server.Url(), R"({"cmd":"settle","timeout":20}
{"cmd":"state"}
{"cmd":"get","widget":"ConnectionScript.fullNameText"}
{"cmd":"get","widget":"ConnectionScript.iconImage"}
{"cmd":"pick","path":")" + pick.string() +
                                 R"("}
{"cmd":"settle","timeout":20}
{"cmd":"get","widget":"ConnectionScript.iconImage"}
{"cmd":"set_value","widget":"ConnectionScript.dropLanguage","value":1}
{"cmd":"set_value","widget":"ConnectionScript.dropBloodgroup","value":8}
{"cmd":"set_text","widget":"ConnectionScript.inputAllergies","text":"Latex"}
{"cmd":"call","target":"ConnectionScript.UpdateProfile","args":[]}
{"cmd":"settle","timeout":20}
{"cmd":"get","widget":"ConnectionScript.profilerScreen_1"}
{"cmd":"get","widget":"ConnectionScript.canvasDisconnect"}
)");
  ASSERT_EQ(s.answers.size(), 14u);
  for (const auto& answer : s.answers) ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  const json& state = s.answers[1]["state"];
  EXPECT_EQ(state["language"], "English");
  EXPECT_EQ(state["bloodgroup"], "O+");
  EXPECT_EQ(state["bloodgroupValue"], 1);
  EXPECT_EQ(state["allergies"], "Penicillin");
  EXPECT_EQ(s.answers[2]["widget"]["text"], "Demo Patient *");
  EXPECT_EQ(s.answers[3]["widget"]["color"], json::array({0.5, 0.5, 0.5, 1.0}));
  EXPECT_EQ(s.answers[6]["widget"]["color"], json::array({1.0, 1.0, 1.0, 1.0}));
  EXPECT_TRUE(s.answers[12]["widget"]["active"].get<bool>());
  EXPECT_FALSE(s.answers[13]["widget"]["active"].get<bool>());

  // The next start gets the saved profile and the uploaded photo back from the server.
  auto next = Run(server.Url(), R"({"cmd":"settle","timeout":20}
{"cmd":"state"}
{"cmd":"get","widget":"ConnectionScript.imageProfile"}
{"cmd":"get","widget":"ConnectionScript.iconImage"}
)");
  ASSERT_EQ(next.answers.size(), 4u);
  const json& saved = next.answers[1]["state"];
  EXPECT_EQ(saved["language"], "Papiamentu");
  EXPECT_EQ(saved["bloodgroup"], "AB-");
  EXPECT_EQ(saved["bloodgroupValue"], 8);
  EXPECT_EQ(saved["allergies"], "Latex");
  EXPECT_EQ(next.answers[2]["widget"]["picture"], (json{{"w", 160}, {"h", 120}}));
  EXPECT_EQ(next.answers[3]["widget"]["color"], json::array({1.0, 1.0, 1.0, 1.0}));
}

}  // namespace
}  // namespace kivora::testing
