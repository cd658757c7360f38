#pragma once
// The window's screenshot mode (--screenshot FILE [--after S] [--layout-map J]): the window
// runs as usual until the moment comes, the next frame is presented and read back as a PNG
// (and, when asked, the layout map of the frame as JSON), and the program ends.

#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "frontends/desktop/layout_pass.hpp"

namespace kivora::frontends {

class DesktopWindow;
class FontSet;
struct WindowOptions;

// The frame's drawn nodes as a developer (or a test) reads them, in draw order, every length in
// the picture's pixels: {"pixelsPerUnit", "window": [x, y, w, h], "nodes": [{"path", "rect",
// "clip" (the part of the window it may draw into), "control" (it takes clicks), "scrolls",
// "fill" and "image" (the colours it paints, [r, g, b, a] in 0..1, when it paints one),
// "picture" (it shows a picture, whose colours are unknown here), "text" (a label's "text",
// "color", "size" in layout units, "lines", and "box", where its glyphs' lines are drawn)}]}.
nlohmann::json LayoutMap(const std::vector<PlacedNode>& placed, const FontSet& fonts, const Rect& window,
                         float pixelsPerUnit);
// The whole window in layout units, as this frame's ImGui display size and UI scale make it.
Rect WindowUnits(DesktopWindow& window);
// The back buffer as a PNG file, before the frame is swapped in.
bool SaveScreenshot(DesktopWindow& window, const std::filesystem::path& path);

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
