#pragma once
// Windows and dialogs built from templates, the messages the pages use, the
// state of their controls, modal dialogs and the common file and colour
// dialogs. Every call keeps its state here, in plain data, so that a front end
// (a test script, the browser console) can show it and answer it. The state is
// process-wide, as a window system's is: this library is shared by the program
// and every module it loads.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/fixed_string.h"
#include "platform/com/handles.h"

namespace vordic {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
// The pages' refresh notification (wParam and lParam 153).
inline constexpr UINT WM_REFRESH_PAGES = 0x0022;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_CHAR = 0x0102;

// Virtual keys, as a front end reports them.
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;

// Notification codes, in the high word of WM_COMMAND's wParam.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT LBN_SELCHANGE = 1;
inline constexpr UINT LBN_DBLCLK = 2;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT EN_CHANGE = 0x0300;

inline constexpr int IDCANCEL = 2;

// Control messages.
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_SETCURSEL = 0x014E;
// A drop-down list's entries: delete wParam (returns how many are left, or
// LB_ERR), count them, empty the list.
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT TBM_GETPOS = 0x0400;
inline constexpr UINT TBM_SETPOS = 0x0405;
inline constexpr UINT TBM_SETRANGE = 0x0406;
// WM_HSCROLL's low word when the user lets go of a slider's thumb.
inline constexpr UINT TB_ENDTRACK = 8;
// A tab control's tabs: TCM_INSERTITEM puts the text lParam (const char16_t*)
// at index wParam (past the end: last) and returns its index.
inline constexpr UINT TCM_INSERTITEM = 0x1307;
inline constexpr UINT TCM_GETCURSEL = 0x130B;
inline constexpr UINT TCM_SETCURSEL = 0x130C;
inline constexpr LRESULT LB_ERR = -1;

constexpr WPARAM MAKEWPARAM(UINT low, UINT high) { return (high & 0xFFFF) << 16 | (low & 0xFFFF); }
constexpr UINT LOWORD(WPARAM v) { return v & 0xFFFF; }
constexpr UINT HIWORD(WPARAM v) { return (v >> 16) & 0xFFFF; }
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(high) & 0xFFFF) << 16 |
                             (static_cast<std::uint32_t>(low) & 0xFFFF));
}

// Static, GroupBox, Icon and Frame show; the others take input. Icon shows the
// control's image; Frame is a black frame a page draws into (its image) and,
// with kStyleNotify, gets the mouse. Tab is a row of tabs (items, selection).
enum class ControlKind {
  Button,
  DefaultButton,
  CheckBox,
  RadioButton,
  Edit,
  ListBox,
  ComboBox,
  Slider,
  Static,
  GroupBox,
  Icon,
  Frame,
  Tab
};

// Control styles.
inline constexpr std::uint32_t kStyleManualCheck = 0x0001;       // a check box or radio button only the dialog checks
inline constexpr std::uint32_t kStyleImage = 0x0002;             // a button that shows its image; the caption names it
inline constexpr std::uint32_t kStyleSunken = 0x0004;            // a label in a sunken border
inline constexpr std::uint32_t kStyleNumber = 0x0008;            // an edit that takes digits only
inline constexpr std::uint32_t kStyleCenterVertically = 0x0010;  // a label centred between its top and bottom
inline constexpr std::uint32_t kStyleNotify = 0x0020;            // a frame or label that reports clicks and the mouse
inline constexpr std::uint32_t kStyleDisabled = 0x0040;          // created disabled
inline constexpr std::uint32_t kStyleCenter = 0x0080;            // a label's text centred across

// Images (icons, button bitmaps, what a page draws): an encoded file, PNG or
// SVG, held process-wide under a handle. 0 is no image.
using ImageHandle = std::uint32_t;
struct Image {
  std::string mime;  // "image/png" or "image/svg+xml"
  std::string bytes;
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::u16string caption;
  std::uint32_t style;
  int x, y, cx, cy;  // dialog units
  int image = 0;     // a resource of the dialog's module
};

struct DialogTemplate {
  int resource;
  std::u16string caption;
  int cx, cy;  // dialog units
  std::u16string font;
  int pointSize;
  std::vector<ControlTemplate> controls;
  bool child = false;  // shown inside its owner (a property page in its frame)
  HINSTANCE module{};  // whose image resources the controls name
};

// A frame's drag feedback, in pixels of the control: an outline covering
// x0..x1, y0..y1 (exclusive) or a line from (x0, y0) to (x1, y1).
struct FrameMark {
  enum Kind { None, Outline, Line } kind = None;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const FrameMark&) const = default;
};

