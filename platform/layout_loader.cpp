/*
 * Turns a JSON layout into a LayoutTree, or throws a LayoutError that names the file and the place
 * at fault. Loading runs in two passes: the first builds nodes, parts and components from the top
 * down and queues placeholders, components and click bindings; the second resolves those queues
 * against the finished tree, then runs the components' own checks. The queues hold pointers into
 * the parsed document, so both passes must end before it goes. The tree and the queues are
 * members, so one loader handles one load at a time.
 */
#include "platform/layout_loader.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "platform/binder.hpp"
#include "platform/binding_refs.hpp"
#include "platform/component_registry.hpp"

namespace kivora::platform {

using nlohmann::json;

namespace {

// BuildNode refuses a key that is not listed here, so a part added to BuildParts or BuildLayout
// needs its key in this set too. "note" is accepted and then ignored.
const std::set<std::string> kNodeKeys = {
    "name",   "active",     "rect",     "label", "image", "button", "input",   "dropdown", "slider", "aspect",
    "scroll", "components", "children", "note",  "stack", "size",   "overlay", "layer",    "look"};

std::string Describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a bool";
    case json::value_t::string:
      return "a text";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    // Signed, unsigned and floating numbers are separate types in the JSON library and share this
    // answer.
    default:
      return "a number";
  }
}

}  // namespace

// Ends the load by throwing, so the code after a Fail may rely on the condition that was checked.
// A message reads like "main.json: Root/Panel/overlay: expected a bool".
void LayoutLoader::Fail(const std::string& where, const std::string& problem) const {
  throw LayoutError(file_ + ": " + where + ": " + problem);
}

LayoutTree LayoutLoader::LoadFile(const std::filesystem::path& path) {
  file_ = path.string();
  // Binary mode keeps the bytes as they are, with no translation of line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LayoutError(file_ + ": cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  return LoadText(buffer.str(), file_);
}

LayoutTree LayoutLoader::LoadText(const std::string& text, const std::string& fileName) {
  // LoadFile passes file_ itself as fileName; the self-assignment then leaves it unchanged.
  file_ = fileName;
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& error) {
    // A syntax error, or a number too large for a double (out_of_range): neither is a layout.
    throw LayoutError(file_ + ": not valid JSON: " + error.what());
  }
  // Built apart from the runtime: when anything fails, the half-built tree goes with the loader.
  tree_ = LayoutTree();
  Load(document);
  // Hands the tree over and leaves an empty one in its place, so the loader keeps no hold on what
  // it returned.
  return std::exchange(tree_, LayoutTree());
}

void LayoutLoader::Load(const json& document) {
  // A load that threw leaves its entries behind, pointing into a document that is gone, so they
  // are dropped before new ones are queued.
  components_.clear();
  bindings_.clear();
  placeholders_.clear();
  CheckTop(document);
  // CheckTop must come first: operator[] on a const JSON object is undefined for a missing key.
  const json& root = document["root"];
  if (!root.is_object()) Fail("root", "expected an object, got " + Describe(root));
  // Places below the root are reported from "Root" on, whatever "name" the root node carries.
  BuildNode(root, *tree_.root, "Root", false);
  BuildTemplates(document);
  // References may name any node, so they are wired once the whole tree and its templates exist.
  WirePlaceholders();
  // Components come in build order, a node's own before those of its children, and the first fault
  // ends the load.
  for (const PendingComponent& pending : components_) {
    WireFields(pending);
    CheckSlots(pending);
  }
  for (const PendingBinding& pending : bindings_) WireBinding(pending);
  RunChecks();
  // The pending entries point into the document, which the caller is about to drop.
  components_.clear();
  bindings_.clear();
  placeholders_.clear();
}

