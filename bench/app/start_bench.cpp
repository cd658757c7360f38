// Program start, measured from outside: the time from fork until a program answers its first
// command on stdin, and until it has exited after a second command asked it to. Runs each given
// program in turn, round after round, so that a noisy machine slows them all alike, and prints
// the median of each on one line:
//
//   start_bench RUNS NAME=COMMAND...
//
// A COMMAND is split at spaces. A program is sent `{"cmd":"state"}` and must answer with a line
// that holds `"ok":true`; then `{"cmd":"exit"}`, and it must exit with status 0. A NAME that
// starts with "exit:" is only started and waited for (as /bin/true: it reads nothing). Any other
// outcome ends the benchmark with status 1 and says which program failed.
//
// Output, one line per program: NAME answer_ms exit_ms (answer_ms is "-" for an exit: program).

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "timing.hpp"

namespace {

using kivora::bench::Clock;
using kivora::bench::Median;
using kivora::bench::Ms;

struct Program {
  std::string name;
  std::vector<std::string> argv;
  bool exitOnly = false;
  std::vector<double> answers, exits;
};

[[noreturn]] void Fail(const Program& program, const std::string& why) {
  std::fprintf(stderr, "start_bench: %s: %s\n", program.name.c_str(), why.c_str());
  std::exit(1);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

void RunOnce(Program& program) {
  int toChild[2], fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) Fail(program, "pipe");
  std::vector<char*> args;
  for (auto& arg : program.argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    ::close(toChild[0]);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    ::close(fromChild[1]);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (!program.exitOnly) {
    if (!WriteAll(toChild[1], "{\"cmd\":\"state\"}\n")) Fail(program, "cannot write its first command");
    const std::string answer = ReadLine(fromChild[0]);
    program.answers.push_back(Ms(Clock::now() - start));
    if (answer.find("\"ok\":true") == std::string::npos)
      Fail(program, "answered \"" + answer.substr(0, 200) + "\"");
    if (!WriteAll(toChild[1], "{\"cmd\":\"exit\"}\n")) Fail(program, "cannot write the exit command");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  program.exits.push_back(Ms(Clock::now() - start));
  ::close(toChild[1]);
  ::close(fromChild[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(program, "did not exit with status 0");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: start_bench RUNS NAME=COMMAND...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<Program> programs;
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    const auto eq = argument.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "start_bench: \"%s\" is not NAME=COMMAND\n", argv[i]);
      return 2;
    }
    Program program;
    program.name = argument.substr(0, eq);
    program.exitOnly = program.name.rfind("exit:", 0) == 0;
    std::istringstream words(argument.substr(eq + 1));
    for (std::string word; words >> word;) program.argv.push_back(word);
    programs.push_back(std::move(program));
  }
  // One round unmeasured: the page cache holds every binary and library before any start counts.
  for (auto& program : programs) RunOnce(program);
  for (auto& program : programs) program.answers.clear(), program.exits.clear();
  for (int run = 0; run < runs; ++run)
    for (auto& program : programs) RunOnce(program);
  for (const auto& program : programs) {
    if (program.exitOnly)
      std::printf("%s - %.3f\n", program.name.c_str(), Median(program.exits));
    else
      std::printf("%s %.3f %.3f\n", program.name.c_str(), Median(program.answers), Median(program.exits));
  }
  return 0;
}
