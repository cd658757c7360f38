#pragma once
// A log file that never grows past a cap: when the next line would take it past the cap, the file
// becomes "<name>.1" (replacing the one before) and a fresh file starts. At most twice the cap on disk.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace kivora::platform {

class RotatingLogFile {
 public:
  static constexpr std::uintmax_t kDefaultCap = 1024 * 1024;

  // Appends to `path` (made when missing). A file that cannot be opened drops the lines: the log
  // is for reading afterwards, never a reason for the app to stop.
  explicit RotatingLogFile(std::filesystem::path path, std::uintmax_t cap = kDefaultCap);

  void WriteLine(std::string_view text);
  const std::filesystem::path& Path() const { return path_; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  void Open();
  void Rotate();

  std::filesystem::path path_;
  std::uintmax_t cap_;
  std::uintmax_t size_ = 0;
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace kivora::platform
