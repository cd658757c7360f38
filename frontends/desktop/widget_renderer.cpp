#include "frontends/desktop/widget_renderer.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <vector>

#include "frontends/desktop/keyboard_focus.hpp"
#include "frontends/desktop/rounded_shapes.hpp"
#include "platform/atomic_file.hpp"
#include "platform/debug_log.hpp"

namespace kivora::frontends {

using platform::Color;
using platform::Widget;

namespace {

constexpr const char* kRegularFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// Basic Latin and Latin-1, Latin Extended-A and General Punctuation: every letter and quote of
// both languages' texts. The atlas is the window's largest allocation, so it holds only these.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2000, 0x206F, 0};
constexpr float kRegularSizes[] = {13, 16, 20, 26};
constexpr float kBoldSizes[] = {15, 18, 22, 28, 40};
constexpr float kScrollStep = 48;  // layout units per wheel notch
constexpr float kDragSlop = 8;     // pointer travel that turns a press into a scroll drag
constexpr float kInputInset = 14;  // text inset of input fields and dropdowns
// An open dropdown's list: options this high and this far apart, inside this padding.
constexpr float kOptionHeight = 40;
constexpr float kOptionSpacing = 2;
constexpr float kListPadding = 6;
// A word wider than its label's line makes the whole label smaller, down to this share of its
// size; beyond that the word is clipped at the label's edges rather than split.
constexpr float kMinTextShrink = 0.6f;

ImU32 ToU32(const Color& c, float alphaScale = 1) {
  auto ch = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return IM_COL32(ch(c.r), ch(c.g), ch(c.b), ch(c.a * alphaScale));
}

Color Mix(const Color& a, const Color& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a};
}

const Color kTextDark{0.11f, 0.15f, 0.21f, 1};
const Color kMuted{0.45f, 0.50f, 0.56f, 1};
const Color kAccent{0.0f, 0.45f, 0.60f, 1};
const Color kTrack{0.85f, 0.89f, 0.92f, 1};
const Color kWindowBackground{38 / 255.0f, 44 / 255.0f, 52 / 255.0f, 1};
// The focus ring: this far outside its control and this thick, in layout units.
constexpr float kRingGap = 2;
constexpr float kRingWidth = 3;

bool KeyPressed(ImGuiKey key, bool repeat = true) {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
}

}  // namespace

// [SECTION] Fonts

bool FontSet::Load(ImFontAtlas& atlas, float uiScale, float pixelScale) {
  uiScale_ = uiScale;
  pixelScale_ = pixelScale;
  atlas.Clear();
  baked_.clear();
  // Each file is read once for all its sizes; the atlas reads the bytes until it is built, below.
  const std::optional<std::vector<std::uint8_t>> regular = platform::ReadWholeFile(kRegularFont);
  const std::optional<std::vector<std::uint8_t>> bold = platform::ReadWholeFile(kBoldFont);
  const bool found = regular && bold && !regular->empty() && !bold->empty();
  if (!found) {
    ImFont* font = atlas.AddFontDefault();
    baked_.push_back({13, false, font});
  } else {
    ImFontConfig config;
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = false;
    config.FontDataOwnedByAtlas = false;
    auto add = [&](const std::vector<std::uint8_t>& bytes, float size, bool isBold) {
      float pixels = std::round(size * uiScale * pixelScale);
      // ImGui takes the bytes as writable, but reads them only.
      ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                                                pixels, &config, kGlyphRanges);
      // Sizes are kept in window points; the atlas holds framebuffer pixels.
      baked_.push_back({size * uiScale, isBold, font});
    };
    for (float size : kRegularSizes) add(*regular, size, false);
    for (float size : kBoldSizes) add(*bold, size, true);
  }
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &w, &h);  // rasterises now, not in the first frame
  return found;
}

bool FontSet::Load(float uiScale, float pixelScale) {
  ownAtlas_ = std::make_shared<ImFontAtlas>();
  return Load(*ownAtlas_, uiScale, pixelScale);
}

bool FontSet::Covers(const std::string& text) const {
  const char* at = text.c_str();
  const char* end = at + text.size();
  while (at < end) {
    unsigned int c = 0;
    int length = ImTextCharFromUtf8(&c, at, end);
    if (length <= 0) return false;
    at += length;
    if (c < 0x20) continue;
    for (const Baked& b : baked_) {
      if (!b.font || !b.font->FindGlyphNoFallback(static_cast<ImWchar>(c))) return false;
    }
  }
  return !baked_.empty();
}

