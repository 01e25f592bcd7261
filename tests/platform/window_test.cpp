/*
 * Drives the dialog layer with no screen. Dialogs are built from DialogTemplate values, and
 * helpers such as Click, SelectItem, MoveSlider, TypeText and PressKey act on controls and deliver
 * notifications to the dialog procedure. Modal and file dialogs are answered by a test::ScriptedUi
 * while one exists and are cancelled when none does. Later tests cover radio groups, tab order
 * across a frame and its child page, key filters, the observer and generation counter, per-module
 * resources and per-control frame feedback. Most tests create a dialog, check state through
 * SendMessage or Control, then destroy it.
 */
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/message_box.h"
#include "tests/support/scripted_ui.h"

namespace vordic {
namespace {

// Built once and shared by several tests. Ids 11 and 12 are adjacent radio buttons and so form one
// group, and a test that needs a child page copies the template first.
const DialogTemplate& Sample() {
  static const DialogTemplate t{200,
                                u"Sample",
                                100,
                                80,
                                u"MS Shell Dlg",
                                8,
                                {{10, ControlKind::ListBox, u"", 0, 0, 0, 50, 50},
                                 {11, ControlKind::RadioButton, u"A", 0, 0, 0, 10, 10},
                                 {12, ControlKind::RadioButton, u"B", 0, 0, 0, 10, 10},
                                 {13, ControlKind::Slider, u"", 0, 0, 0, 10, 10},
                                 {14, ControlKind::Edit, u"", 0, 0, 0, 10, 10},
                                 {IDOK, ControlKind::DefaultButton, u"OK", 0, 0, 0, 10, 10}}};
  return t;
}

// For WM_COMMAND, the low word of wParam is the control id and the high word is the notification
// code; other messages are split the same way.
struct Seen {
  UINT message;
  UINT id, code;
};

TEST(Windows, DialogsGetTheMessagesTheirControlsSend) {
  std::vector<Seen> seen;
  const HWND d = CreateDialogIndirect(
      Sample(), kNullWindow,
      [&](HWND dlg, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        seen.push_back({m, LOWORD(w), HIWORD(w)});
        // WM_INITDIALOG arrives inside CreateDialogIndirect, so the list and slider are filled
        // before it returns, as the checks below rely on.
        if (m == WM_INITDIALOG) {
          SendMessage(GetDlgItem(dlg, 10), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"first"));
          SendMessage(GetDlgItem(dlg, 10), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"second"));
          // The range 0 to 255 is packed into lParam as low word and high word.
          SendMessage(GetDlgItem(dlg, 13), TBM_SETRANGE, 1, static_cast<LPARAM>(MAKEWPARAM(0, 255)));
        }
        return 0;
      },
      0);
  ASSERT_TRUE(IsWindow(d));
  ASSERT_EQ(seen.at(0).message, WM_INITDIALOG);
  EXPECT_EQ(SendMessage(GetDlgItem(d, 10), LB_GETCOUNT, 0, 0), 2);
  // No text to add or nowhere to put it: refused, not followed.
  EXPECT_EQ(SendMessage(GetDlgItem(d, 10), LB_ADDSTRING, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessage(GetDlgItem(d, 10), LB_GETTEXT, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessage(GetDlgItem(d, 10), LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(d, 12)), 12);
  EXPECT_EQ(GetParent(GetDlgItem(d, 12)), d);

  // The helper sends LBN_SELCHANGE the way a user's choice would.
  SelectItem(d, 10, 1);
  EXPECT_EQ(SendMessage(GetDlgItem(d, 10), LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(seen.back().message, WM_COMMAND);
  EXPECT_EQ(seen.back().code, LBN_SELCHANGE);

  Click(d, 12);
  EXPECT_TRUE(IsDlgButtonChecked(d, 12));
  Click(d, 11);
  EXPECT_TRUE(IsDlgButtonChecked(d, 11));
  EXPECT_FALSE(IsDlgButtonChecked(d, 12));  // one group
  EXPECT_EQ(seen.back().code, BN_CLICKED);

  // 300 lies past the range set in WM_INITDIALOG, so the position stops at 255.
  MoveSlider(d, 13, 300);
  EXPECT_EQ(SendMessage(GetDlgItem(d, 13), TBM_GETPOS, 0, 0), 255);
  EXPECT_EQ(seen.back().message, WM_HSCROLL);

  TypeText(d, 14, u"12");
  EXPECT_EQ(GetDlgItemText(d, 14), u"12");
  EXPECT_EQ(seen.back().code, EN_CHANGE);

  EnableWindow(GetDlgItem(d, 11), false);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 11)));
  const std::size_t before = seen.size();
  Click(d, 11);  // a disabled control does nothing
  EXPECT_EQ(seen.size(), before);

  ASSERT_TRUE(SetDlgItemText(d, 14, u"set by the page"));
  EXPECT_EQ(GetDlgItemText(d, 14), u"set by the page");
  ASSERT_TRUE(CheckDlgButton(d, 12, true));
  EXPECT_TRUE(IsDlgButtonChecked(d, 12));

  // A program-defined message is passed to the procedure as sent.
  SendMessage(d, WM_REFRESH_PAGES, 153, 153);
  EXPECT_EQ(seen.back().message, WM_REFRESH_PAGES);
  EXPECT_TRUE(DestroyWindow(d));
  EXPECT_FALSE(IsWindow(d));
  // Destroying the dialog takes its controls with it.
  EXPECT_FALSE(IsWindow(GetDlgItem(d, 10)));
}

TEST(Windows, ModalDialogsAreAnsweredByTheFrontEndOrCancelled) {
  // OK ends with 7 and Cancel with 9, so the return value tells which button closed the dialog.
  auto proc = [](HWND dlg, UINT m, WPARAM w, LPARAM) -> INT_PTR {
    if (m == WM_COMMAND && LOWORD(w) == IDOK) EndDialog(dlg, 7);
    if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) EndDialog(dlg, 9);
    return 0;
  };
  // Headless: cancelled as by the close box.
  EXPECT_EQ(DialogBoxIndirect(Sample(), kNullWindow, proc, 0), 9);
  test::ScriptedUi ui;
  WindowInfo info{};
  // Called while the modal dialog runs. The click reaches proc, whose EndDialog marks the window
  // ended while it still exists.
  ui.onModal = [&](HWND d) {
    ASSERT_TRUE(GetWindowInfo(d, &info));
    EXPECT_TRUE(info.modal);
    EXPECT_FALSE(info.ended);
    Click(d, IDOK);
    ASSERT_TRUE(GetWindowInfo(d, &info));  // ended, and still there until the call returns
  };
  EXPECT_EQ(DialogBoxIndirect(Sample(), kNullWindow, proc, 0), 7);
  // info was last read inside the callback, after the click.
  EXPECT_TRUE(info.ended);
}

