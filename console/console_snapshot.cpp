/*
 * Turns the window system's current state into one JSON text for the browser pages: every window
 * with its template and per-control state, the modal stack, the open layers and the host's extras.
 * BuildSnapshot walks Windows(), calls ControlJson for each template control and LayerJson for
 * each layer, and marks a window blocked when AcceptsInput refuses it against the modal stack. The
 * message-box helpers derive a box's buttons, default, escape answer and unanswered result from
 * bits of its flags. ImageUrl adds a hash of the image's content, so a changed image gets a new
 * address.
 */
#include "console/console_snapshot.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>

#include "platform/com/fixed_string.h"

namespace vordic::console {
namespace {

using nlohmann::json;

std::string U8(const std::u16string& s) { return ToUtf8(s); }

const char* IconName(std::uint32_t flags) {
  // Bits 4 to 7 of the flags pick the icon; any value other than the four listed gives an empty
  // name.
  switch (flags & 0xF0) {
    case 0x10:
      return "error";
    case 0x20:
      return "question";
    case 0x30:
      return "warning";
    case 0x40:
      return "information";
    default:
      return "";
  }
}

json MarkJson(const FrameMark& m) {
  // A control with no mark sends null; any kind other than Outline is sent as "line".
  if (m.kind == FrameMark::None) return nullptr;
  return {{"kind", m.kind == FrameMark::Outline ? "outline" : "line"},
          {"x0", m.x0},
          {"y0", m.y0},
          {"x1", m.x1},
          {"y1", m.y1}};
}

json ControlJson(HWND dialog, const DialogTemplate& tmpl, std::size_t index, bool sharedId) {
  const ControlTemplate& t = tmpl.controls[index];
  json c = {{"index", index},
            {"id", t.id},
            {"kind", ControlKindName(t.kind)},
            {"caption", U8(t.caption)},
            {"style", t.style},
            {"x", t.x},
            {"y", t.y},
            {"cx", t.cx},
            {"cy", t.cy}};
  // Controls sharing an identifier skip the lookup; when Control finds no state the template
  // branch below is used as well.
  const ControlState* s = sharedId ? nullptr : Control(dialog, t.id);
  if (s) {
    c["text"] = U8(s->text);
    c["enabled"] = s->enabled;
    c["checked"] = s->checked;
    json items = json::array();
    for (const std::u16string& item : s->items) items.push_back(U8(item));
    c["items"] = std::move(items);
    c["selection"] = s->selection;
    c["min"] = s->rangeMin;
    c["max"] = s->rangeMax;
    c["position"] = s->position;
    c["image"] = s->image ? json(ImageUrl(s->image)) : json(nullptr);
    c["tooltip"] = U8(s->tooltip);
    c["cursor"] = s->cursor;
    c["mark"] = MarkJson(s->mark);
    c["rect"] =
        s->placed ? json{{"x", s->pixelRect.x}, {"y", s->pixelRect.y}, {"cx", s->pixelRect.cx}, {"cy", s->pixelRect.cy}}
                  : json(nullptr);
  } else {
    // Controls that share an identifier (labels with -1) share one state in
    // the window system; each is drawn from its template instead.
    const ImageHandle image = t.image ? LoadImageResource(tmpl.module, t.image) : 0;
    c["text"] = U8(t.caption);
    // Enabled unless the template style has kStyleDisabled; the rest take fixed values, such as a
    // 0 to 100 range with no selection (-1).
    c["enabled"] = (t.style & kStyleDisabled) == 0;
    c["checked"] = false;
    c["items"] = json::array();
    c["selection"] = -1;
    c["min"] = 0;
    c["max"] = 100;
    c["position"] = 0;
    c["image"] = image ? json(ImageUrl(image)) : json(nullptr);
    c["tooltip"] = "";
    c["cursor"] = "";
    c["mark"] = nullptr;
    c["rect"] = nullptr;
  }
  return c;
}

json LayerJson(const Layer& l) {
  json j = {{"id", l.id}, {"owner", l.owner.value}};
  switch (l.kind) {
    case LayerKind::MessageBox:
      j["type"] = "messagebox";
      // An empty caption is shown as "Error".
      j["caption"] = l.caption.empty() ? std::string("Error") : U8(l.caption);
      j["text"] = U8(l.text);
      j["icon"] = IconName(l.flags);
      j["buttons"] = MessageBoxButtons(l.flags);
      j["default"] = MessageBoxDefault(l.flags);
      j["escape"] = MessageBoxEscape(l.flags);
      break;
    case LayerKind::File: {
      j["type"] = "file";
      j["save"] = l.save;
      j["multiple"] = l.multiple;
      j["folder"] = l.folder;
      j["name"] = l.name;
      json filters = json::array();
      for (const auto& [description, pattern] : l.filters) {
        filters.push_back({{"description", U8(description)}, {"pattern", U8(pattern)}});
      }
      j["filters"] = std::move(filters);
      j["defaultExtension"] = U8(l.defaultExtension);
      // The overwrite prompt is offered only when saving; the other three flags pass through as
      // they are.
      j["overwritePrompt"] = l.save && (l.flags & OFN_OVERWRITEPROMPT) != 0;
      j["createPrompt"] = (l.flags & OFN_CREATEPROMPT) != 0;
      j["fileMustExist"] = (l.flags & OFN_FILEMUSTEXIST) != 0;
      j["pathMustExist"] = (l.flags & OFN_PATHMUSTEXIST) != 0;
      break;
    }
    case LayerKind::Colour:
      j["type"] = "colour";
      j["color"] = l.color;
      // Custom colours go out only when the dialog was given some; otherwise the key is absent.
      if (l.customColors) j["custom"] = *l.customColors;
      break;
  }
  return j;
}

}  // namespace

std::vector<int> MessageBoxButtons(std::uint32_t flags) {
  // The low four bits of the flags pick the button set; 0 and 6 to 15 give a single OK.
  switch (flags & 0x0F) {
    case 1:
      return {kIdOk, kIdCancel};
    case 2:
      return {kIdAbort, kIdRetry, kIdIgnore};
    case 3:
      return {kIdYes, kIdNo, kIdCancel};
    case 4:
      return {kIdYes, kIdNo};
    case 5:
      return {kIdRetry, kIdCancel};
    default:
      return {kIdOk};
  }
}

int MessageBoxDefault(std::uint32_t flags) {
  const std::vector<int> buttons = MessageBoxButtons(flags);
  // Bits 8 to 11 index the default button; an index past the set falls back to the first. Example:
  // index 1 with Yes/No gives No, index 2 with Yes/No gives Yes.
  const std::size_t index = (flags >> 8) & 0x0F;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

int MessageBoxEscape(std::uint32_t flags) {
  const std::vector<int> buttons = MessageBoxButtons(flags);
  // A single button is also the escape answer; otherwise Cancel when present, else 0, as for
  // Yes/No or Abort/Retry/Ignore.
  if (buttons.size() == 1) return buttons.front();
  for (const int b : buttons) {
    if (b == kIdCancel) return b;
  }
  return 0;
}

int MessageBoxUnanswered(std::uint32_t flags) {
  const int escape = MessageBoxEscape(flags);
  // What a box returns when no page answers: the escape answer, or the default when escape has
  // none. Example: Yes/No with default index 1 gives No.
  return escape ? escape : MessageBoxDefault(flags);
}

const char* ControlKindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Button:
      return "Button";
    case ControlKind::DefaultButton:
      return "DefaultButton";
    case ControlKind::CheckBox:
      return "CheckBox";
    case ControlKind::RadioButton:
      return "RadioButton";
    case ControlKind::Edit:
      return "Edit";
    case ControlKind::ListBox:
      return "ListBox";
    case ControlKind::ComboBox:
      return "ComboBox";
    case ControlKind::Slider:
      return "Slider";
    case ControlKind::Static:
      return "Static";
    case ControlKind::GroupBox:
      return "GroupBox";
    case ControlKind::Icon:
      return "Icon";
    case ControlKind::Frame:
      return "Frame";
    case ControlKind::Tab:
      return "Tab";
  }
  // Reached only for a value outside the listed kinds.
  return "Static";
}

