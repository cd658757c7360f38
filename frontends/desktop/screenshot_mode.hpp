#pragma once
// The window's screenshot mode (--screenshot FILE [--after S] [--layout-map J]): the window
// runs as usual until the moment comes, the next frame is presented and read back as a PNG
// (and, when asked, every drawn node's rect as JSON), and the program ends.

#include <filesystem>
#include <optional>
#include <vector>

#include "frontends/desktop/layout_pass.hpp"

namespace kivora::frontends {

class DesktopWindow;
struct WindowOptions;

class ScreenshotMode {
 public:
  explicit ScreenshotMode(const WindowOptions& options);

  // Seconds until the capture is due (negative once it is overdue), `sinceStart` seconds after
  // the program started; empty when there is nothing (more) to capture.
  std::optional<double> UntilCapture(double sinceStart) const;
  // The next frame is presented even if unchanged and captured.
  void Arm() { armed_ = true; }
  bool Armed() const { return armed_; }
  // In the render step, after drawing and before the swap: reads the back buffer if armed.
  void CaptureIfArmed(DesktopWindow& window, const std::vector<PlacedNode>& placed, float pixelsPerUnit);

  enum class Outcome { Pending, Written, Failed };
  // After a frame: whether the file is written, or the capture frame ran and could not write it.
  Outcome AfterFrame(double sinceStart) const;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path layoutMap_;
  double after_;
  bool armed_ = false;
  bool captured_ = false;
};

}  // namespace kivora::frontends
