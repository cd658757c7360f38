#pragma once
// Runs the kivora program headless as a child process: either the whole input written to its
// stdin and every answer line read back, parsed as JSON (RunHeadless), or one command at a time
// (HeadlessChild) for a session that looks at something outside the app between its commands.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kivora::support {

struct HeadlessSession {
  std::vector<nlohmann::json> answers;
  int exitStatus = -1;
};

inline HeadlessSession RunHeadless(const std::string& binary, const std::vector<std::string>& args,
                                   const std::string& input) {
  int toChild[2], fromChild[2];
  EXPECT_EQ(::pipe(toChild), 0);
  EXPECT_EQ(::pipe(fromChild), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("--headless")};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // Answers are small next to the pipe's buffer only for short sessions; write everything first,
  // then read until the child closes its end.
  EXPECT_EQ(::write(toChild[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(toChild[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fromChild[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  ::close(fromChild[0]);
  HeadlessSession session;
  int status = 0;
  ::waitpid(pid, &status, 0);
  session.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    session.answers.push_back(nlohmann::json::parse(output.substr(start, end - start)));
  }
  return session;
}

// kivora --headless as a child, driven one command line at a time; stopped when it goes.
class HeadlessChild {
 public:
  struct Options {
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child only
    bool quietErrors = false;                                       // its stderr to /dev/null
  };
  HeadlessChild(const std::string& binary, const std::vector<std::string>& args, const Options& options) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (options.quietErrors) ::dup2(::open("/dev/null", O_WRONLY), 2);
      ::close(in[1]);
      ::close(out[0]);
      for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("--headless")};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~HeadlessChild() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  HeadlessChild(const HeadlessChild&) = delete;
  HeadlessChild& operator=(const HeadlessChild&) = delete;

  // The answer line to one command; empty when the program has gone.
  std::string Send(const std::string& command) {
    std::fputs((command + "\n").c_str(), to_);
    std::fflush(to_);
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    return line;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

}  // namespace kivora::support
