#pragma once
// Draws the retained widget tree with Dear ImGui and turns the pointer and keyboard into the
// runtime's input: clicks, text edits and the values picked on dropdowns and sliders are queued
// for the next frame's input step. Drawing never writes the tree; the focused field is edited in
// a buffer of the renderer's own. No app state lives here.
//
// The keyboard alone reaches every control: Tab and Shift+Tab move a focus through them
// (keyboard_focus.hpp decides where to), Enter or Space presses the focused one exactly as a
// click does, and a dropdown's list follows the arrow keys. A ring marks the focus once the
// keyboard moved it; a click hides it again.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <unordered_set>
#include <vector>

#include "frontends/desktop/layout_pass.hpp"
#include "frontends/desktop/text_fit.hpp"
#include "frontends/desktop/texture_cache.hpp"
#include "platform/runtime.hpp"

struct ImFont;
struct ImFontAtlas;
struct ImDrawList;

namespace kivora::frontends {

// The fonts of the tree, baked at a few sizes; a label takes the nearest one at or above its size.
class FontSet final : public TextMeasure {
 public:
  // Bakes DejaVu Sans (regular and bold) into the atlas; false when the font files are missing,
  // in which case ImGui's own font stands in. uiScale turns layout units into window points,
  // pixelScale window points into framebuffer pixels. Touches only the atlas, so it may run on
  // another thread while the window opens.
  bool Load(ImFontAtlas& atlas, float uiScale, float pixelScale);
  // The same into an atlas of the set's own, for use without a window.
  bool Load(float uiScale, float pixelScale);
  // True when every character of the UTF-8 text has a glyph in each baked font.
  bool Covers(const std::string& text) const;
  float PixelScale() const { return pixelScale_; }
  ImFont* Pick(float size, bool bold) const;

  float Height(const platform::LabelPart& label, float width) const override;
  // The label's lines as drawn in a box of the width and height (layout units; a height of 0
  // leaves it unbounded): at its own size, or smaller when a piece of it would not fit.
  FittedText Fit(const platform::LabelPart& label, float width, float height) const;
  // The size (layout units) at which the label is drawn in a line of the width.
  float FitSize(const platform::LabelPart& label, float width) const;
  // Widths of runs of text at layout-unit sizes, in layout units, as the fonts draw them.
  RunWidth Measure(bool bold) const;
  float Width(const platform::LabelPart& label) const override;

  // The label's text broken into lines at the width (window points) by WrapText; a width of 0
  // breaks only at line feeds.
  struct Line {
    const char* begin;
    const char* end;
    float width;
  };
  std::vector<Line> Wrap(ImFont* font, float size, const std::string& text, float width) const;
  float UiScale() const { return uiScale_; }

 private:
  struct Baked {
    float size;
    bool bold;
    ImFont* font;
  };
  std::vector<Baked> baked_;
  std::shared_ptr<ImFontAtlas> ownAtlas_;
  float uiScale_ = 1;
  float pixelScale_ = 1;
};

class WidgetRenderer {
 public:
  WidgetRenderer(platform::Runtime& runtime, FontSet& fonts, TextureCache::Ops textureOps);

  // Builds this frame's drawing and handles its pointer input; call between ImGui::NewFrame and
  // ImGui::Render. The window's size comes from ImGui's display size.
  void Build();
  // True while the renderer needs another frame without a new event (a field that was just
  // focused takes the keyboard a frame or two later).
  bool Busy() const { return focusRequested_ || (focused_ && takingKeys_ != focused_) || relayout_; }
  // True while a field is about to take the keyboard: pressed, or focused but not yet taking
  // keys. ImGui drops what is typed before its field is active, so typing waits meanwhile.
  bool HoldsKeyboard() const {
    return (mouseDown_ && pressed_ && pressed_->input) || focusRequested_ ||
           (focused_ && takingKeys_ != focused_);
  }
  // While a field is being edited or a list is open, Escape closes that, not the screen.
  bool WantsEscape() const { return focused_ || openDropdown_; }
  // Hover shows only once the pointer has moved over the window; a pointer that merely rests
  // where the window opened does not light up a control.
  // Called with the window's pointer events (motion and buttons, window points). Their place also
  // stands in while the toolkit has no pointer position of its own (the window not yet hovered
  // or focused in its view, right after it opens or a dialog over it closes), so such a click
  // still lands where it was made.
  void PointerMoved(float x, float y) {
    if (!firstPointer_) firstPointer_ = {x, y};
    pointerSeen_ = pointerSeen_ || firstPointer_->first != x || firstPointer_->second != y;
    eventPointer_ = {x, y};
  }
  // Layout units at the window's top that the tree leaves free (for the notification banner).
  void SetTopInset(float units) { topInset_ = units; }
  // The control the last frame drew the focus ring around, if any.
  const platform::Widget* RingAround() const { return ringAround_; }
  // The nodes drawn in the last frame, in draw order (valid until the next Build).
  const std::vector<PlacedNode>& LastPlaced() const { return lastPlaced_; }

