// Registration: the four panels of the sign-up screen (the log-out returns to the first one).

#include "app/backend/connection_script.hpp"
#include "platform/binder.hpp"

namespace kivora::app {

// FIXME: the registration posts are not built yet; the flow only holds its panels.
void ConnectionScript::BindRegistration(platform::Binder& binder) {
  binder.Field("registerScreen_1", registerScreen_1);
  binder.Field("registerScreen_2", registerScreen_2);
  binder.Field("registerScreen_3", registerScreen_3);
  binder.Field("registerScreen_4", registerScreen_4);
}

}  // namespace kivora::app