TEST(Windows, FileDialogs) {
  char16_t file[260] = u"*.qxs", title[260] = {};
  // The file buffer starts with a pattern and title receives the last part of the path. "qxs" is
  // the extension added when a saved name has none.
  OPENFILENAME ofn{kNullWindow, {{u"Tavrin Session", u"*.qxs"}}, file, title, u"qxs", 0};
  EXPECT_FALSE(GetOpenFileName(&ofn));  // headless: cancel
  test::ScriptedUi ui;
  ui.nextFile = u"/shows/news";
  ASSERT_TRUE(GetSaveFileName(&ofn));
  // Saving "/shows/news" gains the default extension, and title gets "news.qxs".
  EXPECT_EQ(std::u16string(file), u"/shows/news.qxs");
  EXPECT_EQ(std::u16string(title), u"news.qxs");
  ui.nextFile = u"/shows/open.me";
  ASSERT_TRUE(GetOpenFileName(&ofn));
  EXPECT_EQ(std::u16string(file), u"/shows/open.me");
  ui.nextFile = std::u16string(300, u'x');  // longer than a path may be
  // A 300-unit name cannot fit the 260-unit buffer, so the dialog reports failure.
  EXPECT_FALSE(GetOpenFileName(&ofn));
}

TEST(Windows, AnOpenDialogMayHandBackSeveralFilesOfOneFolder) {
  struct Case {
    const char* name;
    std::vector<std::u16string> chosen;
    std::size_t capacity;
    std::u16string buffer;  // empty: refused
  };
  // One file comes back as its full path. Several come back as their folder followed by each name,
  // with every part ending in a null and one extra null at the end. "ExactlyFull" needs
  // 2+1+1+1+1+1+1 = 8 units, so capacity 7 is refused, as are files in different folders, in a
  // subfolder or in the root.
  const Case cases[] = {
      {"One", {u"/t/a.png"}, 40, std::u16string(u"/t/a.png\0", 9)},
      {"Three", {u"/t/a.png", u"/t/b.tga", u"/t/c"}, 40, std::u16string(u"/t\0a.png\0b.tga\0c\0\0", 18)},
      {"ExactlyFull", {u"/t/a", u"/t/b"}, 8, std::u16string(u"/t\0a\0b\0\0", 8)},
      {"OneUnitTooMany", {u"/t/a", u"/t/b"}, 7, u""},
      {"TwoFolders", {u"/t/a", u"/u/b"}, 40, u""},
      {"InASubfolder", {u"/t/a", u"/t/s/b"}, 40, u""},
      {"Root", {u"/a", u"/b"}, 40, u""},
      {"Cancelled", {}, 40, u""},
  };
  test::ScriptedUi ui;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four '#' units past the capacity act as a guard that must survive every case, refused ones
    // included.
    std::vector<char16_t> file(c.capacity + 4, u'#');
    OPENFILENAME ofn{kNullWindow, {}, file.data(), nullptr, u"", OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST};
    // The capacity counts char16_t units, not bytes.
    ofn.fileCapacity = c.capacity;
    ui.nextFiles = c.chosen;
    ASSERT_EQ(GetOpenFileName(&ofn), !c.buffer.empty());
    if (!c.buffer.empty()) {
      // Nothing past the capacity is touched.
      EXPECT_EQ(std::u16string(file.data(), c.buffer.size()), c.buffer);
    }
    EXPECT_EQ(std::u16string(file.data() + c.capacity, 4), u"####");
  }
}

