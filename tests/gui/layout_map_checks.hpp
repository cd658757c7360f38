#pragma once
// What a patient would see wrong on one frame, read from the window's layout map (LayoutMap in
// frontends/desktop/screenshot_mode.hpp): a drawn node outside the window, a text cut off at its
// node's sides or touching its control's, a control lying on another control or on a text or
// picture that is not its own, and a text
// whose contrast with what it is drawn on is under 4.5:1 (relative luminance as the WCAG defines
// it). Nodes a later painted panel fully covers (under an overlay or the splash) are not seen.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivora::frontends::checks {

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  double Right() const { return x + w; }
  double Bottom() const { return y + h; }
  double Area() const { return w > 0 && h > 0 ? w * h : 0; }
  bool Contains(double px, double py) const { return px >= x && py >= y && px < Right() && py < Bottom(); }
};

inline Box BoxOf(const nlohmann::json& a) {
  return {a[0].get<double>(), a[1].get<double>(), a[2].get<double>(), a[3].get<double>()};
}

inline Box Intersect(const Box& a, const Box& b) {
  double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  double x1 = std::min(a.Right(), b.Right()), y1 = std::min(a.Bottom(), b.Bottom());
  return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

inline bool Inside(const Box& inner, const Box& outer, double slack) {
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack && inner.Right() <= outer.Right() + slack &&
         inner.Bottom() <= outer.Bottom() + slack;
}

inline std::string Describe(const Box& b) {
  char text[96];
  std::snprintf(text, sizeof text, "[%.0f,%.0f %.0fx%.0f]", b.x, b.y, b.w, b.h);
  return text;
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

inline Rgb Over(const Rgb& below, const nlohmann::json& colour) {
  double a = colour[3].get<double>();
  return {below.r + (colour[0].get<double>() - below.r) * a,
          below.g + (colour[1].get<double>() - below.g) * a,
          below.b + (colour[2].get<double>() - below.b) * a};
}

inline double Luminance(const Rgb& c) {
  auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

inline double Contrast(const Rgb& a, const Rgb& b) {
  double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// True when `path` lies under `ancestor` in the tree.
inline bool IsUnder(const std::string& path, const std::string& ancestor) {
  return path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
         path[ancestor.size()] == '/';
}

// What the window paints before anything is drawn (the renderer's background).
inline constexpr Rgb kWindowBackground{38 / 255.0, 44 / 255.0, 52 / 255.0};
inline constexpr double kMinContrast = 4.5;

class MapChecks {
 public:
  explicit MapChecks(const nlohmann::json& map) : nodes_(map.at("nodes")), window_(BoxOf(map.at("window"))) {
    for (const nlohmann::json& node : nodes_) {
      Box visible = Intersect(Intersect(BoxOf(node["rect"]), BoxOf(node["clip"])), window_);
      visible_.push_back(visible);
      paths_.push_back(node["path"].get<std::string>());
      if (node.value("scrolls", false)) scrollers_.push_back(paths_.back());
    }
  }

  std::vector<std::string> Problems() const {
    std::vector<std::string> problems;
    OutsideAndCut(problems);
    Overlaps(problems);
    Contrasts(problems);
    return problems;
  }

 private:
  // Slack for rounding, in pixels.
  static constexpr double kSlack = 1.0;
  // Pixels a caption's text keeps from its control's left and right sides.
  static constexpr double kCaptionRoom = 2.0;

  bool Paints(std::size_t i) const {
    const nlohmann::json& n = nodes_[i];
    if (n.contains("picture")) return true;
    double alpha = 0;
    if (n.contains("fill")) alpha = std::max(alpha, n["fill"][3].get<double>());
    if (n.contains("image")) alpha = std::max(alpha, n["image"][3].get<double>());
    // As the hit-test has it: a tint this faint lets the pointer through.
    return alpha > 0.02;
  }
  bool Drawn(std::size_t i) const {
    return Paints(i) || nodes_[i].contains("text") || nodes_[i].value("control", false);
  }
  bool InScroller(std::size_t i) const {
    return std::any_of(scrollers_.begin(), scrollers_.end(),
                       [&](const std::string& s) { return IsUnder(paths_[i], s); });
  }
  // A node painted in (from, to) in draw order, not part of node `from`, that covers the region.
  bool CoveredBetween(const Box& region, std::size_t from, std::size_t to) const {
    for (std::size_t k = from + 1; k < to && k < nodes_.size(); ++k) {
      if (Paints(k) && !IsUnder(paths_[k], paths_[from]) && Inside(region, visible_[k], 0.5)) return true;
    }
    return false;
  }
  // The nearest control the node lies in (drawn before it, as parents are).
  std::optional<std::size_t> ControlAbove(std::size_t i) const {
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k < i; ++k) {
      if (nodes_[k].value("control", false) && IsUnder(paths_[i], paths_[k]) &&
          (!found || paths_[k].size() > paths_[*found].size()))
        found = k;
    }
    return found;
  }
  bool Hidden(std::size_t i) const { return CoveredBetween(visible_[i], i, nodes_.size()); }
  Box TextBox(std::size_t i) const { return Intersect(BoxOf(nodes_[i]["text"]["box"]), visible_[i]); }
  std::string TextOf(std::size_t i) const {
    return nodes_[i]["text"]["text"].get<std::string>().substr(0, 40);
  }

  void OutsideAndCut(std::vector<std::string>& problems) const {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (!Drawn(i) || visible_[i].Area() <= 0) continue;
      Box rect = BoxOf(nodes_[i]["rect"]), clip = Intersect(BoxOf(nodes_[i]["clip"]), window_);
      // Inside a scroll container a node may reach past the view, which scrolls to it.
      Box room = clip;
      if (InScroller(i)) {
        room.y = -1e9;
        room.h = 2e9;
      }
      if (!Inside(rect, room, kSlack))
        problems.push_back(paths_[i] + " " + Describe(rect) + " leaves the window " + Describe(room));
      if (!nodes_[i].contains("text")) continue;
      Box box = BoxOf(nodes_[i]["text"]["box"]);
      if (box.w <= 0) continue;
      if (!Inside(box, rect, kSlack) || !Inside(box, room, kSlack))
        problems.push_back("the text \"" + TextOf(i) + "\" of " + paths_[i] + " " + Describe(box) +
                           " does not fit its node " + Describe(rect));
      // A caption keeps clear of its control's sides.
      if (std::optional<std::size_t> control = ControlAbove(i)) {
        Box edges = BoxOf(nodes_[*control]["rect"]);
        if (box.x < edges.x + kCaptionRoom || box.Right() > edges.Right() - kCaptionRoom)
          problems.push_back("the text \"" + TextOf(i) + "\" " + Describe(box) + " touches the sides of " +
                             paths_[*control] + " " + Describe(edges));
      }
    }
  }

  struct Item {
    std::size_t node;
    Box box;
    bool control;
  };
  // A control that paints nothing over the row it sits in makes the whole row pressable: the
  // row's texts are what it is pressed by.
  bool RowAndItsText(const Item& control, const Item& text) const {
    if (!control.control || text.control || Paints(control.node)) return false;
    const std::string& path = paths_[control.node];
    std::string row = path.substr(0, path.rfind('/'));
    return IsUnder(paths_[text.node], row);
  }

  // A control is where a patient presses; it must lie clear of every other control and of every
  // text and picture but its own, unless a panel painted between them hides the one beneath.
  void Overlaps(std::vector<std::string>& problems) const {
    std::vector<Item> items;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (visible_[i].Area() <= 0 || Hidden(i)) continue;
      if (nodes_[i].value("control", false)) items.push_back({i, visible_[i], true});
      if (nodes_[i].contains("text") && TextBox(i).Area() > 0) items.push_back({i, TextBox(i), false});
      if (nodes_[i].contains("picture")) items.push_back({i, visible_[i], false});
    }
    for (std::size_t a = 0; a < items.size(); ++a) {
      for (std::size_t b = a + 1; b < items.size(); ++b) {
        const Item& first = items[a].node <= items[b].node ? items[a] : items[b];
        const Item& second = items[a].node <= items[b].node ? items[b] : items[a];
        if (!first.control && !second.control) continue;
        if (first.node == second.node || IsUnder(paths_[second.node], paths_[first.node]) ||
            IsUnder(paths_[first.node], paths_[second.node]))
          continue;
        Box overlap = Intersect(first.box, second.box);
        if (overlap.w <= kSlack || overlap.h <= kSlack) continue;
        if (CoveredBetween(overlap, first.node, second.node)) continue;
        if (RowAndItsText(first, second) || RowAndItsText(second, first)) continue;
        auto name = [&](const Item& item) {
          if (item.control) return paths_[item.node];
          if (nodes_[item.node].contains("text")) return "the text \"" + TextOf(item.node) + "\"";
          return "the picture " + paths_[item.node];
        };
        problems.push_back(name(second) + " lies on " + name(first) + " at " + Describe(overlap));
      }
    }
  }

  void Contrasts(std::vector<std::string>& problems) const {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (!nodes_[i].contains("text") || Hidden(i)) continue;
      Box box = TextBox(i);
      if (box.Area() <= 0) continue;
      double px = box.x + box.w / 2, py = box.y + box.h / 2;
      Rgb below = kWindowBackground;
      bool known = true;
      for (std::size_t k = 0; k <= i; ++k) {
        const nlohmann::json& n = nodes_[k];
        if (!visible_[k].Contains(px, py)) continue;
        if (n.contains("fill")) {
          below = Over(below, n["fill"]);
          known = known || n["fill"][3].get<double>() >= 0.99;
        }
        if (n.contains("picture")) known = false;
        if (n.contains("image")) {
          below = Over(below, n["image"]);
          if (n["image"][3].get<double>() >= 0.99) known = true;
        }
      }
      // On a picture the colours beneath are not in the map.
      if (!known) continue;
      const nlohmann::json& colour = nodes_[i]["text"]["color"];
      Rgb text = Over(below, colour);
      double ratio = Contrast(text, below);
      if (ratio < kMinContrast) {
        char at[32];
        std::snprintf(at, sizeof at, "%.2f:1", ratio);
        problems.push_back("the text \"" + TextOf(i) + "\" of " + paths_[i] + " has a contrast of " + at);
      }
    }
  }

  const nlohmann::json& nodes_;
  Box window_;
  std::vector<Box> visible_;
  std::vector<std::string> paths_;
  std::vector<std::string> scrollers_;
};

}  // namespace kivora::frontends::checks
