/*
 * Draws a strip across the window's full width and tests the mouse against it by hand, without an
 * ImGui window or widget. Inset and Build both ask the notifications object for the current banner
 * on each call and keep no copy, so nothing here needs resetting when a banner goes. Build turns
 * layout units into pixels with the UI scale, while Inset stays unscaled.
 */
#include "frontends/desktop/notification_banner.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "frontends/desktop/desktop_notifications.hpp"
#include "frontends/desktop/rounded_shapes.hpp"
#include "frontends/desktop/widget_renderer.hpp"

namespace kivora::frontends {

namespace {

constexpr float kPadding = 12;
constexpr float kAccentWidth = 4;
constexpr float kTitleSize = 13;
constexpr float kBodySize = 15;
constexpr float kCloseWidth = 36;
constexpr const char* kTitle = "Orvanta";
constexpr const char* kClose = "\xC3\x97";  // the multiplication sign, drawn as a close mark

// The text cut at a character boundary with an ellipsis so that it fits the width on one line.
std::string Fitted(ImFont* font, float size, const std::string& text, float width) {
  std::string line = text.substr(0, text.find('\n'));
  auto fits = [&](const std::string& t) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, t.c_str()).x <= width;
  };
  // A first line that fits still gets the ellipsis when more lines follow it: "a\nb" becomes "a"
  // and the ellipsis.
  if (fits(line) && line.size() == text.size()) return line;
  // Stops at an empty line, so a width too narrow even for the ellipsis still returns the ellipsis
  // alone.
  while (!line.empty() && !fits(line + "\xE2\x80\xA6")) {
    line.pop_back();
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
    if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
  }
  return line + "\xE2\x80\xA6";
}

}  // namespace

float NotificationBanner::Inset() const { return notifications_.CurrentBanner() ? kHeight : 0; }

void NotificationBanner::Build() {
  const auto& banner = notifications_.CurrentBanner();
  if (!banner) return;
  ImGuiIO& io = ImGui::GetIO();
  float s = fonts_.UiScale();
  ImVec2 min{0, 0}, max{io.DisplaySize.x, kHeight * s};
  // The foreground list is drawn over all ImGui windows.
  ImDrawList* draw = ImGui::GetForegroundDrawList();

  ImVec2 mouse = io.MousePos;
  bool inside = mouse.x >= min.x && mouse.y >= min.y && mouse.x < max.x && mouse.y < max.y;
  // The close area is the strip's full height, not just the mark: at scale 1 in a window 400 wide,
  // it starts at x = 364.
  bool onClose = inside && mouse.x >= max.x - kCloseWidth * s;

  AddRoundedRectFilled(*draw, min, max,
                       inside && !onClose ? IM_COL32(236, 243, 250, 255) : IM_COL32(248, 250, 252, 255), 0);
  AddRoundedRectFilled(*draw, min, {kAccentWidth * s, max.y}, IM_COL32(0, 110, 182, 255), 0);
  draw->AddLine({0, max.y - 1}, {max.x, max.y - 1}, IM_COL32(200, 208, 216, 255), std::max(1.0f, s));

  float x = (kAccentWidth + kPadding) * s;
  // What the accent, padding and close column leave: 400 - 16 - 36 = 348 at scale 1.
  float textWidth = max.x - x - kCloseWidth * s;
  ImFont* bold = fonts_.Pick(kTitleSize * s, true);
  ImFont* regular = fonts_.Pick(kBodySize * s, false);
  float titleY = 8 * s, bodyY = titleY + (kTitleSize + 5) * s;
  draw->AddText(bold, kTitleSize * s, {x, titleY}, IM_COL32(0, 90, 150, 255), kTitle);
  std::string body = Fitted(regular, kBodySize * s, banner->body, textWidth);
  draw->AddText(regular, kBodySize * s, {x, bodyY}, IM_COL32(30, 36, 44, 255), body.c_str());
  // Measured to centre the mark in its column: a mark 10 wide starts 23 from the right edge, with
  // 13 free on each side.
  ImVec2 closeSize = regular->CalcTextSizeA(kBodySize * 1.3f * s, FLT_MAX, 0, kClose);
  draw->AddText(regular, kBodySize * 1.3f * s,
                {max.x - (kCloseWidth * s + closeSize.x) / 2, (max.y - closeSize.y) / 2},
                onClose ? IM_COL32(30, 36, 44, 255) : IM_COL32(120, 128, 136, 255), kClose);

  if (inside) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Handled after the drawing, so the banner's text is no longer read once either call runs.
  if (inside && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    if (onClose) {
      notifications_.CloseBanner();
    } else {
      notifications_.OpenBanner();
    }
  }
}

}  // namespace kivora::frontends
