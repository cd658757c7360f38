/*
 * Saves one frame of the window as a PNG and, when asked, a JSON map of what the renderer drew in
 * it. A ScreenshotMode carries the state between frames: UntilCapture gives the wait, Arm marks a
 * frame, CaptureIfArmed reads that frame back and disarms, and AfterFrame turns the two flags into
 * an outcome. The map recomputes fills, pictures and text boxes by the renderer's own rules, so a
 * change to DrawNode or DrawLabel has to be repeated here.
 */
#include "frontends/desktop/screenshot_mode.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>

#include "frontends/desktop/desktop_app.hpp"
#include "frontends/desktop/desktop_window.hpp"
#include "frontends/desktop/os_integration.hpp"
#include "frontends/desktop/widget_renderer.hpp"

namespace kivora::frontends {

bool SaveScreenshot(DesktopWindow& window, const std::filesystem::path& path) {
  // An empty read-back returns false before WritePng is reached.
  auto [w, h] = window.DrawableSize();
  std::vector<std::uint8_t> pixels = window.ReadPixels();
  return !pixels.empty() && WritePng(path, w, h, pixels.data());
}

namespace {

nlohmann::json Colour(const platform::Color& c) { return {c.r, c.g, c.b, c.a}; }

// At 2 pixels per unit the rect 10, 20, 100, 40 becomes 20, 40, 200, 80.
nlohmann::json Pixels(const Rect& r, float pixelsPerUnit) {
  return {r.x * pixelsPerUnit, r.y * pixelsPerUnit, r.w * pixelsPerUnit, r.h * pixelsPerUnit};
}

// Where the renderer draws the label's lines in its rect: the same fitting and alignment.
Rect TextBox(const platform::LabelPart& label, const Rect& r, const FittedText& fitted) {
  float total = fitted.Height();
  float y = r.y;
  if (label.verticalAlign == "center") y += (r.h - total) / 2;
  if (label.verticalAlign == "bottom") y += r.h - total;
  y += (fitted.lineHeight - fitted.size) / 2;
  // Starts inside out so the first line sets both sides; with no lines the box ends up at r.x with
  // width 0.
  float left = r.x + r.w, right = r.x;
  for (const TextLine& line : fitted.lines) {
    float x = r.x;
    if (label.align == "center") x += (r.w - line.width) / 2;
    if (label.align == "right") x += r.w - line.width;
    if (line.width > r.w) x = r.x;
    left = std::min(left, x);
    right = std::max(right, x + line.width);
  }
  // Drops the half gaps at top and bottom: two lines of 20 at size 16 give 36, not 40.
  float height = fitted.lines.empty() ? 0 : total - (fitted.lineHeight - fitted.size);
  return {std::min(left, right), y, std::max(0.0f, right - left), height};
}

}  // namespace

Rect WindowUnits(DesktopWindow& window) {
  const ImGuiIO& io = ImGui::GetIO();
  float s = window.Fonts().UiScale();
  return {0, 0, io.DisplaySize.x / s, io.DisplaySize.y / s};
}

nlohmann::json LayoutMap(const std::vector<PlacedNode>& placed, const FontSet& fonts, const Rect& window,
                         float pixelsPerUnit) {
  nlohmann::json nodes = nlohmann::json::array();
  for (const PlacedNode& p : placed) {
    const platform::Widget& node = *p.widget;
    nlohmann::json entry{{"path", node.Path()},
                         {"rect", Pixels(p.rect, pixelsPerUnit)},
                         {"clip", Pixels(p.clip, pixelsPerUnit)},
                         {"control", IsControl(node)},
                         {"scrolls", p.scrolls}};
    if (node.layout.fill && node.layout.fill->a > 0) entry["fill"] = Colour(*node.layout.fill);
    if (node.image) {
      bool picture = node.image->picture && node.image->picture->Width() > 0;
      // A placeholder counts as a picture because the renderer paints a mixed panel and a mark
      // there, not the plain image colour.
      if (picture || node.layout.placeholder) {
        entry["picture"] = true;
      } else if (node.image->color.a > 0) {
        entry["image"] = Colour(node.image->color);
      }
    }
    if (node.label && !node.label->text.empty() && node.label->color.a > 0) {
      // Passing the rect's height, as DrawLabel does, lets a tall text shrink here too.
      FittedText fitted = fonts.Fit(*node.label, p.rect.w, p.rect.h);
      entry["text"] = {{"text", node.label->text},
                       {"color", Colour(node.label->color)},
                       {"size", fitted.size},
                       {"lines", fitted.lines.size()},
                       {"box", Pixels(TextBox(*node.label, p.rect, fitted), pixelsPerUnit)}};
    }
    nodes.push_back(std::move(entry));
  }
  return {{"pixelsPerUnit", pixelsPerUnit}, {"window", Pixels(window, pixelsPerUnit)}, {"nodes", nodes}};
}

namespace {

bool SaveLayoutMap(const nlohmann::json& map, const std::filesystem::path& path) {
  std::ofstream out(path);
  out << map.dump(1) << "\n";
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
  // A map that cannot be written clears captured_ again, so the capture counts as failed although
  // the PNG exists.
  if (captured_ && !layoutMap_.empty())
    captured_ =
        SaveLayoutMap(LayoutMap(placed, window.Fonts(), WindowUnits(window), pixelsPerUnit), layoutMap_);
  // Disarms after a failure too, which is how AfterFrame recognises it.
  armed_ = false;
}

ScreenshotMode::Outcome ScreenshotMode::AfterFrame(double sinceStart) const {
  // Tested first, since a successful capture is also disarmed and past its time.
  if (captured_) return Outcome::Written;
  // Every frame from the moment on is armed; one that ran disarmed again without a file failed.
  if (!path_.empty() && sinceStart >= after_ && !armed_) return Outcome::Failed;
  return Outcome::Pending;
}

}  // namespace kivora::frontends
