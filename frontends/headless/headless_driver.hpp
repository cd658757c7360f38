#pragma once
// The automation driver: one JSON command per line in, exactly one JSON line out for each.

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

namespace kivora::platform {
class Widget;
}

namespace kivora::frontends {

class AppHost;

class HeadlessDriver {
 public:
  static constexpr double kFrameSeconds = 1.0 / 60.0;

  explicit HeadlessDriver(AppHost& host) : host_(host) {}
  // Answers one command line. Sets `exitRequested` for {"cmd":"exit"}.
  nlohmann::json Handle(const std::string& line);
  // Reads commands until end of input or "exit"; returns the process exit code.
  int Run(std::istream& in, std::ostream& out);
  bool ExitRequested() const { return exitRequested_; }

 private:
  nlohmann::json Dispatch(const nlohmann::json& command);
  platform::Widget& ResolveRef(const nlohmann::json& command, const char* key);
  nlohmann::json Describe(const platform::Widget& widget) const;
  nlohmann::json DescribeTree(const platform::Widget& widget, int depth) const;
  nlohmann::json Call(const nlohmann::json& command);
  nlohmann::json State() const;
  void RunFrames(long count, double dt);

  AppHost& host_;
  bool exitRequested_ = false;
};

}  // namespace kivora::frontends
