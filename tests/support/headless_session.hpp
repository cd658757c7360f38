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

// kivora --headless as a child with its stdin and stdout on pipes (the parent's ends here).
// `environment` is set in the child only; with `quietErrors` its stderr goes to /dev/null.
struct HeadlessPipes {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;
};

inline HeadlessPipes StartHeadless(const std::string& binary, const std::vector<std::string>& args,
                                   const std::vector<std::pair<std::string, std::string>>& environment = {},
                                   bool quietErrors = false) {
  int toChild[2], fromChild[2];
  EXPECT_EQ(::pipe(toChild), 0);
  EXPECT_EQ(::pipe(fromChild), 0);
  std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("--headless")};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    if (quietErrors) ::dup2(::open("/dev/null", O_WRONLY), 2);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  return {pid, toChild[1], fromChild[0]};
}

inline HeadlessSession RunHeadless(const std::string& binary, const std::vector<std::string>& args,
                                   const std::string& input) {
  const HeadlessPipes child = StartHeadless(binary, args);
  // Answers are small next to the pipe's buffer only for short sessions; write everything first,
  // then read until the child closes its end.
  EXPECT_EQ(::write(child.toChild, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(child.toChild);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(child.fromChild, buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  ::close(child.fromChild);
  HeadlessSession session;
  int status = 0;
  ::waitpid(child.pid, &status, 0);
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
    const HeadlessPipes child = StartHeadless(binary, args, options.environment, options.quietErrors);
    pid_ = child.pid;
    to_ = ::fdopen(child.toChild, "w");
    from_ = ::fdopen(child.fromChild, "r");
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