ImFont* FontSet::Pick(float size, bool bold) const {
  const Baked* best = nullptr;
  for (const Baked& b : baked_) {
    if (b.bold != bold && baked_.size() > 1) continue;
    if (!best || (best->size < size && b.size > best->size) || (b.size >= size && b.size < best->size))
      best = &b;
  }
  return best ? best->font : nullptr;
}

RunWidth FontSet::Measure(bool bold) const {
  return [this, bold](std::string_view run, float size) {
    float points = size * uiScale_;
    ImFont* font = Pick(points, bold);
    if (!font) return 0.0f;
    return font->CalcTextSizeA(points, FLT_MAX, 0, run.data(), run.data() + run.size()).x / uiScale_;
  };
}

std::vector<FontSet::Line> FontSet::Wrap(ImFont* font, float size, const std::string& text,
                                         float width) const {
  std::vector<Line> lines;
  if (!font) return lines;
  RunWidth measure = [font](std::string_view run, float at) {
    return font->CalcTextSizeA(at, FLT_MAX, 0, run.data(), run.data() + run.size()).x;
  };
  for (const TextLine& line : WrapText(text, size, width, measure))
    lines.push_back({text.data() + line.begin, text.data() + line.end, line.width});
  return lines;
}

FittedText FontSet::Fit(const platform::LabelPart& label, float width, float height) const {
  TextFit fit;
  fit.minShrink = kMinTextShrink;
  return FitText(label.text, label.fontSize, width, height, Measure(label.bold), fit);
}

float FontSet::FitSize(const platform::LabelPart& label, float width) const {
  if (baked_.empty() || width <= 0 || label.text.empty()) return label.fontSize;
  return Fit(label, width, 0).size;
}

float FontSet::Height(const platform::LabelPart& label, float width) const {
  if (label.text.empty()) return 0;
  return Fit(label, width, 0).Height();
}

float FontSet::Width(const platform::LabelPart& label) const { return Fit(label, 0, 0).Width(); }

// [SECTION] Frame

WidgetRenderer::WidgetRenderer(platform::Runtime& runtime, FontSet& fonts, TextureCache::Ops textureOps)
    : runtime_(runtime), fonts_(fonts), pass_(fonts), textures_(std::move(textureOps)) {}

bool WidgetRenderer::IsPlaced(const std::vector<PlacedNode>& placed, const Widget* widget, Rect* rect) const {
  if (!widget) return false;
  for (const PlacedNode& p : placed) {
    if (p.widget == widget) {
      if (rect) *rect = p.rect;
      return true;
    }
  }
  return false;
}

void WidgetRenderer::Build() {
  ImGuiIO& io = ImGui::GetIO();
  float s = fonts_.UiScale();
  window_ = {0, topInset_, io.DisplaySize.x / s, std::max(0.0f, io.DisplaySize.y / s - topInset_)};
  std::vector<PlacedNode> placed = pass_.Run(runtime_.Root(), window_, scroll_);

  // Pointers kept from earlier frames are used only while their node is still placed.
  if (!IsPlaced(placed, focused_)) focused_ = nullptr;
  if (!IsPlaced(placed, openDropdown_)) openDropdown_ = nullptr;
  if (!IsPlaced(placed, dragScroller_)) dragScroller_ = nullptr;
  if (!IsPlaced(placed, keyFocus_)) keyFocus_ = nullptr;
  relayout_ = false;

  HandlePointer(placed);
  HandleKeys(placed);

  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  AddRoundedRectFilled(*draw, {0, 0}, io.DisplaySize, ToU32(kWindowBackground), 0);
  for (const PlacedNode& node : placed) {
    if (node.clip.w <= 0 || node.clip.h <= 0) continue;
    draw->PushClipRect({node.clip.x * s, node.clip.y * s},
                       {(node.clip.x + node.clip.w) * s, (node.clip.y + node.clip.h) * s}, true);
    DrawNode(draw, node);
    draw->PopClipRect();
  }
  // A thin bar on a container that has more to show tells the user it scrolls.
  for (const PlacedNode& node : placed) {
    auto it = scroll_.find(node.widget);
    if (it == scroll_.end() || it->second.maxOffset <= 0) continue;
    if (node.widget->scroll && !node.widget->scroll->vertical) continue;
    const Rect& r = node.rect;
    float shown = r.h / (r.h + it->second.maxOffset);
    float top = r.y + (r.h - r.h * shown) * (it->second.offset / it->second.maxOffset);
    draw->PushClipRect({node.clip.x * s, node.clip.y * s},
                       {(node.clip.x + node.clip.w) * s, (node.clip.y + node.clip.h) * s}, true);
    AddRoundedRectFilled(*draw, {(r.x + r.w - 4) * s, top * s}, {(r.x + r.w - 1) * s, (top + r.h * shown) * s},
                         IM_COL32(90, 105, 120, 110), 2 * s);
    draw->PopClipRect();
  }
  DrawFocusRing(draw, placed);
  DrawFocusedInput(placed);
  DrawOpenDropdown(placed);

  // Textures follow the pictures that the tree holds, shown or not.
  pictures_.clear();
  std::vector<const Widget*> stack{&runtime_.Root()};
  while (!stack.empty()) {
    const Widget* node = stack.back();
    stack.pop_back();
    if (node->image && node->image->picture) pictures_.insert(node->image->picture.get());
    for (std::size_t i = 0; i < node->ChildCount(); ++i) stack.push_back(node->Child(i));
  }
  textures_.Sweep(pictures_);
  lastPlaced_ = std::move(placed);
}

