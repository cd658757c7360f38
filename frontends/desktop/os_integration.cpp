#include "frontends/desktop/os_integration.hpp"

#include <stb_image_write.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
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
    if (grandchild == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
      }
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

void XdgUrlOpener::Open(const std::string& url) {
  if (SpawnDetached({"xdg-open", url})) return;
  if (!reportedMissing_) {
    std::fputs("kivora: cannot open links: xdg-open is not installed (Debian package xdg-utils)\n", stderr);
    reportedMissing_ = true;
  }
  if (trouble_)
    trouble_(url.rfind("tel:", 0) == 0 ? DesktopTrouble::CallNotStarted : DesktopTrouble::LinkNotOpened);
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