 private:
  void HandlePointer(const std::vector<PlacedNode>& placed);
  void HandleKeys(const std::vector<PlacedNode>& placed);
  // What a click on the control does, for the pointer and the keys alike.
  void Press(const platform::Widget* target);
  // The keyboard's focus goes to the control, scrolled into view; a field starts editing.
  void MoveFocus(const std::vector<PlacedNode>& placed, const platform::Widget* to);
  void DrawFocusRing(ImDrawList* draw, const std::vector<PlacedNode>& placed);
  // The focus ring's stroke, in window points.
  float RingWidth() const;
  void DrawNode(ImDrawList* draw, const PlacedNode& placed);
  void DrawLabel(ImDrawList* draw, const platform::LabelPart& label, const Rect& rect,
                 const platform::Color& color);
  void DrawFocusedInput(const std::vector<PlacedNode>& placed);
  void DrawOpenDropdown(const std::vector<PlacedNode>& placed);
  bool IsPlaced(const std::vector<PlacedNode>& placed, const platform::Widget* widget,
                Rect* rect = nullptr) const;

  platform::Runtime& runtime_;
  FontSet& fonts_;
  LayoutPass pass_;
  TextureCache textures_;
  ScrollStates scroll_;
  std::vector<PlacedNode> lastPlaced_;
  float topInset_ = 0;
  bool pointerSeen_ = false;
  std::optional<std::pair<float, float>> firstPointer_;
  std::optional<std::pair<float, float>> eventPointer_;
  std::unordered_set<const platform::Picture*> pictures_;

  // Pointer state. The pointers are compared with nodes placed in this frame before any use.
  const platform::Widget* hovered_ = nullptr;
  const platform::Widget* pressed_ = nullptr;
  const platform::Widget* dragScroller_ = nullptr;
  float pressX_ = 0, pressY_ = 0, lastY_ = 0, lastX_ = 0;
  bool dragging_ = false;
  bool mouseDown_ = false;
  // Where the pressed slider's knob follows the pointer this frame; its value is queued.
  std::optional<float> sliderDrag_;
  const platform::Widget* focused_ = nullptr;
  bool focusRequested_ = false;
  // ImGui edits this while the focused field is its active item; each change is queued.
  std::string editBuffer_;
  // The field that was ImGui's active item at the end of the last frame: it takes keys now.
  const platform::Widget* takingKeys_ = nullptr;
  const platform::Widget* openDropdown_ = nullptr;
  // The dropdown whose list was drawn last frame: a list drawn for another one has just opened.
  const platform::Widget* listShownFor_ = nullptr;
  // A press on the open list, and whether it has turned into a drag that scrolls it.
  bool listPressed_ = false;
  bool listDragging_ = false;
  float listPressY_ = 0, listLastY_ = 0;
  // The control the keyboard acts on (also the last one clicked), and whether the keyboard has
  // moved it since the last click, which shows its ring.
  const platform::Widget* keyFocus_ = nullptr;
  bool ringShown_ = false;
  const platform::Widget* ringAround_ = nullptr;
  // The open list's option that Enter picks, and whether it has just moved and must be in view.
  int listHighlight_ = -1;
  bool listHighlightMoved_ = false;
  int listPage_ = 1;  // options the open list shows at a time
  // The keys scrolled a container: the next frame places the tree anew.
  bool relayout_ = false;
  // The window's rect in layout units, as this frame places the tree into it.
  Rect window_;
};

}  // namespace kivora::frontends
