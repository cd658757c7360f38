/*
 * Passes each line to whichever of memory, file and stream are set, flushing the stream so that
 * the line shows at once.
 */
#include "platform/debug_log.hpp"

#include <utility>

namespace kivora::platform {

std::vector<LogLine> DebugLog::Take() { return std::exchange(lines_, {}); }

void DebugLog::Write(LogLevel level, const std::string& text) {
  if (capture_) lines_.push_back({level, text});
  if (file_) file_->WriteLine(text);
  if (sink_) {
    std::fwrite(text.data(), 1, text.size(), sink_);
    std::fputc('\n', sink_);
    std::fflush(sink_);
  }
}

}  // namespace kivora::platform
