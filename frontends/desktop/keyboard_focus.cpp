#include "frontends/desktop/keyboard_focus.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

namespace kivora::frontends {

using platform::Color;
using platform::Widget;

namespace {

// A button without listeners does nothing when clicked, so the keyboard passes it by.
bool TakesKeys(const Widget& node) {
  return (node.button && node.button->ListenerCount() > 0) || node.input ||
         (node.dropdown && !node.dropdown->options.empty());
}

bool HasArea(const Rect& r) { return r.w > 0.5f && r.h > 0.5f; }

// Whether the container's content moves up and down (else sideways), as the layout pass scrolls it.
bool ScrollsVertically(const Widget& node) {
  if (node.stack) return node.stack->direction == platform::StackDirection::Vertical;
  return !node.scroll || node.scroll->vertical;
}

bool IsUnder(const Widget* node, const Widget* ancestor) {
  for (; node; node = node->Parent())
    if (node == ancestor) return true;
  return false;
}

bool Opaque(const std::optional<Color>& c) { return c && c->a > 0.5f; }

// The colour the node itself paints its rect with, if it paints all of it.
std::optional<Color> PaintOf(const Widget& node) {
  if (node.image && !node.image->picture && node.image->color.a > 0.5f) return node.image->color;
  if (Opaque(node.layout.fill)) return node.layout.fill;
  return std::nullopt;
}

class PlacedIndex {
 public:
  explicit PlacedIndex(const std::vector<PlacedNode>& placed) : placed_(placed) {
    for (const PlacedNode& p : placed) at_[p.widget] = &p;
  }
  const PlacedNode* Find(const Widget* widget) const {
    auto it = at_.find(widget);
    return it == at_.end() ? nullptr : it->second;
  }
  // The nearest placed scroll container strictly above the node.
  const PlacedNode* ScrollerAbove(const Widget* node) const {
    for (const Widget* up = node->Parent(); up; up = up->Parent()) {
      const PlacedNode* p = Find(up);
      if (p && p->scrolls) return p;
    }
    return nullptr;
  }
  // Whether a click somewhere in the visible part of `p` reaches a node under `reached`.
  bool ClickReaches(const PlacedNode& p, const Widget* reached, bool asTarget) const {
    Rect visible = p.rect.Intersect(p.clip);
    if (!HasArea(visible)) return false;
    // The middle first; corners too, as a small control on top may sit on the middle only.
    constexpr float kSpots[][2] = {{0.5f, 0.5f}, {0.2f, 0.3f}, {0.8f, 0.3f}, {0.2f, 0.7f}, {0.8f, 0.7f}};
    for (const auto& spot : kSpots) {
      Hit hit = HitTest(placed_, visible.x + visible.w * spot[0], visible.y + visible.h * spot[1]);
      if (asTarget ? hit.target == reached : IsUnder(hit.node, reached)) return true;
    }
    return false;
  }
  // Where along the container's scroll direction a click at `across` lands in it rather than on
  // something drawn over it (a footer bar over a page's end): [start, end). What its own clip
  // cuts off counts as open, for the container around it scrolls that into view.
  std::pair<float, float> OpenBand(const PlacedNode& s, bool vertical, float across) const {
    constexpr float kStep = 2;
    float start = vertical ? s.rect.y : s.rect.x, end = start + (vertical ? s.rect.h : s.rect.w);
    Rect shown = s.rect.Intersect(s.clip);
    if (!HasArea(shown)) return {start, end};
    float shownStart = vertical ? shown.y : shown.x, shownEnd = shownStart + (vertical ? shown.h : shown.w);
    auto open = [&](float along) {
      Hit hit = vertical ? HitTest(placed_, across, along) : HitTest(placed_, along, across);
      return IsUnder(hit.node, s.widget);
    };
    float from = start, to = end;
    if (from >= shownStart)
      while (from < shownEnd && !open(from + kStep / 2)) from += kStep;
    if (to <= shownEnd)
      while (to > std::max(from, shownStart) && !open(to - kStep / 2)) to -= kStep;
    if (to - from < kStep) return {start, end};
    return {from, to};
  }

