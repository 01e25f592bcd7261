/*
 * Turns one browser message into an Action, or refuses it with a sentence for the user.
 * ParseAction checks the cheap limits first: size, then nesting depth through JsonDepth, before
 * the JSON is parsed at all. It then finds the message's entry in kShapes by its "type" and
 * refuses any member that entry does not list. Last, ReadFields reads each member through a
 * Reader, which checks its type and range and writes the first failure into the caller's error
 * string.
 */
#include "console/console_actions.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <limits>

#include "platform/com/fixed_string.h"
#include "platform/ui/window.h"

namespace vordic::console {
namespace {

using nlohmann::json;

// Deeper than any message we take; checked before parsing so that no parser
// state grows with what a browser sends.
constexpr int kMaxDepth = 4;
// 2^53, past which a JavaScript number no longer holds every whole number, so a handle the page
// got from the server comes back unchanged.
constexpr std::int64_t kMaxHandle = std::int64_t{1} << 53;
constexpr std::size_t kMaxPathBytes = 4096;

// One message the console takes: its "type" name, the ActionType it becomes, and every member
// allowed besides "type".
struct MessageShape {
  std::string_view name;
  ActionType type;
  std::initializer_list<std::string_view> members;
};

// ParseAction searches this table in order; an unknown "type" or a member not listed here refuses
// the whole message.
const MessageShape kShapes[] = {
    {"click", ActionType::Click, {"window", "id"}},
    {"select", ActionType::Select, {"window", "id", "index"}},
    {"text", ActionType::Text, {"window", "id", "text"}},
    {"slider", ActionType::Slider, {"window", "id", "position"}},
    {"key", ActionType::Key, {"window", "id", "key", "modifiers"}},
    {"mouse", ActionType::Mouse, {"window", "id", "event", "x", "y"}},
    {"focus", ActionType::Focus, {"window", "id"}},
    {"close", ActionType::Close, {"window"}},
    {"answer-messagebox", ActionType::AnswerMessageBox, {"layer", "button"}},
    {"answer-file", ActionType::AnswerFile, {"layer", "path", "also", "cancel", "confirmed"}},
    {"answer-colour", ActionType::AnswerColour, {"layer", "color", "custom", "cancel"}},
    {"reopen", ActionType::Reopen, {}},
};

// Holds references to the parsed message and the caller's error string, so it must not outlive
// either. Every reader returns false after Fail has set the reason.
class Reader {
 public:
  Reader(const json& message, std::string_view type, std::string* error)
      : message_(message), type_(type), error_(error) {}

  bool Has(const char* name) const { return message_.contains(name); }

  // A whole number in [low, high]; absent members take fallback when one is given.
  bool Integer(const char* name, std::int64_t low, std::int64_t high, std::int64_t* out,
               std::optional<std::int64_t> fallback = std::nullopt) {
    // An unsigned JSON value above high becomes high + 1 so the range test below refuses it. For
    // example, "window": 18446744073709551615 is over 2^53, so it becomes 2^53 + 1 and the reply
    // names the range.
    auto it = message_.find(name);
    if (it == message_.end()) {
      if (fallback) {
        *out = *fallback;
        return true;
      }
      return Fail(std::string("the ") + std::string(type_) + " message needs \"" + name + "\"");
    }
    // Floats, strings and booleans are refused here, even 3.0.
    if (!it->is_number_integer()) return Fail(std::string("\"") + name + "\" must be a whole number");
    const bool isUnsigned = it->is_number_unsigned();
    const std::uint64_t u = isUnsigned ? it->get<std::uint64_t>() : 0;
    const std::int64_t v = isUnsigned ? (u > static_cast<std::uint64_t>(high) ? high + 1 : static_cast<std::int64_t>(u))
                                      : it->get<std::int64_t>();
    if (v < low || v > high) {
      return Fail(std::string("\"") + name + "\" must lie between " + std::to_string(low) + " and " +
                  std::to_string(high));
    }
    *out = v;
    return true;
  }

  bool String(const char* name, std::string* out) {
    auto it = message_.find(name);
    if (it == message_.end()) return Fail(std::string("the ") + std::string(type_) + " message needs \"" + name + "\"");
    if (!it->is_string()) return Fail(std::string("\"") + name + "\" must be a string");
    *out = it->get<std::string>();
    // An embedded NUL is refused, so a C-string reading of the text cannot end earlier than the
    // text does.
    if (out->find('\0') != std::string::npos)
      return Fail(std::string("\"") + name + "\" must not hold a NUL character");
    return true;
  }

