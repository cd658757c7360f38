#pragma once
// Runs the kivora program headless as a child process: the whole input is written to its stdin,
// then every answer line is read back, parsed as JSON.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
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

}  // namespace kivora::support
