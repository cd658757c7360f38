/*
 * Turns a widget tree into a flat list of placed nodes, each with its rect and clip, and finds
 * what lies under a point in that list. A run starts at the root and alternates between Place,
 * which appends a node's entry, and PlaceChildren, which works out the children's rects and hands
 * each back to Place, so a parent stands before its children and siblings stand in layer order.
 * Sizes come from a separate recursion, the Natural and Content functions, which place nothing.
 * The list and the scroll states are shared through members that are set only while Run is
 * working, so placing has to start there. HitTest reads the finished list from its end.
 */
#include "frontends/desktop/layout_pass.hpp"

#include <algorithm>
#include <cfloat>
#include <unordered_set>

namespace kivora::frontends {

using platform::StackAlign;
using platform::StackDirection;
using platform::Widget;

Rect Rect::Intersect(const Rect& other) const {
  float x0 = std::max(x, other.x), y0 = std::max(y, other.y);
  float x1 = std::min(x + w, other.x + other.w), y1 = std::min(y + h, other.y + other.h);
  // Rects that do not meet give an empty one rather than a negative size: spans 0 to 10 and 20 to
  // 30 start at 20 with width 0.
  return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

Rect FitAspect(const Rect& frame, float ratio) {
  // Written as a negation so that a NaN ratio is turned away along with zero and negative ones.
  if (!(ratio > 0) || frame.w <= 0 || frame.h <= 0) return frame;
  float w = frame.w, h = frame.w / ratio;
  // The full width is tried first. A 200 by 100 frame at ratio 1 would need a height of 200, so
  // the height becomes 100, the width 100, and the rect is centred 50 in from the left.
  if (h > frame.h) {
    h = frame.h;
    w = frame.h * ratio;
  }
  return {frame.x + (frame.w - w) / 2, frame.y + (frame.h - h) / 2, w, h};
}

Rect PlaceList(const Rect& control, const Rect& window, float contentHeight, float gap) {
  Rect list;
  // The width is capped before the position is clamped, as a list wider than the window would
  // leave the clamp an upper bound below its lower one.
  list.w = std::min(control.w, window.w);
  list.x = std::clamp(control.x, window.x, window.x + window.w - list.w);
  float bottom = window.y + window.h;
  float below = std::max(0.0f, bottom - (control.y + control.h + gap));
  float above = std::max(0.0f, control.y - gap - window.y);
  // Below is preferred when the list fits there, or when it fits on neither side and below has at
  // least as much room. With 120 below and 200 above, a list of 150 goes above in full, and one of
  // 300 goes above cut to 200.
  bool under = contentHeight <= below || (contentHeight > above && below >= above);
  list.h = std::min(contentHeight, under ? below : above);
  // A control scrolled partly out of the window still gets its list inside it.
  list.y = under ? std::clamp(control.y + control.h + gap, window.y, bottom - list.h)
                 : std::clamp(control.y - gap - list.h, window.y, bottom - list.h);
  return list;
}

std::vector<Widget*> DrawOrder(const Widget& node) {
  std::vector<Widget*> children;
  for (std::size_t i = 0; i < node.ChildCount(); ++i) {
    if (node.Child(i)->Active()) children.push_back(node.Child(i));
  }
  // The sort has to be stable: siblings on the same layer keep their child order, which decides
  // which of them lies on top.
  std::stable_sort(children.begin(), children.end(),
                   [](const Widget* a, const Widget* b) { return a->layout.layer < b->layout.layer; });
  return children;
}

namespace {

// Overlays take no room in a stack's run; PlaceChildren places them by their anchors instead.
bool InRun(const Widget& child) { return child.Active() && !child.layout.overlay; }

// The rect a node takes from its parent's rect when no stack places it: anchors and offsets, with
// a fixed width or height set at the anchor (0 puts the start edge there, 1 the end edge).
Rect Anchored(const Widget& node, const Rect& parent) {
  const platform::RectTransform& t = node.rect;
  Rect r;
  // A negative width or height means none is fixed. With a fixed one only the minimum anchor
  // counts, and both offsets push the rect: width 100 in a parent 400 wide, at anchor 1 with a
  // right offset of 20, starts at 300 - 20 = 280.
  if (node.layout.width >= 0) {
    r.w = node.layout.width;
    r.x = parent.x + t.anchorMinX * (parent.w - r.w) + t.left - t.right;
  } else {
    r.x = parent.x + t.anchorMinX * parent.w + t.left;
    r.w = std::max(0.0f, parent.x + t.anchorMaxX * parent.w - t.right - r.x);
  }
  if (node.layout.height >= 0) {
    r.h = node.layout.height;
    r.y = parent.y + t.anchorMinY * (parent.h - r.h) + t.top - t.bottom;
  } else {
    r.y = parent.y + t.anchorMinY * parent.h + t.top;
    r.h = std::max(0.0f, parent.y + t.anchorMaxY * parent.h - t.bottom - r.y);
  }
  return r;
}

// The room a control's caption keeps from the control's sides, so that its text never touches
// them: a share of a narrow control's width, at most kLabelMargin.
constexpr float kLabelMargin = 8;
constexpr float kLabelMarginShare = 0.06f;

float CaptionMargin(const Widget& parent, const Widget& child, float parentWidth) {
  // A caption placed by offsets of its own keeps them.
  if (!IsControl(parent) || !child.label || child.stack || child.layout.width >= 0 || child.rect.left != 0 ||
      child.rect.right != 0)
    return 0;
  // The share applies below a width of about 133: a control 100 wide keeps 6 on each side, one 200
  // wide keeps 8.
  return std::min(kLabelMargin, parentWidth * kLabelMarginShare);
}

// An overlay pinned to the top of a stack belongs to the head of its content (a back button
// beside the title): it scrolls with the content, and the texts of the run beside it keep clear
// of it. One placed anywhere else stays over the view (a popup).
constexpr float kHeadGap = 4;

bool PinnedToTop(const Widget& child) {
  return child.layout.overlay && child.rect.anchorMinY == 0 && child.rect.anchorMaxY == 0;
}

Rect ApplyAspect(const Widget& node, const Rect& frame) {
  if (node.aspect && node.aspect->enabled) return FitAspect(frame, node.aspect->ratio);
  return frame;
}

}  // namespace

float LayoutPass::NaturalWidth(const Widget& node) const {
  return node.layout.width >= 0 ? node.layout.width : ContentWidth(node);
}

float LayoutPass::NaturalHeight(const Widget& node, float width) const {
  return node.layout.height >= 0 ? node.layout.height : ContentHeight(node, width);
}

float LayoutPass::ContentWidth(const Widget& node) const {
  float width = 0;
  if (node.stack && node.stack->direction == StackDirection::Horizontal) {
    int count = 0;
    for (std::size_t i = 0; i < node.ChildCount(); ++i) {
      const Widget& child = *node.Child(i);
      // Only the run adds up here, while the other branch takes the widest active child, overlays
      // included.
      if (!InRun(child)) continue;
      width += NaturalWidth(child);
      ++count;
    }
    if (count > 1) width += node.stack->spacing * static_cast<float>(count - 1);
    width += node.stack->padLeft + node.stack->padRight;
  } else {
    for (std::size_t i = 0; i < node.ChildCount(); ++i) {
      const Widget& child = *node.Child(i);
      // The parent's width is what is being worked out, so the largest possible width stands in
      // for it and yields the full margin: a caption 50 wide asks for 66. The margin taken at
      // placement is never larger, so the caption still fits.
      if (child.Active())
        width = std::max(width, NaturalWidth(child) + 2 * CaptionMargin(node, child, FLT_MAX));
    }
    if (node.stack) width += node.stack->padLeft + node.stack->padRight;
  }
  if (node.label) width = std::max(width, measure_.Width(*node.label));
  return width;
}

// Height depends on width through the labels, so a caller has to settle the width first and pass
// it in.
float LayoutPass::ContentHeight(const Widget& node, float width) const {
  float height = 0;
  if (node.stack) {
    const platform::StackPart& s = *node.stack;
    float inner = std::max(0.0f, width - s.padLeft - s.padRight);
    int count = 0;
    for (std::size_t i = 0; i < node.ChildCount(); ++i) {
      const Widget& child = *node.Child(i);
      if (!InRun(child)) continue;
      ++count;
      if (s.direction == StackDirection::Vertical) {
        float childWidth = child.layout.width >= 0 ? std::min(child.layout.width, inner) : inner;
        height += NaturalHeight(child, childWidth);
      } else {
        // A row is as tall as its tallest child, each measured at its natural width, before any
        // growing.
        height = std::max(height, NaturalHeight(child, NaturalWidth(child)));
      }
    }
    if (s.direction == StackDirection::Vertical && count > 1)
      height += s.spacing * static_cast<float>(count - 1);
    height += s.padTop + s.padBottom;
  } else {
    for (std::size_t i = 0; i < node.ChildCount(); ++i) {
      const Widget& child = *node.Child(i);
      if (!child.Active()) continue;
      const platform::RectTransform& t = child.rect;
      // The child is measured in the width its offsets and margins leave, then its top and bottom
      // offsets are added back. In a width of 200 with 10 off each side it gets 180; a height of
      // 40 there with 5 above and below counts as 50.
      float room = width - t.left - t.right - 2 * CaptionMargin(node, child, width);
      height = std::max(height, NaturalHeight(child, std::max(0.0f, room)) + t.top + t.bottom);
    }
  }
  if (node.label) height = std::max(height, measure_.Height(*node.label, width));
  return height;
}

std::vector<PlacedNode> LayoutPass::Run(Widget& root, const Rect& window, ScrollStates& scroll) {
  std::vector<PlacedNode> placed;
  out_ = &placed;
  scrollIn_ = &scroll;
  scrollOut_.clear();
  if (root.Active()) Place(root, ApplyAspect(root, window), window, nullptr);
  // The old states are replaced only after placing, because PlaceChildren still reads them through
  // scrollIn_. Only containers that scrolled in this run were written to the new map, so the
  // states of those that vanished are dropped. An inactive root leaves both the list and the
  // states empty.
  scroll = std::move(scrollOut_);
  scrollOut_ = {};
  out_ = nullptr;
  scrollIn_ = nullptr;
  return placed;
}

void LayoutPass::Place(Widget& node, const Rect& rect, const Rect& clip, const Widget* hiddenPlaceholder) {
  // Returning here leaves out the placeholder's whole subtree, though a stack has already kept its
  // slot in the run.
  if (&node == hiddenPlaceholder) return;
  out_->push_back({&node, rect, clip, node.scroll.has_value()});
  // The placeholder may sit at any depth below its field, so the pointer is handed down. An empty
  // field passes on what it was given.
  if (node.input && !node.input->text.empty() && node.input->placeholder)
    hiddenPlaceholder = node.input->placeholder;
  PlaceChildren(node, rect, clip, hiddenPlaceholder);
}

void LayoutPass::PlaceChildren(Widget& node, const Rect& rect, const Rect& clip,
                               const Widget* hiddenPlaceholder) {
  std::vector<Widget*> order = DrawOrder(node);
  if (order.empty()) return;
  std::size_t placedAt = out_->size() - 1;  // this node's entry, pushed by Place

  // The run of a stack is laid out in position order; drawing then follows the layer order.
  std::unordered_map<const Widget*, Rect> slots;
  float contentExtent = 0;
  bool vertical = !node.scroll || node.scroll->vertical;
  if (node.stack) {
    const platform::StackPart& s = *node.stack;
    bool column = s.direction == StackDirection::Vertical;
    Rect inner{rect.x + s.padLeft, rect.y + s.padTop, std::max(0.0f, rect.w - s.padLeft - s.padRight),
               std::max(0.0f, rect.h - s.padTop - s.padBottom)};
    // From here on, main is the direction the run advances in (height for a column, width for a
    // row) and cross is the other one.
    float mainRoom = column ? inner.h : inner.w;
    float crossRoom = column ? inner.w : inner.h;

    struct Item {
      Widget* widget;
      float main;
      float cross;
      float inset;  // kept clear on both sides of a text, for the head's overlays
    };
    std::vector<Item> items;
    std::vector<Rect> heads;
    // Heads are anchored in the node's full rect, not the padded one, and at their unscrolled
    // place, which is also how `at` counts.
    if (column && s.align == StackAlign::Stretch) {
      for (std::size_t i = 0; i < node.ChildCount(); ++i) {
        const Widget& child = *node.Child(i);
        if (child.Active() && PinnedToTop(child)) heads.push_back(Anchored(child, ApplyAspect(child, rect)));
      }
    }
    float used = 0, grow = 0;
    float at = inner.y;  // where the item starts while the run starts at the top
    for (std::size_t i = 0; i < node.ChildCount(); ++i) {
      Widget* child = node.Child(i);
      if (!InRun(*child)) continue;
      float fixedCross = column ? child->layout.width : child->layout.height;
      float cross = crossRoom;
      if (fixedCross >= 0) {
        cross = std::min(fixedCross, crossRoom);
      } else if (s.align != StackAlign::Stretch) {
        cross =
            std::min(crossRoom, column ? NaturalWidth(*child) : NaturalHeight(*child, NaturalWidth(*child)));
      }
      float main = 0;
      float fixedMain = column ? child->layout.height : child->layout.width;
      // Reads `cross` by reference, so a second call measures at the narrowed width. A growing
      // item without a fixed size stays at 0 and gets its length from the leftover alone.
      auto measureMain = [&] {
        if (fixedMain >= 0) {
          main = fixedMain;
        } else if (child->layout.grow <= 0) {
          main = column ? NaturalHeight(*child, cross) : NaturalWidth(*child);
        }
      };
      measureMain();
      // A text beside a head overlay is narrowed on both sides alike, so a centred title stays
      // centred, and measured again at that width.
      float inset = 0;
      if (fixedCross < 0 && child->label && child->ChildCount() == 0) {
        for (const Rect& head : heads) {
          // Only heads that overlap the item vertically narrow it. A head 40 wide at the left edge
          // of a 300 wide column gives an inset of 40 + 4 = 44, leaving the text 300 - 88 = 212.
          if (head.y >= at + main || at >= head.y + head.h) continue;
          bool onLeft = head.x + head.w / 2 < inner.x + inner.w / 2;
          inset = std::max(
              inset, onLeft ? head.x + head.w + kHeadGap - inner.x : inner.x + inner.w - (head.x - kHeadGap));
        }
        // At most half the room, so that taking the inset from both sides cannot make the width
        // negative.
        inset = std::clamp(inset, 0.0f, crossRoom / 2);
        if (inset > 0) {
          cross = crossRoom - 2 * inset;
          measureMain();
        }
      }
      at += main + s.spacing;
      grow += fixedMain >= 0 ? 0 : child->layout.grow;
      used += main;
      items.push_back({child, main, cross, inset});
    }
    if (items.size() > 1) used += s.spacing * static_cast<float>(items.size() - 1);
    float leftover = mainRoom - used;
    // Spare room is split by weight: 90 between weights 1 and 2 gives 30 and 60. A negative
    // leftover shrinks nothing; the run simply extends past the rect.
    if (leftover > 0 && grow > 0) {
      for (Item& item : items) {
        float fixedMain = column ? item.widget->layout.height : item.widget->layout.width;
        if (fixedMain < 0 && item.widget->layout.grow > 0)
          item.main += leftover * item.widget->layout.grow / grow;
      }
      leftover = 0;
    }
    float cursor = 0;
    if (leftover > 0 && s.justify == StackAlign::Center) cursor = leftover / 2;
    if (leftover > 0 && s.justify == StackAlign::End) cursor = leftover;
    for (const Item& item : items) {
      float crossAt = item.inset;
      if (s.align == StackAlign::Center) crossAt = (crossRoom - item.cross) / 2;
      if (s.align == StackAlign::End) crossAt = crossRoom - item.cross;
      Rect slot = column ? Rect{inner.x + crossAt, inner.y + cursor, item.cross, item.main}
                         : Rect{inner.x + cursor, inner.y + crossAt, item.main, item.cross};
      // The aspect ratio shrinks the widget within its slot, while the cursor still advances by
      // the whole slot.
      slots[item.widget] = ApplyAspect(*item.widget, slot);
      cursor += item.main + s.spacing;
    }
    // The loop adds a spacing after the last item too, which must not count towards the extent.
    if (!items.empty()) cursor -= s.spacing;
    contentExtent = cursor + (column ? s.padTop + s.padBottom : s.padLeft + s.padRight);
    // A stack's own direction overrides the one its scroll part names.
    vertical = column;
  } else if (node.scroll) {
    contentExtent = vertical ? ContentHeight(node, rect.w) : ContentWidth(node);
  }

  // A vertical stack whose run is longer than its rect scrolls like a scroll container, so a
  // page taller than the window can still be read to its end.
  bool overflows = node.stack && node.stack->direction == StackDirection::Vertical && !node.scroll &&
                   contentExtent > rect.h + 0.5f;
  bool scrolls = node.scroll.has_value() || overflows;
  // Place recorded only whether the node has a scroll part, so a stack found to overflow is marked
  // now, for HitTest and other readers of the list.
  if (overflows) (*out_)[placedAt].scrolls = true;
  Rect childClip = scrolls ? clip.Intersect(rect) : clip;

  // A scroll container moves its content by its offset, kept within the content's extent.
  float shift = 0;
  Rect frame = rect;
  if (scrolls) {
    ScrollState state;
    if (auto it = scrollIn_->find(&node); it != scrollIn_->end()) state = it->second;
    float room = vertical ? rect.h : rect.w;
    state.maxOffset = std::max(0.0f, contentExtent - room);
    // Clamped again in each run, as the content may have shrunk or the window grown: an offset of
    // 300 becomes 100 once content of 700 has a room of 600.
    state.offset = std::clamp(state.offset, 0.0f, state.maxOffset);
    scrollOut_[&node] = state;
    shift = state.offset;
    // A stack's slots are shifted one by one further down, so moving the frame as well would carry
    // overlays that should stay over the view.
    if (!node.stack) {
      // Children placed by their rects see a content frame as long as the content.
      if (vertical) {
        frame.h = std::max(rect.h, contentExtent);
        frame.y -= shift;
      } else {
        frame.w = std::max(rect.w, contentExtent);
        frame.x -= shift;
      }
    }
  }

  for (Widget* child : order) {
    Rect childRect;
    if (auto it = slots.find(child); it != slots.end()) {
      childRect = it->second;
      if (vertical) {
        childRect.y -= shift;
      } else {
        childRect.x -= shift;
      }
    } else {
      Rect parentFrame = frame;
      if (scrolls && node.stack && PinnedToTop(*child)) {
        if (vertical) {
          parentFrame.y -= shift;
        } else {
          parentFrame.x -= shift;
        }
      }
      // The ratio is fitted to the parent's frame before anchoring, so the child's anchors refer
      // to the fitted rect and not to the whole parent.
      childRect = Anchored(*child, ApplyAspect(*child, parentFrame));
      float margin = CaptionMargin(node, *child, rect.w);
      childRect.x += margin;
      childRect.w = std::max(0.0f, childRect.w - 2 * margin);
    }
    Place(*child, childRect, childClip, hiddenPlaceholder);
  }
}

bool IsControl(const Widget& node) { return node.button || node.input || node.dropdown || node.slider; }

Hit HitTest(const std::vector<PlacedNode>& placed, float x, float y) {
  Hit hit;
  // Collected from the list because a stack that scrolls only by overflowing has no scroll part to
  // tell it by.
  std::unordered_set<const Widget*> scrollers;
  for (const PlacedNode& p : placed) {
    if (p.scrolls) scrollers.insert(p.widget);
  }
  // Later entries are drawn on top, so the first match from the end is the topmost.
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (!it->rect.Contains(x, y) || !it->clip.Contains(x, y)) continue;
    const Widget& node = *it->widget;
    // Nearly transparent paint lets the point through to what lies beneath, as does a bare label.
    // Controls and scroll containers catch it even when they paint nothing.
    bool covers = (node.image && (node.image->picture || node.image->color.a > 0.02f)) ||
                  (node.layout.fill && node.layout.fill->a > 0.02f);
    if (IsControl(node) || it->scrolls || covers) {
      hit.node = it->widget;
      break;
    }
  }
  // The walk starts at the hit node itself and keeps the nearest of each kind, so a point on an
  // image inside a button targets the button.
  for (Widget* node = hit.node; node; node = node->Parent()) {
    if (!hit.target && IsControl(*node)) hit.target = node;
    if (!hit.scroller && scrollers.contains(node)) hit.scroller = node;
  }
  return hit;
}

}  // namespace kivora::frontends
