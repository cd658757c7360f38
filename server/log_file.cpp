#include "server/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kivora::server {

int LogFile::Open(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) throw std::runtime_error("cannot open the log " + path.string() + ": " + std::strerror(errno));
  return fd;
}

LogFile::LogFile(std::filesystem::path path)
    : path_(std::move(path)), buffer_(Open(path_)), stream_(&buffer_) {}

LogFile::~LogFile() { close(buffer_.Descriptor()); }

void LogFile::Reopen() { close(buffer_.Swap(Open(path_))); }

int LogFile::Buffer::Swap(int fd) {
  std::lock_guard lock(mutex_);
  int old = fd_;
  fd_ = fd;
  return old;
}

std::streamsize LogFile::Buffer::xsputn(const char* data, std::streamsize size) {
  std::lock_guard lock(mutex_);
  std::streamsize written = 0;
  while (written < size) {
    ssize_t n = write(fd_, data + written, static_cast<std::size_t>(size - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += n;
  }
  // A line that could not be written (a full disk) is lost, but the stream stays good, so the
  // lines after it are written once there is room again.
  return size;
}

LogFile::Buffer::int_type LogFile::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char byte = traits_type::to_char_type(c);
  xsputn(&byte, 1);
  return c;
}

}  // namespace kivora::server
