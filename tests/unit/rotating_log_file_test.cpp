// The app's log file stays under its cap, keeps the newest lines and the ones just before them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/debug_log.hpp"
#include "platform/rotating_log_file.hpp"
#include "support/scratch_folder.hpp"

namespace kivora::platform {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RotatingLogFileTest, PastTheCapTheFileMovesAsideAndAFreshOneStarts) {
  support::ScratchFolder folder("log-file");
  const auto path = folder.Path() / "kivora.log";
  {
    // A file from an earlier run is appended to, and counts towards the cap.
    std::ofstream earlier(path);
    earlier << "line 00\n";
  }
  constexpr std::uintmax_t kCap = 40;  // five lines of "line NN\n"
  {
    RotatingLogFile file(path, kCap);
    for (int i = 1; i <= 12; ++i) file.WriteLine("line " + std::string(i < 10 ? "0" : "") + std::to_string(i));
  }
  std::filesystem::path old = path;
  old += ".1";
  EXPECT_EQ(ReadAll(path), "line 10\nline 11\nline 12\n");
  EXPECT_EQ(ReadAll(old), "line 05\nline 06\nline 07\nline 08\nline 09\n");
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "kivora.log.2"));
}

TEST(RotatingLogFileTest, TheLogWritesEveryLineToItsFileAndStillKeepsThemForTheAutomation) {
  support::ScratchFolder folder("log-file");
  RotatingLogFile file(folder.Path() / "kivora.log");
  DebugLog log(/*capture=*/true);
  log.SetFile(&file);
  log.Log("Existe un mail guardado: ana@lab.example");
  log.LogError("PERMISSION: denied");
  EXPECT_EQ(ReadAll(file.Path()), "Existe un mail guardado: ana@lab.example\nPERMISSION: denied\n");
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].level, LogLevel::Error);
  EXPECT_EQ(lines[1].text, "PERMISSION: denied");
}

}  // namespace
}  // namespace kivora::platform