std::string ImageUrl(ImageHandle handle) {
  Image image;
  // Without the image's data the address carries no version, so it does not change when the image
  // does.
  if (!GetImage(handle, &image)) return "/image/" + std::to_string(handle);
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char c : image.mime) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  for (const char c : image.bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  char version[17];
  // Sixteen hex digits plus the terminating NUL fill the 17 bytes.
  std::snprintf(version, sizeof version, "%016llx", static_cast<unsigned long long>(hash));
  return "/image/" + std::to_string(handle) + "?v=" + version;
}

bool AcceptsInput(HWND window, const std::vector<ModalEntry>& stack) {
  if (stack.empty()) return true;
  const ModalEntry& top = stack.back();
  // A layer (no window) on top of the stack blocks every window.
  if (top.window.IsNull()) return false;
  // Up from a child dialog to the window it is drawn in.
  for (int hops = 0; hops < 64 && !window.IsNull(); ++hops) {
    if (window == top.window) return true;
    WindowInfo info{};
    // A window that is not the top entry and is not a child stops the walk: only child dialogs
    // take input through their owner.
    if (!GetWindowInfo(window, &info) || !info.child) return false;
    window = info.owner;
  }
  return false;
}

std::string BuildSnapshot(std::uint64_t generation, const std::vector<ModalEntry>& stack,
                          const std::vector<Layer>& layers, const SnapshotExtras& extras) {
  json windows = json::array();
  for (const HWND h : Windows()) {
    const DialogTemplate* tmpl = WindowTemplate(h);
    WindowInfo info{};
    // Windows without a template or window info are left out of the snapshot.
    if (!tmpl || !GetWindowInfo(h, &info)) continue;
    std::map<int, int> uses;
    // Counts how many controls carry each id; an id used more than once makes those controls drawn
    // from the template.
    for (const ControlTemplate& t : tmpl->controls) ++uses[t.id];
    json controls = json::array();
    for (std::size_t i = 0; i < tmpl->controls.size(); ++i) {
      controls.push_back(ControlJson(h, *tmpl, i, uses[tmpl->controls[i].id] > 1));
    }
    windows.push_back({{"handle", h.value},
                       {"owner", info.owner.value},
                       {"caption", U8(tmpl->caption)},
                       {"cx", tmpl->cx},
                       {"cy", tmpl->cy},
                       {"font", U8(tmpl->font)},
                       {"pointSize", tmpl->pointSize},
                       {"modal", info.modal},
                       {"child", info.child},
                       {"ended", info.ended},
                       {"x", info.x},
                       {"y", info.y},
                       {"focus", info.focus},
                       {"blocked", !AcceptsInput(h, stack)},
                       {"controls", std::move(controls)}});
  }
  json modal = json::array();
  for (const ModalEntry& e : stack) {
    // An entry names its window or, when the window is null, its layer's id.
    json entry = e.window.IsNull() ? json{{"layer", e.layer}} : json{{"window", e.window.value}};
    entry["page"] = e.page;  // which page answers it; 0: any
    modal.push_back(std::move(entry));
  }
  json layerList = json::array();
  for (const Layer& l : layers) layerList.push_back(LayerJson(l));
  json notices = json::array();
  for (const ConsoleNotice& n : extras.notices) notices.push_back({{"id", n.id}, {"text", n.text}});
  const json snapshot = {{"generation", generation},
                         {"windows", std::move(windows)},
                         {"modal", std::move(modal)},
                         {"layers", std::move(layerList)},
                         {"monitor", extras.monitor},
                         {"reopen", extras.reopen},
                         {"pages", extras.pages},
                         {"notices", std::move(notices)},
                         {"ended", extras.ended},
                         {"warning", extras.warning},
                         {"preview", extras.previewId ? json{{"id", extras.previewId}, {"differs", extras.previewDiffers}}
                                                      : json(nullptr)}};
  // Compact output; text that is not valid UTF-8 is replaced instead of making dump throw.
  return snapshot.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace vordic::console