// A control placed in pixels of its dialog at 100 %, over its template's place.
struct PixelRect {
  int x = 0, y = 0, cx = 0, cy = 0;
  bool operator==(const PixelRect&) const = default;
};

struct ControlState {
  ControlKind kind;
  std::u16string text;
  bool enabled = true;
  bool checked = false;
  std::vector<std::u16string> items;
  int selection = -1;
  int rangeMin = 0, rangeMax = 100, position = 0;
  ImageHandle image = 0;
  std::u16string tooltip;
  std::string cursor;  // the pointer over it: "" the arrow, "move" the four-way cursor
  FrameMark mark;
  bool placed = false;  // pixelRect holds its place
  PixelRect pixelRect;
};

// Where a window is, for a front end to draw it.
struct WindowInfo {
  HWND owner;
  bool modal = false;
  bool child = false;  // drawn inside owner, at x, y
  int x = 0, y = 0;    // dialog units of the owner
  int focus = 0;       // the id of the control with the keyboard focus, 0 none
  bool ended = false;  // a modal dialog that EndDialog ended, not yet destroyed
};

using DialogProc = std::function<INT_PTR(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)>;

// Modeless dialog: made, sent WM_INITDIALOG, and left to its owner.
HWND CreateDialogIndirect(const DialogTemplate& tmpl, HWND owner, DialogProc proc, LPARAM init);
// Modal dialog: made, initialised and handed to the front end until EndDialog.
INT_PTR DialogBoxIndirect(const DialogTemplate& tmpl, HWND owner, DialogProc proc, LPARAM init);
bool EndDialog(HWND dialog, INT_PTR result);
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);

// To a dialog: its procedure. To a control: the control's own messages.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
HWND GetParent(HWND window);
bool SetDlgItemText(HWND dialog, int id, const std::u16string& text);
std::u16string GetDlgItemText(HWND dialog, int id);
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);
bool CheckDlgButton(HWND dialog, int id, bool checked);
bool IsDlgButtonChecked(HWND dialog, int id);

// What a front end reads to show a window, and changes as the user acts.
const DialogTemplate* WindowTemplate(HWND window);
ControlState* Control(HWND dialog, int id);
// Every dialog, in the order they were made.
std::vector<HWND> Windows();
bool GetWindowInfo(HWND window, WindowInfo* info);
// Places a child dialog inside its owner, in the owner's dialog units.
bool MoveWindow(HWND window, int x, int y);
// Checks check in first..last and clears the others of that range.
bool CheckRadioButton(HWND dialog, int first, int last, int check);
bool SetControlImage(HWND dialog, int id, ImageHandle image);
bool SetControlTooltip(HWND dialog, int id, const std::u16string& text);
bool SetControlCursor(HWND dialog, int id, const std::string& cursor);
bool SetControlMark(HWND dialog, int id, const FrameMark& mark);
// Moves and sizes a control in pixels of its dialog's client area at 100 %.
bool PlaceControl(HWND dialog, int id, const PixelRect& rect);
HWND SetFocus(HWND control);
HWND GetFocus();
// Whether a control of this kind can hold the keyboard focus.
bool TakesFocus(ControlKind kind);
// What Tab does in a dialog that leaves it to the system: the focus goes to
// the next enabled control that takes it (the previous one when backward),
// through the window's own controls in template order with a child dialog's
// controls after its tab strip, round to the start.
void MoveFocus(HWND topLevel, bool backward);

// Told of every change to windows and their controls, on the thread that made
// it (the user-interface thread), after the change.
class IUiObserver {
 public:
  virtual ~IUiObserver() = default;
  virtual void OnUiChanged() = 0;
};
// One observer for the process; null for none. Returns the previous one.
IUiObserver* SetUiObserver(IUiObserver* observer);
// Counts changes: a front end compares it to what it last showed.
std::uint64_t UiGeneration();

// Images, any thread.
ImageHandle AddImage(Image image);
bool ReplaceImage(ImageHandle handle, Image image);
bool GetImage(ImageHandle handle, Image* image);
void RemoveImage(ImageHandle handle);

// A module's resources, registered when it loads: dialogs, strings, images.
void RegisterDialogResource(HINSTANCE module, DialogTemplate tmpl);
const DialogTemplate* FindDialogResource(HINSTANCE module, int resource);
void RegisterStringResource(HINSTANCE module, int id, std::u16string text);
std::u16string LoadString(HINSTANCE module, int id);
void RegisterImageResource(HINSTANCE module, int id, Image image);
ImageHandle LoadImageResource(HINSTANCE module, int id);
// Drops everything a module registered, when it unloads.
void UnregisterResources(HINSTANCE module);