  // An optional array of file names, each without a folder.
  bool Names(const char* name, std::size_t most, std::vector<std::string>* out) {
    auto it = message_.find(name);
    // An absent array is allowed and leaves out as it was.
    if (it == message_.end()) return true;
    const std::string quoted = std::string("\"") + name + "\"";
    if (!it->is_array()) return Fail(quoted + " must be an array of file names");
    if (it->size() > most) return Fail(quoted + " may hold at most " + std::to_string(most) + " names");
    for (const json& n : *it) {
      if (!n.is_string()) return Fail(quoted + " must hold only strings");
      std::string s = n.get<std::string>();
      // The two-character std::string holds both '/' and NUL; a plain "/\0" literal would stop at
      // the NUL. Each name is 1 to 255 bytes, not "." or "..", and valid UTF-8.
      if (s.empty() || s.size() > 255 || s == "." || s == ".." ||
          s.find_first_of(std::string("/\0", 2)) != std::string::npos || !IsUtf8(s)) {
        return Fail(quoted + " must hold file names without a folder");
      }
      out->push_back(std::move(s));
    }
    return true;
  }

  // Exactly 16 colours, each 0x00BBGGRR.
  bool Colours(const char* name, std::optional<std::array<std::uint32_t, 16>>& out) {
    // Uses at(), so callers first make sure the member is there with Has.
    const json& v = message_.at(name);
    const std::string quoted = std::string("\"") + name + "\"";
    if (!v.is_array() || v.size() != 16) return Fail(quoted + " must be an array of 16 colours");
    std::array<std::uint32_t, 16> colours{};
    for (std::size_t i = 0; i < 16; ++i) {
      // Negative numbers are not unsigned, so they fail the same test as values above 0xFFFFFF.
      if (!v[i].is_number_unsigned() || v[i].get<std::uint64_t>() > 0xFFFFFF)
        return Fail(quoted + " must hold colours from 0 to 16777215");
      colours[i] = static_cast<std::uint32_t>(v[i].get<std::uint64_t>());
    }
    // out is set only after all 16 entries pass.
    out = colours;
    return true;
  }

  // An absent flag reads as false rather than as a failure.
  bool Boolean(const char* name, bool* out) {
    auto it = message_.find(name);
    if (it == message_.end()) {
      *out = false;
      return true;
    }
    if (!it->is_boolean()) return Fail(std::string("\"") + name + "\" must be true or false");
    *out = it->get<bool>();
    return true;
  }

  bool Fail(std::string why) {
    *error_ = std::move(why);
    return false;
  }