 private:
  const std::vector<PlacedNode>& placed_;
  std::unordered_map<const Widget*, const PlacedNode*> at_;
};

// A control is reached when a click could reach it; one in a scroll container also when the
// container could be reached, as it scrolls the control out from under whatever hides it now
// (its clip, or a footer bar over the container's end).
bool Reachable(const PlacedIndex& index, const PlacedNode& p) {
  if (!HasArea(p.rect)) return false;
  if (index.ClickReaches(p, p.widget, true)) return true;
  const PlacedNode* scroller = index.ScrollerAbove(p.widget);
  return scroller && index.ClickReaches(*scroller, scroller->widget, false);
}

// A popup card over its page: an overlay of its own fill, on a layer above its siblings, that
// is no control itself.
bool IsOverlayPanel(const Widget& node) {
  return node.layout.overlay && node.layout.layer > 0 && !IsControl(node) &&
         (Opaque(node.layout.fill) || (node.image && node.image->color.a > 0.5f));
}

struct Item {
  const Widget* widget;  // a control, or a scroll container that stands for its content
  Rect rect;
};

// Rows from top to bottom (a node whose middle lies within a row's first node joins that row),
// each row from left to right.
void SortReading(std::vector<Item>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.rect.y != b.rect.y ? a.rect.y < b.rect.y : a.rect.x < b.rect.x;
  });
  auto row = items.begin();
  while (row != items.end()) {
    float bottom = row->rect.y + row->rect.h;
    auto end = std::find_if(row + 1, items.end(),
                            [bottom](const Item& i) { return i.rect.y + i.rect.h / 2 >= bottom; });
    std::stable_sort(row, end, [](const Item& a, const Item& b) { return a.rect.x < b.rect.x; });
    row = end;
  }
}

}  // namespace

std::vector<const Widget*> FocusOrder(const std::vector<PlacedNode>& placed) {
  PlacedIndex index(placed);
  std::vector<const PlacedNode*> controls;
  for (const PlacedNode& p : placed) {
    if (TakesKeys(*p.widget) && Reachable(index, p)) controls.push_back(&p);
  }
  // The topmost popup that holds controls keeps the keyboard inside.
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (!IsOverlayPanel(*it->widget)) continue;
    const Widget* panel = it->widget;
    if (std::none_of(controls.begin(), controls.end(),
                     [&](const PlacedNode* c) { return IsUnder(c->widget, panel); }))
      continue;
    std::erase_if(controls, [&](const PlacedNode* c) { return !IsUnder(c->widget, panel); });
    break;
  }

  // Each scroll container's content is read as a block where the container is: scrolling moves
  // all of it alike, so the order inside it never changes, and it stays in one piece among the
  // controls around it.
  std::unordered_map<const Widget*, std::vector<Item>> blocks;  // by container; null is the window
  for (const PlacedNode* c : controls) {
    Item item{c->widget, c->rect};
    for (const PlacedNode* s = index.ScrollerAbove(c->widget);; s = index.ScrollerAbove(s->widget)) {
      std::vector<Item>& items = blocks[s ? s->widget : nullptr];
      bool known =
          std::any_of(items.begin(), items.end(), [&](const Item& i) { return i.widget == item.widget; });
      if (!known) items.push_back(item);
      if (!s || known) break;
      item = {s->widget, s->rect};
    }
  }
  std::vector<const Widget*> order;
  auto flatten = [&](auto& self, const Widget* block) -> void {
    std::vector<Item> items = blocks[block];
    SortReading(items);
    for (const Item& i : items) {
      bool isControl = std::any_of(controls.begin(), controls.end(),
                                   [&](const PlacedNode* c) { return c->widget == i.widget; });
      if (isControl) order.push_back(i.widget);
      if (i.widget != block && blocks.contains(i.widget)) self(self, i.widget);
    }
  };
  flatten(flatten, nullptr);
  return order;
}

const Widget* NextFocus(const std::vector<const Widget*>& order, const Widget* current,
                        FocusDirection direction) {
  if (order.empty()) return nullptr;
  auto at = std::find(order.begin(), order.end(), current);
  bool forward = direction == FocusDirection::Forward;
  if (at == order.end()) return forward ? order.front() : order.back();
  std::size_t i = static_cast<std::size_t>(at - order.begin());
  std::size_t n = order.size();
  return order[forward ? (i + 1) % n : (i + n - 1) % n];
}

