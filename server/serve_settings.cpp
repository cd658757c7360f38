/*
 * Resolves each serve option to one Setting: its values and where they came from. The constructor
 * parses the flags, reads the configuration file into a map, then walks the option table and takes
 * the first source that has something: flag, environment, file. What none of them sets stays
 * without values, and the caller's fallback applies. The getters only read the finished map, and
 * DescribeSettings prints it with the origin of each value.
 */
#include "server/serve_settings.hpp"

#include "server/config_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace kivora::server {
namespace {

// "yes", "on" and "1" read as "true" too, as people write switches in files.
std::string SwitchValue(const std::string& text) {
  if (text == "true" || text == "yes" || text == "on" || text == "1") return "true";
  if (text == "false" || text == "no" || text == "off" || text == "0") return "false";
  // Other text is kept as written, so that Check judges it and its message quotes what was typed.
  return text;
}

// A repeatable option's environment variable holds its values apart by commas or blanks.
std::vector<std::string> ListValues(const std::string& text) {
  std::vector<std::string> values;
  std::string value;
  // The added comma flushes the last value. In "a, b" the first comma stores a, the blank finds
  // nothing collected and is skipped, and the added comma stores b.
  for (char c : text + ",") {
    if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
      if (!value.empty()) values.push_back(value);
      value.clear();
    } else {
      value.push_back(c);
    }
  }
  return values;
}

// Throws for a value that does not suit the option; `label` says where it was given.
void Check(const ServeOption& option, const std::string& value, const std::string& label) {
  std::string problem = ServeOptionProblem(option, value);
  if (problem.empty()) return;
  // Error messages end up on screens and in logs, so a secret is masked before it is quoted.
  std::string shown = option.secret ? MaskedSecret(value) : value;
  throw UsageError(label + " " + problem + ", got \"" + shown + "\"");
}

std::string Describe(const SettingOrigin& origin) {
  switch (origin.source) {
    case SettingOrigin::Source::Flag:
      return "flag " + origin.where;
    case SettingOrigin::Source::Environment:
      return "env " + origin.where;
    case SettingOrigin::Source::File:
      return "file " + origin.where;
    case SettingOrigin::Source::Default:
      break;
  }
  return "default";
}

}  // namespace

// A variable set to nothing comes back as an empty string and an unset one as nullopt;
// ServeSettings treats both as not given.
std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// Leaves an entry in settings_ for every option of the table, set or not, which is what lets Of
// treat a missing name as a mistake in the program. Throws UsageError for an unknown key, a key
// set twice or an unsuitable value.
ServeSettings::ServeSettings(const std::vector<std::string>& args, const EnvironmentLookup& environment) {
  std::vector<std::string> valued = {"config"};
  std::vector<std::string> switches;
  for (const auto& option : ServeOptions()) {
    (option.kind == OptionKind::Switch ? switches : valued).push_back(option.name);
  }
  CommandLine line(args, valued, switches);
  words_ = line.Words();

  std::string named = line.Option("config", "");
  if (named.empty()) named = environment("KIVORA_CONFIG").value_or("");
  configFile_ = named.empty() ? std::filesystem::path(kDefaultConfigFile) : std::filesystem::path(named);
  // The second argument tells whether somebody named the file, by flag or by KIVORA_CONFIG, or the
  // default path is merely being tried. No entries at all means that no file was read.
  auto entries = ReadConfigFile(configFile_, !named.empty());
  configFileRead_ = entries.has_value();

  std::map<std::string, Setting> fromFile;
  std::map<std::string, int> firstLine;
  for (const auto& entry : entries.value_or(std::vector<ConfigEntry>{})) {
    const std::string where = configFile_.string() + ":" + std::to_string(entry.line);
    const ServeOption* option = FindServeOption(entry.key);
    if (!option) throw UsageError(where + ": unknown key \"" + entry.key + "\"");
    std::string value = option->kind == OptionKind::Switch ? SwitchValue(entry.value) : entry.value;
    // Checked even when a flag or variable will override it, so a mistake in the file shows at
    // once and not on the day the override is removed.
    Check(*option, value, where + ": " + entry.key);
    Setting& setting = fromFile[entry.key];
    if (!setting.values.empty() && option->kind != OptionKind::Repeated) {
      throw UsageError(where + ": " + entry.key + " is set twice (first on line " +
                       std::to_string(firstLine[entry.key]) + ")");
    }
    if (setting.values.empty()) {
      firstLine[entry.key] = entry.line;
      setting.origin = {SettingOrigin::Source::File, where};
    }
    setting.values.push_back(value);
    // Runs parallel to values, so that a repeated key can show the line of each value; origin
    // holds only the first.
    setting.lines.push_back(entry.line);
  }

  for (const auto& option : ServeOptions()) {
    Setting setting;
    const std::string flag = "--" + option.name;
    const std::string variable = EnvironmentVariableOf(option.name);
    const std::string fromEnvironment = environment(variable).value_or("");
    // A source replaces the lower ones whole: one --trusted-proxy flag hides all the proxies in
    // the environment and the file. A switch given as a flag can only mean true; to turn off one
    // that the file turns on, set its variable to "no".
    if (option.kind == OptionKind::Switch ? line.Flag(option.name) : !line.All(option.name).empty()) {
      setting.origin = {SettingOrigin::Source::Flag, flag};
      setting.values =
          option.kind == OptionKind::Switch ? std::vector<std::string>{"true"} : line.All(option.name);
      for (const auto& value : setting.values) Check(option, value, flag);
    } else if (!fromEnvironment.empty()) {
      setting.origin = {SettingOrigin::Source::Environment, variable};
      switch (option.kind) {
        case OptionKind::Repeated:
          setting.values = ListValues(fromEnvironment);
          break;
        case OptionKind::Switch:
          setting.values = {SwitchValue(fromEnvironment)};
          break;
        case OptionKind::Value:
          setting.values = {fromEnvironment};
          break;
      }
      for (const auto& value : setting.values) Check(option, value, variable);
    } else if (auto found = fromFile.find(option.name); found != fromFile.end()) {
      // The file's values were checked while it was read, so they are taken over as they are.
      setting = found->second;
    }
    settings_[option.name] = std::move(setting);
  }
}