 private:
  const json& message_;
  std::string_view type_;
  std::string* error_;
};

bool ReadControl(Reader& r, Action& a, bool idOptional = false) {
  std::int64_t window = 0, id = 0;
  if (!r.Integer("window", 1, kMaxHandle, &window)) return false;
  // The id range covers both signed and unsigned 16-bit identifiers. With idOptional, a missing id
  // becomes 0.
  if (!r.Integer("id", -32768, 65535, &id, idOptional ? std::optional<std::int64_t>(0) : std::nullopt)) return false;
  a.window = static_cast<std::uint64_t>(window);
  a.id = static_cast<int>(id);
  return true;
}

bool ReadFields(Reader& r, Action& a) {
  std::int64_t v = 0;
  switch (a.type) {
    case ActionType::Click:
    case ActionType::Focus:
      return ReadControl(r, a);
    case ActionType::Select:
      // -1 passes here; the upper bound against the control's real item count is checked later, on
      // the interface thread.
      if (!ReadControl(r, a) || !r.Integer("index", -1, 1'000'000, &v)) return false;
      a.index = static_cast<int>(v);
      return true;
    case ActionType::Text: {
      std::string text;
      if (!ReadControl(r, a) || !r.String("text", &text)) return false;
      a.text = FromUtf8(text);
      // The limit counts UTF-16 units after conversion, so a character of four UTF-8 bytes counts
      // as two.
      if (a.text.size() > kMaxTextUnits)
        return r.Fail("\"text\" is longer than " + std::to_string(kMaxTextUnits) + " characters");
      return true;
    }
    case ActionType::Slider:
      // Any int is taken, so the cast below loses nothing; the slider's own range is checked
      // against the live control later.
      if (!ReadControl(r, a) ||
          !r.Integer("position", std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &v)) {
        return false;
      }
      a.position = static_cast<int>(v);
      return true;
    case ActionType::Key: {
      std::int64_t key = 0, modifiers = 0;
      // The id is optional for keys (0 aims at the dialog itself). modifiers defaults to 0 and may
      // not exceed the three flags ORed together.
      if (!ReadControl(r, a, true) || !r.Integer("key", 1, 255, &key) ||
          !r.Integer("modifiers", 0, kModShift | kModControl | kModAlt, &modifiers, 0)) {
        return false;
      }
      if (!IsReportableKey(static_cast<unsigned>(key)))
        return r.Fail("\"key\" " + std::to_string(key) + " is not a key the console reports");
      a.key = static_cast<unsigned>(key);
      a.modifiers = static_cast<unsigned>(modifiers);
      return true;
    }
    case ActionType::Mouse: {
      std::string event;
      std::int64_t x = 0, y = 0;
      if (!ReadControl(r, a) || !r.String("event", &event) || !r.Integer("x", -100000, 100000, &x) ||
          !r.Integer("y", -100000, 100000, &y)) {
        return false;
      }
      // The event names map to the left-button and move window messages that MouseAction is given.
      if (event == "down")
        a.mouseMessage = WM_LBUTTONDOWN;
      else if (event == "move")
        a.mouseMessage = WM_MOUSEMOVE;
      else if (event == "up")
        a.mouseMessage = WM_LBUTTONUP;
      else
        return r.Fail("\"event\" must be \"down\", \"move\" or \"up\"");
      a.x = static_cast<int>(x);
      a.y = static_cast<int>(y);
      return true;
    }
    case ActionType::Close:
      // Close carries no id: it acts on the window alone.
      if (!r.Integer("window", 1, kMaxHandle, &v)) return false;
      a.window = static_cast<std::uint64_t>(v);
      return true;
    case ActionType::AnswerMessageBox:
      if (!r.Integer("layer", 1, kMaxHandle, &v)) return false;
      a.layer = static_cast<std::uint64_t>(v);
      if (!r.Integer("button", 1, 7, &v)) return false;
      a.button = static_cast<int>(v);
      return true;
    case ActionType::AnswerFile:
    case ActionType::AnswerColour: {
      if (!r.Integer("layer", 1, kMaxHandle, &v)) return false;
      a.layer = static_cast<std::uint64_t>(v);
      // cancel is read first because it decides which members may follow. Custom colours are read
      // even when the answer is cancelled.
      if (!r.Boolean("cancel", &a.cancel)) return false;
      const char* answer = a.type == ActionType::AnswerFile ? "path" : "color";
      if (a.type == ActionType::AnswerColour && r.Has("custom") && !r.Colours("custom", a.customColors)) return false;
      if (a.cancel) {
        if (r.Has("also")) return r.Fail("a cancelled answer has no \"also\"");
        if (r.Has(answer)) return r.Fail(std::string("a cancelled answer has no \"") + answer + "\"");
        return true;
      }
      if (a.type == ActionType::AnswerColour) {
        if (!r.Integer("color", 0, 0xFFFFFF, &v)) return false;
        a.color = static_cast<std::uint32_t>(v);
        return true;
      }
      if (!r.String("path", &a.path) || !r.Boolean("confirmed", &a.confirmed)) return false;
      // Only absolute paths are taken; the file system is consulted later, in ServeAction, not
      // here.
      if (a.path.empty() || a.path.front() != '/') return r.Fail("\"path\" must be a full path, from /");
      if (a.path.size() > kMaxPathBytes) return r.Fail("\"path\" is too long");
      if (!IsUtf8(a.path)) return r.Fail("\"path\" must be UTF-8 text");
      return r.Names("also", kMaxChosenFiles, &a.also);
    }
    case ActionType::Reopen:
      return true;
  }
  // Reached only if type holds a value outside the enumeration.
  return false;
}

}  // namespace

bool IsReportableKey(unsigned key) {
  return key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE || key == 0x08 /* backspace */ ||
         (key >= 0x20 && key <= VK_DOWN) /* space, page keys, end, home, arrows */ || key == 0x2E /* delete */ ||
         (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') || (key >= 0x70 && key <= 0x7B) /* F1 to F12 */;
}

// Brackets inside strings are skipped, with backslash escapes honoured. For example, {"a":["]"]}
// gives 2. The scan returns as soon as the depth passes limit, so the result never exceeds limit +
// 1. Stray closing brackets only lower the count and are left for the parser to refuse.
int JsonDepth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

std::optional<Action> ParseAction(std::string_view body, std::string* error) {
  std::string ignored;
  // A null error is allowed; the reasons then go into a local string.
  if (!error) error = &ignored;
  if (body.size() > kMaxMessageBytes) {
    *error = "the message is larger than " + std::to_string(kMaxMessageBytes) + " bytes";
    return std::nullopt;
  }
  if (JsonDepth(body, kMaxDepth) > kMaxDepth) {
    *error = "the message is nested too deeply";
    return std::nullopt;
  }
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  const json message = json::parse(body, nullptr, false);
  if (message.is_discarded()) {
    *error = "the message is not JSON";
    return std::nullopt;
  }
  if (!message.is_object()) {
    *error = "the message must be a JSON object";
    return std::nullopt;
  }
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) {
    *error = "the message needs a \"type\" string";
    return std::nullopt;
  }
  const std::string name = type->get<std::string>();
  const MessageShape* shape = nullptr;
  for (const MessageShape& s : kShapes) {
    if (s.name == name) shape = &s;
  }
  // The echoed type is cut to 40 bytes so a long name cannot swell the reply.
  if (!shape) {
    *error = "\"" + name.substr(0, 40) + "\" is not a message the console takes";
    return std::nullopt;
  }
  for (const auto& [key, value] : message.items()) {
    if (key == "type") continue;
    bool known = false;
    for (const std::string_view m : shape->members) known = known || m == key;
    if (!known) {
      *error = "the " + name + " message has no member \"" + key.substr(0, 40) + "\"";
      return std::nullopt;
    }
  }
  Action action;
  action.type = shape->type;
  Reader reader(message, name, error);
  if (!ReadFields(reader, action)) return std::nullopt;
  return action;
}

}  // namespace vordic::console
