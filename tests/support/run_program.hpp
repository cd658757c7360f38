#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kivora::support {

struct ProgramResult {
  // The exit code; -1 when it was killed by a signal or could not be started.
  int exitCode = -1;
  std::string output;  // stdout
  std::string errors;  // stderr
};

// Runs the program `argv[0]` (a path) with `argv` and waits for it, killing it once `patience`
// has passed; stdin is empty.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         std::chrono::milliseconds patience = std::chrono::seconds(60));

}  // namespace kivora::support
