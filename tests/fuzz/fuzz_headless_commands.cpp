// The automation driver's command handling: every line of an input is one command to the
// running app, answered with one JSON object whose "ok" says whether it was done. Commands whose
// cost the input alone sets (frame counts, waits, a picked file read from disk) are run only
// within small bounds here, so that a slow input is not taken for a hang.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "frontends/headless/headless_driver.hpp"
#include "fuzz/fuzz_app.hpp"
#include "fuzz/fuzz_input.hpp"

using namespace kivora;
using nlohmann::json;

namespace {

bool WithinBounds(const json& command) {
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string()) return true;
  const std::string name = command["cmd"].get<std::string>();
  auto number = [&](const char* key) {
    return command.contains(key) && command[key].is_number() ? command[key].get<double>() : 0.0;
  };
  if (name == "pick") return false;
  if (name == "frames") return number("n") <= 120;
  if (name == "advance") return number("seconds") <= 10;
  if (name == "settle") return number("timeout") <= 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::App app;
  frontends::HeadlessDriver driver(*app.host);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int lines = 0; !rest.empty() && lines < 16; ++lines) {
    std::size_t end = rest.find('\n');
    const std::string line(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!WithinBounds(json::parse(line, nullptr, false))) continue;
    json answer = driver.Handle(line);
    fuzz::Check(answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean(),
                "every command is answered with ok true or false");
    if (!answer["ok"].get<bool>()) fuzz::Check(answer.contains("error"), "a refusal says why");
    // The answer goes out as one line.
    fuzz::Check(answer.dump(-1, ' ', false, json::error_handler_t::replace).find('\n') == std::string::npos, "an answer is one line");
  }
  app.Settle();
  return 0;
}
