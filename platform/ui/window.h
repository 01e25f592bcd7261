#pragma once
// Windows and dialogs built from templates, the messages the pages use, the
// state of their controls, modal dialogs and the common file and colour
// dialogs. Every call keeps its state here, in plain data, so that a front end
// (a test script today, a browser later) can show it and answer it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT TBM_GETPOS = 0x0400;
inline constexpr UINT TBM_SETPOS = 0x0405;
inline constexpr UINT TBM_SETRANGE = 0x0406;
inline constexpr LRESULT LB_ERR = -1;

constexpr WPARAM MAKEWPARAM(UINT low, UINT high) { return (high & 0xFFFF) << 16 | (low & 0xFFFF); }
constexpr UINT LOWORD(WPARAM v) { return v & 0xFFFF; }
constexpr UINT HIWORD(WPARAM v) { return (v >> 16) & 0xFFFF; }

enum class ControlKind { Button, DefaultButton, CheckBox, RadioButton, Edit, ListBox, ComboBox, Slider, Static, GroupBox };

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::u16string caption;
  std::uint32_t style;
  int x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
  int resource;
  std::u16string caption;
  int cx, cy;  // dialog units
  std::u16string font;
  int pointSize;
  std::vector<ControlTemplate> controls;
};

struct ControlState {
  ControlKind kind;
  std::u16string text;
  bool enabled = true;
  bool checked = false;
  std::vector<std::u16string> items;
  int selection = -1;
  int rangeMin = 0, rangeMax = 100, position = 0;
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

// A user's action on a control, as the front end reports it: the state changes
// and the dialog gets the notification the control sends.
void Click(HWND dialog, int id);
void SelectItem(HWND dialog, int id, int index);
void TypeText(HWND dialog, int id, const std::u16string& text);
void MoveSlider(HWND dialog, int id, int position);

// Common dialogs.
inline constexpr std::uint32_t OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr std::uint32_t OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr std::uint32_t OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr std::uint32_t OFN_CREATEPROMPT = 0x00002000;

struct OPENFILENAME {
  HWND owner;
  std::vector<std::pair<std::u16string, std::u16string>> filters;  // description, pattern
  char16_t* file;       // 260 units: in, the initial name; out, the chosen full path
  char16_t* fileTitle;  // 260 units: out, the chosen name without its folder
  std::u16string defaultExtension;
  std::uint32_t flags;
};
bool GetOpenFileName(OPENFILENAME* ofn);
bool GetSaveFileName(OPENFILENAME* ofn);

struct CHOOSECOLOR {
  HWND owner;
  std::uint32_t color;  // 0x00BBGGRR, in and out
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
  virtual bool PickColor(std::uint32_t& color) = 0;
};

// Installs a front end for the process; null returns to the headless one,
// which cancels every dialog. Returns the previous one.
IUiFrontEnd* SetUiFrontEnd(IUiFrontEnd* frontEnd);

}  // namespace vordic