// [SECTION] Pointer

void WidgetRenderer::HandlePointer(const std::vector<PlacedNode>& placed) {
  ImGuiIO& io = ImGui::GetIO();
  float s = fonts_.UiScale();
  bool known = ImGui::IsMousePosValid();
  if (!known && eventPointer_) {
    io.MousePos = {eventPointer_->first, eventPointer_->second};
    known = true;
  }
  float x = io.MousePos.x / s, y = io.MousePos.y / s;
  sliderDrag_.reset();
  bool overImGui = openDropdown_ != nullptr || (focused_ && io.WantCaptureMouse && ImGui::IsAnyItemHovered());
  Hit hit = !known || io.MousePos.x < 0 || overImGui ? Hit{} : HitTest(placed, x, y);
  hovered_ = pointerSeen_ ? hit.target : nullptr;

  // The wheel and a drag move the nearest container that has something to scroll, so a short
  // list inside a long page lets the page move.
  const Widget* scroller = nullptr;
  for (const Widget* node = hit.scroller; node && !scroller; node = node->Parent()) {
    auto it = scroll_.find(node);
    if (it != scroll_.end() && it->second.maxOffset > 0) scroller = node;
  }
  if (scroller && io.MouseWheel != 0) {
    ScrollState& state = scroll_[scroller];
    state.offset = std::clamp(state.offset - io.MouseWheel * kScrollStep, 0.0f, state.maxOffset);
  }

  // A click hides the ring until the keyboard moves the focus again.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ringShown_ = false;
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !overImGui) {
    mouseDown_ = true;
    pressed_ = hit.target;
    dragScroller_ = scroller;
    dragging_ = false;
    pressX_ = lastX_ = x;
    pressY_ = lastY_ = y;
    if (focused_ && hit.target != focused_) focused_ = nullptr;
  }
  if (mouseDown_ && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    if (dragScroller_ && !dragging_ && std::hypot(x - pressX_, y - pressY_) > kDragSlop &&
        !(pressed_ && pressed_->slider)) {
      dragging_ = true;
      pressed_ = nullptr;  // a drag scrolls; it is not a click
    }
    if (dragging_) {
      auto it = scroll_.find(dragScroller_);
      if (it != scroll_.end()) {
        bool vertical = !dragScroller_->scroll || dragScroller_->scroll->vertical;
        float delta = vertical ? y - lastY_ : x - lastX_;
        it->second.offset = std::clamp(it->second.offset - delta, 0.0f, it->second.maxOffset);
      }
    }
    // A pressed slider follows the pointer: drawn there now, its value set in the next input
    // step. Queued only while it differs, so a resting pointer asks for no more frames.
    Rect rect;
    if (pressed_ && pressed_->slider && IsPlaced(placed, pressed_, &rect) && rect.w > 0) {
      sliderDrag_ = std::clamp((x - rect.x) / rect.w, 0.0f, 1.0f);
      if (*sliderDrag_ != pressed_->slider->value) runtime_.GetInput().QueueValue(pressed_, *sliderDrag_);
    }
  }
  if (mouseDown_ && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    mouseDown_ = false;
    // A click is a press and a release on the same control, both found in the placed tree.
    if (!dragging_ && pressed_ && hit.target == pressed_) {
      keyFocus_ = hit.target;
      Press(hit.target);
    }
    pressed_ = nullptr;
    dragging_ = false;
    dragScroller_ = nullptr;
  }
  lastX_ = x;
  lastY_ = y;
}

