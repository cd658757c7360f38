#include "test_server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <thread>

namespace kivora::server::test {
namespace {

// The real kivora-server binary as a child process on an ephemeral loopback port.
class ServerProcess {
 public:
  explicit ServerProcess(const std::filesystem::path& data) {
    auto errors = data / ("stderr-" + std::to_string(++count_) + ".txt");
    pid_ = fork();
    if (pid_ == 0) {
      int out = open("/dev/null", O_WRONLY);
      int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      execl(KIVORA_SERVER_BINARY, KIVORA_SERVER_BINARY, "serve", "--listen", "127.0.0.1:0", "--data",
            data.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The server names its port on stderr once it listens.
    const std::string kListening = "listening on http://127.0.0.1:";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && port_ == 0) {
      std::ifstream file(errors);
      std::string text((std::istreambuf_iterator<char>(file)), {});
      auto at = text.find(kListening);
      if (at != std::string::npos && text.find('/', at + kListening.size()) != std::string::npos) {
        port_ = std::atoi(text.c_str() + at + kListening.size());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  ~ServerProcess() { Kill(); }

  int Port() const { return port_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static inline int count_ = 0;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(DurabilityTest, AcknowledgedWritesSurviveASigkillOfTheServer) {
  TempFolder data;
  constexpr int kAccounts = 20;
  auto email = [](int i) { return "durable" + std::to_string(i) + "@orvanta.example"; };
  std::string photo = SampleJpeg(7);
  {
    ServerProcess server(data.Path());
    ASSERT_NE(server.Port(), 0) << "the server did not start";
    TestClient client(server.Port());
    for (int i = 0; i < kAccounts; ++i) {
      ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(email(i))).status, 200);
      ASSERT_EQ(client
                    .PostForm("/backend/UpdateProfile.php", {{"EmailField", email(i)},
                                                             {"LanguageField", "Papiamentu"},
                                                             {"PhoneField", "555 " + std::to_string(i)},
                                                             {"BloodgroupField", "A-"},
                                                             {"AllergiesField", "none"}})
                    .body,
                "Edicion Exitosa");
    }
    ASSERT_EQ(client.UploadPhoto(email(0) + ".jpg", photo).status, 200);
    ASSERT_EQ(client
                  .PostForm("/backend/UpdateFavorites.php",
                            {{"IdEmail", email(kAccounts - 1)}, {"NewFavorites", "4,9,"}})
                  .body,
              "Edicion Exitosa");
    server.Kill();  // right after the last acknowledgement, no clean shutdown
  }

  ServerProcess restarted(data.Path());
  ASSERT_NE(restarted.Port(), 0) << "the server did not start on the killed server's data";
  TestClient client(restarted.Port());
  for (int i = 0; i < kAccounts; ++i) {
    auto pieces =
        SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", email(i)}}).body, ";");
    ASSERT_EQ(pieces.size(), 12u) << email(i);
    EXPECT_EQ(pieces[1], "Papiamentu");
    EXPECT_EQ(pieces[4], "555 " + std::to_string(i));
  }
  auto last = SplitKeepEmpty(
      client.PostForm("/backend/GetProfile.php", {{"IdEmail", email(kAccounts - 1)}}).body, ";");
  ASSERT_EQ(last.size(), 12u);
  EXPECT_EQ(last[7], "4,9,");
  EXPECT_EQ(client.Get("/backend/Images/Profile/" + email(0) + ".jpg").body, photo);
}

}  // namespace
}  // namespace kivora::server::test