const Setting& ServeSettings::Of(const std::string& name) const {
  auto found = settings_.find(name);
  // Asking for a name outside the option table is an error in the calling code, hence logic_error
  // and not UsageError.
  if (found == settings_.end()) throw std::logic_error("no serve option " + name);
  return found->second;
}

std::optional<std::string> ServeSettings::Option(const std::string& name) const {
  const auto& values = Of(name).values;
  if (values.empty()) return std::nullopt;
  // When there are several values, the last one counts.
  return values.back();
}

std::string ServeSettings::Option(const std::string& name, const std::string& fallback) const {
  return Option(name).value_or(fallback);
}

std::size_t ServeSettings::Count(const std::string& name, std::size_t fallback) const {
  auto value = Option(name);
  // std::stoul throws for text that does not begin with a number; the constructor's Check has
  // judged the value before this point.
  return value ? static_cast<std::size_t>(std::stoul(*value)) : fallback;
}

std::vector<std::string> ServeSettings::All(const std::string& name) const { return Of(name).values; }

// An unset switch gives nullopt, which differs from "true" and so reads as off. One spelling is
// enough to compare with, since SwitchValue has already turned "yes", "on" and "1" into "true".
bool ServeSettings::Flag(const std::string& name) const { return Option(name) == "true"; }

std::string DescribeSettings(const ServeSettings& settings) {
  std::ostringstream out;
  out << "configuration file: " << settings.ConfigFile().string()
      << (settings.ConfigFileRead() ? "" : " (not there: defaults)") << "\n";
  std::size_t width = 0;
  // The longest name sets the column: with a width of 12, "db" is followed by 10 blanks, so the
  // equals signs line up.
  for (const auto& option : ServeOptions()) width = std::max(width, option.name.size());
  for (const auto& option : ServeOptions()) {
    const Setting& setting = settings.Of(option.name);
    auto values = setting.values;
    // This shows the fallback from the option table, while RunServe passes its own fallbacks to
    // the getters; when a default changes, look at both.
    if (values.empty()) values = {option.fallback};
    for (std::size_t i = 0; i < values.size(); ++i) {
      SettingOrigin origin = setting.origin;
      // Only values from the file have line numbers; those from a flag or a variable keep the
      // origin of the whole setting.
      if (i < setting.lines.size())
        origin.where = settings.ConfigFile().string() + ":" + std::to_string(setting.lines[i]);
      std::string shown = option.secret ? MaskedSecret(values[i]) : values[i];
      out << option.name << std::string(width - option.name.size(), ' ') << " = " << shown << "  ("
          << Describe(origin) << ")\n";
    }
  }
  return out.str();
}

}  // namespace kivora::server