void WidgetRenderer::Press(const Widget* target) {
  if (target->button) runtime_.GetInput().QueueClick(target);
  if (target->input) {
    focused_ = target;
    focusRequested_ = true;
  }
  if (target->dropdown && !target->dropdown->options.empty()) openDropdown_ = target;
}

// [SECTION] Keys

void WidgetRenderer::MoveFocus(const std::vector<PlacedNode>& placed, const Widget* to) {
  keyFocus_ = to;
  ringShown_ = true;
  focused_ = to && to->input ? to : nullptr;
  focusRequested_ = focused_ != nullptr;
  if (to && ScrollIntoView(placed, to, scroll_)) relayout_ = true;
  if (to && runtime_.Platform().log) runtime_.Platform().log->Log("keyboard focus: " + to->Path());
}

void WidgetRenderer::HandleKeys(const std::vector<PlacedNode>& placed) {
  ImGuiIO& io = ImGui::GetIO();
  bool tab = KeyPressed(ImGuiKey_Tab);
  bool enter = KeyPressed(ImGuiKey_Enter, false) || KeyPressed(ImGuiKey_KeyPadEnter, false);
  bool space = KeyPressed(ImGuiKey_Space, false);
  if (openDropdown_) {
    // The open list takes the arrows, Enter and Space; Escape closes it where it is drawn.
    int count = static_cast<int>(openDropdown_->dropdown->options.size());
    if (count == 0) return;
    constexpr std::pair<ImGuiKey, ListKey> kListKeys[] = {
        {ImGuiKey_UpArrow, ListKey::Up},    {ImGuiKey_DownArrow, ListKey::Down},
        {ImGuiKey_Home, ListKey::Home},     {ImGuiKey_End, ListKey::End},
        {ImGuiKey_PageUp, ListKey::PageUp}, {ImGuiKey_PageDown, ListKey::PageDown}};
    for (auto [key, move] : kListKeys) {
      if (!KeyPressed(key)) continue;
      listHighlight_ = MoveInList(listHighlight_, count, move, listPage_);
      listHighlightMoved_ = true;
      ringShown_ = true;
    }
    if ((enter || space) && listHighlight_ >= 0) {
      runtime_.GetInput().QueueValue(openDropdown_, static_cast<float>(listHighlight_));
      keyFocus_ = openDropdown_;
      ringShown_ = true;
      openDropdown_ = nullptr;
      listShownFor_ = nullptr;
    }
    if (!tab) return;
    openDropdown_ = nullptr;
    listShownFor_ = nullptr;
  }
  if (tab && !io.KeyCtrl && !io.KeyAlt) {
    std::vector<const Widget*> order = FocusOrder(placed);
    MoveFocus(placed,
              NextFocus(order, keyFocus_, io.KeyShift ? FocusDirection::Backward : FocusDirection::Forward));
    return;
  }
  // A field that is editing, or about to, keeps Enter, Space and the arrows as its own.
  if (!keyFocus_ || focused_ || io.KeyCtrl) return;
  bool altDown = io.KeyAlt && KeyPressed(ImGuiKey_DownArrow, false);
  // A field takes Space as a character once it edits, so only Enter starts the editing.
  bool press = keyFocus_->dropdown ? enter || space || altDown
               : keyFocus_->input  ? enter
                                   : (enter || space) && !io.KeyAlt;
  if (!press) return;
  ringShown_ = true;
  Press(keyFocus_);
}

// [SECTION] Drawing

float WidgetRenderer::RingWidth() const {
  // Scaled like the other strokes, but never thinner than 2 pixels of the framebuffer.
  return std::max(kRingWidth * fonts_.UiScale(), 2 / std::max(0.01f, fonts_.PixelScale()));
}

