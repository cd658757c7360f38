/*
 * Connects a component to the runtime that holds its tasks and services. The task calls and
 * Platform use the runtime pointer unchecked, so they need the component's tree to be installed
 * first.
 */
#include "platform/component.hpp"

#include "platform/binder.hpp"
#include "platform/runtime.hpp"

namespace kivora::platform {

Component::Component() = default;

Component::~Component() {
  if (runtime_) runtime_->Forget(*this);
}

const Binder& Component::Binding() {
  if (!binding_) {
    auto binding = std::make_unique<Binder>(*this);
    Bind(*binding);
    // Stored after Bind returns, so a Bind that throws leaves no half-filled description.
    binding_ = std::move(binding);
  }
  return *binding_;
}

void Component::StartTask(Task task) { runtime_->Tasks().Start(std::move(task), this); }

void Component::StartTask(Task task, const void* group) {
  runtime_->Tasks().Start(std::move(task), this, group);
}

void Component::EndTasks(const void* group) { runtime_->Tasks().CancelGroup(group); }

const Services& Component::Platform() const { return runtime_->Platform(); }

}  // namespace kivora::platform