EnterInField EnterAction(const std::vector<const Widget*>& order, const Widget* field) {
  auto at = std::find(order.begin(), order.end(), field);
  if (at == order.end()) return {};
  for (auto it = at + 1; it != order.end(); ++it) {
    if ((*it)->input) return {EnterInField::Kind::MoveTo, *it};
    if ((*it)->button) return {EnterInField::Kind::Press, *it};
  }
  return {};
}

bool ScrollIntoView(const std::vector<PlacedNode>& placed, const Widget* control, ScrollStates& scroll) {
  PlacedIndex index(placed);
  const PlacedNode* p = index.Find(control);
  if (!p) return false;
  Rect r = p->rect;
  bool changed = false;
  for (const PlacedNode* s = index.ScrollerAbove(control); s; s = index.ScrollerAbove(s->widget)) {
    auto state = scroll.find(s->widget);
    if (state == scroll.end()) continue;
    bool vertical = ScrollsVertically(*s->widget);
    float start = vertical ? r.y : r.x, length = vertical ? r.h : r.w;
    Rect shown = s->rect.Intersect(s->clip);
    float across = vertical ? std::clamp(r.x + r.w / 2, shown.x, shown.x + shown.w - 0.5f)
                            : std::clamp(r.y + r.h / 2, shown.y, shown.y + shown.h - 0.5f);
    auto [viewStart, viewEnd] = index.OpenBand(*s, vertical, across);
    float viewLength = viewEnd - viewStart;
    float delta = 0;
    if (start < viewStart || length > viewLength) {
      delta = start - viewStart;
    } else if (start + length > viewStart + viewLength) {
      delta = start + length - (viewStart + viewLength);
    }
    float before = state->second.offset;
    state->second.offset = std::clamp(before + delta, 0.0f, state->second.maxOffset);
    float moved = state->second.offset - before;
    if (moved != 0) changed = true;
    (vertical ? r.y : r.x) -= moved;
  }
  return changed;
}

int MoveInList(int current, int count, ListKey key, int page) {
  if (count <= 0) return -1;
  int at = std::clamp(current, 0, count - 1);
  page = std::max(1, page);
  switch (key) {
    case ListKey::Up:
      return current < 0 ? 0 : std::max(0, at - 1);
    case ListKey::Down:
      return current < 0 ? 0 : std::min(count - 1, at + 1);
    case ListKey::Home:
      return 0;
    case ListKey::End:
      return count - 1;
    case ListKey::PageUp:
      return std::max(0, at - page);
    case ListKey::PageDown:
      return std::min(count - 1, at + page);
  }
  return at;
}

// [SECTION] The focus ring's colour

namespace {

float Luminance(const Color& c) {
  auto linear = [](float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  };
  return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b);
}

float WorstContrast(const Color& ring, const ControlColours& colours) {
  return std::min(ContrastRatio(ring, colours.control), ContrastRatio(ring, colours.around));
}

}  // namespace

float ContrastRatio(const Color& a, const Color& b) {
  float la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

ControlColours ColoursOf(const std::vector<PlacedNode>& placed, const Widget* control, const Color& window) {
  PlacedIndex index(placed);
  Color around = window;
  for (const Widget* up = control ? control->Parent() : nullptr; up; up = up->Parent()) {
    std::optional<Color> paint = index.Find(up) ? PaintOf(*up) : std::nullopt;
    if (paint) {
      around = *paint;
      break;
    }
  }
  std::optional<Color> own = control ? PaintOf(*control) : std::nullopt;
  return {own.value_or(around), around};
}

Color RingColour(const ControlColours& colours) {
  constexpr float kEnough = 3;
  const Color kShades[] = {
      {0.0f, 0.30f, 0.50f, 1},   // deep accent
      {0.08f, 0.10f, 0.14f, 1},  // near black
      {1, 1, 1, 1},
      {1.0f, 0.76f, 0.18f, 1},  // amber, for dark and mid-tone surroundings
  };
  for (const Color& shade : kShades) {
    if (WorstContrast(shade, colours) >= kEnough) return shade;
  }
  Color best{0.5f, 0.5f, 0.5f, 1};
  for (int step = 0; step <= 64; ++step) {
    float v = static_cast<float>(step) / 64;
    Color grey{v, v, v, 1};
    if (WorstContrast(grey, colours) > WorstContrast(best, colours)) best = grey;
  }
  return best;
}

}  // namespace kivora::frontends