void WidgetRenderer::DrawFocusRing(ImDrawList* draw, const std::vector<PlacedNode>& placed) {
  ringAround_ = nullptr;
  if (!ringShown_ || !keyFocus_ || keyFocus_ == openDropdown_) return;
  // A control that something else now covers shows no ring; Tab moves into what is on top.
  std::vector<const Widget*> order = FocusOrder(placed);
  if (std::find(order.begin(), order.end(), keyFocus_) == order.end()) return;
  const PlacedNode* node = nullptr;
  for (const PlacedNode& p : placed)
    if (p.widget == keyFocus_) node = &p;
  float s = fonts_.UiScale();
  const Rect& r = node->rect;
  const Rect& clip = node->clip;
  // Around the control where its clip leaves room, else just inside its edge.
  float width = RingWidth() / s;  // in layout units
  float out = kRingGap + width / 2;
  bool roomOutside = r.x - out - width / 2 >= clip.x && r.y - out - width / 2 >= clip.y &&
                     r.x + r.w + out + width / 2 <= clip.x + clip.w &&
                     r.y + r.h + out + width / 2 <= clip.y + clip.h;
  float grow = roomOutside ? out : -width / 2;
  float radius = std::max(0.0f, keyFocus_->layout.radius + grow) * s;
  Color colour = RingColour(ColoursOf(placed, keyFocus_, kWindowBackground));
  draw->PushClipRect({clip.x * s, clip.y * s}, {(clip.x + clip.w) * s, (clip.y + clip.h) * s}, true);
  draw->AddRect({(r.x - grow) * s, (r.y - grow) * s}, {(r.x + r.w + grow) * s, (r.y + r.h + grow) * s},
                ToU32(colour), radius, 0, RingWidth());
  draw->PopClipRect();
  ringAround_ = keyFocus_;
}

