/*
 * Maps names in the data folder to file checks, whole reads and atomic writes, and picks a default
 * folder from the environment.
 */
#include "platform/files.hpp"

#include <cstdlib>

#include "platform/atomic_file.hpp"

namespace kivora::platform {

bool Files::Exists(const std::string& name) const {
  std::error_code ec;
  // With ec given, a failed lookup yields false instead of throwing.
  return std::filesystem::is_regular_file(PathOf(name), ec);
}

std::optional<std::vector<std::uint8_t>> Files::ReadAllBytes(const std::string& name) const {
  return ReadWholeFile(PathOf(name));
}

std::string Files::WriteAllBytes(const std::string& name, std::span<const std::uint8_t> bytes) const {
  return WriteFileAtomically(PathOf(name), bytes);
}

std::filesystem::path Files::DefaultDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "kivora";
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / "kivora";
  }
  // Reached when both variables are unset or empty.
  return std::filesystem::current_path() / "kivora-data";
}

}  // namespace kivora::platform
