#pragma once

#include "server/command_line.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivora::server {

// Where a serve option's value came from. Each option is taken whole from the first source that
// sets it: the command line, then the environment, then the configuration file, then its default.
struct SettingOrigin {
  enum class Source { Default, File, Environment, Flag };
  Source source = Source::Default;
  // "--name", "KIVORA_NAME", or "FILE:LINE"; empty for a default.
  std::string where;
};

struct Setting {
  // Empty for an option left at its default.
  std::vector<std::string> values;
  SettingOrigin origin;
  // From the configuration file: the line of each value.
  std::vector<int> lines;
};

// Reads an environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The process's own environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// The effective value of every serve option (ServeOptions()), each checked where it was given.
class ServeSettings {
 public:
  // `args`: the command's options (--config PATH among them). The configuration file is the one
  // --config names, else $KIVORA_CONFIG, else kDefaultConfigFile, which alone may be missing.
  // Throws UsageError naming where a bad value or an unknown key is: "--workers …",
  // "KIVORA_WORKERS …" or "FILE:LINE: workers …".
  ServeSettings(const std::vector<std::string>& args,
                const EnvironmentLookup& environment = ProcessEnvironment);

  // The last value of an option, when it is set anywhere.
  std::optional<std::string> Option(const std::string& name) const;
  std::string Option(const std::string& name, const std::string& fallback) const;
  // A whole number option (checked against its table's range already); `fallback` when unset.
  std::size_t Count(const std::string& name, std::size_t fallback) const;
  // Every value of a repeatable option.
  std::vector<std::string> All(const std::string& name) const;
  // A switch: on when given as a flag or set "true".
  bool Flag(const std::string& name) const;

  const Setting& Of(const std::string& name) const;
  // The words among the options (none is wanted by serve).
  const std::vector<std::string>& Words() const { return words_; }
  const std::filesystem::path& ConfigFile() const { return configFile_; }
  // False when the default file was not there.
  bool ConfigFileRead() const { return configFileRead_; }

 private:
  std::map<std::string, Setting> settings_;
  std::vector<std::string> words_;
  std::filesystem::path configFile_;
  bool configFileRead_ = false;
};

// What `config check` prints: the configuration file, then every option's effective value and
// its origin, one line per value, secrets masked.
std::string DescribeSettings(const ServeSettings& settings);

}  // namespace kivora::server
