#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivora::server {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "--name value" and "--name=value" options, "--flag" switches that take no value, plus the
// words between them, in order. An option given more than once keeps every value; Option() is the
// last of them.
class CommandLine {
 public:
  // Throws UsageError for an option outside `known` and `flags`, an option without its value, or a
  // flag given one.
  CommandLine(const std::vector<std::string>& args, const std::vector<std::string>& known,
              const std::vector<std::string>& flags = {});

  bool Flag(const std::string& name) const { return flags_.count(name) > 0; }

  std::optional<std::string> Option(const std::string& name) const;
  std::string Option(const std::string& name, const std::string& fallback) const;
  std::string Required(const std::string& name) const;
  // A whole number option of 1 to `most`; `fallback` when absent. Throws UsageError otherwise.
  std::size_t Count(const std::string& name, std::size_t fallback, std::size_t most) const;
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> All(const std::string& name) const;
  const std::vector<std::string>& Words() const { return words_; }

 private:
  std::map<std::string, std::vector<std::string>> options_;
  std::set<std::string> flags_;
  std::vector<std::string> words_;
};

struct ListenAddress {
  std::string host;
  int port = 0;
};

// "HOST:PORT" or "[IPv6]:PORT".
ListenAddress ParseListenAddress(const std::string& text);

// How a serve option takes its value: one value (the last given wins), any number of values,
// or none (a switch, on when given; "true"/"false" in the file and the environment).
enum class OptionKind { Value, Repeated, Switch };

// One option of `serve`. The same table gives the command line's flags (--NAME), the
// environment's variables (KIVORA_NAME, '-' as '_') and the configuration file's keys (NAME), so
// an option added here is settable in all three at once.
struct ServeOption {
  std::string name;
  OptionKind kind = OptionKind::Value;
  // What it is when set nowhere, as `config check` and server/README.md show it.
  std::string fallback;
  // One line for server/README.md's table of keys.
  std::string meaning;
  // A whole number option takes 1 to `most`; 0: not a number.
  std::size_t most = 0;
  // Empty when the value is fine, else what the option wants ("wants a UUID").
  std::function<std::string(const std::string& value)> check;
  // Holds a password (a database or relay URL): shown masked.
  bool secret = false;
};

// Every serve option, in the order `config check` prints them.
const std::vector<ServeOption>& ServeOptions();
// The option of that name; nullptr when there is none.
const ServeOption* FindServeOption(const std::string& name);
// Why `value` does not suit `option`, or empty when it does (the option's own check, and for a
// number its range).
std::string ServeOptionProblem(const ServeOption& option, const std::string& value);
// KIVORA_ and the name upper-cased with '-' as '_'.
std::string EnvironmentVariableOf(const std::string& optionName);
// `value` with every password in it (a URL's user information, a password= parameter) as ****.
std::string MaskedSecret(const std::string& value);

}  // namespace kivora::server