TEST(Windows, DropDownListsLoseEntriesAndKeepTheirSelectionInStep) {
  const DialogTemplate t{201, u"", 50, 50, u"MS Shell Dlg", 8, {{20, ControlKind::ComboBox, u"", 0, 0, 0, 10, 10}}};
  const HWND d = CreateDialogIndirect(
      t, kNullWindow, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
  const HWND list = GetDlgItem(d, 20);
  for (const char16_t* s : {u"a", u"b", u"c", u"d"}) SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // With "c" selected at index 2, deleting "a" leaves three entries and the selection moves to 1,
  // still on "c". Deleting "c" then clears the selection to -1.
  SendMessage(list, CB_SETCURSEL, 2, 0);
  EXPECT_EQ(SendMessage(list, CB_DELETESTRING, 0, 0), 3);  // before the selection: it follows its entry
  EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessage(list, CB_DELETESTRING, 1, 0), 2);  // the selected one: none is selected
  EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), -1);
  // An index past the end returns LB_ERR and changes nothing.
  EXPECT_EQ(SendMessage(list, CB_DELETESTRING, 5, 0), LB_ERR);
  EXPECT_EQ(Control(d, 20)->items, (std::vector<std::u16string>{u"b", u"d"}));
  EXPECT_EQ(SendMessage(list, CB_GETCOUNT, 0, 0), 2);
  SendMessage(list, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessage(list, CB_GETCOUNT, 0, 0), 0);
  DestroyWindow(d);
}

