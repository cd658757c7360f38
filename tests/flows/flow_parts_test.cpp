// How the backend client reaches its parts from outside: by type, among the parts it lists. A
// part it does not list is a programming fault that names the part.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/backend/connection_script.hpp"
#include "app/backend/flow_host.hpp"
#include "app/backend/flow_part.hpp"
#include "app/backend/inbox.hpp"
#include "app/config/deployment_settings.hpp"

namespace kivora::testing {
namespace {

// A part that enrols with a host of its own, so the component's list does not hold it.
class UnlistedPart final : public app::FlowPart {
 public:
  explicit UnlistedPart(app::FlowHost& host) : FlowPart(host) {}
  void Bind(platform::Binder&) override {}
};

TEST(FlowParts, APartTheComponentDoesNotListIsAFaultThatNamesIt) {
  app::DeploymentSettings settings;
  app::ConnectionScript connection(settings);
  app::FlowHost elsewhere(connection);
  UnlistedPart unlisted(elsewhere);
  try {
    connection.Flow<UnlistedPart>();
    FAIL() << "an unlisted part was found";
  } catch (const std::logic_error& fault) {
    EXPECT_THAT(fault.what(), ::testing::HasSubstr("UnlistedPart"));
  }
  EXPECT_NO_THROW(connection.Flow<app::Inbox>());
}

}  // namespace
}  // namespace kivora::testing
