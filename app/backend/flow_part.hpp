#pragma once
// A part of the backend client: what one flow (or what several flows share) binds under the
// component's name. Constructing a part enrols it with the FlowHost it is handed, so the
// component binds, and finds, every part it lists without naming any of them itself.

namespace kivora::platform {
class Binder;
}  // namespace kivora::platform

namespace kivora::app {

class FlowHost;

class FlowPart {
 public:
  FlowPart(const FlowPart&) = delete;
  FlowPart& operator=(const FlowPart&) = delete;

  // The part's fields, child slots and handlers; the parts bind in the order they enrolled.
  virtual void Bind(platform::Binder& binder) = 0;

 protected:
  // Defined beside FlowHost::Enrol, so this header needs nothing of the host.
  explicit FlowPart(FlowHost& host);
  // The component owns its parts by value; none is deleted through this base.
  ~FlowPart() = default;
};

}  // namespace kivora::app
