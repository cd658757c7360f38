/*
 * Works out the shipped data folder from the link to the running program, by path text alone once
 * that link is read.
 */
#include "platform/resource_paths.hpp"

#include <system_error>

namespace kivora::platform {

std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return {};
  return self.parent_path();
}

std::filesystem::path ResourceDirectoryFor(const std::filesystem::path& executableDir) {
  // An empty executableDir gives the relative path "../share/kivora".
  return (executableDir / ".." / "share" / "kivora").lexically_normal();
}

std::filesystem::path ResourceDirectory() { return ResourceDirectoryFor(ExecutableDirectory()); }

}  // namespace kivora::platform
