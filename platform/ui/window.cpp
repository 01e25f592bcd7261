/*
 * Models windows in memory: dialogs and their controls are entries in global tables keyed by
 * handle numbers from one counter, and SendMessage routes a message to the dialog's procedure or
 * to the control's state. Simulated input (Click, SelectItem, TypeText, MoveSlider, PressKey,
 * MouseAction) updates the state and then sends the dialog the matching notification. Each visible
 * change bumps a generation number and calls the observer, so a front end knows to redraw; the
 * front end also runs modal loops and the file and colour choosers. Images and module resources
 * sit in separate tables under their own mutex.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/fixed_string.h"

namespace vordic {
namespace {

// One dialog: controls and controlHandles are both keyed by the template's control id; ended and
// result are set by EndDialog.
struct Window {
  DialogTemplate tmpl;
  HWND owner;
  DialogProc proc;
  std::map<int, ControlState> controls;
  std::map<int, HWND> controlHandles;
  bool modal = false, ended = false;
  INT_PTR result = 0;
  int x = 0, y = 0;
  KeyFilter keyFilter;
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
// One counter numbers dialogs and controls alike, so a handle is never in both tables: a first
// dialog with four controls takes 0x1000 and its controls 0x1001 to 0x1004.
std::uintptr_t g_next = 0x1000;
std::atomic<IUiFrontEnd*> g_frontEnd{nullptr};
std::atomic<IUiObserver*> g_observer{nullptr};
std::atomic<std::uint64_t> g_generation{0};
// The focused control, or null; SetFocus stores only control handles here.
HWND g_focus{};
// Modifier keys of the key being pressed, read by GetKeyState; PressKey sets and restores it.
std::atomic<UINT> g_modifiers{0};

// Images and module resources may be read by a front end's threads.
std::mutex g_resourceMutex;
std::map<ImageHandle, Image> g_images;
// Starts at 1 so that 0 can mean no image, as LoadImageResource returns.
ImageHandle g_nextImage = 1;
std::map<std::pair<std::uintptr_t, int>, std::unique_ptr<DialogTemplate>> g_dialogResources;
std::map<std::pair<std::uintptr_t, int>, std::u16string> g_stringResources;
std::map<std::pair<std::uintptr_t, int>, ImageHandle> g_imageResources;

// The observer runs synchronously on the caller's thread, in some paths with g_mutex held.
void Changed() {
  g_generation.fetch_add(1, std::memory_order_relaxed);
  if (IUiObserver* o = g_observer.load()) o->OnUiChanged();
}

// The pointer stays valid only until DestroyWindow erases the entry; the lock is not held once
// this returns.
Window* Find(HWND h) {
  std::lock_guard lock(g_mutex);
  auto it = g_windows.find(h.value);
  return it == g_windows.end() ? nullptr : it->second.get();
}

// Calls Control, and so Find, while holding g_mutex, which is why that mutex is recursive.
ControlState* FindControl(HWND h, ControlRef* ref = nullptr) {
  std::lock_guard lock(g_mutex);
  auto it = g_controls.find(h.value);
  if (it == g_controls.end()) return nullptr;
  if (ref) *ref = it->second;
  return Control(it->second.dialog, it->second.id);
}

// Each control starts with the template's caption and enabled state and, if given, an image looked
// up in the template's module.
HWND Make(const DialogTemplate& tmpl, HWND owner, DialogProc proc, bool modal) {
  std::lock_guard lock(g_mutex);
  auto w = std::make_unique<Window>();
  w->tmpl = tmpl;
  w->owner = owner;
  w->proc = std::move(proc);
  w->modal = modal;
  const HWND dialog{g_next++};
  for (const ControlTemplate& c : tmpl.controls) {
    ControlState s{};
    s.kind = c.kind;
    s.text = c.caption;
    s.enabled = (c.style & kStyleDisabled) == 0;
    if (c.image) s.image = LoadImageResource(tmpl.module, c.image);
    w->controls[c.id] = s;
    const HWND ch{g_next++};
    w->controlHandles[c.id] = ch;
    g_controls[ch.value] = {dialog, c.id};
  }
  g_windows[dialog.value] = std::move(w);
  Changed();
  return dialog;
}

// The window whose key filter sees keys of window: up from a control to its
// dialog, and from a child dialog to its owner.
HWND TopLevel(HWND window) {
  std::lock_guard lock(g_mutex);
  auto c = g_controls.find(window.value);
  if (c != g_controls.end()) window = c->second.dialog;
  // At most 64 steps up, so an owner chain that loops still ends.
  for (int hops = 0; hops < 64; ++hops) {
    auto it = g_windows.find(window.value);
    // Stops at a window that is unknown, not a child, or without an owner.
    if (it == g_windows.end() || !it->second->tmpl.child || it->second->owner.IsNull()) return window;
    window = it->second->owner;
  }
  return window;
}

// WM_COMMAND with the id in the low word, the code in the high word and the control's handle in
// lParam.
void Notify(HWND dialog, int id, UINT code) {
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), code),
              static_cast<LPARAM>(GetDlgItem(dialog, id).value));
}

LRESULT ControlState_Message(ControlState& c, UINT message, WPARAM wParam, LPARAM lParam);

// Only messages that change a control's state are reported through Changed.
LRESULT ControlMessage(ControlState& c, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = ControlState_Message(c, message, wParam, lParam);
  switch (message) {
    case LB_ADDSTRING:
    case CB_ADDSTRING:
    case LB_RESETCONTENT:
    case CB_RESETCONTENT:
    case CB_DELETESTRING:
    case LB_SETCURSEL:
    case CB_SETCURSEL:
    case BM_SETCHECK:
    case TBM_SETPOS:
    case TBM_SETRANGE:
    case TCM_INSERTITEM:
    case TCM_SETCURSEL:
      Changed();
      break;
    default:
      break;
  }
  return result;
}

LRESULT ControlState_Message(ControlState& c, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case LB_ADDSTRING:
    case CB_ADDSTRING:
      if (lParam == 0) return LB_ERR;
      c.items.emplace_back(reinterpret_cast<const char16_t*>(lParam));
      return static_cast<LRESULT>(c.items.size() - 1);
    case LB_RESETCONTENT:
    case CB_RESETCONTENT:
      c.items.clear();
      c.selection = -1;
      return 0;
    case LB_SETCURSEL:
    case CB_SETCURSEL: {
      // wParam is read as signed so that -1 clears the selection. With three items, 5 clears it
      // and returns LB_ERR; -1 clears it and returns -1.
      const auto i = static_cast<int>(static_cast<std::intptr_t>(wParam));
      c.selection = i >= 0 && i < static_cast<int>(c.items.size()) ? i : -1;
      return c.selection == -1 && i != -1 ? LB_ERR : c.selection;
    }
    case LB_GETCURSEL:
    case CB_GETCURSEL:
    case TCM_GETCURSEL:
      return c.selection;
    case TCM_INSERTITEM: {
      if (lParam == 0) return -1;
      // A position past the end appends: inserting at 9 into two tabs puts the tab at 2 and
      // returns 2.
      const std::size_t at = std::min<std::size_t>(wParam, c.items.size());
      c.items.insert(c.items.begin() + static_cast<std::ptrdiff_t>(at), reinterpret_cast<const char16_t*>(lParam));
      return static_cast<LRESULT>(at);
    }
    case TCM_SETCURSEL: {
      const auto i = static_cast<int>(static_cast<std::intptr_t>(wParam));
      const int previous = c.selection;
      c.selection = i >= 0 && i < static_cast<int>(c.items.size()) ? i : -1;
      // Returns the previous selection, unlike the list and combo forms.
      return previous;
    }
    case CB_DELETESTRING: {
      if (wParam >= c.items.size()) return LB_ERR;
      const int at = static_cast<int>(wParam);
      c.items.erase(c.items.begin() + at);
      // The deleted item clears the selection; a selection after it moves down one.
      if (c.selection == at) {
        c.selection = -1;
      } else if (c.selection > at) {
        --c.selection;
      }
      return static_cast<LRESULT>(c.items.size());
    }
    case LB_GETCOUNT:
    case CB_GETCOUNT:
      return static_cast<LRESULT>(c.items.size());
    case LB_GETTEXT: {
      if (wParam >= c.items.size() || lParam == 0) return LB_ERR;
      auto* out = reinterpret_cast<char16_t*>(lParam);
      const std::u16string& t = c.items[wParam];
      // Copies the text and its terminator; the caller's buffer must hold t.size() + 1 characters.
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
      // Minimum in the low word of lParam and maximum in the high word, so neither can be
      // negative.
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

// The procedure may end the dialog during WM_INITDIALOG; then no loop runs.
INT_PTR DialogBoxIndirect(const DialogTemplate& tmpl, HWND owner, DialogProc proc, LPARAM init) {
  const HWND dialog = Make(tmpl, owner, std::move(proc), true);
  SendMessage(dialog, WM_INITDIALOG, 0, init);
  Window* w = Find(dialog);
  if (!w->ended) {
    if (IUiFrontEnd* fe = g_frontEnd.load()) fe->RunModal(dialog);
    // Nobody to answer, or the user closed it: as the close box does.
    if (!w->ended) SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // A procedure that ignores the Cancel click is ended here with IDCANCEL, so the dialog is
    // ended either way.
    if (!w->ended) EndDialog(dialog, IDCANCEL);
  }
  // Read before DestroyWindow frees w.
  const INT_PTR result = w->result;
  DestroyWindow(dialog);
  return result;
}

// Only marks the dialog; the window stays until DestroyWindow, which DialogBoxIndirect calls after
// its loop.
bool EndDialog(HWND dialog, INT_PTR result) {
  Window* w = Find(dialog);
  if (!w) return false;
  w->ended = true;
  w->result = result;
  Changed();
  return true;
}

// Removes the dialog, its control handles and the focus if it sat on one of them; dialogs it owns
// are left as they are.
bool DestroyWindow(HWND window) {
  std::lock_guard lock(g_mutex);
  auto it = g_windows.find(window.value);
  if (it == g_windows.end()) return false;
  for (const auto& [id, h] : it->second->controlHandles) {
    g_controls.erase(h.value);
    if (g_focus == h) g_focus = kNullWindow;
  }
  g_windows.erase(it);
  Changed();
  return true;
}

bool IsWindow(HWND window) { return Find(window) != nullptr || FindControl(window) != nullptr; }

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Window* w = Find(window)) {
    DialogProc proc = w->proc;  // the procedure may end or destroy its dialog
    return proc ? proc(window, message, wParam, lParam) : 0;
  }
  // A handle that is neither a dialog nor a control gets 0.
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
  Changed();
  return true;
}

std::u16string GetDlgItemText(HWND dialog, int id) {
  ControlState* c = Control(dialog, id);
  return c ? c->text : std::u16string();
}

// Returns whether the control was disabled before; a handle that is not a control gives false.
bool EnableWindow(HWND window, bool enable) {
  ControlState* c = FindControl(window);
  if (!c) return false;
  const bool was = !c->enabled;
  c->enabled = enable;
  Changed();
  return was;
}

bool IsWindowEnabled(HWND window) {
  ControlState* c = FindControl(window);
  // A dialog counts as enabled while it exists.
  return c ? c->enabled : Find(window) != nullptr;
}

bool CheckDlgButton(HWND dialog, int id, bool checked) {
  ControlState* c = Control(dialog, id);
  if (!c) return false;
  c->checked = checked;
  Changed();
  return true;
}

bool IsDlgButtonChecked(HWND dialog, int id) {
  ControlState* c = Control(dialog, id);
  return c && c->checked;
}

void Click(HWND dialog, int id) {
  ControlState* c = Control(dialog, id);
  // Disabled or unknown controls ignore the click and send nothing.
  if (!c || !c->enabled) return;
  Window* w = Find(dialog);
  const ControlTemplate* t = nullptr;
  for (const ControlTemplate& ct : w->tmpl.controls) {
    if (ct.id == id) t = &ct;
  }
  // kStyleManualCheck leaves the check state to the dialog procedure.
  const bool manual = t && (t->style & kStyleManualCheck);
  if (c->kind == ControlKind::CheckBox && !manual) c->checked = !c->checked;
  if (c->kind == ControlKind::RadioButton && !manual) {
    // A group is a run of radio buttons next to each other in the template.
    const auto& all = w->tmpl.controls;
    std::size_t at = 0;
    while (at < all.size() && all[at].id != id) ++at;
    // For a template Check, Radio A, Radio B, Radio C, Button, clicking B gives first 1 and last
    // 3: A and C are unchecked, B checked.
    std::size_t first = at, last = at;
    while (first > 0 && all[first - 1].kind == ControlKind::RadioButton) --first;
    while (last + 1 < all.size() && all[last + 1].kind == ControlKind::RadioButton) ++last;
    for (std::size_t i = first; i <= last && i < all.size(); ++i) w->controls[all[i].id].checked = all[i].id == id;
  }
  Changed();
  // The notification comes after the state change, so the procedure reads the new state.
  Notify(dialog, id, BN_CLICKED);
}

void SelectItem(HWND dialog, int id, int index) {
  ControlState* c = Control(dialog, id);
  if (!c || !c->enabled) return;
  // An index out of range clears the selection and still notifies.
  c->selection = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
  Changed();
  // Tab and list controls both report LBN_SELCHANGE; only a combo box reports CBN_SELCHANGE.
  Notify(dialog, id, c->kind == ControlKind::ComboBox ? CBN_SELCHANGE : LBN_SELCHANGE);
}

void TypeText(HWND dialog, int id, const std::u16string& text) {
  ControlState* c = Control(dialog, id);
  if (!c || !c->enabled) return;
  c->text = text;
  Changed();
  Notify(dialog, id, EN_CHANGE);
}

void MoveSlider(HWND dialog, int id, int position) {
  ControlState* c = Control(dialog, id);
  if (!c || !c->enabled) return;
  c->position = std::min(std::max(position, c->rangeMin), c->rangeMax);
  Changed();
  // The front end reports a finished move: the thumb has been let go.
  SendMessage(dialog, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), static_cast<LPARAM>(GetDlgItem(dialog, id).value));
}

namespace {

bool FileDialog(bool save, OPENFILENAME* ofn) {
  if (!ofn || !ofn->file) return false;
  IUiFrontEnd* fe = g_frontEnd.load();
  const std::u16string chosen = fe ? fe->ChooseFile(save, *ofn) : std::u16string();
  // An empty choice, or one of kMaxPath characters or more, gives false.
  if (chosen.empty() || chosen.size() >= kMaxPath) return false;
  std::u16string path = chosen;
  const auto slash = path.find_last_of(u'/');
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  // A save whose file name has no dot gets the default extension if the result still fits:
  // /docs/report with txt becomes /docs/report.txt, and a dot in a folder name does not count.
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

// Several names go into file as the folder and each name, NUL after each and
// one more at the end; a choice across folders, or one too long, is refused.
bool MultipleFileDialog(OPENFILENAME* ofn) {
  if (!ofn || !ofn->file || ofn->fileCapacity < 2) return false;
  IUiFrontEnd* fe = g_frontEnd.load();
  const std::vector<std::u16string> chosen = fe ? fe->ChooseFiles(*ofn) : std::vector<std::u16string>();
  if (chosen.empty()) return false;
  // A single choice is written as one plain path, as in FileDialog but without the extension step.
  if (chosen.size() == 1) {
    if (chosen[0].empty() || chosen[0].size() >= kMaxPath || chosen[0].size() >= ofn->fileCapacity) return false;
    CopyFixed(ofn->file, chosen[0], ofn->fileCapacity);
    if (ofn->fileTitle) {
      const auto s = chosen[0].find_last_of(u'/');
      CopyFixed(ofn->fileTitle, s == std::u16string::npos ? chosen[0] : chosen[0].substr(s + 1));
    }
    return true;
  }
  const auto slash = chosen[0].find_last_of(u'/');
  // A path with no slash, or directly under the root where the folder would be empty, is refused.
  if (slash == std::u16string::npos || slash == 0) return false;
  const std::u16string folder = chosen[0].substr(0, slash);
  std::u16string out = folder;
  out.push_back(u'\0');
  // Example: /d/a.txt and /d/b.txt give /d, a.txt and b.txt each followed by NUL, then one more
  // NUL: 16 characters.
  for (const std::u16string& path : chosen) {
    // Every path, the first included, must be the folder, a slash and a non-empty name.
    if (path.size() >= kMaxPath || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != u'/') {
      return false;
    }
    const std::u16string name = path.substr(folder.size() + 1);
    if (name.find(u'/') != std::u16string::npos) return false;
    out += name;
    out.push_back(u'\0');
  }
  out.push_back(u'\0');
  // The whole result must fit in fileCapacity, terminators included.
  if (out.size() > ofn->fileCapacity) return false;
  std::copy(out.begin(), out.end(), ofn->file);
  // There is no single name for fileTitle, so it is emptied.
  if (ofn->fileTitle) ofn->fileTitle[0] = u'\0';
  return true;
}

}  // namespace

bool GetOpenFileName(OPENFILENAME* ofn) {
  // Multiple selection is offered only for opening.
  if (ofn && (ofn->flags & OFN_ALLOWMULTISELECT)) return MultipleFileDialog(ofn);
  return FileDialog(false, ofn);
}

bool GetSaveFileName(OPENFILENAME* ofn) { return FileDialog(true, ofn); }

bool ChooseColor(CHOOSECOLOR* cc) {
  IUiFrontEnd* fe = g_frontEnd.load();
  return cc && fe && fe->PickColor(cc->color, cc->customColors);
}

IUiFrontEnd* SetUiFrontEnd(IUiFrontEnd* frontEnd) { return g_frontEnd.exchange(frontEnd); }
IUiFrontEnd* GetUiFrontEnd() { return g_frontEnd.load(); }

std::vector<HWND> Windows() {
  std::lock_guard lock(g_mutex);
  std::vector<HWND> out;
  // Dialog handles in increasing value, which is the order the counter gave them out.
  for (const auto& [value, w] : g_windows) out.push_back(HWND{value});
  return out;
}

bool GetWindowInfo(HWND window, WindowInfo* info) {
  Window* w = Find(window);
  if (!w || !info) return false;
  *info = {w->owner, w->modal, w->tmpl.child, w->x, w->y, 0, w->ended};
  std::lock_guard lock(g_mutex);
  auto it = g_controls.find(g_focus.value);
  // focus stays 0 unless the focused control belongs to this dialog.
  if (it != g_controls.end() && it->second.dialog == window) info->focus = it->second.id;
  return true;
}

bool MoveWindow(HWND window, int x, int y) {
  Window* w = Find(window);
  if (!w) return false;
  w->x = x;
  w->y = y;
  Changed();
  return true;
}

// Every control with an id from first to last, of any kind, is unchecked except check.
bool CheckRadioButton(HWND dialog, int first, int last, int check) {
  Window* w = Find(dialog);
  if (!w) return false;
  for (auto& [id, c] : w->controls) {
    if (id >= first && id <= last) c.checked = id == check;
  }
  Changed();
  return true;
}

bool SetControlImage(HWND dialog, int id, ImageHandle image) {
  ControlState* c = Control(dialog, id);
  if (!c) return false;
  c->image = image;
  Changed();
  return true;
}

bool SetControlTooltip(HWND dialog, int id, const std::u16string& text) {
  ControlState* c = Control(dialog, id);
  if (!c) return false;
  c->tooltip = text;
  Changed();
  return true;
}

bool SetControlCursor(HWND dialog, int id, const std::string& cursor) {
  ControlState* c = Control(dialog, id);
  if (!c) return false;
  // Every mouse move sets it: only a change is news for a front end.
  if (c->cursor == cursor) return true;
  c->cursor = cursor;
  Changed();
  return true;
}

bool SetControlMark(HWND dialog, int id, const FrameMark& mark) {
  ControlState* c = Control(dialog, id);
  if (!c) return false;
  // An unchanged mark is not reported.
  if (c->mark == mark) return true;
  c->mark = mark;
  Changed();
  return true;
}

bool PlaceControl(HWND dialog, int id, const PixelRect& rect) {
  ControlState* c = Control(dialog, id);
  // Negative sizes are refused; a placed control carries its rectangle in pixels.
  if (!c || rect.cx < 0 || rect.cy < 0) return false;
  c->placed = true;
  c->pixelRect = rect;
  Changed();
  return true;
}

HWND SetFocus(HWND control) {
  std::lock_guard lock(g_mutex);
  const HWND previous = g_focus;
  // Only a known control handle or null is taken; anything else leaves the focus as it was, and
  // the old focus is still returned.
  if (g_controls.count(control.value) || control.IsNull()) g_focus = control;
  if (!(previous == g_focus)) Changed();
  return previous;
}

HWND GetFocus() {
  std::lock_guard lock(g_mutex);
  return g_focus;
}

bool TakesFocus(ControlKind kind) {
  switch (kind) {
    case ControlKind::Button:
    case ControlKind::DefaultButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::Edit:
    case ControlKind::ListBox:
    case ControlKind::ComboBox:
    case ControlKind::Slider:
    case ControlKind::Tab:
      return true;
    default:
      return false;
  }
}

// The order is the top-level dialog's enabled focusable controls in template order, with the
// controls of its open child dialogs put right after the first Tab control, or at the end when
// there is none.
void MoveFocus(HWND topLevel, bool backward) {
  std::vector<HWND> order;
  {
    std::lock_guard lock(g_mutex);
    auto top = g_windows.find(topLevel.value);
    if (top == g_windows.end()) return;
    auto addControl = [&](const Window& w, const ControlTemplate& t) {
      auto handle = w.controlHandles.find(t.id);
      auto state = w.controls.find(t.id);
      if (handle != w.controlHandles.end() && state != w.controls.end() && TakesFocus(t.kind) &&
          state->second.enabled) {
        order.push_back(handle->second);
      }
    };
    std::vector<const Window*> children;
    for (const auto& [handle, w] : g_windows) {
      if (w->tmpl.child && w->owner == topLevel && !w->ended) children.push_back(w.get());
    }
    auto addChildren = [&] {
      for (const Window* c : children) {
        for (const ControlTemplate& t : c->tmpl.controls) addControl(*c, t);
      }
      // Cleared so that child controls are added only once, at the first tab.
      children.clear();
    };
    for (const ControlTemplate& t : top->second->tmpl.controls) {
      addControl(*top->second, t);
      if (t.kind == ControlKind::Tab) addChildren();
    }
    addChildren();
  }
  if (order.empty()) return;
  const HWND focused = GetFocus();
  const auto at = std::find(order.begin(), order.end(), focused);
  std::size_t next;
  // With the focus outside the order, forward goes to the first control and backward to the last.
  if (at == order.end()) {
    next = backward ? order.size() - 1 : 0;
  } else {
    const std::size_t i = static_cast<std::size_t>(at - order.begin());
    // Wraps around: with four controls, forward from index 3 goes to 0 and backward from 0 to 3.
    next = backward ? (i + order.size() - 1) % order.size() : (i + 1) % order.size();
  }
  SetFocus(order[next]);
}

IUiObserver* SetUiObserver(IUiObserver* observer) { return g_observer.exchange(observer); }

std::uint64_t UiGeneration() { return g_generation.load(std::memory_order_relaxed); }

void PressKey(HWND window, UINT virtualKey, UINT modifiers) {
  const HWND top = TopLevel(window);
  Window* w = Find(top);
  if (!w) return;
  // GetKeyState reports these modifiers while the key is handled; the old value is put back on
  // every way out.
  const UINT before = g_modifiers.exchange(modifiers);
  const MSG msg{window, WM_KEYDOWN, virtualKey, 0};
  KeyFilter filter = w->keyFilter;  // the filter may remove itself
  if (!filter || !filter(msg)) {
    // Tab left to the system moves the focus, as a dialog does.
    if (virtualKey == VK_TAB) {
      g_modifiers.store(before);
      return MoveFocus(top, (modifiers & kModShift) != 0);
    }
    ControlRef ref{};
    // An unfiltered key goes as WM_KEYDOWN to the dialog that holds the control, or to window
    // itself.
    const HWND dialog = FindControl(window, &ref) ? ref.dialog : window;
    SendMessage(dialog, WM_KEYDOWN, virtualKey, 0);
  }
  g_modifiers.store(before);
}

void MouseAction(HWND dialog, int id, UINT message, int x, int y) {
  ControlState* c = Control(dialog, id);
  if (!c || !c->enabled) return;
  // Other messages are dropped; wParam carries the control id and lParam the point.
  if (message != WM_LBUTTONDOWN && message != WM_MOUSEMOVE && message != WM_LBUTTONUP) return;
  SendMessage(dialog, message, static_cast<WPARAM>(id), MAKELPARAM(x, y));
}

bool SetKeyFilter(HWND topLevel, KeyFilter filter) {
  Window* w = Find(topLevel);
  if (!w) return false;
  // One filter per window; setting another replaces it, and an empty one lets every key through.
  w->keyFilter = std::move(filter);
  return true;
}

std::int16_t GetKeyState(int virtualKey) {
  const UINT m = g_modifiers.load();
  const bool down = (virtualKey == static_cast<int>(VK_SHIFT) && (m & kModShift)) ||
                    (virtualKey == static_cast<int>(VK_CONTROL) && (m & kModControl)) ||
                    (virtualKey == static_cast<int>(VK_MENU) && (m & kModAlt));
  // Only Shift, Control and Alt can read as down, reported in the high bit.
  return down ? static_cast<std::int16_t>(0x8000) : 0;
}

ImageHandle AddImage(Image image) {
  std::lock_guard lock(g_resourceMutex);
  const ImageHandle h = g_nextImage++;
  g_images[h] = std::move(image);
  return h;
}

bool ReplaceImage(ImageHandle handle, Image image) {
  {
    std::lock_guard lock(g_resourceMutex);
    auto it = g_images.find(handle);
    if (it == g_images.end()) return false;
    it->second = std::move(image);
  }
  // Changed runs after the resource lock is let go.
  Changed();
  return true;
}

bool GetImage(ImageHandle handle, Image* image) {
  std::lock_guard lock(g_resourceMutex);
  auto it = g_images.find(handle);
  if (it == g_images.end() || !image) return false;
  *image = it->second;
  return true;
}

void RemoveImage(ImageHandle handle) {
  std::lock_guard lock(g_resourceMutex);
  g_images.erase(handle);
}

void RegisterDialogResource(HINSTANCE module, DialogTemplate tmpl) {
  std::lock_guard lock(g_resourceMutex);
  // The template is stamped with its module, so Make can load its control images from the same
  // module.
  tmpl.module = module;
  const int id = tmpl.resource;
  g_dialogResources[{module.value, id}] = std::make_unique<DialogTemplate>(std::move(tmpl));
}

const DialogTemplate* FindDialogResource(HINSTANCE module, int resource) {
  std::lock_guard lock(g_resourceMutex);
  auto it = g_dialogResources.find({module.value, resource});
  return it == g_dialogResources.end() ? nullptr : it->second.get();
}

void RegisterStringResource(HINSTANCE module, int id, std::u16string text) {
  std::lock_guard lock(g_resourceMutex);
  g_stringResources[{module.value, id}] = std::move(text);
}

std::u16string LoadString(HINSTANCE module, int id) {
  std::lock_guard lock(g_resourceMutex);
  auto it = g_stringResources.find({module.value, id});
  return it == g_stringResources.end() ? std::u16string() : it->second;
}

void RegisterImageResource(HINSTANCE module, int id, Image image) {
  // The image is added before the table lock is taken, since AddImage locks the same non-recursive
  // mutex.
  const ImageHandle h = AddImage(std::move(image));
  std::lock_guard lock(g_resourceMutex);
  g_imageResources[{module.value, id}] = h;
}

ImageHandle LoadImageResource(HINSTANCE module, int id) {
  std::lock_guard lock(g_resourceMutex);
  auto it = g_imageResources.find({module.value, id});
  return it == g_imageResources.end() ? 0 : it->second;
}

void UnregisterResources(HINSTANCE module) {
  std::lock_guard lock(g_resourceMutex);
  for (auto it = g_dialogResources.begin(); it != g_dialogResources.end();) {
    it = it->first.first == module.value ? g_dialogResources.erase(it) : std::next(it);
  }
  for (auto it = g_stringResources.begin(); it != g_stringResources.end();) {
    it = it->first.first == module.value ? g_stringResources.erase(it) : std::next(it);
  }
  for (auto it = g_imageResources.begin(); it != g_imageResources.end();) {
    if (it->first.first == module.value) {
      // Images registered for the module are removed from the image table too.
      g_images.erase(it->second);
      it = g_imageResources.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vordic