void WidgetRenderer::DrawNode(ImDrawList* draw, const PlacedNode& placed) {
  const Widget& node = *placed.widget;
  float s = fonts_.UiScale();
  const Rect& r = placed.rect;
  ImVec2 p0{r.x * s, r.y * s}, p1{(r.x + r.w) * s, (r.y + r.h) * s};
  float radius = node.layout.radius * s;

  if (node.layout.fill && node.layout.fill->a > 0)
    AddRoundedRectFilled(*draw, p0, p1, ToU32(*node.layout.fill), radius);
  if (node.image) {
    const platform::ImagePart& image = *node.image;
    if (image.picture && image.picture->Width() > 0 && image.picture->Height() > 0) {
      // The picture covers the rect, cropped to keep its proportions.
      float pictureRatio =
          static_cast<float>(image.picture->Width()) / static_cast<float>(image.picture->Height());
      float rectRatio = r.h > 0 ? r.w / r.h : 1;
      ImVec2 uv0{0, 0}, uv1{1, 1};
      if (pictureRatio > rectRatio) {
        float keep = rectRatio / pictureRatio;
        uv0.x = (1 - keep) / 2;
        uv1.x = 1 - uv0.x;
      } else if (pictureRatio < rectRatio) {
        float keep = pictureRatio / rectRatio;
        uv0.y = (1 - keep) / 2;
        uv1.y = 1 - uv0.y;
      }
      // A picture scrolled out of its clip would show nothing: it makes no texture. Else its
      // texture is decoded no larger than the whole picture's size on screen, in framebuffer pixels.
      const Rect seen = placed.clip.Intersect(r);
      if (seen.w > 0 && seen.h > 0) {
        const float pixels = fonts_.PixelScale();
        const int drawnWidth = static_cast<int>(std::ceil((p1.x - p0.x) * pixels / (uv1.x - uv0.x)));
        const int drawnHeight = static_cast<int>(std::ceil((p1.y - p0.y) * pixels / (uv1.y - uv0.y)));
        auto texture = reinterpret_cast<ImTextureID>(textures_.Get(image.picture, drawnWidth, drawnHeight));
        AddRoundedImage(*draw, texture, p0, p1, uv0, uv1, ToU32(image.color), radius);
      }
    } else if (node.layout.placeholder) {
      // A picture that has not arrived: a soft panel with a simple landscape mark.
      Color base = Mix(image.color, Color{0.88f, 0.91f, 0.94f, 1}, 0.6f);
      base.a = 1;
      AddRoundedRectFilled(*draw, p0, p1, ToU32(base), radius);
      Color mark = Mix(base, kMuted, 0.45f);
      float cx = (p0.x + p1.x) / 2, cy = (p0.y + p1.y) / 2;
      float unit = std::min(p1.x - p0.x, p1.y - p0.y) * 0.18f;
      draw->AddTriangleFilled({cx - unit * 1.6f, cy + unit}, {cx - unit * 0.4f, cy - unit * 0.5f},
                              {cx + unit * 0.8f, cy + unit}, ToU32(mark));
      draw->AddTriangleFilled({cx, cy + unit}, {cx + unit * 0.8f, cy}, {cx + unit * 1.6f, cy + unit},
                              ToU32(mark));
      draw->AddCircleFilled({cx + unit * 0.9f, cy - unit * 0.7f}, unit * 0.35f, ToU32(mark));
    } else if (image.color.a > 0) {
      AddRoundedRectFilled(*draw, p0, p1, ToU32(image.color), radius);
    }
  }
  if (node.layout.border)
    draw->AddRect(p0, p1, ToU32(*node.layout.border), radius, 0, node.layout.borderWidth * s);

  if (node.button || node.dropdown || node.input) {
    // Hover lightens a control, a press darkens it.
    bool pressed = pressed_ == &node && hovered_ == &node;
    if (pressed) {
      AddRoundedRectFilled(*draw, p0, p1, IM_COL32(0, 0, 0, 40), radius);
    } else if (hovered_ == &node && !mouseDown_) {
      AddRoundedRectFilled(*draw, p0, p1, IM_COL32(255, 255, 255, 36), radius);
      if (!node.image || node.image->color.a < 0.1f)
        AddRoundedRectFilled(*draw, p0, p1, IM_COL32(0, 60, 90, 18), radius);
    }
  }
  if (node.input && &node != focused_) {
    // The field's text in the style of its placeholder, which its own node draws while empty.
    platform::LabelPart text;
    text.text = node.input->text;
    if (node.input->placeholder && node.input->placeholder->label)
      text.fontSize = node.input->placeholder->label->fontSize;
    if (!text.text.empty())
      DrawLabel(draw, text, {r.x + kInputInset, r.y, r.w - 2 * kInputInset, r.h}, kTextDark);
  }
  if (node.input && &node == focused_) draw->AddRect(p0, p1, ToU32(kAccent), radius, 0, 2 * s);
  if (node.dropdown) {
    const platform::DropdownPart& dropdown = *node.dropdown;
    platform::LabelPart text;
    if (dropdown.value >= 0 && dropdown.value < static_cast<int>(dropdown.options.size()))
      text.text = dropdown.options[dropdown.value];
    DrawLabel(draw, text, {r.x + kInputInset, r.y, r.w - 3 * kInputInset, r.h}, kTextDark);
    float cx = p1.x - kInputInset * s, cy = (p0.y + p1.y) / 2, a = 5 * s;
    draw->AddTriangleFilled({cx - a, cy - a / 2}, {cx + a, cy - a / 2}, {cx, cy + a / 2}, ToU32(kMuted));
  }
  if (node.slider) {
    float drawn = &node == pressed_ && sliderDrag_ ? *sliderDrag_ : node.slider->value;
    float value = std::clamp(drawn, 0.0f, 1.0f);
    float cy = (p0.y + p1.y) / 2, half = 3 * s;
    AddRoundedRectFilled(*draw, {p0.x, cy - half}, {p1.x, cy + half}, ToU32(kTrack), half);
    float fill = p0.x + (p1.x - p0.x) * value;
    AddRoundedRectFilled(*draw, {p0.x, cy - half}, {fill, cy + half}, ToU32(kAccent), half);
    draw->AddCircleFilled({fill, cy}, 7 * s, ToU32(kAccent));
  }
  if (node.label) DrawLabel(draw, *node.label, r, node.label->color);
}

