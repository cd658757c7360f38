// The desktop's URL opener and gallery picker against stand-in xdg-open and zenity programs put
// first on PATH: what reaches the program, what the app is told, and what lands in the data folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frontends/desktop/os_integration.hpp"
#include "platform/atomic_file.hpp"
#include "platform/image.hpp"

namespace kivora::frontends {
namespace {

namespace fs = std::filesystem;

// Runs the desktop's opener and picker against shell scripts in a scratch folder, so no real
// browser or file dialog is started. A test first writes a script with Tool, then opens a link or
// calls Pick, and last reads with Args what the script was given. The scripts are found through
// PATH, which belongs to the whole process, so the constructor changes it and the destructor puts
// it back. What a worker thread hands over is queued as jobs under a mutex, and the test's own
// thread runs them in the main loop's place.
class OsIntegrationTest : public ::testing::Test {
 protected:
  OsIntegrationTest() {
    // The process id keeps test runs side by side apart, and the test's name keeps tests within
    // one run apart.
    dir = fs::temp_directory_path() / ("kivora-os-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so leftovers under the same name are cleared before the
    // folders are made.
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "data");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    // The old PATH stays behind the scratch bin, as the scripts need mv from it.
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
  }
  ~OsIntegrationTest() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
  }

  // A stand-in program: writes each argument on its own line to ARGS, then runs the body.
  void Tool(const std::string& name, const std::string& body) {
    fs::path file = dir / "bin" / name;
    // The arguments go to a .tmp file that is then renamed, so Args, which waits for the final
    // name to appear, can't read a half-written list. The body comes last, so its exit status is
    // the script's. The stream is a temporary, closed at the end of this statement, so the script
    // is complete on disk before anything runs it.
    std::ofstream(file) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                        << (dir / (name + ".args")).string() << ".tmp'\nmv '"
                        << (dir / (name + ".args")).string() << ".tmp' '" << (dir / (name + ".args")).string()
                        << "'\n"
                        << body << "\n";
    // A newly created file has no execute permission, and without it the script could not be
    // started.
    fs::permissions(file, fs::perms::owner_all);
  }
  // Waits up to 5 seconds (500 times 10 ms), as the program runs in a process of its own. If the
  // file never appears the list comes back empty, and the caller's comparison fails instead of
  // hanging. A file left by an earlier call ends the wait at once, so a test that reuses a tool
  // must remove it first.
  std::vector<std::string> Args(const std::string& name) {
    fs::path file = dir / (name + ".args");
    for (int i = 0; i < 500 && !fs::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Runs the picker to its end: the dialog's worker posts its result, which the test then runs as
  // the window's main loop would.
  std::vector<std::string> Pick(int maxSize) {
    // These three are declared outside the picker's block because its callbacks hold references to
    // them and they must outlive it.
    std::vector<std::function<void()>> posted;
    std::mutex mutex;
    std::vector<std::string> reported;
    {
      ZenityImagePicker picker(dir / "data", [&](std::function<void()> job) {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(job));
      });
      picker.OnCompleted([&](const std::string& path) { reported.push_back(path); });
      picker.OnTrouble([&](DesktopTrouble trouble) { troubles.push_back(trouble); });
      picker.Show("Select Image", "picked.jpg", maxSize);
      // Gives the worker up to 10 seconds and stops at the first posted job.
      for (int i = 0; i < 1000; ++i) {
        {
          // The lock has its own scope so that it is released before the sleep; held through it,
          // it would keep the worker from posting.
          std::lock_guard lock(mutex);
          if (!posted.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::lock_guard lock(mutex);
      // The jobs run with the mutex held, so a job must not post another one from here.
      for (auto& job : posted) job();
      // Checked after the jobs have run and while the picker still exists: handling the result
      // must leave it closed.
      EXPECT_FALSE(picker.Open());
    }
    return reported;
  }

  fs::path dir;
  std::string oldPath;
  // What the picker told the patient, in order.
  std::vector<DesktopTrouble> troubles;
};

TEST_F(OsIntegrationTest, UrlReachesXdgOpenAsOneArgumentWithoutAShell) {
  Tool("xdg-open", "exit 0");
  // Quotes, spaces and shell syntax stay inside the one argument; nothing of it runs.
  const std::string url =
      "https://lab.orvanta.example/a b?x=1&y=';touch " + (dir / "pwned").string() + ";'$(id)";
  XdgUrlOpener opener;
  opener.Open(url);
  EXPECT_EQ(Args("xdg-open"), std::vector<std::string>{url});
  // Args has already waited for the program to run, so the file's absence is not looked at before
  // the launch.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(OsIntegrationTest, PickIsPreparedAsAJpegIntoTheDataFolder) {
  // A PNG of 1600 x 800 that the stand-in dialog "picks".
  std::vector<std::uint8_t> rgba(1600u * 800 * 4);
  // Four bytes a pixel, red, green, blue and alpha, so each step of 4 fills one opaque, mostly red
  // pixel.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 200;
    rgba[i + 1] = 40;
    rgba[i + 2] = 40;
    rgba[i + 3] = 255;
  }
  // The space in the name shows that the picker takes the whole printed line as the path.
  fs::path png = dir / "holiday photo.png";
  ASSERT_TRUE(WritePng(png, 1600, 800, rgba.data()));
  Tool("zenity", "printf '%s\\n' '" + png.string() + "'");

  std::vector<std::string> reported = Pick(1024);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(fs::path(reported[0]), dir / "data" / "picked.jpg");
  std::optional<std::vector<std::uint8_t>> jpeg = platform::ReadWholeFile(reported[0]);
  ASSERT_TRUE(jpeg);
  std::string error;
  auto image = platform::DecodeJpeg(*jpeg, &error);  // a JPEG, whatever was picked
  ASSERT_TRUE(image) << error;
  // The limit applies to the longer side and the shape is kept: 1600 becomes 1024, a factor of
  // 0.64, and 800 becomes 512.
  EXPECT_EQ(image->width, 1024);
  EXPECT_EQ(image->height, 512);
  // JPEG is lossy, so the first pixel's red may lie anywhere from 192 to 208.
  EXPECT_NEAR(image->rgba[0], 200, 8);  // the colour survives the re-encoding

  std::vector<std::string> args = Args("zenity");
  // An assertion that stops the test, as the lines below index up to args[2].
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[0], "--file-selection");
  EXPECT_EQ(args[1], "--title=Select Image");
  EXPECT_NE(args[2].find("*.jpg"), std::string::npos);
  EXPECT_NE(args[2].find("*.png"), std::string::npos);
}

TEST_F(OsIntegrationTest, CancelledBrokenOrImpossiblePicksReportNothing) {
  // Cancelled: zenity exits 1 with no output.
  Tool("zenity", "exit 1");
  EXPECT_TRUE(Pick(1024).empty());
  // A file that is not a picture: refused with a line on stderr, nothing written.
  std::ofstream(dir / "notes.png") << "not a picture";
  // The name ends in .png, so the refusal has to come from the content and not from the extension.
  Tool("zenity", "printf '%s\\n' '" + (dir / "notes.png").string() + "'");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Pick(1024).empty());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the picked picture was not used"), std::string::npos) << err;
  EXPECT_NE(err.find("not a JPEG or PNG picture"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "data" / "picked.jpg"));
}

TEST_F(OsIntegrationTest, ThePatientIsToldOfAPickThatIsNoPictureButNotOfACancelOrAGoodPick) {
  std::vector<std::uint8_t> rgba(8u * 8 * 4, 255);
  ASSERT_TRUE(WritePng(dir / "good.png", 8, 8, rgba.data()));
  std::ofstream(dir / "notes.png") << "not a picture";
  struct Case {
    const char* name;
    std::string zenity;
    std::size_t completed;
    std::vector<DesktopTrouble> told;
  };
  const Case cases[] = {
      {"cancelled", "exit 1", 0, {}},
      {"good picture", "printf '%s\\n' '" + (dir / "good.png").string() + "'", 1, {}},
      {"not a picture",
       "printf '%s\\n' '" + (dir / "notes.png").string() + "'",
       0,
       {DesktopTrouble::NotAPicture}},
      {"missing file",
       "printf '%s\\n' '" + (dir / "gone.jpg").string() + "'",
       0,
       {DesktopTrouble::NotAPicture}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pick appends to the fixture's list, so without this a case would also see the troubles of
    // the cases before it.
    troubles.clear();
    Tool("zenity", c.zenity);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Pick(1024).size(), c.completed);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(troubles, c.told);
  }
}

TEST_F(OsIntegrationTest, EveryCallLinkOrPickTheDesktopCannotTakeIsToldToThePatient) {
  ::setenv("PATH", (dir / "bin").string().c_str(), 1);  // neither program is there
  std::vector<DesktopTrouble> told;
  XdgUrlOpener opener;
  // The second argument runs each job on the spot, so the opener's words land in the list in the
  // order of the calls.
  opener.OnTrouble([&](DesktopTrouble trouble) { told.push_back(trouble); },
                   [](std::function<void()> job) { job(); });
  std::vector<std::function<void()>> posted;
  ZenityImagePicker picker(dir / "data",
                           [&](std::function<void()> job) { posted.push_back(std::move(job)); });
  picker.OnTrouble([&](DesktopTrouble trouble) { told.push_back(trouble); });
  ::testing::internal::CaptureStderr();
  // Six calls and six words, in the same order: a tel link gives CallNotStarted, https and mailto
  // give LinkNotOpened, and each Show gives NoPicker.
  opener.Open("tel://911");
  opener.Open("https://orvanta.example/");
  picker.Show("Select Image", "picked.jpg", 1024);
  opener.Open("tel://+59995550141");
  picker.Show("Select Image", "picked.jpg", 1024);
  opener.Open("mailto:appointments@orvanta.example");
  ::testing::internal::GetCapturedStderr();
  // Not only the first time: the stderr line is for the log, the word is for each tap.
  EXPECT_EQ(told, (std::vector<DesktopTrouble>{DesktopTrouble::CallNotStarted, DesktopTrouble::LinkNotOpened,
                                               DesktopTrouble::NoPicker, DesktopTrouble::CallNotStarted,
                                               DesktopTrouble::NoPicker, DesktopTrouble::LinkNotOpened}));
  EXPECT_TRUE(posted.empty());
}

TEST_F(OsIntegrationTest, ALinkOrCallThatXdgOpenFindsNoProgramForIsToldOnTheMainThread) {
  struct Case {
    const char* name;
    const char* xdgOpen;
    const char* url;
    std::vector<DesktopTrouble> told;
  };
  // xdg-open ends with 3 when a tool it needs is missing and with 4 when no program took the link.
  const Case cases[] = {
      {"handled", "exit 0", "tel://911", {}},
      {"no program for calls", "exit 4", "tel://+59995550141", {DesktopTrouble::CallNotStarted}},
      {"no browser", "exit 3", "https://orvanta.example/", {DesktopTrouble::LinkNotOpened}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The argument file of the previous case would satisfy Args at once, before this case's
    // program had run.
    fs::remove(dir / "xdg-open.args");
    Tool("xdg-open", c.xdgOpen);
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    std::vector<DesktopTrouble> told;
    ::testing::internal::CaptureStderr();
    {
      XdgUrlOpener opener;
      opener.OnTrouble([&](DesktopTrouble trouble) { told.push_back(trouble); },
                       [&](std::function<void()> job) {
                         std::lock_guard lock(mutex);
                         posted.push_back(std::move(job));
                       });
      opener.Open(c.url);
      EXPECT_EQ(Args("xdg-open"), std::vector<std::string>{c.url});
      // A case that expects no word skips this wait; the others give the watcher up to 5 seconds
      // to post.
      for (int i = 0; i < 500 && !c.told.empty(); ++i) {
        {
          std::lock_guard lock(mutex);
          if (!posted.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Nothing is told from the watcher's thread itself.
      EXPECT_TRUE(told.empty());
    }
    ::testing::internal::GetCapturedStderr();
    // The opener is already destroyed here, so a job has to carry whatever it needs to tell its
    // word.
    for (auto& job : posted) job();
    EXPECT_EQ(told, c.told);
  }
}

TEST_F(OsIntegrationTest, MissingToolsAreReportedOnceAndNothingHappens) {
  ::setenv("PATH", (dir / "bin").string().c_str(), 1);  // neither program is there
  ::testing::internal::CaptureStderr();
  XdgUrlOpener opener;
  opener.Open("https://orvanta.example/");
  opener.Open("https://orvanta.example/again");
  std::vector<std::function<void()>> posted;
  ZenityImagePicker picker(dir / "data",
                           [&](std::function<void()> job) { posted.push_back(std::move(job)); });
  int completed = 0;
  picker.OnCompleted([&](const std::string&) { ++completed; });
  picker.Show("Select Image", "picked.jpg", 1024);
  picker.Show("Select Image", "picked.jpg", 1024);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(completed, 0);
  EXPECT_TRUE(posted.empty());
  std::istringstream lines(err);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  // Four failed calls leave two lines, one for each missing tool. The test stops here on any other
  // count, since all[0] and all[1] are read next.
  ASSERT_EQ(all.size(), 2u) << err;
  EXPECT_NE(all[0].find("xdg-open is not installed"), std::string::npos);
  EXPECT_NE(all[1].find("zenity is not installed"), std::string::npos);
}

}  // namespace
}  // namespace kivora::frontends
