/*
 * Turns each line of JSON into one action on the hosted app and one JSON answer. Handle parses the
 * line, Dispatch picks the handler by the "cmd" text, and the handler checks its arguments with
 * Require, finds its target through ResolveRef or FindComponent, and returns the answer's fields,
 * to which Handle adds "ok". A handler that cannot go on throws CommandError, which Handle turns
 * into an answer with "ok" false. Frames run only inside frames, advance, settle, click and key;
 * the setters change the app at once and leave the next frame to a later command.
 */
#include "frontends/headless/headless_driver.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <type_traits>

#include "app/state/modules_script.hpp"
#include "frontends/app_host.hpp"
#include "platform/binder.hpp"
#include "platform/binding_refs.hpp"
#include "platform/files.hpp"
#include "platform/picked_picture.hpp"

namespace kivora::frontends {

using nlohmann::json;
using platform::Widget;

namespace {

// A command that cannot be carried out; its text becomes the answer's "error".
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Checks presence before type, because reading a missing key from a const json object is not
// allowed. The returned reference points into the command, so it is good only while the command
// lives.
const json& Require(const json& command, const char* key, json::value_t type, const char* what) {
  if (!command.contains(key)) throw CommandError(std::string("missing \"") + key + "\"");
  const json& value = command[key];
  // The type must match exactly, with two exceptions. A whole number such as 2 is accepted where a
  // float is asked for, and since the parser stores non-negative integers as unsigned, {"n":5}
  // would fail a plain comparison with number_integer.
  bool ok = value.type() == type || (type == json::value_t::number_float && value.is_number()) ||
            (type == json::value_t::number_integer && value.is_number_integer());
  if (!ok) throw CommandError(std::string("\"") + key + "\" must be " + what);
  return value;
}

// An unset value becomes null, which keeps it distinct from an empty text.
json Optional(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// Single-precision values printed with the digits they carry, not their double expansion.
double Rounded(float value) { return std::round(static_cast<double>(value) * 1e6) / 1e6; }

// The order is red, green, blue, alpha. Rounding to six decimals makes a stored 0.1f come out as
// 0.1 and not 0.10000000149.
json ColorJson(const platform::Color& c) {
  return json::array({Rounded(c.r), Rounded(c.g), Rounded(c.b), Rounded(c.a)});
}

// Wraps the platform lookup so that a failed one becomes a CommandError carrying the lookup's own
// text; callers get a reference and need no null check.
platform::Component& FindComponent(platform::Runtime& runtime, const std::string& ref) {
  platform::ComponentLookup lookup = platform::FindComponent(runtime.Components(), ref);
  if (!lookup.component) throw CommandError(lookup.error);
  return *lookup.component;
}

}  // namespace

// Exceptions end here for the two kinds caught below, so one bad command doesn't stop the session.
// Handlers must return a JSON object, because "ok" is added to it by key.
json HeadlessDriver::Handle(const std::string& line) {
  // With exceptions switched off, a malformed line gives a discarded value, tested on the next
  // line.
  json command = json::parse(line, nullptr, false);
  if (command.is_discarded()) return {{"ok", false}, {"error", "not a JSON line"}};
  if (!command.is_object()) return {{"ok", false}, {"error", "a command is a JSON object"}};
  try {
    json answer = Dispatch(command);
    answer["ok"] = true;
    return answer;
  } catch (const CommandError& error) {
    return {{"ok", false}, {"error", error.what()}};
  } catch (const json::exception& error) {
    // Covers conversions inside handlers that the json library itself refuses.
    return {{"ok", false}, {"error", std::string("bad argument: ") + error.what()}};
  }
}

// The exit flag is tested before the next read. The answer to "exit" is therefore still written,
// and no line after it is consumed.
int HeadlessDriver::Run(std::istream& in, std::ostream& out) {
  std::string line;
  while (!exitRequested_ && std::getline(in, line)) {
    // Blank lines get no answer; '\r' counts as blank so that empty lines with CRLF endings are
    // skipped too.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Indent -1 keeps the answer on one line, as the protocol needs. The replace handler
    // substitutes invalid UTF-8, where the default would throw outside Handle's try block. The
    // flush matters because the other side may wait for this answer before it sends more.
    out << Handle(line).dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
  }
  return 0;
}

// The single place where the runtime is stepped, so the start report sees each frame whichever
// command ran it. The report is fed after the frame, when requests begun in it are already
// counted; with no HTTP client the count is 0.
void HeadlessDriver::RunFrame(double dt) {
  platform::Runtime& runtime = host_.Runtime();
  runtime.Frame(dt);
  if (startReport_.Watching()) {
    startReport_.AfterFrame(host_.Http() ? host_.Http()->InFlight() : 0, runtime.Tasks().AnyUntilPending());
  }
}

void HeadlessDriver::RunFrames(long count, double dt) {
  for (long i = 0; i < count; ++i) RunFrame(dt);
}

// Built once, on the first call. A new command needs an entry here as well as its handler, or
// Dispatch answers that it is unknown.
const std::map<std::string, HeadlessDriver::Command, std::less<>>& HeadlessDriver::Commands() {
  static const std::map<std::string, Command, std::less<>> commands = {
      {"frames", &HeadlessDriver::Frames},
      {"advance", &HeadlessDriver::Advance},
      {"settle", &HeadlessDriver::Settle},
      {"call", &HeadlessDriver::Call},
      {"click", &HeadlessDriver::Click},
      {"set_text", &HeadlessDriver::SetText},
      {"set_value", &HeadlessDriver::SetValue},
      {"set_active", &HeadlessDriver::SetActive},
      {"key", &HeadlessDriver::Key},
      {"get", &HeadlessDriver::Get},
      {"tree", &HeadlessDriver::Tree},
      {"state", &HeadlessDriver::State},
      {"prefs", &HeadlessDriver::Prefs},
      {"prefs_set", &HeadlessDriver::PrefsSet},
      {"log", &HeadlessDriver::Log},
      {"opened_urls", &HeadlessDriver::OpenedUrls},
      {"quit_requested", &HeadlessDriver::QuitRequested},
      {"pick", &HeadlessDriver::Pick},
      {"push", &HeadlessDriver::Push},
      {"push_tags", &HeadlessDriver::PushTags},
      {"exit", &HeadlessDriver::Exit},
  };
  return commands;
}

// Names must match exactly, including case. The handler receives the whole command object and
// reads its own arguments from it.
json HeadlessDriver::Dispatch(const json& command) {
  const std::string cmd = Require(command, "cmd", json::value_t::string, "a text").get<std::string>();
  auto found = Commands().find(cmd);
  if (found == Commands().end()) throw CommandError("unknown command \"" + cmd + "\"");
  return (this->*found->second)(command);
}

json HeadlessDriver::Frames(const json& command) {
  long n = Require(command, "n", json::value_t::number_integer, "an integer").get<long>();
  // The loop in RunFrames would run nothing for a negative count, and the mistake would look like
  // success. Zero is accepted and just reports the counters.
  if (n < 0) throw CommandError("\"n\" must not be negative");
  RunFrames(n, kFrameSeconds);
  platform::Runtime& runtime = host_.Runtime();
  return {{"frame", runtime.FrameCount()}, {"time", runtime.Time()}};
}

// Runs whole frames until the runtime's clock reaches the target, so it can overshoot: 0.02 s
// takes two frames of 1/60 s and ends near 0.0333. The loop relies on each frame moving Time()
// forward.
json HeadlessDriver::Advance(const json& command) {
  platform::Runtime& runtime = host_.Runtime();
  double seconds = Require(command, "seconds", json::value_t::number_float, "a number").get<double>();
  // NaN compares false with < 0, so the finite test is what stops it; an infinite target would
  // never be reached.
  if (seconds < 0 || !std::isfinite(seconds)) throw CommandError("\"seconds\" must be a non-negative number");
  double target = runtime.Time() + seconds;
  // The small margin keeps accumulated rounding from adding a frame.
  while (runtime.Time() < target - 1e-9) RunFrame(kFrameSeconds);
  return {{"frame", runtime.FrameCount()}, {"time", runtime.Time()}};
}

// Steps the app with frames of zero length until no request is in flight and no task waits on a
// condition. The timeout is real time in seconds, not the runtime's clock. The test comes at the
// end of the loop, so at least one frame runs even with a timeout of 0.
json HeadlessDriver::Settle(const json& command) {
  platform::Runtime& runtime = host_.Runtime();
  double timeout = command.contains("timeout")
                       ? Require(command, "timeout", json::value_t::number_float, "a number").get<double>()
                       : 10.0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  do {
    RunFrame(0);
    // Looked at after the frame, since the frame may have finished old work or started new.
    bool busy = (host_.Http() && host_.Http()->InFlight() > 0) || runtime.Tasks().AnyUntilPending();
    if (!busy) return {{"frame", runtime.FrameCount()}};
  } while (std::chrono::steady_clock::now() < deadline);
  throw CommandError("not settled after " + std::to_string(timeout) + " s");
}

json HeadlessDriver::Click(const json& command) {
  Widget& widget = ResolveRef(command, "widget");
  if (!widget.button) throw CommandError(widget.Path() + " is not a button");
  if (!widget.ActiveInHierarchy()) throw CommandError(widget.Path() + " is not shown");
  host_.Runtime().GetInput().QueueClick(&widget);
  // The click is only queued above; this frame lets the runtime take it up before the answer is
  // sent.
  RunFrames(1, kFrameSeconds);
  return json::object();
}

// Writes the field's text directly, replacing what was there, with no key input and no frame.
json HeadlessDriver::SetText(const json& command) {
  Widget& widget = ResolveRef(command, "widget");
  std::string text = Require(command, "text", json::value_t::string, "a text").get<std::string>();
  if (!widget.input) throw CommandError(widget.Path() + " is not an input field");
  widget.input->text = text;
  return json::object();
}

// A widget with both parts is treated as a dropdown, because that is tested first.
json HeadlessDriver::SetValue(const json& command) {
  Widget& widget = ResolveRef(command, "widget");
  const json& value = Require(command, "value", json::value_t::number_float, "a number");
  if (widget.dropdown) {
    // Require let any number through, for the slider's sake. A dropdown needs a whole one, so 1 is
    // accepted and 1.0 is refused.
    if (!value.is_number_integer()) throw CommandError("a dropdown value is an integer");
    widget.dropdown->value = value.get<int>();
  } else if (widget.slider) {
    // Out-of-range values are clamped and not refused: 1.5 is stored as 1 and -0.2 as 0.
    widget.slider->value = std::clamp(value.get<float>(), 0.0f, 1.0f);
  } else {
    throw CommandError(widget.Path() + " is neither a dropdown nor a slider");
  }
  return json::object();
}

json HeadlessDriver::SetActive(const json& command) {
  Widget& widget = ResolveRef(command, "widget");
  widget.SetActive(Require(command, "active", json::value_t::boolean, "a bool").get<bool>());
  return json::object();
}

// Press and release fall in separate frames, so the app gets a frame with the key down before the
// one with its release. The command costs two frames, 1/30 s.
json HeadlessDriver::Key(const json& command) {
  std::string key = Require(command, "key", json::value_t::string, "a text").get<std::string>();
  if (key != "escape") throw CommandError("unknown key \"" + key + "\" (known: escape)");
  platform::Input& input = host_.Runtime().GetInput();
  input.QueueKeyDown(platform::Key::Escape);
  RunFrames(1, kFrameSeconds);
  input.QueueKeyUp(platform::Key::Escape);
  RunFrames(1, kFrameSeconds);
  return json::object();
}

json HeadlessDriver::Get(const json& command) {
  return {{"widget", Describe(ResolveRef(command, "widget"))}};
}

// Starts at the root when no widget is named. Depth counts the levels below the start: 0 describes
// the widget alone, the default 1 adds its direct children.
json HeadlessDriver::Tree(const json& command) {
  Widget& widget = command.contains("widget") ? ResolveRef(command, "widget") : host_.Runtime().Root();
  int depth = command.contains("depth")
                  ? Require(command, "depth", json::value_t::number_integer, "an integer").get<int>()
                  : 1;
  return {{"tree", DescribeTree(widget, depth)}};
}

json HeadlessDriver::State(const json&) { return {{"state", StateRecord()}}; }

json HeadlessDriver::Prefs(const json&) { return {{"prefs", host_.Prefs().All()}}; }

json HeadlessDriver::PrefsSet(const json& command) {
  std::string key = Require(command, "key", json::value_t::string, "a text").get<std::string>();
  std::string value = Require(command, "value", json::value_t::string, "a text").get<std::string>();
  host_.Prefs().SetString(key, value);
  return json::object();
}

json HeadlessDriver::Log(const json&) {
  json lines = json::array();
  for (const auto& line : host_.Log().Take()) {
    lines.push_back(
        {{"level", line.level == platform::LogLevel::Error ? "error" : "info"}, {"text", line.text}});
  }
  return {{"lines", lines}};
}

json HeadlessDriver::OpenedUrls(const json&) { return {{"urls", host_.UrlOpener().Take()}}; }

json HeadlessDriver::QuitRequested(const json&) { return {{"quit", host_.Runtime().QuitRequested()}}; }

// Without "prepare" the path goes to the picker as given. With it, a prepared copy is made first
// and the picker gets the copy's path.
json HeadlessDriver::Pick(const json& command) {
  std::string path = Require(command, "path", json::value_t::string, "a text").get<std::string>();
  bool prepare = command.contains("prepare") &&
                 Require(command, "prepare", json::value_t::boolean, "a bool").get<bool>();
  platform::RecordingImagePicker& picker = host_.ImagePicker();
  if (!prepare) {
    picker.Complete(path);
    return json::object();
  }
  // As if the patient had chosen this file in the gallery: the file the app receives is the
  // gallery's prepared copy, in the data folder under the name the app gave the picker, limited to
  // the size it asked for (1024, the app's size, before the picker was ever shown).
  int maxSize = picker.shows > 0 ? picker.lastMaxSize : 1024;
  // An explicit "max" wins over the size the app asked for; it is read only when preparing.
  if (command.contains("max")) {
    maxSize = Require(command, "max", json::value_t::number_integer, "an integer").get<int>();
    if (maxSize <= 0) throw CommandError("\"max\" must be positive");
  }
  std::filesystem::path output =
      platform::PickedPicturePath(host_.Runtime().Platform().files->DataFolder(), picker.lastOutputName);
  platform::PreparedPicture prepared = platform::PreparePickedPicture(path, maxSize, output);
  if (!prepared.error.empty()) {
    // A failed pick reaches the app no more than a cancelled one.
    std::fprintf(stderr, "kivora: the picked picture was not used: %s\n", prepared.error.c_str());
    // A refused picture is a result and not a CommandError, so "ok" is still true; callers must
    // look at "refused". The picker isn't completed on this path.
    return {{"picked", nullptr}, {"refused", prepared.error}};
  }
  picker.Complete(output.string());
  return {{"picked",
           {{"path", output.string()},
            {"w", prepared.width},
            {"h", prepared.height},
            {"orientation", prepared.orientation}}}};
}

// "opened" without a body replays the last received notification; every other form builds one from
// the command, and then "body" is required.
json HeadlessDriver::Push(const json& command) {
  std::string event = Require(command, "event", json::value_t::string, "a text").get<std::string>();
  if (event != "received" && event != "opened")
    throw CommandError("\"event\" must be \"received\" or \"opened\"");
  platform::PushClient& client = host_.Push();
  if (event == "opened" && !command.contains("body")) {
    // The notification the client last got from its service, as if the user had clicked it.
    std::optional<platform::PushNotification> last = client.LastReceived();
    if (!last) throw CommandError("no notification has come from the push service yet");
    client.DeliverOpened({*last});
    const auto& data = last->payload.additionalData;
    return {{"notification",
             {{"body", last->payload.body},
              {"data", data ? json::parse(*data, nullptr, false) : json(nullptr)}}}};
  }
  platform::PushNotification notification;
  notification.payload.body = Require(command, "body", json::value_t::string, "a text").get<std::string>();
  // An explicit null counts as no data and leaves the field unset. An object is stored as its
  // serialized text, which the replay above parses back.
  if (command.contains("data") && !command["data"].is_null()) {
    notification.payload.additionalData =
        Require(command, "data", json::value_t::object, "an object or null").dump();
  }
  notification.displayType = client.InFocusDisplaying();
  if (event == "received") {
    client.DeliverReceived(notification);
  } else {
    client.DeliverOpened({notification});
  }
  return json::object();
}

json HeadlessDriver::PushTags(const json&) { return {{"tags", host_.Push().Tags()}}; }

// Only raises the flag; Run notices it after this answer has gone out.
json HeadlessDriver::Exit(const json&) {
  exitRequested_ = true;
  return json::object();
}

json HeadlessDriver::Call(const json& command) {
  std::string target = Require(command, "target", json::value_t::string, "a text").get<std::string>();
  // Splits at the last dot, so the component reference may hold dots itself: "A.B.Go" gives
  // component "A.B" and method "Go".
  auto dot = target.rfind('.');
  if (dot == std::string::npos) throw CommandError("\"target\" is Component.Method");
  platform::Component& component = FindComponent(host_.Runtime(), target.substr(0, dot));
  std::string method = target.substr(dot + 1);
  std::string problem;
  const platform::HandlerBinding* handler = platform::FindHandler(component, method, problem);
  if (!handler) throw CommandError(problem);

  json args = command.contains("args") ? command["args"] : json::array();
  if (!args.is_array()) throw CommandError("\"args\" must be an array");
  // All arguments are converted before the call, so a bad one is reported without the handler
  // having run.
  std::optional<std::vector<platform::Arg>> values = platform::ConvertArgs(*handler, method, args, problem);
  if (!values) throw CommandError(problem);
  handler->invoke(*values);
  return json::object();
}

// Accepts "@path", resolved by the runtime, or a component's field followed by child positions.
// For "Menu.rows[2]/0/1" the head is "Menu.rows[2]" and the rest "/0/1": component Menu, field
// rows, element 2, then its child 0, then that widget's child 1. Each failing step throws its own
// message, so the result is always a real widget.
Widget& HeadlessDriver::ResolveRef(const json& command, const char* key) {
  std::string ref = Require(command, key, json::value_t::string, "a widget reference").get<std::string>();
  platform::Runtime& runtime = host_.Runtime();
  Widget* node = nullptr;
  std::string rest;
  if (ref.starts_with("@")) {
    node = runtime.Resolve(ref.substr(1));
    if (!node) throw CommandError("no widget at \"" + ref.substr(1) + "\"");
    return *node;
  }
  // Component.field, Component.field[i], then /i/j child positions.
  std::size_t slash = ref.find('/');
  std::string head = ref.substr(0, slash);
  rest = slash == std::string::npos ? "" : ref.substr(slash);
  auto dot = head.rfind('.');
  if (dot == std::string::npos)
    throw CommandError("a widget reference is Component.field or @path, got \"" + ref + "\"");
  platform::Component& component = FindComponent(runtime, head.substr(0, dot));
  std::string field = head.substr(dot + 1);
  std::optional<std::size_t> index;
  if (auto bracket = field.find('['); bracket != std::string::npos) {
    if (field.back() != ']') throw CommandError("bad index in \"" + ref + "\"");
    // Takes what stands between the brackets: in "rows[2]" the bracket is at 4 and the size is 7,
    // so 7 - 4 - 2 = 1 character from position 5.
    index = platform::ParseIndex(std::string_view(field).substr(bracket + 1, field.size() - bracket - 2));
    if (!index) throw CommandError("bad index in \"" + ref + "\"");
    field = field.substr(0, bracket);
  }
  const platform::FieldBinding* binding = component.Binding().FindField(field);
  if (!binding) throw CommandError(component.TypeName() + " has no field " + field);
  std::vector<Widget*> widgets = binding->read();
  bool many = binding->kind == platform::FieldBinding::Kind::FixedArray ||
              binding->kind == platform::FieldBinding::Kind::List;
  // An index must be given exactly when the field holds several widgets; both mismatches are
  // refused, so element 0 is never taken silently.
  if (many && !index) throw CommandError(field + " is an array; write " + field + "[i]");
  if (!many && index) throw CommandError(field + " is not an array");
  // A single field is read as a list too, with its widget at position 0.
  std::size_t at = index.value_or(0);
  if (at >= widgets.size()) throw CommandError(field + "[" + std::to_string(at) + "] is out of range");
  node = widgets[at];
  if (!node) throw CommandError(head + " is not set");
  // Starts at 1 to skip the leading slash that rest keeps. For "/0/1" the first turn reads "0" and
  // sets start to 3, the second reads "1" and breaks. After a trailing slash start equals the
  // size, and <= lets that empty position reach ParseIndex instead of being ignored.
  std::size_t start = 1;
  while (start <= rest.size() && !rest.empty()) {
    std::size_t next = rest.find('/', start);
    std::string digits = rest.substr(start, next == std::string::npos ? std::string::npos : next - start);
    std::optional<std::size_t> child = platform::ParseIndex(digits);
    if (!child) throw CommandError("child positions are numbers, got \"" + digits + "\"");
    if (*child >= node->ChildCount()) throw CommandError(node->Path() + " has no child " + digits);
    node = node->Child(*child);
    if (next == std::string::npos) break;
    start = next + 1;
  }
  return *node;
}

// Each key is present for every widget, null where the part is missing, so readers can rely on one
// shape. Where two parts could supply a value, input text goes before label text, image colour
// before label colour, and dropdown before slider.
json HeadlessDriver::Describe(const Widget& widget) const {
  json out = {{"name", widget.Name()}, {"active", widget.Active()}, {"children", widget.ChildCount()}};
  out["text"] = widget.input   ? json(widget.input->text)
                : widget.label ? json(widget.label->text)
                               : json(nullptr);
  out["placeholder"] = widget.input && widget.input->placeholder && widget.input->placeholder->label
                           ? json(widget.input->placeholder->label->text)
                           : json(nullptr);
  out["color"] = widget.image   ? ColorJson(widget.image->color)
                 : widget.label ? ColorJson(widget.label->color)
                                : json(nullptr);
  out["value"] = widget.dropdown ? json(widget.dropdown->value)
                 : widget.slider ? json(Rounded(widget.slider->value))
                                 : json(nullptr);
  out["picture"] = widget.image && widget.image->picture
                       ? json{{"w", widget.image->picture->Width()}, {"h", widget.image->picture->Height()}}
                       : json(nullptr);
  out["aspect"] = widget.aspect
                      ? json{{"enabled", widget.aspect->enabled}, {"ratio", Rounded(widget.aspect->ratio)}}
                      : json(nullptr);
  return out;
}

// Recurses with one level less each time. At depth 0 "nodes" is left out, but "children" still
// gives the count, so a reader can tell a cut-off branch from a leaf.
json HeadlessDriver::DescribeTree(const Widget& widget, int depth) const {
  json node = Describe(widget);
  if (depth > 0) {
    json nodes = json::array();
    for (std::size_t i = 0; i < widget.ChildCount(); ++i)
      nodes.push_back(DescribeTree(*widget.Child(i), depth - 1));
    node["nodes"] = nodes;
  }
  return node;
}

json HeadlessDriver::StateRecord() const {
  json state = json::object();
  app::ModulesScript::ForEachField([&state](const char* name, const auto& field, const auto&) {
    // Chosen at compile time for each field's type: optional texts go through Optional to become
    // text or null, the rest convert to JSON directly.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::optional<std::string>>) {
      state[name] = Optional(field);
    } else {
      state[name] = field;
    }
  });
  return state;
}

}  // namespace kivora::frontends