void WidgetRenderer::DrawLabel(ImDrawList* draw, const platform::LabelPart& label, const Rect& rect,
                               const Color& color) {
  if (label.text.empty() || color.a <= 0) return;
  float s = fonts_.UiScale();
  FittedText fitted = fonts_.Fit(label, rect.w, rect.h);
  float size = fitted.size * s;
  ImFont* font = fonts_.Pick(size, label.bold);
  if (!font) return;
  float lineHeight = fitted.lineHeight * s;
  float total = lineHeight * static_cast<float>(fitted.lines.size());
  float y = rect.y * s;
  if (label.verticalAlign == "center") y += (rect.h * s - total) / 2;
  if (label.verticalAlign == "bottom") y += rect.h * s - total;
  // The glyphs sit in the middle of their line box.
  y += (lineHeight - size) / 2;
  // A word that even the smallest size cannot fit is cut at the label's sides, not split.
  draw->PushClipRect({(rect.x - 2) * s, -FLT_MAX / 4}, {(rect.x + rect.w + 2) * s, FLT_MAX / 4}, true);
  for (const TextLine& line : fitted.lines) {
    float width = line.width * s;
    float x = rect.x * s;
    if (label.align == "center") x += (rect.w * s - width) / 2;
    if (label.align == "right") x += rect.w * s - width;
    // Centred text wider than its line starts at the line's start, so the clip cuts its end.
    if (width > rect.w * s) x = rect.x * s;
    const char* begin = label.text.data() + line.begin;
    draw->AddText(font, size, {std::round(x), std::round(y)}, ToU32(color), begin,
                  label.text.data() + line.end);
    y += lineHeight;
  }
  draw->PopClipRect();
}

void WidgetRenderer::DrawFocusedInput(const std::vector<PlacedNode>& placed) {
  Rect r;
  if (!focused_ || !IsPlaced(placed, focused_, &r)) {
    focused_ = nullptr;
    takingKeys_ = nullptr;
    focusRequested_ = false;
    return;
  }
  float s = fonts_.UiScale();
  float fontSize = 16;
  if (focused_->input->placeholder && focused_->input->placeholder->label)
    fontSize = focused_->input->placeholder->label->fontSize;
  ImFont* font = fonts_.Pick(fontSize * s, false);
  float inset = kInputInset * s;
  ImGui::SetNextWindowPos({r.x * s + inset, r.y * s});
  ImGui::SetNextWindowSize({std::max(1.0f, r.w * s - 2 * inset), r.h * s});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##focusedInput", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
  if (font) ImGui::PushFont(font);
  // ImGui's own line height is the baked font size times the global scale.
  float textHeight = ImGui::GetFontSize();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, std::max(0.0f, (r.h * s - textHeight) / 2)});
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, ToU32(kTextDark));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, IM_COL32(0, 115, 153, 80));
  ImGui::SetNextItemWidth(-FLT_MIN);
  bool requested = focusRequested_;
  if (requested) ImGui::SetKeyboardFocusHere();
  // One ImGui id per field: ImGui keeps an edited field's text in its own buffer while it is
  // active, so another field must never take over the same id.
  ImGui::PushID(focused_);
  // ImGui reads the buffer until the field becomes its active item and only writes it after; the
  // field's own text, with every queued edit applied, is what it starts from. While active, its
  // text has priority, as it has over a buffer it edits in place.
  if (ImGui::GetActiveID() != ImGui::GetID("##text")) editBuffer_ = focused_->input->text;
  bool entered = ImGui::InputText("##text", &editBuffer_, ImGuiInputTextFlags_EnterReturnsTrue);
  if (editBuffer_ != focused_->input->text) runtime_.GetInput().QueueText(focused_, editBuffer_);
  bool active = ImGui::IsItemActive();
  takingKeys_ = active ? focused_ : nullptr;
  ImGui::PopID();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  if (font) ImGui::PopFont();
  ImGui::End();
  ImGui::PopStyleVar(2);
  focusRequested_ = false;
  // Enter moves on through the form's fields and, in its last one, presses its button.
  if (entered) {
    const Widget* field = focused_;
    focused_ = nullptr;
    EnterInField action = EnterAction(FocusOrder(placed), field);
    if (action.kind == EnterInField::Kind::MoveTo) MoveFocus(placed, action.target);
    if (action.kind == EnterInField::Kind::Press) {
      MoveFocus(placed, action.target);
      Press(action.target);
    }
    return;
  }
  // A click elsewhere that took ImGui's focus away ends the editing.
  if (!requested && !active) focused_ = nullptr;
}

