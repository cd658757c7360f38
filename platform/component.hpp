#pragma once
// Base of every component of the app. A component lives on one widget (its object), is created
// by the layout loader, and gets Awake once, OnEnable each time its object becomes shown, Start
// before its first frame and Update every frame while its object is shown.

#include <memory>
#include <string>

#include "platform/task.hpp"

namespace kivora::platform {

class Binder;
class Runtime;
struct Services;
class Widget;

class Component {
 public:
  Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component();

  virtual void Awake() {}
  virtual void Start() {}
  virtual void OnEnable() {}
  virtual void Update() {}

  // The component's description: built by Bind on first use and kept while the component lives,
  // as the handlers it hands out call into the component.
  const Binder& Binding();

  const std::string& TypeName() const { return typeName_; }
  Widget& Object() const { return *object_; }
  template <typename T>
  T* GetComponent() const;

  // Starts a task owned by this component: its body runs at once up to its first wait, and the
  // task ends when the component is destroyed.
  void StartTask(Task task);
  // The same, as one of a group of this component's tasks (any address that names it) that
  // EndTasks ends together while the component's other tasks go on.
  void StartTask(Task task, const void* group);
  void EndTasks(const void* group);

 protected:
  // Lists the widget references this component takes from the layout, the operations that
  // buttons and the automation driver may call, and its load-time checks. Runs once.
  virtual void Bind(Binder& binder) = 0;

  Runtime& Host() const { return *runtime_; }
  const Services& Platform() const;

 private:
  friend class Runtime;            // gives the component its runtime when the tree is installed
  friend class ComponentRegistry;  // gives it its type name and object when it is created
  std::string typeName_;
  Widget* object_ = nullptr;
  Runtime* runtime_ = nullptr;
  bool started_ = false;
  std::unique_ptr<Binder> binding_;
};

}  // namespace kivora::platform

#include "platform/widget.hpp"

template <typename T>
T* kivora::platform::Component::GetComponent() const {
  return object_->GetComponent<T>();
}
