#pragma once
// The automation driver: one JSON command per line in, exactly one JSON line out for each.

#include <functional>
#include <iosfwd>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "frontends/start_report.hpp"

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
  // One handler per command; Dispatch looks the name up in the table of commands.
  using Command = nlohmann::json (HeadlessDriver::*)(const nlohmann::json& command);
  static const std::map<std::string, Command, std::less<>>& Commands();
  nlohmann::json Dispatch(const nlohmann::json& command);

  nlohmann::json Frames(const nlohmann::json& command);
  nlohmann::json Advance(const nlohmann::json& command);
  nlohmann::json Settle(const nlohmann::json& command);
  nlohmann::json Call(const nlohmann::json& command);
  nlohmann::json Click(const nlohmann::json& command);
  nlohmann::json SetText(const nlohmann::json& command);
  nlohmann::json SetValue(const nlohmann::json& command);
  nlohmann::json SetActive(const nlohmann::json& command);
  nlohmann::json Key(const nlohmann::json& command);
  nlohmann::json Get(const nlohmann::json& command);
  nlohmann::json Tree(const nlohmann::json& command);
  nlohmann::json State(const nlohmann::json& command);
  nlohmann::json Prefs(const nlohmann::json& command);
  nlohmann::json PrefsSet(const nlohmann::json& command);
  nlohmann::json Log(const nlohmann::json& command);
  nlohmann::json OpenedUrls(const nlohmann::json& command);
  nlohmann::json QuitRequested(const nlohmann::json& command);
  nlohmann::json Pick(const nlohmann::json& command);
  nlohmann::json Push(const nlohmann::json& command);
  nlohmann::json PushTags(const nlohmann::json& command);
  nlohmann::json Exit(const nlohmann::json& command);

  platform::Widget& ResolveRef(const nlohmann::json& command, const char* key);
  nlohmann::json Describe(const platform::Widget& widget) const;
  nlohmann::json DescribeTree(const platform::Widget& widget, int depth) const;
  nlohmann::json StateRecord() const;
  void RunFrame(double dt);
  void RunFrames(long count, double dt);

  AppHost& host_;
  StartReport startReport_;
  bool exitRequested_ = false;
};

}  // namespace kivora::frontends
