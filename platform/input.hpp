#pragma once
// Input queued by the frontend between frames and applied in the frame's input step.

#include <set>
#include <string>
#include <vector>

namespace kivora::platform {

class Widget;

enum class Key { Escape };

class Input {
 public:
  void QueueClick(Widget* button) { clicks_.push_back(button); }
  void QueueKeyDown(Key key) { keyEvents_.push_back({key, true}); }
  void QueueKeyUp(Key key) { keyEvents_.push_back({key, false}); }

  // True in the frame in which the key went down; holding it does not repeat.
  bool GetKeyDown(Key key) const { return wentDown_.contains(key); }
  bool HasQueued() const { return !clicks_.empty() || !keyEvents_.empty(); }

 private:
  friend class Runtime;
  struct KeyEvent {
    Key key;
    bool down;
  };
  std::vector<Widget*> clicks_;
  std::vector<KeyEvent> keyEvents_;
  std::set<Key> wentDown_;
  std::set<Key> held_;
};

}  // namespace kivora::platform
