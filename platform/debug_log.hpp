#pragma once
// The debug log: lines exactly as the app writes them, no prefix added. Kept in memory for the
// automation driver when capture is on, written to the log file in the data folder, and mirrored
// to a stream (the terminal, when asked for).

#include <cstdio>
#include <string>
#include <vector>

#include "platform/rotating_log_file.hpp"

namespace kivora::platform {

enum class LogLevel { Info, Error };

struct LogLine {
  LogLevel level = LogLevel::Info;
  std::string text;
};

class DebugLog {
 public:
  // `capture`: keep lines in memory until Take(); `sink`: also write each line there (may be null).
  explicit DebugLog(bool capture = true, std::FILE* sink = nullptr) : capture_(capture), sink_(sink) {}

  void Log(const std::string& text) { Write(LogLevel::Info, text); }
  void LogError(const std::string& text) { Write(LogLevel::Error, text); }
  // Lines since the last Take().
  std::vector<LogLine> Take();
  // Also write each line to `file` (null: no file); it must outlive the log's last line.
  void SetFile(RotatingLogFile* file) { file_ = file; }
  const std::vector<LogLine>& Pending() const { return lines_; }

 private:
  void Write(LogLevel level, const std::string& text);

  bool capture_;
  std::FILE* sink_;
  RotatingLogFile* file_ = nullptr;
  std::vector<LogLine> lines_;
};

}  // namespace kivora::platform
