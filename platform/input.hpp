#pragma once
// Input queued by the frontend between frames, or while it draws, and applied in the frame's
// input step: keys go down and up, then clicks, text edits and value changes in the order they
// were queued, so a click's listener sees what was typed before the click. Nothing a frontend
// does writes app state directly.

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kivora::platform {

class Widget;

enum class Key { Escape };

class Input {
 public:
  // Widgets are kept by identity only: one that is destroyed before the input step, even one
  // already freed, is skipped there.
  void QueueClick(const Widget* button) { widgetInput_.push_back({WidgetInput::Kind::Click, button, {}, 0}); }
  void QueueText(const Widget* field, std::string text) {
    widgetInput_.push_back({WidgetInput::Kind::Text, field, std::move(text), 0});
  }
  // A dropdown's option index, or a slider's position in 0..1.
  void QueueValue(const Widget* control, float value) {
    widgetInput_.push_back({WidgetInput::Kind::Value, control, {}, value});
  }
  void QueueKeyDown(Key key) { keyEvents_.push_back({key, true}); }
  void QueueKeyUp(Key key) { keyEvents_.push_back({key, false}); }

  // True in the frame in which the key went down; holding it does not repeat.
  bool GetKeyDown(Key key) const { return wentDown_.contains(key); }
  bool HasQueued() const { return !widgetInput_.empty() || !keyEvents_.empty(); }

 private:
  friend class Runtime;
  struct KeyEvent {
    Key key;
    bool down;
  };
  struct WidgetInput {
    enum class Kind { Click, Text, Value };
    Kind kind;
    const Widget* target;
    std::string text;
    float value;
    // Runs on the live node that `target` named: clicks run the button's listeners.
    void ApplyTo(Widget& widget) const;
  };

  // The keys' queued changes become this frame's state.
  void ApplyKeys();
  // The node at `target` if it is in the tree under `root`. Looked for from the root down, so a
  // node that has gone is never touched.
  static Widget* FindUnder(Widget& root, const Widget* target);

  std::vector<WidgetInput> widgetInput_;
  std::vector<KeyEvent> keyEvents_;
  std::set<Key> wentDown_;
  std::set<Key> held_;
};

}  // namespace kivora::platform
