#pragma once
// The pharmacies on duty this month, one row per pharmacy under the pharmacy list.

#include <string>
#include <vector>

#include "app/backend/flow_part.hpp"
#include "platform/task.hpp"

namespace kivora::platform {
class Binder;
class Widget;
}  // namespace kivora::platform

namespace kivora::app {

class BackendExchange;
class FlowHost;
struct EndpointTable;

class Pharmacies final : public FlowPart {
 public:
  Pharmacies(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints)
      : FlowPart(host), host_(host), exchange_(exchange), endpoints_(endpoints) {}
  void Bind(platform::Binder& binder) override;

  // The English name of this month as sent, and the split reply of the last load.
  std::string englishMonth;
  std::vector<std::string> dataSplitBotika;
  platform::Widget* botikaParent = nullptr;
  // The row template: four labels, one per field of a pharmacy; the telephone's is a button.
  platform::Widget* botikaTemplate = nullptr;
  void LoadBotika();
  void DestroyChildrens();
  platform::Task LoadBotikaData();
  // Dials a row's telephone through the device, as the emergency buttons dial theirs.
  void Call(const std::string& telephone);

 private:
  // Counts the pharmacy loads started, so that a load knows whether a later one replaced it.
  int botikaLoads = 0;

  FlowHost& host_;
  BackendExchange& exchange_;
  const EndpointTable& endpoints_;
};

}  // namespace kivora::app
