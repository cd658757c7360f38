// The preference store survives bad files and a writer killed at any moment.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/atomic_file.hpp"
#include "platform/debug_log.hpp"
#include "platform/prefs.hpp"

namespace kivora::platform {
namespace {

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("kivora-prefs-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    file = folder / "prefs.json";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  void WriteRaw(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  std::string ReadRaw() {
    auto bytes = ReadWholeFile(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }
  std::filesystem::path folder;
  std::filesystem::path file;
  DebugLog log;
};

TEST_F(PrefsTest, ValuesSurviveARestartAndAbsentKeysReadEmpty) {
  {
    FilePrefs prefs(file, log);
    prefs.SetString("Email", "ana@lab.example");
    prefs.SetString("Views", "");
  }
  FilePrefs again(file, log);
  EXPECT_EQ(again.GetString("Email"), "ana@lab.example");
  EXPECT_TRUE(again.HasKey("Views"));
  EXPECT_FALSE(again.HasKey("Other"));
  EXPECT_EQ(again.GetString("Other"), "");
  again.DeleteAll();
  EXPECT_TRUE(FilePrefs(file, log).All().empty());
}

TEST_F(PrefsTest, ACorruptFileReadsEmptyWithOneLogLineAndIsReplacedOnlyByTheNextWrite) {
  for (const std::string& corrupt :
       {std::string("{\"Email\":\"ana@"), std::string("[1,2]"), std::string("\x01\x02\xff", 3)}) {
    WriteRaw(corrupt);
    DebugLog local;
    FilePrefs prefs(file, local);
    EXPECT_TRUE(prefs.All().empty());
    EXPECT_EQ(local.Take().size(), 1u);
    EXPECT_EQ(ReadRaw(), corrupt);
    prefs.SetString("Email", "b@lab.example");
    EXPECT_EQ(FilePrefs(file, local).GetString("Email"), "b@lab.example");
  }
}

TEST_F(PrefsTest, AWriterKilledAtRandomMomentsLeavesTheOldOrTheNewContent) {
  // The child rewrites the store with ever longer values; each parse must yield one complete
  // value written by it: "v" followed by a number and as many "x" as that number says.
  std::mt19937 random(7);
  int checked = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DebugLog quiet(false);
      FilePrefs prefs(file, quiet);
      for (int i = 0;; ++i)
        prefs.SetString("Views", "v" + std::to_string(i) + ":" + std::string(i % 5000, 'x'));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    if (!std::filesystem::exists(file)) continue;  // killed before the first rename
    ++checked;
    DebugLog check;
    FilePrefs prefs(file, check);
    ASSERT_TRUE(check.Take().empty()) << "round " << round << ": " << ReadRaw().substr(0, 80);
    std::string value = prefs.GetString("Views");
    ASSERT_EQ(value.rfind('v', 0), 0u) << value.substr(0, 40);
    auto colon = value.find(':');
    int n = std::stoi(value.substr(1, colon - 1));
    EXPECT_EQ(value.size() - colon - 1, static_cast<std::size_t>(n % 5000));
  }
  EXPECT_GT(checked, 20);
  // Opening the store clears the temporary files that kills stranded.
  FilePrefs reopened(file, log);
  int strays = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) strays += entry.path() != file;
  EXPECT_EQ(strays, 0);
}

}  // namespace
}  // namespace kivora::platform
