#include "platform/ui/window.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/com/fixed_string.h"

namespace vordic {
namespace {

struct Window {
  DialogTemplate tmpl;
  HWND owner;
  DialogProc proc;
  std::map<int, ControlState> controls;
  std::map<int, HWND> controlHandles;
  bool modal = false, ended = false;
  INT_PTR result = 0;
};

// Controls are windows of their own: their handle maps back to dialog and id.
struct ControlRef {
  HWND dialog;
  int id;
};

// Windows belong to the thread of the pages; the lock only keeps the tables whole.
std::recursive_mutex g_mutex;
std::map<std::uintptr_t, std::unique_ptr<Window>> g_windows;
std::map<std::uintptr_t, ControlRef> g_controls;
std::uintptr_t g_next = 0x1000;
std::atomic<IUiFrontEnd*> g_frontEnd{nullptr};

Window* Find(HWND h) {
  std::lock_guard lock(g_mutex);
  auto it = g_windows.find(h.value);
  return it == g_windows.end() ? nullptr : it->second.get();
}

ControlState* FindControl(HWND h, ControlRef* ref = nullptr) {
  std::lock_guard lock(g_mutex);
  auto it = g_controls.find(h.value);
  if (it == g_controls.end()) return nullptr;
  if (ref) *ref = it->second;
  return Control(it->second.dialog, it->second.id);
}

HWND Make(const DialogTemplate& tmpl, HWND owner, DialogProc proc, bool modal) {
  std::lock_guard lock(g_mutex);
  auto w = std::make_unique<Window>();
  w->tmpl = tmpl;
  w->owner = owner;
  w->proc = std::move(proc);
  w->modal = modal;
  const HWND dialog{g_next++};
  for (const ControlTemplate& c : tmpl.controls) {
    ControlState s{c.kind};
    s.text = c.caption;
    w->controls[c.id] = s;
    const HWND ch{g_next++};
    w->controlHandles[c.id] = ch;
    g_controls[ch.value] = {dialog, c.id};
  }
  g_windows[dialog.value] = std::move(w);
  return dialog;
}

void Notify(HWND dialog, int id, UINT code) {
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), code),
              static_cast<LPARAM>(GetDlgItem(dialog, id).value));
}

LRESULT ControlMessage(ControlState& c, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case LB_ADDSTRING:
    case CB_ADDSTRING:
      c.items.emplace_back(reinterpret_cast<const char16_t*>(lParam));
      return static_cast<LRESULT>(c.items.size() - 1);
    case LB_RESETCONTENT:
      c.items.clear();
      c.selection = -1;
      return 0;
    case LB_SETCURSEL:
    case CB_SETCURSEL: {
      const auto i = static_cast<int>(static_cast<std::intptr_t>(wParam));
      c.selection = i >= 0 && i < static_cast<int>(c.items.size()) ? i : -1;
      return c.selection == -1 && i != -1 ? LB_ERR : c.selection;
    }
    case LB_GETCURSEL:
    case CB_GETCURSEL:
      return c.selection;
    case LB_GETCOUNT:
      return static_cast<LRESULT>(c.items.size());
    case LB_GETTEXT: {
      if (wParam >= c.items.size()) return LB_ERR;
      auto* out = reinterpret_cast<char16_t*>(lParam);
      const std::u16string& t = c.items[wParam];
      CopyFixed(out, t, t.size() + 1);
      return static_cast<LRESULT>(t.size());
    }
    case BM_GETCHECK:
      return c.checked ? 1 : 0;
    case BM_SETCHECK:
      c.checked = wParam != 0;
      return 0;
    case TBM_GETPOS:
      return c.position;
    case TBM_SETPOS:
      c.position = std::min(std::max(static_cast<int>(lParam), c.rangeMin), c.rangeMax);
      return 0;
    case TBM_SETRANGE:
      c.rangeMin = static_cast<int>(LOWORD(static_cast<WPARAM>(lParam)));
      c.rangeMax = static_cast<int>(HIWORD(static_cast<WPARAM>(lParam)));
      return 0;
    default:
      return 0;
  }
}

}  // namespace

HWND CreateDialogIndirect(const DialogTemplate& tmpl, HWND owner, DialogProc proc, LPARAM init) {
  const HWND dialog = Make(tmpl, owner, std::move(proc), false);
  SendMessage(dialog, WM_INITDIALOG, 0, init);
  return dialog;
}

INT_PTR DialogBoxIndirect(const DialogTemplate& tmpl, HWND owner, DialogProc proc, LPARAM init) {
  const HWND dialog = Make(tmpl, owner, std::move(proc), true);
  SendMessage(dialog, WM_INITDIALOG, 0, init);
  Window* w = Find(dialog);
  if (!w->ended) {
    if (IUiFrontEnd* fe = g_frontEnd.load()) fe->RunModal(dialog);
    // Nobody to answer, or the user closed it: as the close box does.
    if (!w->ended) SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    if (!w->ended) EndDialog(dialog, IDCANCEL);
  }
  const INT_PTR result = w->result;
  DestroyWindow(dialog);
  return result;
}

bool EndDialog(HWND dialog, INT_PTR result) {
  Window* w = Find(dialog);
  if (!w) return false;
  w->ended = true;
  w->result = result;
  return true;
}

bool DestroyWindow(HWND window) {
  std::lock_guard lock(g_mutex);
  auto it = g_windows.find(window.value);
  if (it == g_windows.end()) return false;
  for (const auto& [id, h] : it->second->controlHandles) g_controls.erase(h.value);
  g_windows.erase(it);
  return true;
}

