#include "frontends/desktop/os_integration.hpp"

#include <stb_image_write.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/picked_picture.hpp"

namespace kivora::frontends {

namespace {

std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In a forked child: the program runs with no terminal input or output of the window's, or the
// child ends with 127 as a shell's would for a program it cannot run.
[[noreturn]] void ExecQuietly(std::vector<char*>& argv) {
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
  }
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    if (::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool SpawnDetached(const std::vector<std::string>& args) {
  if (args.empty() || !OnPath(args[0])) return false;
  std::vector<char*> argv = ArgvOf(args);
  // Two forks: the grandchild runs the program and is adopted by init, so no zombie is left and
  // the window never waits for it.
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) ExecQuietly(argv);
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

XdgUrlOpener::~XdgUrlOpener() {
  if (watcher_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
    watcher_.join();
  }
  // An xdg-open still running (a browser it waits for) goes on without us.
  for (const Watched& watched : added_) ::close(watched.pidfd);
  if (wake_ >= 0) ::close(wake_);
}

void XdgUrlOpener::OnTrouble(TroubleReport report, Post post) {
  trouble_ = std::move(report);
  post_ = std::move(post);
}

void XdgUrlOpener::Report(DesktopTrouble trouble) {
  if (trouble_) trouble_(trouble);
}

void XdgUrlOpener::Open(const std::string& url) {
  const DesktopTrouble trouble =
      url.rfind("tel:", 0) == 0 ? DesktopTrouble::CallNotStarted : DesktopTrouble::LinkNotOpened;
  if (OnPath("xdg-open") &&
      (post_ && trouble_ ? OpenWatched(url, trouble) : SpawnDetached({"xdg-open", url})))
    return;
  if (!OnPath("xdg-open") && !reportedMissing_) {
    std::fputs("kivora: cannot open links: xdg-open is not installed (Debian package xdg-utils)\n", stderr);
    reportedMissing_ = true;
  }
  Report(trouble);
}

bool XdgUrlOpener::OpenWatched(const std::string& url, DesktopTrouble trouble) {
  if (wake_ < 0) {
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return SpawnDetached({"xdg-open", url});
  }
  std::vector<std::string> args = {"xdg-open", url};
  std::vector<char*> argv = ArgvOf(args);
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    ExecQuietly(argv);
  }
  // By the system call: glibc 2.36 declares pidfd_open without C linkage for C++.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) {
    // Without a pidfd its end is not heard; a second thread reaps it so that no zombie stays.
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    added_.push_back({pidfd, child, trouble});
  }
  if (!watcher_.joinable()) watcher_ = std::thread(&XdgUrlOpener::Watch, this);
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
  return true;
}

void XdgUrlOpener::Watch() {
  std::vector<Watched> watched;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        added_.insert(added_.end(), watched.begin(), watched.end());
        return;
      }
      watched.insert(watched.end(), added_.begin(), added_.end());
      added_.clear();
    }
    std::vector<pollfd> fds = {{wake_, POLLIN, 0}};
    for (const Watched& w : watched) fds.push_back({w.pidfd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(wake_, &count, sizeof count);
    }
    std::vector<Watched> running;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
        running.push_back(watched[i]);
        continue;
      }
      int status = 0;
      while (::waitpid(watched[i].pid, &status, 0) < 0 && errno == EINTR) {
      }
      ::close(watched[i].pidfd);
      // xdg-open ends with a failure when no program on the desktop takes the link.
      if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "kivora: xdg-open could not open the link (exit %d)\n", WEXITSTATUS(status));
        const DesktopTrouble trouble = watched[i].trouble;
        // The report itself travels, not the opener: the job may run after the opener is gone.
        post_([report = trouble_, trouble] { report(trouble); });
      }
    }
    watched = std::move(running);
  }
}

platform::Image ScaleToFit(const platform::Image& image, int maxSize) {
  return platform::ScaleDownToFit(image, maxSize);
}

bool WritePng(const std::filesystem::path& path, int width, int height, const std::uint8_t* rgba) {
  return stbi_write_png(path.c_str(), width, height, 4, rgba, width * 4) != 0;
}

ZenityImagePicker::ZenityImagePicker(std::filesystem::path dataDir, Post post)
    : dataDir_(std::move(dataDir)), post_(std::move(post)) {}

ZenityImagePicker::~ZenityImagePicker() {
  // A dialog still open when the window closes is closed with it.
  if (pid_t child = child_.load(); child > 0) ::kill(child, SIGTERM);
  if (worker_.joinable()) worker_.join();
}

void ZenityImagePicker::Show(const std::string& title, const std::string& outputName, int maxSize) {
  if (busy_) return;  // one dialog at a time, as on a phone
  if (!OnPath("zenity")) {
    if (!reportedMissing_) {
      std::fputs("kivora: cannot pick a picture: zenity is not installed (Debian package zenity)\n", stderr);
      reportedMissing_ = true;
    }
    if (trouble_) trouble_(DesktopTrouble::NoPicker);
    return;
  }
  if (worker_.joinable()) worker_.join();
  busy_ = true;
  worker_ = std::thread(&ZenityImagePicker::Pick, this, title,
                        platform::PickedPicturePath(dataDir_, outputName), maxSize);
}

void ZenityImagePicker::Pick(std::string title, std::filesystem::path output, int maxSize) {
  std::vector<std::string> args = {
      "zenity", "--file-selection", "--title=" + (title.empty() ? std::string("Select Image") : title),
      "--file-filter=Pictures (JPEG, PNG) | *.jpg *.jpeg *.png *.JPG *.JPEG *.PNG"};
  std::vector<char*> argv = ArgvOf(args);
  int fds[2];
  std::string picked;
  bool chosen = false;
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    pid_t child = ::fork();
    if (child == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (child > 0) {
      child_ = child;
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        picked.append(buffer, static_cast<std::size_t>(n));
      }
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      child_ = 0;
      // zenity exits 0 on a pick and 1 when the dialog is cancelled or closed.
      chosen = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::close(fds[0]);
  }
  while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();

  std::string result;
  bool unusable = false;
  if (chosen && !picked.empty()) {
    platform::PreparedPicture prepared = platform::PreparePickedPicture(picked, maxSize, output);
    if (prepared.error.empty()) {
      result = output.string();
    } else {
      std::fprintf(stderr, "kivora: the picked picture was not used: %s\n", prepared.error.c_str());
      unusable = true;
    }
  }
  post_([this, result, unusable] {
    busy_ = false;
    if (!result.empty()) Complete(result);
    if (unusable && trouble_) trouble_(DesktopTrouble::NotAPicture);
  });
}

}  // namespace kivora::frontends
