#pragma once
// What each backend flow is handed of the component it is part of. Tasks start on the component,
// so that its destruction ends every task of every flow; the platform services, the runtime and
// the components beside it on its object are the component's, known once its tree is installed.

#include "platform/task.hpp"

namespace kivora::platform {
class Runtime;
struct Services;
}  // namespace kivora::platform

namespace kivora::app {

class CanvasScript;
class ConnectionScript;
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
  ConnectionScript& component_;
};

}  // namespace kivora::app