bool IsWindow(HWND window) { return Find(window) != nullptr || FindControl(window) != nullptr; }

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Window* w = Find(window)) {
    DialogProc proc = w->proc;  // the procedure may end or destroy its dialog
    return proc ? proc(window, message, wParam, lParam) : 0;
  }
  if (ControlState* c = FindControl(window)) return ControlMessage(*c, message, wParam, lParam);
  return 0;
}

HWND GetDlgItem(HWND dialog, int id) {
  Window* w = Find(dialog);
  if (!w) return kNullWindow;
  auto it = w->controlHandles.find(id);
  return it == w->controlHandles.end() ? kNullWindow : it->second;
}

int GetDlgCtrlID(HWND control) {
  ControlRef ref{};
  return FindControl(control, &ref) ? ref.id : 0;
}

HWND GetParent(HWND window) {
  ControlRef ref{};
  if (FindControl(window, &ref)) return ref.dialog;
  Window* w = Find(window);
  return w ? w->owner : kNullWindow;
}

const DialogTemplate* WindowTemplate(HWND window) {
  Window* w = Find(window);
  return w ? &w->tmpl : nullptr;
}

ControlState* Control(HWND dialog, int id) {
  Window* w = Find(dialog);
  if (!w) return nullptr;
  auto it = w->controls.find(id);
  return it == w->controls.end() ? nullptr : &it->second;
}

bool SetDlgItemText(HWND dialog, int id, const std::u16string& text) {
  ControlState* c = Control(dialog, id);
  if (!c) return false;
  c->text = text;
  return true;
}

std::u16string GetDlgItemText(HWND dialog, int id) {
  ControlState* c = Control(dialog, id);
  return c ? c->text : std::u16string();
}

bool EnableWindow(HWND window, bool enable) {
  ControlState* c = FindControl(window);
  if (!c) return false;
  const bool was = !c->enabled;
  c->enabled = enable;
  return was;
}

bool IsWindowEnabled(HWND window) {
  ControlState* c = FindControl(window);
  return c ? c->enabled : Find(window) != nullptr;
}

bool CheckDlgButton(HWND dialog, int id, bool checked) {
  ControlState* c = Control(dialog, id);
  if (!c) return false;
  c->checked = checked;
  return true;
}

bool IsDlgButtonChecked(HWND dialog, int id) {
  ControlState* c = Control(dialog, id);
  return c && c->checked;
}

void Click(HWND dialog, int id) {
  ControlState* c = Control(dialog, id);
  if (!c || !c->enabled) return;
  if (c->kind == ControlKind::CheckBox) c->checked = !c->checked;
  if (c->kind == ControlKind::RadioButton) {
    // Radio buttons of one dialog form one group here.
    for (auto& [otherId, other] : Find(dialog)->controls) {
      if (other.kind == ControlKind::RadioButton) other.checked = otherId == id;
    }
  }
  Notify(dialog, id, BN_CLICKED);
}

void SelectItem(HWND dialog, int id, int index) {
  ControlState* c = Control(dialog, id);
  if (!c || !c->enabled) return;
  c->selection = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
  Notify(dialog, id, c->kind == ControlKind::ComboBox ? CBN_SELCHANGE : LBN_SELCHANGE);
}

void TypeText(HWND dialog, int id, const std::u16string& text) {
  ControlState* c = Control(dialog, id);
  if (!c || !c->enabled) return;
  c->text = text;
  Notify(dialog, id, EN_CHANGE);
}

void MoveSlider(HWND dialog, int id, int position) {
  ControlState* c = Control(dialog, id);
  if (!c || !c->enabled) return;
  c->position = std::min(std::max(position, c->rangeMin), c->rangeMax);
  SendMessage(dialog, WM_HSCROLL, 0, static_cast<LPARAM>(GetDlgItem(dialog, id).value));
}

namespace {

bool FileDialog(bool save, OPENFILENAME* ofn) {
  if (!ofn || !ofn->file) return false;
  IUiFrontEnd* fe = g_frontEnd.load();
  const std::u16string chosen = fe ? fe->ChooseFile(save, *ofn) : std::u16string();
  if (chosen.empty() || chosen.size() >= kMaxPath) return false;
  std::u16string path = chosen;
  const auto slash = path.find_last_of(u'/');
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  if (save && !ofn->defaultExtension.empty() && name.find(u'.') == std::u16string::npos &&
      path.size() + 1 + ofn->defaultExtension.size() < kMaxPath) {
    path += u"." + ofn->defaultExtension;
  }
  CopyFixed(ofn->file, path);
  if (ofn->fileTitle) {
    const auto s = path.find_last_of(u'/');
    CopyFixed(ofn->fileTitle, s == std::u16string::npos ? path : path.substr(s + 1));
  }
  return true;
}

}  // namespace

bool GetOpenFileName(OPENFILENAME* ofn) { return FileDialog(false, ofn); }
bool GetSaveFileName(OPENFILENAME* ofn) { return FileDialog(true, ofn); }

bool ChooseColor(CHOOSECOLOR* cc) {
  IUiFrontEnd* fe = g_frontEnd.load();
  return cc && fe && fe->PickColor(cc->color);
}

IUiFrontEnd* SetUiFrontEnd(IUiFrontEnd* frontEnd) { return g_frontEnd.exchange(frontEnd); }

}  // namespace vordic
