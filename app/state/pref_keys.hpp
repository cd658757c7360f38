#pragma once
// The keys the app keeps in the device's preference store.

namespace kivora::app {

// The signed-in e-mail address; a saved user exists when it is present and not empty.
inline constexpr const char* kPrefEmail = "Email";
// The seen list: ids of the messages opened on this device, each followed by ",".
inline constexpr const char* kPrefViews = "Views";

}  // namespace kivora::app
