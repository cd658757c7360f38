#pragma once
// What each backend flow is handed of the component it is part of. Tasks start on the component,
// so that its destruction ends every task of every flow; the platform services, the runtime and
// the components beside it on its object are the component's, known once its tree is installed.
// The host also keeps the parts it was handed to, in the order they were constructed.

#include <span>
#include <vector>

#include "platform/task.hpp"

namespace kivora::platform {
class Runtime;
struct Services;
}  // namespace kivora::platform

namespace kivora::app {

class CanvasScript;
class ConnectionScript;
class FlowPart;
class LanguageScript;

class FlowHost {
 public:
  explicit FlowHost(ConnectionScript& component) : component_(component) {}
  FlowHost(const FlowHost&) = delete;
  FlowHost& operator=(const FlowHost&) = delete;

  void StartTask(platform::Task task);
  // One of a group of tasks that EndTasks ends together while the component's others go on.
  void StartTask(platform::Task task, const void* group);
  void EndTasks(const void* group);

  const platform::Services& Platform() const;
  platform::Runtime& Runtime() const;
  CanvasScript& Canvas() const;
  LanguageScript& Language() const;

 private:
  // A part enrols as it is constructed; the component binds and looks up what enrolled.
  friend class ConnectionScript;
  friend class FlowPart;
  void Enrol(FlowPart& part) { parts_.push_back(&part); }
  std::span<FlowPart* const> Enrolled() const { return parts_; }

  ConnectionScript& component_;
  std::vector<FlowPart*> parts_;
};

}  // namespace kivora::app
