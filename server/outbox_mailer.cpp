/*
 * Stores each mail as a file in one folder instead of sending it. Send writes the text under a
 * hidden temporary name, then renames it and returns the final path. The atomic counter gives
 * concurrent calls different names.
 */
#include "server/outbox_mailer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace kivora::server {

OutboxMailer::OutboxMailer(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
}

std::string OutboxMailer::Send(const MailMessage& message) {
  auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // The file name carries no address, so nothing the client sent reaches a path.
  char name[96];
  // The counter keeps mails of the same millisecond apart, the process id those of two processes.
  std::snprintf(name, sizeof name, "%lld-%d-%u.eml", static_cast<long long>(stamp),
                static_cast<int>(getpid()), sequence_.fetch_add(1));
  auto path = folder_ / name;
  auto temporary = folder_ / (std::string(".") + name + ".tmp");
  std::string text = RenderMail(message);

  // O_EXCL fails on an existing file instead of overwriting it; mode 0600 keeps other users from
  // reading the mail.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary.string());
  std::size_t written = 0;
  // write may take only part of the text, so the loop continues from where it stopped.
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + temporary.string());
    }
    written += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  // Readers of the folder see a whole mail or none.
  std::filesystem::rename(temporary, path);
  return path.string();
}

}  // namespace kivora::server