TEST(Windows, HeadlessMessageBoxesAnswerTheirDefault) {
  // With no front end, each box returns its default answer: OK, or Yes for both question styles. A
  // null caption is accepted.
  EXPECT_EQ(MessageBox(kNullWindow, u"shown on standard error", nullptr, MB_OK), IDOK);
  EXPECT_EQ(MessageBox(kNullWindow, u"a question", u"Caption", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBox(kNullWindow, u"save first?", u"Caption", MB_YESNOCANCEL), IDYES);
}

}  // namespace
}  // namespace vordic

namespace vordic {
namespace {

// Installs itself for its lifetime and then restores the observer that SetUiObserver returned as
// the previous one, so observers nest.
struct CountingObserver : IUiObserver {
  CountingObserver() { previous = SetUiObserver(this); }
  ~CountingObserver() override { SetUiObserver(previous); }
  void OnUiChanged() override { ++changes; }
  int changes = 0;
  IUiObserver* previous;
};

TEST(Windows, RadioGroupsAreRunsAndManualButtonsWaitForTheDialog) {
  const DialogTemplate t{201,
                         u"Groups",
                         100,
                         80,
                         u"MS Shell Dlg",
                         8,
                         {{1, ControlKind::RadioButton, u"A", 0, 0, 0, 10, 10},
                          {2, ControlKind::RadioButton, u"B", 0, 0, 0, 10, 10},
                          {3, ControlKind::Static, u"", 0, 0, 0, 10, 10},
                          {4, ControlKind::RadioButton, u"C", 0, 0, 0, 10, 10},
                          {5, ControlKind::RadioButton, u"D", 0, 0, 0, 10, 10},
                          {6, ControlKind::RadioButton, u"", kStyleManualCheck, 0, 0, 10, 10},
                          {7, ControlKind::CheckBox, u"", kStyleManualCheck | kStyleDisabled, 0, 0, 10, 10}}};
  int clicks = 0;
  const HWND d = CreateDialogIndirect(
      t, kNullWindow,
      [&](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR {
        // Only WM_COMMAND is counted, so clicks is the number of clicks the dialog heard.
        clicks += m == WM_COMMAND;
        return 0;
      },
      0);
  Click(d, 1);
  // The static control 3 ends the first run of radio buttons, so 1–2 and 4–6 are separate groups,
  // and clicking 4 leaves 1 checked.
  Click(d, 4);
  EXPECT_TRUE(IsDlgButtonChecked(d, 1));  // another group
  EXPECT_TRUE(IsDlgButtonChecked(d, 4));
  Click(d, 6);
  EXPECT_FALSE(IsDlgButtonChecked(d, 6));  // the dialog checks it, not the click
  EXPECT_TRUE(IsDlgButtonChecked(d, 4));
  // The clicks on 1, 4 and 6 each sent one WM_COMMAND, making three.
  EXPECT_EQ(clicks, 3);
  // Checks 6 and clears every other button from 4 to 6.
  CheckRadioButton(d, 4, 6, 6);
  EXPECT_FALSE(IsDlgButtonChecked(d, 4));
  EXPECT_TRUE(IsDlgButtonChecked(d, 6));
  EXPECT_TRUE(IsDlgButtonChecked(d, 1));  // outside the range
  Click(d, 7);                            // created disabled
  EXPECT_EQ(clicks, 3);
  DestroyWindow(d);
}

TEST(Windows, TabLeftToTheSystemGoesRoundTheFrameAndItsPage) {
  using K = ControlKind;
  const DialogProc none = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; };
  const DialogTemplate frameTemplate{210,
                                     u"Frame",
                                     200,
                                     100,
                                     u"MS Shell Dlg",
                                     8,
                                     {{1, K::Tab, u"", 0, 0, 0, 200, 80},
                                      {2, K::Button, u"OK", 0, 0, 85, 40, 14},
                                      {3, K::Button, u"Cancel", 0, 50, 85, 40, 14}}};
  DialogTemplate pageTemplate{211,
                              u"Page",
                              190,
                              60,
                              u"MS Shell Dlg",
                              8,
                              {{10, K::Edit, u"", 0, 0, 0, 40, 14},
                               {11, K::Static, u"label", 0, 0, 20, 40, 8},
                               {12, K::Button, u"Off", 0, 0, 30, 40, 14},
                               {13, K::CheckBox, u"On", 0, 0, 45, 40, 10}}};
  // A child page is owned by the frame, and its controls join the frame's tab order.
  pageTemplate.child = true;
  const HWND frame = CreateDialogIndirect(frameTemplate, kNullWindow, none, 0);
  const HWND page = CreateDialogIndirect(pageTemplate, frame, none, 0);
  // Tab skips the disabled button 12 and the static label 11.
  EnableWindow(GetDlgItem(page, 12), false);
  // The frame's tab strip, the page's enabled controls, then the frame's buttons.
  const std::vector<HWND> order = {GetDlgItem(frame, 1), GetDlgItem(page, 10), GetDlgItem(page, 13),
                                   GetDlgItem(frame, 2), GetDlgItem(frame, 3)};
  // Focus starts on the last control, so the first Tab wraps round to the tab strip.
  SetFocus(order.back());
  for (const HWND expected : order) {
    PressKey(page, VK_TAB, 0);
    EXPECT_EQ(GetFocus(), expected);
  }
  // i counts down from 3 to 0, so Shift+Tab from Cancel visits OK, the checkbox, the edit and then
  // the tab strip.
  for (std::size_t i = order.size() - 1; i-- > 0;) {
    PressKey(frame, VK_TAB, kModShift);
    EXPECT_EQ(GetFocus(), order[i]);
  }
  DestroyWindow(page);
  DestroyWindow(frame);
}

TEST(Windows, ObserversSeeChangesAndKeysReachTheFilterFirst) {
  CountingObserver observer;
  const std::uint64_t before = UiGeneration();
  const HWND frame = CreateDialogIndirect(
      Sample(), kNullWindow, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
  DialogTemplate childTemplate = Sample();
  childTemplate.child = true;
  std::vector<UINT> pageKeys;
  const HWND page = CreateDialogIndirect(
      childTemplate, frame,
      [&](HWND, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m == WM_KEYDOWN) pageKeys.push_back(static_cast<UINT>(w));
        return 0;
      },
      0);
  // Creating windows advances the generation counter.
  EXPECT_GT(UiGeneration(), before);
  const int seen = observer.changes;
  SetDlgItemText(page, 14, u"typed");
  // One text change gives exactly one observer call.
  EXPECT_EQ(observer.changes, seen + 1);
  MoveWindow(page, 4, 20);
  WindowInfo info{};
  ASSERT_TRUE(GetWindowInfo(page, &info));
  EXPECT_TRUE(info.child);
  EXPECT_EQ(info.owner, frame);
  EXPECT_EQ(info.x, 4);
  EXPECT_EQ(info.y, 20);

  // The frame's filter sees keys from inside the page first, with the
  // modifiers held; what it leaves goes to the dialog.
  std::vector<std::pair<UINT, bool>> filtered;
  SetKeyFilter(frame, [&](const MSG& m) {
    filtered.emplace_back(static_cast<UINT>(m.wParam), GetKeyState(VK_CONTROL) < 0);
    // Returning true consumes the key. Escape therefore never reaches the page, which sees only
    // 'A'.
    return m.wParam == VK_ESCAPE;
  });
  PressKey(GetDlgItem(page, 14), 'A', kModControl);
  PressKey(page, VK_ESCAPE, 0);
  ASSERT_EQ(filtered.size(), 2u);
  EXPECT_EQ(filtered[0], std::make_pair(UINT{'A'}, true));
  EXPECT_EQ(filtered[1], std::make_pair(VK_ESCAPE, false));
  EXPECT_EQ(pageKeys, std::vector<UINT>{'A'});
  // PressKey holds Control down only for the length of that key.
  EXPECT_GE(GetKeyState(VK_CONTROL), 0);  // released after the key

  // SetFocus returns the previous focus, which here is none, and the page then records the focused
  // control's id.
  ASSERT_TRUE(SetFocus(GetDlgItem(page, 14)).IsNull());
  ASSERT_TRUE(GetWindowInfo(page, &info));
  EXPECT_EQ(info.focus, 14);
  DestroyWindow(page);
  EXPECT_TRUE(GetFocus().IsNull());  // gone with its window
  DestroyWindow(frame);
}

TEST(Windows, ModuleResourcesAndImages) {
  const HINSTANCE module{0x51};
  RegisterStringResource(module, 3, u"About/Help");
  RegisterImageResource(module, 135, {"image/svg+xml", "<svg/>"});
  DialogTemplate t{109, u"", 40, 40, u"MS Shell Dlg", 8, {{-1, ControlKind::Icon, u"", 0, 1, 1, 20, 20, 135}}};
  RegisterDialogResource(module, t);
  EXPECT_EQ(LoadString(module, 3), u"About/Help");
  // An unknown id and another module's handle both give an empty string.
  EXPECT_EQ(LoadString(module, 4), u"");
  EXPECT_EQ(LoadString(HINSTANCE{0x52}, 3), u"");
  const DialogTemplate* found = FindDialogResource(module, 109);
  ASSERT_NE(found, nullptr);
  // A null procedure is accepted. The icon control's image id 135 comes out as a handle that
  // GetImage can read.
  const HWND d = CreateDialogIndirect(*found, kNullWindow, nullptr, 0);
  Image image;
  const ImageHandle icon = Control(d, -1)->image;
  ASSERT_TRUE(GetImage(icon, &image));
  EXPECT_EQ(image.bytes, "<svg/>");
  DestroyWindow(d);
  // After unregistering, the dialog, the image id and the handle already taken out all fail to
  // resolve.
  UnregisterResources(module);
  EXPECT_EQ(FindDialogResource(module, 109), nullptr);
  EXPECT_EQ(LoadImageResource(module, 135), 0u);
  EXPECT_FALSE(GetImage(icon, &image));
}

TEST(Windows, FrameFeedbackChangesOnlyWhenItDiffers) {
  const HWND d = CreateDialogIndirect(
      Sample(), kNullWindow, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
  ASSERT_TRUE(SetControlCursor(d, 10, "move"));
  // UiGeneration advances only when the cursor or mark actually changes; setting the same value
  // again still returns true.
  const std::uint64_t afterCursor = UiGeneration();
  EXPECT_TRUE(SetControlCursor(d, 10, "move"));  // mouse moves repeat it
  EXPECT_EQ(UiGeneration(), afterCursor);
  const FrameMark outline{FrameMark::Outline, 1, 2, 3, 4};
  ASSERT_TRUE(SetControlMark(d, 10, outline));
  const std::uint64_t afterMark = UiGeneration();
  EXPECT_GT(afterMark, afterCursor);
  EXPECT_TRUE(SetControlMark(d, 10, outline));
  EXPECT_EQ(UiGeneration(), afterMark);
  EXPECT_EQ(Control(d, 10)->mark, outline);
  EXPECT_EQ(Control(d, 10)->cursor, "move");

  EXPECT_FALSE(Control(d, 10)->placed);
  // {0, 0, -1, 5} is refused; the next rectangle is accepted and stored as given.
  EXPECT_FALSE(PlaceControl(d, 10, {0, 0, -1, 5}));
  EXPECT_TRUE(PlaceControl(d, 10, {225, 11, 322, 242}));
  EXPECT_TRUE(Control(d, 10)->placed);
  EXPECT_EQ(Control(d, 10)->pixelRect, (PixelRect{225, 11, 322, 242}));
  // An id with no control makes all three setters return false.
  EXPECT_FALSE(SetControlCursor(d, 99, "move"));
  EXPECT_FALSE(SetControlMark(d, 99, outline));
  EXPECT_FALSE(PlaceControl(d, 99, {}));
  DestroyWindow(d);
}

}  // namespace
}  // namespace vordic
