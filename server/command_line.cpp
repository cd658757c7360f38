#include "server/command_line.hpp"

#include <algorithm>

namespace kivora::server {

CommandLine::CommandLine(const std::vector<std::string>& args, const std::vector<std::string>& known,
                         const std::vector<std::string>& flags) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      words_.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    if (auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      if (value) throw UsageError("option --" + name + " takes no value");
      flags_.insert(name);
      continue;
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      throw UsageError("unknown option --" + name);
    }
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError("option --" + name + " needs a value");
      value = args[++i];
    }
    options_[name].push_back(*value);
  }
}

std::optional<std::string> CommandLine::Option(const std::string& name) const {
  auto found = options_.find(name);
  if (found == options_.end()) return std::nullopt;
  return found->second.back();
}

std::vector<std::string> CommandLine::All(const std::string& name) const {
  auto found = options_.find(name);
  return found == options_.end() ? std::vector<std::string>{} : found->second;
}

std::string CommandLine::Option(const std::string& name, const std::string& fallback) const {
  return Option(name).value_or(fallback);
}

std::string CommandLine::Required(const std::string& name) const {
  auto value = Option(name);
  if (!value) throw UsageError("option --" + name + " is required");
  return *value;
}

std::size_t CommandLine::Count(const std::string& name, std::size_t fallback, std::size_t most) const {
  auto text = Option(name);
  if (!text) return fallback;
  std::size_t value = 0;
  bool digits = !text->empty() && text->size() <= 9;
  for (char c : *text) {
    if (c < '0' || c > '9')
      digits = false;
    else
      value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!digits || value == 0 || value > most) {
    throw UsageError("--" + name + " takes a whole number from 1 to " + std::to_string(most));
  }
  return value;
}

ListenAddress ParseListenAddress(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) {
    throw UsageError("--listen wants HOST:PORT, got \"" + text + "\"");
  }
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  try {
    std::size_t used = 0;
    port = std::stoi(text.substr(colon + 1), &used);
    if (used != text.size() - colon - 1) throw UsageError("");
  } catch (const std::exception&) {
    throw UsageError("--listen has a bad port in \"" + text + "\"");
  }
  if (port < 0 || port > 65535 || host.empty()) throw UsageError("--listen: bad address \"" + text + "\"");
  return {host, port};
}

}  // namespace kivora::server
