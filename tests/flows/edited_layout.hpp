#pragma once
// The shipped layout as JSON for a test to edit, and the edited copy written where the app can
// load it.

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "frontends/app_host.hpp"

namespace kivora::testing {

inline nlohmann::json ShippedLayout() {
  std::ifstream in(frontends::DefaultLayoutFile());
  return nlohmann::json::parse(in);
}

// App options that load `layout`, written as `name` in `folder`.
inline frontends::AppOptions WithLayout(const nlohmann::json& layout, const std::filesystem::path& folder,
                                        const std::string& name) {
  const std::filesystem::path file = folder / name;
  std::ofstream(file) << layout.dump();
  frontends::AppOptions options;
  options.layoutFile = file;
  return options;
}

}  // namespace kivora::testing
