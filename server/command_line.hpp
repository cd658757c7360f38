#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivora::server {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "--name value" and "--name=value" options plus the words between them, in order. An option
// given more than once keeps every value; Option() is the last of them.
class CommandLine {
 public:
  // Throws UsageError for an option outside `known` or one without its value.
  CommandLine(const std::vector<std::string>& args, const std::vector<std::string>& known);

  std::optional<std::string> Option(const std::string& name) const;
  std::string Option(const std::string& name, const std::string& fallback) const;
  std::string Required(const std::string& name) const;
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> All(const std::string& name) const;
  const std::vector<std::string>& Words() const { return words_; }

 private:
  std::map<std::string, std::vector<std::string>> options_;
  std::vector<std::string> words_;
};

struct ListenAddress {
  std::string host;
  int port = 0;
};

// "HOST:PORT" or "[IPv6]:PORT".
ListenAddress ParseListenAddress(const std::string& text);

}  // namespace kivora::server
