#include "frontends/desktop/screenshot_mode.hpp"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>

#include "frontends/desktop/desktop_app.hpp"
#include "frontends/desktop/desktop_window.hpp"
#include "frontends/desktop/os_integration.hpp"

namespace kivora::frontends {

namespace {

bool SaveScreenshot(DesktopWindow& window, const std::filesystem::path& path) {
  auto [w, h] = window.DrawableSize();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL's rows run bottom to top; PNG's top to bottom.
  std::vector<std::uint8_t> flipped(pixels.size());
  std::size_t row = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y)
    std::copy_n(&pixels[static_cast<std::size_t>(h - 1 - y) * row], row,
                &flipped[static_cast<std::size_t>(y) * row]);
  for (std::size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
  return WritePng(path, w, h, flipped.data());
}

bool SaveLayoutMap(const std::vector<PlacedNode>& placed, float pixelsPerUnit,
                   const std::filesystem::path& path) {
  nlohmann::json nodes = nlohmann::json::array();
  for (const PlacedNode& p : placed) {
    nodes.push_back({{"path", p.widget->Path()},
                     {"rect",
                      {p.rect.x * pixelsPerUnit, p.rect.y * pixelsPerUnit, p.rect.w * pixelsPerUnit,
                       p.rect.h * pixelsPerUnit}}});
  }
  std::ofstream out(path);
  out << nlohmann::json{{"pixelsPerUnit", pixelsPerUnit}, {"nodes", nodes}}.dump(1) << "\n";
  return static_cast<bool>(out);
}

}  // namespace

ScreenshotMode::ScreenshotMode(const WindowOptions& options)
    : path_(options.screenshot), layoutMap_(options.layoutMap), after_(options.after) {}

std::optional<double> ScreenshotMode::UntilCapture(double sinceStart) const {
  if (path_.empty() || captured_) return std::nullopt;
  return after_ - sinceStart;
}

void ScreenshotMode::CaptureIfArmed(DesktopWindow& window, const std::vector<PlacedNode>& placed,
                                    float pixelsPerUnit) {
  if (!armed_) return;
  captured_ = SaveScreenshot(window, path_);
  if (captured_ && !layoutMap_.empty()) captured_ = SaveLayoutMap(placed, pixelsPerUnit, layoutMap_);
  armed_ = false;
}

ScreenshotMode::Outcome ScreenshotMode::AfterFrame(double sinceStart) const {
  if (captured_) return Outcome::Written;
  // Every frame from the moment on is armed; one that ran disarmed again without a file failed.
  if (!path_.empty() && sinceStart >= after_ && !armed_) return Outcome::Failed;
  return Outcome::Pending;
}

}  // namespace kivora::frontends