void WidgetRenderer::DrawOpenDropdown(const std::vector<PlacedNode>& placed) {
  Rect r;
  if (!openDropdown_ || !IsPlaced(placed, openDropdown_, &r)) {
    openDropdown_ = nullptr;
    listShownFor_ = nullptr;
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  float s = fonts_.UiScale();
  const platform::DropdownPart& dropdown = *openDropdown_->dropdown;
  int count = static_cast<int>(dropdown.options.size());
  // Its whole size is known before it is drawn, so the list has it from its first frame on and
  // is placed where all of it, or as much as fits, is inside the window.
  float content = static_cast<float>(count) * kOptionHeight +
                  static_cast<float>(std::max(0, count - 1)) * kOptionSpacing + 2 * kListPadding;
  Rect list = PlaceList(r, window_, content, 2 / s);
  bool opened = listShownFor_ != openDropdown_;
  listShownFor_ = openDropdown_;
  if (opened) listHighlight_ = std::clamp(dropdown.value, 0, count - 1);
  listPage_ = std::max(1, static_cast<int>((list.h - 2 * kListPadding) / (kOptionHeight + kOptionSpacing)));
  if (opened) listPressed_ = listDragging_ = false;
  ImFont* font = fonts_.Pick(16 * s, false);
  ImGui::SetNextWindowPos({list.x * s, list.y * s});
  ImGui::SetNextWindowSize({list.w * s, list.h * s});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8 * s);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {6 * s, kListPadding * s});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, kOptionSpacing * s});
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, {0.04f, 0.5f});
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6 * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 3 * s);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(255, 255, 255, 255));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(200, 208, 216, 255));
  ImGui::PushStyleColor(ImGuiCol_Text, ToU32(kTextDark));
  ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(0, 115, 153, 50));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(0, 115, 153, 36));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(0, 115, 153, 70));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, IM_COL32(0, 60, 90, 90));
  // A list cut to the window shows a thin bar and scrolls with the wheel, and with a drag as the
  // tree's lists do.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (content <= list.h + 0.5f) flags |= ImGuiWindowFlags_NoScrollbar;
  ImGui::Begin("##dropdownList", nullptr, flags);
  ImGui::SetWindowFocus();
  bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  float y = io.MousePos.y / s;
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && hovered) {
    listPressed_ = true;
    listDragging_ = false;
    listPressY_ = listLastY_ = y;
  }
  if (listPressed_ && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    if (!listDragging_ && std::abs(y - listPressY_) > kDragSlop) listDragging_ = true;
    if (listDragging_ && y != listLastY_) ImGui::SetScrollY(ImGui::GetScrollY() - (y - listLastY_) * s);
    listLastY_ = y;
  }
  if (font) ImGui::PushFont(font);
  bool chosen = false;
  for (int i = 0; i < count; ++i) {
    ImGui::PushID(i);
    bool picked =
        ImGui::Selectable(dropdown.options[i].c_str(), listHighlight_ == i, 0, {0, kOptionHeight * s});
    // A list opens with its current option in view, whatever an earlier list was scrolled to.
    if (opened && (i == std::clamp(dropdown.value, 0, count - 1))) ImGui::SetScrollHereY(0.5f);
    if (i == listHighlight_ && !opened) {
      // The option the keys moved to comes into view at the edge it was beyond.
      ImRect shown = ImGui::GetCurrentWindow()->InnerClipRect;
      if (listHighlightMoved_ && ImGui::GetItemRectMin().y < shown.Min.y) ImGui::SetScrollHereY(0);
      if (listHighlightMoved_ && ImGui::GetItemRectMax().y > shown.Max.y) ImGui::SetScrollHereY(1);
      listHighlightMoved_ = false;
      if (ringShown_) {
        // Inside the option's edges, which the list's padding leaves no room around.
        const Color white{1, 1, 1, 1};
        float inset = RingWidth() / 2;
        ImGui::GetWindowDrawList()->AddRect(
            {ImGui::GetItemRectMin().x + inset, ImGui::GetItemRectMin().y + inset},
            {ImGui::GetItemRectMax().x - inset, ImGui::GetItemRectMax().y - inset},
            ToU32(RingColour({white, white})), 4 * s, 0, RingWidth());
      }
    }
    // The release that ends a drag picks nothing.
    if (picked && !listDragging_) {
      runtime_.GetInput().QueueValue(openDropdown_, static_cast<float>(i));
      chosen = true;
    }
    ImGui::PopID();
  }
  if (font) ImGui::PopFont();
  ImGui::End();
  ImGui::PopStyleColor(8);
  ImGui::PopStyleVar(6);
  if (listPressed_ && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) listPressed_ = listDragging_ = false;
  // A choice, or a press outside the list, closes it.
  if (chosen || (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !hovered) ||
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
    openDropdown_ = nullptr;
    listShownFor_ = nullptr;
  }
}

}  // namespace kivora::frontends