// Refuses unknown top-level keys so that a misspelt "templates" is reported instead of silently
// giving a layout without templates.
void LayoutLoader::CheckTop(const json& document) const {
  if (!document.is_object()) Fail("(top)", "the layout must be an object with \"root\" and \"templates\"");
  for (const auto& [key, value] : document.items()) {
    if (key != "root" && key != "templates" && key != "note") Fail("(top)", "unknown key \"" + key + "\"");
  }
  if (!document.contains("root")) Fail("(top)", "missing \"root\"");
}

// Builds each template as a child of tree_.templates, with inTemplate set so that components and
// click bindings are refused below it. A layout without "templates" is accepted and adds none.
void LayoutLoader::BuildTemplates(const json& document) {
  if (!document.contains("templates")) return;
  const json& templates = document["templates"];
  if (!templates.is_array()) Fail("templates", "expected an array of nodes");
  for (std::size_t i = 0; i < templates.size(); ++i) {
    const json& spec = templates[i];
    std::string where = "templates[" + std::to_string(i) + "]";
    if (!spec.is_object() || !spec.contains("name") || !spec["name"].is_string())
      Fail(where, "a template needs a name");
    // The widget takes its name when constructed, and BuildNode does not read "name", so the name
    // has to be checked before this.
    Widget& added = tree_.templates->AddChild(std::make_unique<Widget>(spec["name"].get<std::string>()));
    BuildNode(spec, added, "template:" + added.Name(), true);
  }
}

