#pragma once

#include <filesystem>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace kivora::server {

// A log written to a file that can be opened anew at the same path, for logrotate: it renames
// the file away and asks for a reopen, and the lines after it go to a new file at the path.
// Every write goes straight to the file (no buffer), whole, so a line is never split between the
// old file and the new one, and one process's lines never interleave mid-line.
class LogFile {
 public:
  // Opens (creates, appends to) the file; throws std::runtime_error when it cannot.
  explicit LogFile(std::filesystem::path path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::ostream& Stream() { return stream_; }
  // Opens the path again and writes there from now on. When it cannot, the old file is kept and
  // std::runtime_error says why.
  void Reopen();

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int fd) : fd_(fd) {}
    // Hands over the new descriptor and returns the old one, to be closed.
    int Swap(int fd);
    int Descriptor() const { return fd_; }

   protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int_type overflow(int_type c) override;

   private:
    std::mutex mutex_;
    int fd_;
  };

  static int Open(const std::filesystem::path& path);

  std::filesystem::path path_;
  Buffer buffer_;
  std::ostream stream_;
};

}  // namespace kivora::server
