#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kivora::server {

// One line per request: UTC time, method, path, status, duration. The path is the one the client
// sent, before percent-decoding, with blanks, control and non-ASCII bytes percent-encoded. Never
// a query, a form value or a header, and the name of a profile photo (an e-mail address) is masked.
//
// Each writing thread appends its lines to a buffer of its own, so the I/O threads never wait
// for one another or for the stream; one writer thread collects the buffers every
// `flushInterval`, puts their lines in time order and writes them out in one go. Lines are
// written whole and in the order of their time stamps, and Flush() or the destructor writes
// every line still held.
class AccessLog {
 public:
  explicit AccessLog(std::ostream& out,
                     std::chrono::milliseconds flushInterval = std::chrono::milliseconds(50));
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  void Write(std::string_view method, std::string_view path, int status,
             std::chrono::steady_clock::duration duration);
  // Returns once every line written before the call is in the stream, flushed.
  void Flush();

  // `path`: the request target's path as received, without its query.
  static std::string LoggedPath(std::string_view path);

 private:
  struct ThreadLines;
  ThreadLines& LinesOfThisThread();
  // Writes the collected lines in time order; all of them, or those older than now.
  void WriteOut(bool everything);
  void RunWriter();

  std::ostream& out_;
  const std::chrono::milliseconds flushInterval_;
  // Tells the buffers of one log from those of another that a thread also writes to.
  const std::uint64_t id_;
  std::mutex threadsMutex_;
  std::vector<std::unique_ptr<ThreadLines>> threads_;
  // Held while lines are collected and written, so two batches never interleave.
  std::mutex outMutex_;
  std::vector<std::string> collected_;
  std::vector<std::string_view> ordered_;
  std::string carried_, nextCarried_, batch_;
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread writer_;  // last: started once everything above exists
};

}  // namespace kivora::server