// Walks each path one segment at a time, starting at the field: for "Area/Hint" it finds "Area",
// moves start to 5, finds "Hint" below that and stops because no slash is left. A segment that
// finds nothing leaves target null, which ends the walk and fails the load.
void LayoutLoader::WirePlaceholders() {
  for (const PendingPlaceholder& pending : placeholders_) {
    Widget* target = pending.input;
    std::size_t start = 0;
    while (target && start <= pending.path.size()) {
      std::size_t slash = pending.path.find('/', start);
      target =
          target->FindChild(pending.path.substr(start, slash == std::string::npos ? slash : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (!target)
      Fail(pending.where, "input placeholder \"" + pending.path + "\" is not a child of the field");
    if (!target->label) Fail(pending.where, "input placeholder \"" + pending.path + "\" has no label");
    pending.input->input->placeholder = target;
  }
}

// Every declared reference must be wired, and every wired name must be declared.
void LayoutLoader::WireFields(const PendingComponent& pending) {
  const Binder& binding = pending.component->Binding();
  // Null when the entry has no "fields", which passes only if the component declares nothing but
  // sibling references.
  const json* fields = pending.spec->contains("fields") ? &(*pending.spec)["fields"] : nullptr;
  if (fields && !fields->is_object()) Fail(pending.where, "\"fields\" must be an object");
  if (fields) {
    // Unknown names are refused before any field is assigned, so a misspelt name is reported as
    // such and not as the missing reference it also causes.
    for (const auto& [name, value] : fields->items()) {
      if (!binding.FindField(name))
        Fail(pending.where + "/fields/" + name, "no such field on " + pending.component->TypeName());
    }
  }
  for (const FieldBinding& field : binding.Fields()) {
    std::string where = pending.where + "/fields/" + field.name;
    std::string problem;
    if (field.kind == FieldBinding::Kind::Sibling) {
      // Found on the component's own object; the layout does not wire it.
      if (fields && fields->contains(field.name))
        Fail(where, "a sibling reference is not wired in the layout");
      // assign takes a span of widgets, so the component's own object goes in as a list of one.
      Widget* self = &pending.component->Object();
      problem = field.assign(std::span<Widget* const>(&self, 1));
      where = pending.where + "/siblings/" + field.name;
    } else {
      if (!fields || !fields->contains(field.name)) Fail(where, "missing reference");
      problem = field.assign(ResolvePaths(field, (*fields)[field.name], where));
    }
    // assign reports a problem as text; an empty text means the field is wired.
    if (!problem.empty()) Fail(where, problem);
  }
}

// Turns a field's JSON value into widgets in the order written: one for a single reference, one
// per entry for a fixed array or a list. No result is null, since a path that resolves to nothing
// ends the load.
std::vector<Widget*> LayoutLoader::ResolvePaths(const FieldBinding& field, const json& value,
                                                const std::string& where) const {
  std::vector<const json*> paths;
  bool many = field.kind == FieldBinding::Kind::FixedArray || field.kind == FieldBinding::Kind::List;
  if (many) {
    if (!value.is_array()) Fail(where, "expected an array of widget paths, got " + Describe(value));
    for (const auto& entry : value) paths.push_back(&entry);
  } else {
    paths.push_back(&value);
  }
  std::vector<Widget*> widgets;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Array entries are reported by index: in ["A", 5] the second one fails at "[1]" with "got a
    // number".
    std::string at = many ? where + "[" + std::to_string(i) + "]" : where;
    if (!paths[i]->is_string()) Fail(at, "expected a widget path, got " + Describe(*paths[i]));
    std::string path = paths[i]->get<std::string>();
    Widget* widget = tree_.Resolve(path);
    if (!widget) Fail(at, "no widget at \"" + path + "\"");
    widgets.push_back(widget);
  }
  return widgets;
}

// Right after the fields are wired: a slot hangs below the widget its field now holds.
void LayoutLoader::CheckSlots(const PendingComponent& pending) {
  const Binder& binding = pending.component->Binding();
  for (const SlotBinding& slots : binding.SlotBindings()) {
    const FieldBinding* field = binding.FindField(slots.field);
    std::string where = pending.where + "/fields/" + slots.field;
    if (!field) Fail(where, "slots declared on a field that is not declared");
    std::vector<Widget*> widgets = field->read();
    // The size is tested before the entry is read, so a list wired shorter than the declared index
    // fails here instead of being read past its end.
    if (slots.index >= widgets.size() || !widgets[slots.index])
      Fail(where, "no entry " + std::to_string(slots.index) + " to check slots on");
    if (field->kind == FieldBinding::Kind::FixedArray || field->kind == FieldBinding::Kind::List)
      where += "[" + std::to_string(slots.index) + "]";
    const Widget& node = *widgets[slots.index];
    for (const ChildSlot& slot : slots.slots) {
      std::string problem = slot.Check(node);
      if (!problem.empty()) Fail(where + " (\"" + node.Name() + "\")", problem);
    }
  }
}

void LayoutLoader::WireBinding(const PendingBinding& pending) {
  const json& spec = *pending.spec;
  // The tests run left to right, so a member is looked up only once it is known to be present.
  if (!spec.is_object() || !spec.contains("target") || !spec["target"].is_string() ||
      !spec.contains("method") || !spec["method"].is_string()) {
    Fail(pending.where, "a binding needs \"target\" and \"method\" texts");
  }
  for (const auto& [key, value] : spec.items()) {
    if (key != "target" && key != "method" && key != "arg" && key != "args")
      Fail(pending.where, "unknown key \"" + key + "\"");
  }
  std::string target = spec["target"].get<std::string>();
  std::string method = spec["method"].get<std::string>();
  // A leading "@" marks a widget path, so "@Root/Menu" goes on as "Root/Menu"; any other target
  // names a component.
  if (target.starts_with("@")) {
    BindWidgetTarget(pending, target.substr(1), method);
  } else {
    BindComponentTarget(pending, target, method);
  }
}

// The one operation a layout may call on a node is SetActive(bool).
void LayoutLoader::BindWidgetTarget(const PendingBinding& pending, const std::string& path,
                                    const std::string& method) {
  const json& spec = *pending.spec;
  Widget* widget = tree_.Resolve(path);
  if (!widget) Fail(pending.where, "no widget at \"" + path + "\"");
  // "args" is refused even when it is an empty array, and "arg" must be a real bool, not 0 or 1.
  if (method != "SetActive" || !spec.contains("arg") || !spec["arg"].is_boolean() || spec.contains("args"))
    Fail(pending.where, "a widget target takes only SetActive with one bool \"arg\"");
  bool active = spec["arg"].get<bool>();
  // Captured by value, since the listener runs after these locals are gone. It holds a plain
  // pointer and does not keep the widget alive.
  pending.button->button->AddListener([widget, active] { widget->SetActive(active); });
}

void LayoutLoader::BindComponentTarget(const PendingBinding& pending, const std::string& target,
                                       const std::string& method) {
  const json& spec = *pending.spec;
  ComponentLookup lookup = FindComponent(tree_.components, target);
  // Only a missing component gets "in the layout" added; other failed lookups use their message as
  // it is.
  if (lookup.outcome == ComponentLookup::Outcome::Missing)
    Fail(pending.where, lookup.error + " in the layout");
  if (!lookup.component) Fail(pending.where, lookup.error);
  std::string problem;
  const HandlerBinding* handler = FindHandler(*lookup.component, method, problem);
  if (!handler) Fail(pending.where, problem);

  // A single "arg" comes first, then the entries of "args": "arg": 1 with "args": [2, 3] gives [1,
  // 2, 3]. An "arg" that is itself an array stays one argument.
  json args = json::array();
  if (spec.contains("arg")) args.push_back(spec["arg"]);
  if (spec.contains("args")) {
    if (!spec["args"].is_array()) Fail(pending.where, "\"args\" must be an array");
    for (const auto& arg : spec["args"]) args.push_back(arg);
  }
  // Converted once at load, so an argument that does not fit the handler stops the load rather
  // than a later click, and each click passes the same values.
  std::optional<std::vector<Arg>> values = ConvertArgs(*handler, method, args, problem);
  if (!values) Fail(pending.where, problem);
  // The handler lives in the component's description, as long as the component and its button.
  pending.button->button->AddListener([handler, values = *values] { handler->invoke(values); });
}

// Last, with every reference and binding in place: what the components find wrong themselves.
void LayoutLoader::RunChecks() {
  // A check returns its problem as text, and the first one that is not empty ends the load.
  for (const PendingComponent& pending : components_) {
    for (const auto& check : pending.component->Binding().Checks()) {
      std::string problem = check();
      if (!problem.empty()) Fail(pending.where, problem);
    }
  }
}

// Fills in a node that already exists and recurses through BuildChildren. Parts are set before
// components are created, so a component is constructed on a node that has its label, button and
// other parts but not yet the children the layout gives it.
void LayoutLoader::BuildNode(const json& spec, Widget& node, const std::string& where, bool inTemplate) {
  for (const auto& [key, value] : spec.items()) {
    if (!kNodeKeys.contains(key)) Fail(where, "unknown key \"" + key + "\"");
  }
  if (spec.contains("active")) {
    if (!spec["active"].is_boolean()) Fail(where + "/active", "expected a bool");
    node.SetActive(spec["active"].get<bool>());
  }
  BuildParts(spec, node, where, inTemplate);
  if (spec.contains("components")) {
    if (inTemplate) Fail(where, "templates carry no components");
    BuildComponents(spec["components"], node, where);
  }
  if (spec.contains("children")) BuildChildren(spec["children"], node, where, inTemplate);
}

// Creates the components in list order and queues each with its JSON entry. "fields" is not read
// here but in WireFields.
void LayoutLoader::BuildComponents(const json& list, Widget& node, const std::string& where) {
  if (!list.is_array()) Fail(where + "/components", "expected an array");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& entry = list[i];
    std::string at = where + "/components[" + std::to_string(i) + "]";
    if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string())
      Fail(at, "a component needs a \"type\"");
    for (const auto& [key, value] : entry.items()) {
      if (key != "type" && key != "fields") Fail(at, "unknown key \"" + key + "\"");
    }
    std::string type = entry["type"].get<std::string>();
    auto component = registry_.Create(type, node);
    if (!component) Fail(at, "unknown component type \"" + type + "\"");
    // The node takes ownership on the next line, so the plain pointer is taken first, for the
    // tree's list and the pending entry.
    Component* raw = component.get();
    node.AddComponent(std::move(component));
    tree_.components.push_back(raw);
    // The type is added to the place, so later failures read like
    // "Root/Panel/components[0](Menu)/fields/title".
    components_.push_back({&entry, raw, at + "(" + type + ")"});
  }
}