// A user's action on a control, as the front end reports it: the state changes
// and the dialog gets the notification the control sends.
void Click(HWND dialog, int id);
void SelectItem(HWND dialog, int id, int index);
void TypeText(HWND dialog, int id, const std::u16string& text);
void MoveSlider(HWND dialog, int id, int position);
// A key pressed while window (a dialog or one of its controls) has the focus.
// The key filter of the top-level window it lies in sees it first (a property
// frame hands it to its page); otherwise the dialog gets WM_KEYDOWN. While it
// is handled GetKeyState answers for the modifiers given.
inline constexpr UINT kModShift = 1, kModControl = 2, kModAlt = 4;
void PressKey(HWND window, UINT virtualKey, UINT modifiers);
// The mouse on a control: message is WM_LBUTTONDOWN, WM_MOUSEMOVE or
// WM_LBUTTONUP, x and y in pixels from the control's top left at 100 %. The
// dialog gets it with the control's id in wParam.
void MouseAction(HWND dialog, int id, UINT message, int x, int y);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// A top-level window's first look at keys; true when it dealt with the key.
using KeyFilter = std::function<bool(const MSG& message)>;
bool SetKeyFilter(HWND topLevel, KeyFilter filter);
// Negative (high bit set) while the key is held, as a front end reported it.
std::int16_t GetKeyState(int virtualKey);

// Common dialogs.
inline constexpr std::uint32_t OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr std::uint32_t OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr std::uint32_t OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr std::uint32_t OFN_CREATEPROMPT = 0x00002000;
// Several files may be chosen. One choice fills file with its full path as
// usual; several fill it with the folder, a NUL, each name and a NUL, and a
// final NUL. A choice that does not fit fileCapacity units is refused.
inline constexpr std::uint32_t OFN_ALLOWMULTISELECT = 0x00000200;

struct OPENFILENAME {
  HWND owner;
  std::vector<std::pair<std::u16string, std::u16string>> filters;  // description, pattern
  char16_t* file;       // 260 units: in, the initial name; out, the chosen full path
  char16_t* fileTitle;  // 260 units: out, the chosen name without its folder
  std::u16string defaultExtension;
  std::uint32_t flags;
  std::size_t fileCapacity = kMaxPath;  // units of file; more only with OFN_ALLOWMULTISELECT
};
bool GetOpenFileName(OPENFILENAME* ofn);
bool GetSaveFileName(OPENFILENAME* ofn);

inline constexpr std::size_t kCustomColorCount = 16;
using CustomColors = std::array<std::uint32_t, kCustomColorCount>;  // 0x00BBGGRR each

struct CHOOSECOLOR {
  HWND owner;
  std::uint32_t color;  // 0x00BBGGRR, in and out
  // The dialog's custom colours, kept by the caller from one pick to the
  // next; the user may change them. None when null.
  CustomColors* customColors = nullptr;
};
bool ChooseColor(CHOOSECOLOR* cc);

// The front end: shows modal dialogs and common dialogs and answers them.
class IUiFrontEnd {
 public:
  virtual ~IUiFrontEnd() = default;
  // Called with a modal dialog made and initialised; returns once the user is
  // done, having ended the dialog (or leaving it to be cancelled).
  virtual void RunModal(HWND dialog) = 0;
  // The chosen path, or empty for cancel.
  virtual std::u16string ChooseFile(bool save, const OPENFILENAME& ofn) = 0;
  // An open dialog with OFN_ALLOWMULTISELECT: the chosen full paths, all in
  // one folder, or none for cancel. By default one file, as ChooseFile.
  virtual std::vector<std::u16string> ChooseFiles(const OPENFILENAME& ofn) {
    std::u16string one = ChooseFile(false, ofn);
    if (one.empty()) return {};
    return {std::move(one)};
  }
  // custom, when given, is shown and may be changed, also on cancel.
  virtual bool PickColor(std::uint32_t& color, CustomColors* custom) = 0;
  // Shows a page of the web, or a help file at an anchor, beside the
  // interface (a new browser tab); false when it cannot. Never waits for it.
  virtual bool OpenUrl(const std::u16string& url) { return false; }
  virtual bool ShowHelpFile(const std::u16string& path, const std::u16string& anchor) { return false; }
};

// Installs a front end for the process; null returns to the headless one,
// which cancels every dialog. Returns the previous one.
IUiFrontEnd* SetUiFrontEnd(IUiFrontEnd* frontEnd);
IUiFrontEnd* GetUiFrontEnd();

}  // namespace vordic
