#pragma once
// Small services of the device: the URL opener, the gallery picker and the screen size. Each has a
// recording implementation that the automation driver and tests use; the window brings the real
// ones. The push client has a header of its own, push_client.hpp.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kivora::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void Open(const std::string& url) = 0;
};

class RecordingUrlOpener final : public UrlOpener {
 public:
  void Open(const std::string& url) override { opened_.push_back(url); }
  std::vector<std::string> Take() { return std::exchange(opened_, {}); }

 private:
  std::vector<std::string> opened_;
};

// The native gallery picker: Show opens it; a completed pick reports the local path of the
// picture, already limited to the maximum size. Cancelled or failed picks report nothing.
class ImagePicker {
 public:
  using Completed = std::function<void(const std::string& path)>;
  virtual ~ImagePicker() = default;
  virtual void Show(const std::string& title, const std::string& outputName, int maxSize) = 0;
  void OnCompleted(Completed handler) { completed_ = std::move(handler); }
  // Reports a finished pick to the app.
  void Complete(const std::string& path) {
    if (completed_) completed_(path);
  }

 private:
  Completed completed_;
};

class RecordingImagePicker final : public ImagePicker {
 public:
  void Show(const std::string&, const std::string& outputName, int maxSize) override {
    ++shows;
    lastOutputName = outputName;
    lastMaxSize = maxSize;
  }
  int shows = 0;
  std::string lastOutputName;
  int lastMaxSize = 0;
};

struct ScreenSize {
  int width = 1080;
  int height = 1920;
};

}  // namespace kivora::platform
