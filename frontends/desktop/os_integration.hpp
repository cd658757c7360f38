#pragma once
// The desktop's URL opener and gallery picker: xdg-open and zenity, run as child processes with
// their arguments passed as they are (no shell). A missing tool is reported once on stderr, and
// every failed attempt to the patient through the trouble report (desktop_feedback.hpp).

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "frontends/desktop/desktop_feedback.hpp"
#include "platform/device.hpp"
#include "platform/image.hpp"

namespace kivora::frontends {

// Runs a program found on PATH with these arguments and does not wait for it. Returns false
// when the program is not on PATH.
bool SpawnDetached(const std::vector<std::string>& argv);
bool OnPath(const std::string& program);

// Hands links and calls to xdg-open. Without a trouble report it only starts xdg-open; with one
// it also hears how xdg-open ended (on a watcher thread, through pidfds), so that a link or call
// no program on the desktop takes (xdg-open ends with a failure) is told too, on the main thread.
class XdgUrlOpener final : public platform::UrlOpener {
 public:
  using Post = std::function<void(std::function<void()>)>;
  XdgUrlOpener() = default;
  ~XdgUrlOpener() override;
  XdgUrlOpener(const XdgUrlOpener&) = delete;
  XdgUrlOpener& operator=(const XdgUrlOpener&) = delete;

  void Open(const std::string& url) override;
  // Told when a link or a call could not be handed to the desktop; `post` runs the report on the
  // main thread.
  void OnTrouble(TroubleReport report, Post post);

 private:
  struct Watched {
    int pidfd;
    pid_t pid;
    DesktopTrouble trouble;
  };
  void Report(DesktopTrouble trouble);
  bool OpenWatched(const std::string& url, DesktopTrouble trouble);
  void Watch();

  bool reportedMissing_ = false;
  TroubleReport trouble_;
  Post post_;
  std::mutex mutex_;
  std::vector<Watched> added_;  // handed to the watcher, under mutex_
  bool stopping_ = false;       // under mutex_
  int wake_ = -1;               // an eventfd that wakes the watcher
  std::thread watcher_;
};

// The image scaled down (never up) so that neither side exceeds maxSize; maxSize <= 0 keeps it.
platform::Image ScaleToFit(const platform::Image& image, int maxSize);
// Writes RGBA pixels as a PNG file; false on failure.
bool WritePng(const std::filesystem::path& path, int width, int height, const std::uint8_t* rgba);

// The gallery picker: zenity's file dialog filtered to JPEG and PNG files. The dialog runs on a
// worker thread so that the window keeps drawing; the pick is prepared as a phone's gallery would
// (platform::PreparePickedPicture: upright, scaled to the maximum size, a JPEG in the data folder)
// and reported on the main thread through `post`. A file that cannot be prepared is reported on
// stderr and to the trouble report, not to the app; so is a missing zenity.
class ZenityImagePicker final : public platform::ImagePicker {
 public:
  using Post = std::function<void(std::function<void()>)>;
  ZenityImagePicker(std::filesystem::path dataDir, Post post);
  ~ZenityImagePicker() override;

  void Show(const std::string& title, const std::string& outputName, int maxSize) override;
  bool Open() const { return busy_; }
  // Told, on the main thread, when the pick could not be used or no dialog can be shown.
  void OnTrouble(TroubleReport report) { trouble_ = std::move(report); }

 private:
  void Pick(std::string title, std::filesystem::path output, int maxSize);

  std::filesystem::path dataDir_;
  Post post_;
  std::thread worker_;
  std::atomic<bool> busy_ = false;
  std::atomic<pid_t> child_ = 0;
  bool reportedMissing_ = false;
  TroubleReport trouble_;
};

}  // namespace kivora::frontends
