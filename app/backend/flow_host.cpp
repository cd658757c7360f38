/*
 * Passes the flows' requests on to the component they belong to, and enrols each part from its
 * base constructor.
 */
#include "app/backend/flow_host.hpp"

#include "app/backend/connection_script.hpp"
#include "app/backend/flow_part.hpp"

namespace kivora::app {

FlowPart::FlowPart(FlowHost& host) { host.Enrol(*this); }

void FlowHost::StartTask(platform::Task task) { component_.StartTask(std::move(task)); }

void FlowHost::StartTask(platform::Task task, const void* group) { component_.StartTask(std::move(task), group); }

void FlowHost::EndTasks(const void* group) { component_.EndTasks(group); }

const platform::Services& FlowHost::Platform() const { return component_.Platform(); }

platform::Runtime& FlowHost::Runtime() const { return component_.Host(); }

// The pointer is null until the layout load resolves the siblings, so a part must not call this
// from its constructor.
CanvasScript& FlowHost::Canvas() const { return *component_.canvasScript; }

LanguageScript& FlowHost::Language() const { return *component_.languageScript; }

}  // namespace kivora::app
