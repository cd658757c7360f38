/*
 * Switches the entries of an expandable page by showing and hiding three widgets per entry. Bind
 * registers the arrays, both button handlers and a length check; the handlers depend on equal
 * lengths, because IsEntry measures an index against positive alone.
 */
#include "app/shell/context_script.hpp"

#include <string>

#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

void ContextScript::Bind(platform::Binder& binder) {
  binder.Field("positive", positive);
  binder.Field("negative", negative);
  binder.Field("contexts", contexts);
  binder.Handler("ButtonPositive", &ContextScript::ButtonPositive);
  binder.Handler("ButtonNegative", &ContextScript::ButtonNegative);
  binder.Check([this] { return CheckEntries(); });
}

// Empty text means that the lengths agree; sizes 3, 3 and 2 give a message with all three counts.
std::string ContextScript::CheckEntries() const {
  if (negative.size() == positive.size() && contexts.size() == positive.size()) return {};
  return "positive, negative and contexts have " + std::to_string(positive.size()) + ", " +
         std::to_string(negative.size()) + " and " + std::to_string(contexts.size()) +
         " entries; each entry needs one of each";
}

void ContextScript::ButtonPositive(int n) {
  if (!IsEntry(n)) return;
  // These loops close entry n too, so the three calls that open it have to come after them. With
  // three entries and n = 1, panels 0 to 2 are hidden first, then panel 1 is shown again.
  for (platform::Widget* open : positive) open->SetActive(true);
  for (platform::Widget* close : negative) close->SetActive(false);
  for (platform::Widget* panel : contexts) panel->SetActive(false);
  const auto entry = static_cast<std::size_t>(n);
  positive[entry]->SetActive(false);
  negative[entry]->SetActive(true);
  contexts[entry]->SetActive(true);
}

void ContextScript::ButtonNegative(int n) {
  if (!IsEntry(n)) return;
  const auto entry = static_cast<std::size_t>(n);
  positive[entry]->SetActive(true);
  negative[entry]->SetActive(false);
  contexts[entry]->SetActive(false);
}

// The layout binds only valid indices; a call from elsewhere with another one changes nothing.
bool ContextScript::IsEntry(int n) const {
  if (n >= 0 && static_cast<std::size_t>(n) < positive.size()) return true;
  Platform().log->Log(Object().Path() + ": no entry " + std::to_string(n));
  return false;
}

}  // namespace kivora::app