void LayoutLoader::BuildChildren(const json& children, Widget& node, const std::string& where,
                                 bool inTemplate) {
  if (!children.is_array()) Fail(where + "/children", "expected an array");
  std::set<std::string> names;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const json& child = children[i];
    std::string at = where + "/children[" + std::to_string(i) + "]";
    if (!child.is_object()) Fail(at, "expected a node object, got " + Describe(child));
    if (!child.contains("name") || !child["name"].is_string() || child["name"].get<std::string>().empty())
      Fail(at, "a node needs a non-empty \"name\"");
    std::string name = child["name"].get<std::string>();
    // WirePlaceholders splits its paths at "/", so a child whose name held one could not be found.
    if (name.find('/') != std::string::npos) Fail(at, "a node name may not contain \"/\"");
    // Paths address children by name, so siblings must differ.
    if (!names.insert(name).second) Fail(at, "two children named \"" + name + "\"");
    Widget& added = node.AddChild(std::make_unique<Widget>(name));
    BuildNode(child, added, where + "/" + name, inTemplate);
  }
}

namespace {

// Sets ok instead of failing, because the caller knows the place to report. Three numbers get
// alpha 1, so [1, 0.5, 0] becomes {1, 0.5, 0, 1}.
Color ReadColor(const json& value, bool& ok) {
  ok = value.is_array() && (value.size() == 3 || value.size() == 4);
  if (!ok) return {};
  // Checked before reading, since get<float> on a text throws the JSON library's own exception,
  // and LoadText turns that into a LayoutError only around the parse.
  for (const auto& c : value) ok = ok && c.is_number();
  if (!ok) return {};
  return {value[0].get<float>(), value[1].get<float>(), value[2].get<float>(),
          value.size() == 4 ? value[3].get<float>() : 1.0f};
}

}  // namespace

