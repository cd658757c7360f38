/*
 * Moves the profile between the backend, the ModulesScript state and the widgets. The layout calls
 * the handlers, which start the two tasks for the exchanges. Both tasks finish through
 * RefreshProfileData when their reply is accepted.
 */
#pragma once
// The profile: its download, its display on the profile view and the edit form, and its update.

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
class InformationPages;
class ProfilePhoto;
struct EndpointTable;

class Profile final : public FlowPart {
 public:
  Profile(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints,
          InformationPages& informationPages, ProfilePhoto& profilePhoto)
      : FlowPart(host),
        host_(host),
        exchange_(exchange),
        endpoints_(endpoints),
        informationPages_(informationPages),
        profilePhoto_(profilePhoto) {}
  void Bind(platform::Binder& binder) override;

  // The whole split reply of the last download.
  std::vector<std::string> dataSplitProfile;
  // Bind registers these widgets by name; they must be set before a refresh, which dereferences
  // the input and dropdown ones unchecked.
  platform::Widget* fullNameText = nullptr;
  platform::Widget* fullNameField = nullptr;
  platform::Widget* languageText = nullptr;
  platform::Widget* phoneText = nullptr;
  platform::Widget* emailText = nullptr;
  platform::Widget* emailField = nullptr;
  platform::Widget* bloodgroupText = nullptr;
  platform::Widget* bloodgroupText2 = nullptr;
  platform::Widget* placeHolderPhone = nullptr;
  platform::Widget* allergiesText = nullptr;
  platform::Widget* allergiesText2 = nullptr;
  platform::Widget* placeHolderAllergies = nullptr;
  platform::Widget* dropLanguage = nullptr;
  platform::Widget* inputPhone = nullptr;
  platform::Widget* dropBloodgroup = nullptr;
  platform::Widget* inputAllergies = nullptr;
  platform::Widget* profilerScreen_1 = nullptr;
  platform::Widget* profilerScreen_2 = nullptr;
  void LoadProfile();
  // Finds the dropdown index from the blood group text: "A-" gives 4.
  void RefreshProfileData();
  // Language index 0 stores "English", any other "Papiamentu".
  void UpdateProfile();
  // A reply under 11 pieces leaves the state alone, yet the refresh and photo download still run.
  platform::Task LoadProfileData();
  // Switches from profilerScreen_2 to profilerScreen_1 only when the reply equals the success text
  // exactly.
  platform::Task UpdateProfileData();

 private:
  // Held by reference, so these must outlive this object.
  FlowHost& host_;
  BackendExchange& exchange_;
  const EndpointTable& endpoints_;
  InformationPages& informationPages_;
  ProfilePhoto& profilePhoto_;
};

}  // namespace kivora::app
