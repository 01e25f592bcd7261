#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/message_box.h"
#include "tests/support/scripted_ui.h"

namespace vordic {
namespace {

const DialogTemplate& Sample() {
  static const DialogTemplate t{200, u"Sample", 100, 80, u"MS Shell Dlg", 8,
                                {{10, ControlKind::ListBox, u"", 0, 0, 0, 50, 50},
                                 {11, ControlKind::RadioButton, u"A", 0, 0, 0, 10, 10},
                                 {12, ControlKind::RadioButton, u"B", 0, 0, 0, 10, 10},
                                 {13, ControlKind::Slider, u"", 0, 0, 0, 10, 10},
                                 {14, ControlKind::Edit, u"", 0, 0, 0, 10, 10},
                                 {IDOK, ControlKind::DefaultButton, u"OK", 0, 0, 0, 10, 10}}};
  return t;
}

struct Seen {
  UINT message;
  UINT id, code;
};

TEST(Windows, DialogsGetTheMessagesTheirControlsSend) {
  std::vector<Seen> seen;
  const HWND d = CreateDialogIndirect(Sample(), kNullWindow, [&](HWND dlg, UINT m, WPARAM w, LPARAM) -> INT_PTR {
    seen.push_back({m, LOWORD(w), HIWORD(w)});
    if (m == WM_INITDIALOG) {
      SendMessage(GetDlgItem(dlg, 10), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"first"));
      SendMessage(GetDlgItem(dlg, 10), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"second"));
      SendMessage(GetDlgItem(dlg, 13), TBM_SETRANGE, 1, static_cast<LPARAM>(MAKEWPARAM(0, 255)));
    }
    return 0;
  }, 0);
  ASSERT_TRUE(IsWindow(d));
  ASSERT_EQ(seen.at(0).message, WM_INITDIALOG);
  EXPECT_EQ(SendMessage(GetDlgItem(d, 10), LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(d, 12)), 12);
  EXPECT_EQ(GetParent(GetDlgItem(d, 12)), d);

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

  SendMessage(d, WM_REFRESH_PAGES, 153, 153);
  EXPECT_EQ(seen.back().message, WM_REFRESH_PAGES);
  EXPECT_TRUE(DestroyWindow(d));
  EXPECT_FALSE(IsWindow(d));
  EXPECT_FALSE(IsWindow(GetDlgItem(d, 10)));
}

TEST(Windows, ModalDialogsAreAnsweredByTheFrontEndOrCancelled) {
  auto proc = [](HWND dlg, UINT m, WPARAM w, LPARAM) -> INT_PTR {
    if (m == WM_COMMAND && LOWORD(w) == IDOK) EndDialog(dlg, 7);
    if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) EndDialog(dlg, 9);
    return 0;
  };
  // Headless: cancelled as by the close box.
  EXPECT_EQ(DialogBoxIndirect(Sample(), kNullWindow, proc, 0), 9);
  test::ScriptedUi ui;
  ui.onModal = [](HWND d) { Click(d, IDOK); };
  EXPECT_EQ(DialogBoxIndirect(Sample(), kNullWindow, proc, 0), 7);
}

TEST(Windows, FileDialogs) {
  char16_t file[260] = u"*.qxs", title[260] = {};
  OPENFILENAME ofn{kNullWindow, {{u"Tavrin Session", u"*.qxs"}}, file, title, u"qxs", 0};
  EXPECT_FALSE(GetOpenFileName(&ofn));  // headless: cancel
  test::ScriptedUi ui;
  ui.nextFile = u"/shows/news";
  ASSERT_TRUE(GetSaveFileName(&ofn));
  EXPECT_EQ(std::u16string(file), u"/shows/news.qxs");
  EXPECT_EQ(std::u16string(title), u"news.qxs");
  ui.nextFile = u"/shows/open.me";
  ASSERT_TRUE(GetOpenFileName(&ofn));
  EXPECT_EQ(std::u16string(file), u"/shows/open.me");
  ui.nextFile = std::u16string(300, u'x');  // longer than a path may be
  EXPECT_FALSE(GetOpenFileName(&ofn));
}

TEST(Windows, HeadlessMessageBoxesAnswerTheirDefault) {
  EXPECT_EQ(MessageBox(kNullWindow, u"shown on standard error", nullptr, MB_OK), IDOK);
  EXPECT_EQ(MessageBox(kNullWindow, u"a question", u"Caption", MB_YESNO), IDYES);
}

}  // namespace
}  // namespace vordic