// Gives the part's object, or null when the node lacks the key, so callers can test and bind it in
// one if. An empty object is not null: "slider": {} still adds a slider, at 0. The result points
// into the document and must not outlive it.
const json* LayoutLoader::PartObject(const json& spec, const char* key,
                                     std::initializer_list<const char*> allowed,
                                     const std::string& where) const {
  if (!spec.contains(key)) return nullptr;
  const json& part = spec[key];
  if (!part.is_object()) Fail(where + "/" + key, "expected an object, got " + Describe(part));
  for (const auto& [name, value] : part.items()) {
    bool known = false;
    for (const char* a : allowed) known = known || name == a;
    if (!known) Fail(where + "/" + key, "unknown key \"" + name + "\"");
  }
  return &part;
}

// The fallback is returned before the range test, so it may lie below min: an absent "width" gives
// -1, while a written -1 fails against the minimum of 0.
float LayoutLoader::PartNumber(const json& part, const char* key, const std::string& at, float fallback,
                               float min) const {
  if (!part.contains(key)) return fallback;
  if (!part[key].is_number()) Fail(at + "/" + key, "expected a number");
  float value = part[key].get<float>();
  if (value < min) Fail(at + "/" + key, "must not be below " + std::to_string(static_cast<int>(min)));
  return value;
}

