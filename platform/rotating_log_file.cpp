#include "platform/rotating_log_file.hpp"

#include <system_error>
#include <utility>

namespace kivora::platform {

RotatingLogFile::RotatingLogFile(std::filesystem::path path, std::uintmax_t cap)
    : path_(std::move(path)), cap_(cap) {
  Open();
}

void RotatingLogFile::Open() {
  file_.reset(std::fopen(path_.c_str(), "a"));
  std::error_code ec;
  size_ = file_ ? std::filesystem::file_size(path_, ec) : 0;
  if (ec) size_ = 0;
}

void RotatingLogFile::Rotate() {
  file_.reset();
  std::filesystem::path old = path_;
  old += ".1";
  std::error_code ec;
  std::filesystem::rename(path_, old, ec);
  if (ec) std::filesystem::remove(path_, ec);
  Open();
}

void RotatingLogFile::WriteLine(std::string_view text) {
  const std::uintmax_t length = text.size() + 1;
  // A line longer than the cap still goes into a file of its own rather than being lost.
  if (size_ > 0 && size_ + length > cap_) Rotate();
  if (!file_) return;
  std::fwrite(text.data(), 1, text.size(), file_.get());
  std::fputc('\n', file_.get());
  std::fflush(file_.get());
  size_ += length;
}

}  // namespace kivora::platform
