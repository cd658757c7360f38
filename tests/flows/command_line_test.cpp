// The kivora program refuses a bad command line before it opens anything: exit status 2, a message
// that names the option, and the usage. Its log goes to the data folder, on stderr only when asked.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace kivora::testing {
namespace {

// Runs the built program as a separate process and judges it by exit status, stdout and stderr.
// The first test takes its cases from a table of these rows and expects each to be refused with a
// message that names the culprit; the second starts with a saved user and follows one log line to
// the log file and to stderr. Both work in scratch folders, so no real data folder is touched.
struct BadCommandLine {
  std::string what;
  std::vector<std::string> args;  // after --headless; "@" stands for the scratch folder
  std::string named;              // the message names this
};

// For the last row the stray word itself has to be named, as there is no option to blame.
const std::vector<BadCommandLine> kBadCommandLines = {
    {"a backend without a scheme", {"--backend", "127.0.0.1:8080"}, "--backend"},
    {"a backend of another scheme", {"--backend", "ftp://127.0.0.1/"}, "--backend"},
    {"a backend with no host", {"--backend", "http://"}, "--backend"},
    {"a backend with no value", {"--backend"}, "--backend"},
    {"a data folder under a file", {"--data-dir", "@/a-file/app"}, "--data-dir"},
    {"a data folder that is a file", {"--data-dir", "@/a-file"}, "--data-dir"},
    {"a screen of one number", {"--screen", "450"}, "--screen"},
    {"a screen with a zero", {"--screen", "0x800"}, "--screen"},
    {"a screen with a negative", {"--screen", "450x-800"}, "--screen"},
    {"a screen with trailing text", {"--screen", "450x800px"}, "--screen"},
    {"a window of words", {"--window", "wide"}, "--window"},
    {"a window with a trailing x", {"--window", "450x"}, "--window"},
    {"a window with no value", {"--window"}, "--window"},
    {"an unknown option", {"--fullscreen"}, "--fullscreen"},
    {"a stray word", {"window"}, "window"},
};

TEST(CommandLineTest, ABadOptionEndsTheProgramWithItsNameAndTheUsage) {
  support::ScratchFolder folder("command-line");
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // program runs.
  std::ofstream(folder.Path() / "a-file") << "not a folder\n";
  for (const auto& bad : kBadCommandLines) {
    SCOPED_TRACE(bad.what);
    std::vector<std::string> argv{KIVORA_BINARY, "--headless"};
    for (std::string arg : bad.args) {
      // Only the "@" is cut, so "@/a-file" becomes the scratch path followed by "/a-file". The
      // loop works on a copy, which leaves the table unchanged.
      if (arg.starts_with("@")) arg = folder.Path().string() + arg.substr(1);
      argv.push_back(arg);
    }
    auto result = support::RunProgram(argv);
    EXPECT_EQ(result.exitCode, 2) << result.errors;
    EXPECT_TRUE(result.output.empty()) << result.output;  // no session started
    // One line that says what is wrong, naming the option, then the usage.
    const std::string message = result.errors.substr(0, result.errors.find('\n'));
    EXPECT_TRUE(message.starts_with("kivora: ")) << result.errors;
    EXPECT_NE(message.find(bad.named), std::string::npos) << result.errors;
    // The leading newline demands that the usage starts on a line of its own, after the message.
    EXPECT_NE(result.errors.find("\nusage: kivora"), std::string::npos) << result.errors;
  }
}

// A file that cannot be opened gives an empty string, so a missing log fails the search instead of
// throwing.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CommandLineTest, TheLogGoesToTheDataFolderAndToStderrOnlyWithVerbose) {
  constexpr const char* kSavedUserLine = "Existe un mail guardado: ana@lab.example";
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "quiet");
    support::ScratchFolder data("command-line-log");
    // The saved address makes the program write the expected line, so it must match the one in
    // kSavedUserLine.
    std::ofstream(data.Path() / "prefs.json") << R"({"Email":"ana@lab.example"})";
    std::vector<std::string> argv{KIVORA_BINARY, "--headless", "--data-dir", data.Path().string()};
    if (verbose) argv.push_back("--verbose");
    auto result = support::RunProgram(argv);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(result.output.empty()) << result.output;  // stdout carries answers only
    EXPECT_NE(ReadAll(data.Path() / "kivora.log").find(kSavedUserLine), std::string::npos);
    if (verbose) {
      EXPECT_NE(result.errors.find(kSavedUserLine), std::string::npos) << result.errors;
    } else {
      // Stricter than looking for the line: without the option, stderr has to stay completely
      // empty.
      EXPECT_EQ(result.errors, "");
    }
  }
}

}  // namespace
}  // namespace kivora::testing