// Reads each part the spec names and leaves the rest of the widget as constructed. Nothing here
// looks at other nodes: placeholder paths and click bindings are only queued, as the nodes they
// name may not exist yet.
void LayoutLoader::BuildParts(const json& spec, Widget& node, const std::string& where, bool inTemplate) {
  auto object = [&](const char* key, std::initializer_list<const char*> allowed) {
    return PartObject(spec, key, allowed, where);
  };
  auto number = [&](const json& part, const char* key, const std::string& at, float fallback) {
    return PartNumber(part, key, at, fallback);
  };
  auto color = [&](const json& part, const std::string& at, Color fallback) {
    if (!part.contains("color")) return fallback;
    bool ok = false;
    Color c = ReadColor(part["color"], ok);
    if (!ok) Fail(at + "/color", "expected [r, g, b] or [r, g, b, a] numbers");
    return c;
  };
  // An absent key reads as an empty text. Hence the contains tests before "align" and "valign":
  // without them the defaults would be replaced by "" and refused.
  auto text = [&](const json& part, const char* key, const std::string& at) {
    if (!part.contains(key)) return std::string();
    if (!part[key].is_string()) Fail(at + "/" + key, "expected a text");
    return part[key].get<std::string>();
  };

  if (const json* rect = object("rect", {"anchorMin", "anchorMax", "left", "top", "right", "bottom"})) {
    std::string at = where + "/rect";
    // An absent anchor keeps the value the rect already has, while each of the four edges below
    // falls back to 0.
    auto pair = [&](const char* key, float& x, float& y) {
      if (!rect->contains(key)) return;
      const json& v = (*rect)[key];
      if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
        Fail(at + "/" + key, "expected [x, y]");
      x = v[0].get<float>();
      y = v[1].get<float>();
    };
    pair("anchorMin", node.rect.anchorMinX, node.rect.anchorMinY);
    pair("anchorMax", node.rect.anchorMaxX, node.rect.anchorMaxY);
    node.rect.left = number(*rect, "left", at, 0);
    node.rect.top = number(*rect, "top", at, 0);
    node.rect.right = number(*rect, "right", at, 0);
    node.rect.bottom = number(*rect, "bottom", at, 0);
  }
  if (const json* part = object("label", {"text", "color", "size", "align", "valign", "bold"})) {
    std::string at = where + "/label";
    LabelPart label;
    label.text = text(*part, "text", at);
    label.color = color(*part, at, label.color);
    label.fontSize = number(*part, "size", at, label.fontSize);
    if (part->contains("align")) {
      label.align = text(*part, "align", at);
      if (label.align != "left" && label.align != "center" && label.align != "right")
        Fail(at + "/align", "left, center or right");
    }
    if (part->contains("valign")) {
      label.verticalAlign = text(*part, "valign", at);
      if (label.verticalAlign != "top" && label.verticalAlign != "center" &&
          label.verticalAlign != "bottom") {
        Fail(at + "/valign", "top, center or bottom");
      }
    }
    if (part->contains("bold")) {
      if (!(*part)["bold"].is_boolean()) Fail(at + "/bold", "expected a bool");
      label.bold = (*part)["bold"].get<bool>();
    }
    node.label = std::move(label);
  }
  if (const json* part = object("image", {"color"})) {
    node.image = ImagePart{nullptr, color(*part, where + "/image", Color{})};
  }
  if (const json* part = object("button", {"onClick"})) {
    node.button.emplace();
    if (part->contains("onClick")) {
      const json& list = (*part)["onClick"];
      if (!list.is_array()) Fail(where + "/button/onClick", "expected an array of bindings");
      // An empty list passes in a template, as it binds nothing.
      if (inTemplate && !list.empty()) Fail(where + "/button/onClick", "template buttons are bound by code");
      for (std::size_t i = 0; i < list.size(); ++i) {
        // Keeps the address of the entry inside the document, which stays alive and unmodified
        // until Load has wired it.
        bindings_.push_back({&list[i], &node, where + "/button/onClick[" + std::to_string(i) + "]"});
      }
    }
  }
  if (const json* part = object("input", {"text", "placeholder"})) {
    // The placeholder stays null until WirePlaceholders runs, because the children it is looked up
    // among are built only after the parts.
    node.input = InputFieldPart{text(*part, "text", where + "/input"), nullptr};
    std::string placeholder = text(*part, "placeholder", where + "/input");
    // An absent or empty path means that the field has no placeholder, so nothing is queued.
    if (!placeholder.empty()) placeholders_.push_back({placeholder, &node, where + "/input/placeholder"});
  }
  if (const json* part = object("dropdown", {"value", "options"})) {
    DropdownPart dropdown;
    if (part->contains("options")) {
      const json& options = (*part)["options"];
      if (!options.is_array()) Fail(where + "/dropdown/options", "expected an array of texts");
      for (const auto& option : options) {
        if (!option.is_string()) Fail(where + "/dropdown/options", "expected an array of texts");
        dropdown.options.push_back(option.get<std::string>());
      }
    }
    // The cast drops a fraction, so 1.9 gives option 1.
    dropdown.value = static_cast<int>(number(*part, "value", where + "/dropdown", 0));
    node.dropdown = std::move(dropdown);
  }
  if (const json* part = object("slider", {"value"}))
    node.slider = SliderPart{number(*part, "value", where + "/slider", 0)};
  if (const json* part = object("aspect", {"enabled", "ratio"})) {
    AspectPart aspect;
    if (part->contains("enabled")) {
      if (!(*part)["enabled"].is_boolean()) Fail(where + "/aspect/enabled", "expected a bool");
      aspect.enabled = (*part)["enabled"].get<bool>();
    }
    aspect.ratio = number(*part, "ratio", where + "/aspect", aspect.ratio);
    node.aspect = aspect;
  }
  if (const json* part = object("scroll", {"vertical"})) {
    ScrollPart scroll;
    if (part->contains("vertical")) {
      if (!(*part)["vertical"].is_boolean()) Fail(where + "/scroll/vertical", "expected a bool");
      scroll.vertical = (*part)["vertical"].get<bool>();
    }
    node.scroll = scroll;
  }
  // Runs last because the "placeholder" of "look" is accepted only on a node whose image part is
  // already set.
  BuildLayout(spec, node, where);
}

