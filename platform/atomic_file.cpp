/*
 * Reads a file whole through one growing buffer, and replaces a file by way of a temporary one
 * beside it. The write goes through a fixed order of write, fsync, close and rename, and the first
 * step that fails supplies the error text and stops the rename. After such a failure the temporary
 * file is removed and the target keeps its old content.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kivora::platform {

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Read in large pieces into room for the size the file has now; one that grows meanwhile (or
  // a pipe, which has no size) is read to its end all the same.
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  // The extra byte lets the end show without growing the buffer: a 100-byte file gets room for
  // 101, the first read takes 100, and the second still has space and returns 0.
  std::size_t room = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536;
  std::size_t used = 0;
  for (;;) {
    // A read into no space would return 0 and pass for the end of the file, so a full buffer grows
    // first.
    if (used == bytes.size()) bytes.resize(std::max(room, bytes.size() * 2));
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

namespace {

std::string Errno(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::filesystem::create_directories(folder, ec);
  // The same folder keeps both names on one file system, which rename needs; mkstemp then writes
  // the final name into this string.
  std::string tmpl = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Errno("cannot create a temporary file for", path);
  std::filesystem::path tmp = tmpl;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // The text is made before close, which could overwrite errno.
  std::string error = ok ? "" : Errno("cannot write", tmp);
  if (::close(fd) != 0 && error.empty()) error = Errno("cannot close", tmp);
  if (error.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) error = Errno("cannot rename onto", path);
  if (!error.empty()) {
    std::filesystem::remove(tmp, ec);
    return error;
  }
  // The rename is durable only once the folder entry is on disk.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

}  // namespace kivora::platform
