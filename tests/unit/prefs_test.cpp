// The preference store survives bad files and a writer killed at any moment.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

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

// Whole files come back byte for byte whatever their size, also files whose size the kernel
// does not know (as those under /proc); what is not a readable file is no content.
TEST_F(PrefsTest, AWholeFileIsReadByteForByteWhateverItsSize) {
  std::mt19937 random(7);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{(1 << 20) + 3}}) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    EXPECT_EQ(ReadWholeFile(file), bytes) << size << " bytes";
  }
  std::optional<std::vector<std::uint8_t>> status = ReadWholeFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(std::string(status->begin(), status->begin() + 5), "Name:");
  EXPECT_FALSE(ReadWholeFile(folder));
  EXPECT_FALSE(ReadWholeFile(folder / "absent"));
}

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

// Kills and reaps a child process when the scope ends, also when an assertion leaves it early.
struct KilledAtScopeEnd {
  pid_t pid;
  ~KilledAtScopeEnd() {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST_F(PrefsTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewContent) {
  // The child rewrites the store with ever longer values and is killed at a random moment after
  // its first write is in place. Whatever the write it was in, the file must then parse as one
  // complete value the child wrote: "v" followed by a number and as many "x" as that number says.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    int firstWrite[2];
    ASSERT_EQ(::pipe(firstWrite), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(firstWrite[0]);
      DebugLog quiet(false);
      FilePrefs prefs(file, quiet);
      for (int i = 0;; ++i) {
        prefs.SetString("Views", "v" + std::to_string(i) + ":" + std::string(i % 5000, 'x'));
        if (i == 0 && (::write(firstWrite[1], "w", 1) != 1 || ::close(firstWrite[1]) != 0)) ::_exit(1);
      }
    }
    ::close(firstWrite[1]);
    {
      KilledAtScopeEnd writer{child};
      pollfd ready{firstWrite[0], POLLIN, 0};
      char byte = 0;
      // A writer that dies first closes the pipe, and the read gets nothing.
      const bool wrote = ::poll(&ready, 1, 30000) == 1 && ::read(firstWrite[0], &byte, 1) == 1;
      ::close(firstWrite[0]);
      ASSERT_TRUE(wrote) << "the writer never finished its first write";
      // The moment of the kill: anywhere in the writes that follow.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    }

    DebugLog check;
    FilePrefs prefs(file, check);
    ASSERT_TRUE(check.Take().empty()) << ReadRaw().substr(0, 80);
    const std::string value = prefs.GetString("Views");
    ASSERT_EQ(value.rfind('v', 0), 0u) << value.substr(0, 40);
    const auto colon = value.find(':');
    ASSERT_NE(colon, std::string::npos) << value.substr(0, 40);
    const int n = std::stoi(value.substr(1, colon - 1));
    EXPECT_EQ(value.size() - colon - 1, static_cast<std::size_t>(n % 5000));
  }
  // Opening the store clears the temporary files that kills stranded.
  FilePrefs reopened(file, log);
  int strays = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) strays += entry.path() != file;
  EXPECT_EQ(strays, 0);
}

}  // namespace
}  // namespace kivora::platform