// Reads how a node arranges its children and how it is itself sized, layered and drawn. A stack
// becomes a part of its own, while the other keys set single fields of node.layout. The number
// helper is called with a minimum of 0 throughout, so a written negative fails.
void LayoutLoader::BuildLayout(const json& spec, Widget& node, const std::string& where) {
  auto object = [&](const char* key, std::initializer_list<const char*> allowed) {
    return PartObject(spec, key, allowed, where);
  };
  auto number = [&](const json& part, const char* key, const std::string& at, float fallback, float min) {
    return PartNumber(part, key, at, fallback, min);
  };
  auto align = [&](const json& part, const char* key, const std::string& at, StackAlign fallback,
                   bool allowStretch) {
    if (!part.contains(key)) return fallback;
    const json& v = part[key];
    // A value that is not a text becomes "", which matches no name and so fails just as a misspelt
    // one does.
    std::string name = v.is_string() ? v.get<std::string>() : "";
    if (name == "start") return StackAlign::Start;
    if (name == "center") return StackAlign::Center;
    if (name == "end") return StackAlign::End;
    // "justify" passes allowStretch as false, so "stretch" falls through to the failure there.
    if (name == "stretch" && allowStretch) return StackAlign::Stretch;
    Fail(at + "/" + key, allowStretch ? "stretch, start, center or end" : "start, center or end");
    return fallback;
  };

  if (const json* part = object("stack", {"direction", "padding", "spacing", "align", "justify"})) {
    std::string at = where + "/stack";
    StackPart stack;
    if (part->contains("direction")) {
      const json& v = (*part)["direction"];
      // Comparing a JSON value of another type with a text is simply false, so a number or null
      // reaches the Fail below without a type test.
      if (v == "vertical") {
        stack.direction = StackDirection::Vertical;
      } else if (v == "horizontal") {
        stack.direction = StackDirection::Horizontal;
      } else {
        Fail(at + "/direction", "vertical or horizontal");
      }
    }
    if (part->contains("padding")) {
      // One number for all sides, [horizontal, vertical], or [left, top, right, bottom].
      const json& v = (*part)["padding"];
      // Stays empty when the value has the wrong type or length, which the test below takes as a
      // bad padding.
      std::vector<float> sides;
      if (v.is_number()) sides = {v.get<float>()};
      if (v.is_array() && (v.size() == 2 || v.size() == 4)) {
        for (const auto& side : v) {
          if (!side.is_number()) break;
          sides.push_back(side.get<float>());
        }
        // The loop stops at the first entry that is not a number, so [1, 2, "x", 4] leaves two
        // sides. Without this they would pass as [horizontal, vertical].
        if (sides.size() != v.size()) sides.clear();
      }
      bool negative = false;
      for (float side : sides) negative = negative || side < 0;
      if (sides.empty() || negative)
        Fail(at + "/padding",
             "expected a number, [horizontal, vertical] or [left, top, right, bottom], none negative");
      // A single 8 becomes 8 on all four sides, and [8, 4] becomes left 8, top 4, right 8, bottom
      // 4. After the first step there are four entries, so the second leaves them alone.
      if (sides.size() == 1) sides = {sides[0], sides[0], sides[0], sides[0]};
      if (sides.size() == 2) sides = {sides[0], sides[1], sides[0], sides[1]};
      stack.padLeft = sides[0];
      stack.padTop = sides[1];
      stack.padRight = sides[2];
      stack.padBottom = sides[3];
    }
    stack.spacing = number(*part, "spacing", at, 0, 0);
    stack.align = align(*part, "align", at, StackAlign::Stretch, true);
    stack.justify = align(*part, "justify", at, StackAlign::Start, false);
    node.stack = stack;
  }
  if (const json* part = object("size", {"width", "height", "grow"})) {
    std::string at = where + "/size";
    // -1 stands for a size that was not given; as a layout cannot write it, it stays distinct from
    // an explicit 0.
    node.layout.width = number(*part, "width", at, -1, 0);
    node.layout.height = number(*part, "height", at, -1, 0);
    node.layout.grow = number(*part, "grow", at, 0, 0);
  }
  if (spec.contains("overlay")) {
    if (!spec["overlay"].is_boolean()) Fail(where + "/overlay", "expected a bool");
    node.layout.overlay = spec["overlay"].get<bool>();
  }
  if (spec.contains("layer")) {
    // The parser stores 2.0 as a floating number, so it is refused even though its value is whole.
    if (!spec["layer"].is_number_integer()) Fail(where + "/layer", "expected a whole number");
    node.layout.layer = spec["layer"].get<int>();
  }
  if (const json* part = object("look", {"fill", "radius", "border", "borderWidth", "placeholder"})) {
    std::string at = where + "/look";
    // Once "look" is present, these two are set even when their keys are absent, to 0 and 1.
    node.layout.radius = number(*part, "radius", at, 0, 0);
    node.layout.borderWidth = number(*part, "borderWidth", at, 1, 0);
    // Either color may be absent, and its field then keeps the value it had.
    for (const char* key : {"fill", "border"}) {
      if (!part->contains(key)) continue;
      bool ok = false;
      Color c = ReadColor((*part)[key], ok);
      if (!ok) Fail(at + "/" + key, "expected [r, g, b] or [r, g, b, a] numbers");
      (std::string(key) == "fill" ? node.layout.fill : node.layout.border) = c;
    }
    if (part->contains("placeholder")) {
      if (!(*part)["placeholder"].is_boolean()) Fail(at + "/placeholder", "expected a bool");
      if (!node.image) Fail(at + "/placeholder", "only a node with an image part waits for a picture");
      node.layout.placeholder = (*part)["placeholder"].get<bool>();
    }
  }
}

}  // namespace kivora::platform
