// What the window says when the desktop fails the patient: our texts in both languages, and the
// way they reach the patient when no notification service answers (a zenity dialog where zenity
// is on PATH, else the window's banner, which opens nothing).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frontends/desktop/desktop_feedback.hpp"
#include "frontends/desktop/desktop_notifications.hpp"

namespace kivora::frontends {
namespace {

namespace fs = std::filesystem;

constexpr DesktopTrouble kAllTroubles[] = {DesktopTrouble::NotAPicture, DesktopTrouble::NoPicker,
                                           DesktopTrouble::CallNotStarted, DesktopTrouble::LinkNotOpened};

TEST(DesktopTroubleTextTest, EachTroubleHasItsOwnTextInEachLanguageAndEnglishBeforeAChoice) {
  std::set<std::string> seen;
  for (DesktopTrouble trouble : kAllTroubles) {
    const std::string english = DesktopTroubleText(trouble, "English");
    const std::string papiamentu = DesktopTroubleText(trouble, "Papiamentu");
    EXPECT_FALSE(english.empty());
    EXPECT_FALSE(papiamentu.empty());
    EXPECT_NE(english, papiamentu);
    EXPECT_EQ(DesktopTroubleText(trouble, ""), english);
    seen.insert(english);
    seen.insert(papiamentu);
  }
  EXPECT_EQ(seen.size(), 2 * std::size(kAllTroubles));
}

class TroubleNoticeTest : public ::testing::Test {
 protected:
  TroubleNoticeTest() {
    dir = fs::temp_directory_path() / ("kivora-notice-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Only the test's own folder: no real zenity answers.
    ::setenv("PATH", (dir / "bin").string().c_str(), 1);
  }
  ~TroubleNoticeTest() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
  }
  // A stand-in zenity that writes each argument on its own line.
  void StandInZenity() {
    const fs::path args = dir / "zenity.args";
    std::ofstream(dir / "bin" / "zenity")
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args.string()
        << ".tmp'\n/bin/mv '" << args.string() << ".tmp' '" << args.string() << "'\n";
    fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);
  }
  std::vector<std::string> ZenityArgs() {
    const fs::path file = dir / "zenity.args";
    for (int i = 0; i < 1000 && !fs::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir;
  std::string oldPath;
};

TEST_F(TroubleNoticeTest, WithoutZenityTheBannerSaysItAndAClickOnlyHidesIt) {
  int raised = 0;
  std::vector<std::uint64_t> opened;
  DesktopNotifications notifications([&raised] { ++raised; }, DesktopNotifications::Service::BannerOnly);
  notifications.OnOpened([&opened](std::uint64_t id) { opened.push_back(id); });
  TroubleNotice notice(notifications);
  const std::string text = DesktopTroubleText(DesktopTrouble::NoPicker, "Papiamentu");
  EXPECT_EQ(notice.Tell(text), TroubleNotice::Way::Banner);
  ASSERT_TRUE(notifications.CurrentBanner());
  EXPECT_EQ(notifications.CurrentBanner()->body, text);
  EXPECT_TRUE(notifications.NeedsPumping());
  notifications.OpenBanner();
  EXPECT_FALSE(notifications.CurrentBanner());
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(raised, 0);

  // A push notification that comes after it still opens as before.
  notifications.Show(7, "Results ready");
  notifications.OpenBanner();
  EXPECT_EQ(opened, std::vector<std::uint64_t>{7});
}

TEST_F(TroubleNoticeTest, WithZenityADialogSaysItWithTheTextAsPlainText) {
  StandInZenity();
  DesktopNotifications notifications({}, DesktopNotifications::Service::BannerOnly);
  TroubleNotice notice(notifications);
  EXPECT_EQ(notice.Tell("Call <911> & wait"), TroubleNotice::Way::Dialog);
  EXPECT_FALSE(notifications.CurrentBanner());
  const std::vector<std::string> args = ZenityArgs();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "--warning");
  // zenity reads markup: the text's own signs are escaped so that they show as they are.
  EXPECT_EQ(args.back(), "--text=Call &lt;911&gt; &amp; wait");
}

}  // namespace
}  // namespace kivora::frontends
