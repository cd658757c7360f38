#pragma once
// The information pages: the general information and privacy texts, and the menu picture.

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

class InformationPages final : public FlowPart {
 public:
  InformationPages(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints)
      : FlowPart(host), host_(host), exchange_(exchange), endpoints_(endpoints) {}
  void Bind(platform::Binder& binder) override;

  platform::Widget* generalText = nullptr;
  platform::Widget* privacyText = nullptr;
  // The information screen shows the same privacy text at the foot of its page.
  platform::Widget* privacyPageText = nullptr;
  platform::Widget* imageMenu = nullptr;
  void LoadGeneralInformation();
  void LoadPrivacy();
  void GetImageMenuButtonHome();
  platform::Task LoadGeneralInformationAction();
  platform::Task LoadPrivacyAction();
  platform::Task GetImageMenuAction();

 private:
  platform::Task LoadTextPage(std::string url, std::vector<platform::Widget*> labels, std::string loadedLine);

  FlowHost& host_;
  BackendExchange& exchange_;
  const EndpointTable& endpoints_;
};

}  // namespace kivora::app
