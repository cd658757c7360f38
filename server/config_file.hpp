#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::server {

// Where kivora-server looks for its configuration unless --config or $KIVORA_CONFIG names another.
inline constexpr const char* kDefaultConfigFile = "/etc/kivora-server.conf";

// One "key = value" line of a configuration file.
struct ConfigEntry {
  std::string key;
  std::string value;
  int line = 0;
};

// The file's entries in order. Lines are "key = value", blank, or a comment starting with '#'.
// A value is taken as written, without the blanks around it; a " #" after an unquoted value
// starts a comment. A value in double quotes keeps its blanks and '#', with \" and \\ inside.
// Throws UsageError "FILE:LINE: reason" for anything else; checking keys against the options is
// the caller's.
std::vector<ConfigEntry> ParseConfigText(std::string_view text, const std::string& fileName);

// The entries of the file at `path`; nothing when it does not exist and `mustExist` is false.
// Throws UsageError when it cannot be read, or does not exist and must.
std::optional<std::vector<ConfigEntry>> ReadConfigFile(const std::filesystem::path& path, bool mustExist);

}  // namespace kivora::server
