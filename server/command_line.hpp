#pragma once

#include <cstddef>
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

}  // namespace kivora::server
