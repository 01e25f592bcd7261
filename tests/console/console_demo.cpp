// A sample frame in the browser console, with every kind of control and every
// modal layer, for trying the page by hand or from a browser test:
//
//   console_demo [--address A] [--port P] [--monitor FRAME.jpg] [--help-file PAGE.html]
//
// Prints the console's address, then serves until interrupted.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/fixed_string.h"
#include "platform/fs/regular_file.h"
#include "console/console_server.h"
#include "platform/ui/message_box.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/window.h"

namespace vordic {
namespace {

// Control ids, unique within each dialog. kTabs and kApply belong to the frame, and the 1000s
// belong to the page. FrameProc and PageProc switch on them, and the recent-sessions list uses the
// literal 1053 instead.
enum : int {
  kTabs = 100,
  kApply = 101,
  kTitleList = 1001,
  kName = 1002,
  kX = 1003,
  kY = 1004,
  kOpacity = 1005,
  kOpacityText = 1006,
  kMode = 1007,
  kPreview = 1008,
  kOnAir = 1009,
  kKeep = 1010,
  kLeft = 1011,
  kRight = 1012,
  kStatus = 1013,
  kAskBox = 1020,
  kOpen = 1021,
  kSave = 1022,
  kPick = 1023,
  kRecent = 1024,
  kWeb = 1025,
  kHelp = 1026,
  kArrow = 1027,
  kIcon = 1028,
};

// The image of the kArrow button (kStyleImage), registered in PageProc's WM_INITDIALOG.
const char* kArrowSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 16 16'>"
    "<path d='M10 3 L4 8 L10 13 Z' fill='#1a1a1a'/></svg>";
const char* kInfoSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32' viewBox='0 0 32 32'>"
    "<circle cx='16' cy='16' r='15' fill='#2c5aa0'/><rect x='14' y='13' width='4' height='12' fill='#fff'/>"
    "<circle cx='16' cy='8.5' r='2.4' fill='#fff'/></svg>";

// A 240 by 135 scene with a 90 by 22 box whose top left corner is at x,y, and text 8 and 16 pixels
// in from that corner. The drag handler subtracts 45 and 11, half the box's size, so the box
// centres on the cursor.
std::string PreviewSvg(int x, int y) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='240' height='135'>"
         "<rect width='240' height='135' fill='#203040'/>"
         "<rect x='" +
         std::to_string(x) + "' y='" + std::to_string(y) +
         "' width='90' height='22' fill='#ffffff' opacity='0.85'/>"
         "<text x='" +
         std::to_string(x + 8) + "' y='" + std::to_string(y + 16) +
         "' font-family='sans-serif' font-size='13'>Evening News</text></svg>";
}

// All the demo's state lives here, shared by the dialog procedures, which receive no pointer of
// their own. frame and page are cleared when FrameProc closes the frame, and OpenFrame sets them
// again.
struct Demo {
  CConsoleServer* console = nullptr;
  HWND frame{}, page{};
  ImageHandle preview = 0;
  int titleX = 20, titleY = 90;
  bool dragging = false;
  std::string helpFile;
};

Demo g_demo;

// Sizes are in dialog units: the tab control fills the frame and the three buttons sit along the
// bottom. Apply starts disabled.
DialogTemplate FrameTemplate() {
  return {500,
          u"Vordic Tavrin Properties",
          400,
          318,
          u"MS Shell Dlg",
          8,
          {{kTabs, ControlKind::Tab, u"Pages", 0, 4, 4, 392, 290},
           {IDOK, ControlKind::DefaultButton, u"OK", 0, 236, 300, 50, 14},
           {IDCANCEL, ControlKind::Button, u"Cancel", 0, 290, 300, 50, 14},
           {kApply, ControlKind::Button, u"Apply", kStyleDisabled, 344, 300, 50, 14}}};
}

// Labels have id -1 because no code addresses them. kKeep is kStyleManualCheck, so only PageProc's
// CheckDlgButton changes it, mirroring On air.
DialogTemplate PageTemplate() {
  DialogTemplate t{
      501,
      u"Main",
      379,
      270,
      u"MS Shell Dlg",
      8,
      {{-1, ControlKind::GroupBox, u"Session", 0, 6, 4, 160, 150},
       {kTitleList, ControlKind::ListBox, u"", 0, 12, 16, 148, 88},
       {-1, ControlKind::Static, u"Title name", 0, 12, 110, 50, 8},
       {kName, ControlKind::Edit, u"", 0, 64, 108, 96, 12},
       {kOnAir, ControlKind::CheckBox, u"On air", 0, 12, 126, 60, 10},
       {kKeep, ControlKind::CheckBox, u"Keep on top (set by the page)", kStyleManualCheck, 12, 138, 140, 10},
       {-1, ControlKind::GroupBox, u"Position", 0, 172, 4, 200, 76},
       {-1, ControlKind::Static, u"X", 0, 178, 18, 10, 8},
       {kX, ControlKind::Edit, u"", kStyleNumber, 190, 16, 40, 12},
       {-1, ControlKind::Static, u"Y", 0, 240, 18, 10, 8},
       {kY, ControlKind::Edit, u"", kStyleNumber, 252, 16, 40, 12},
       {kLeft, ControlKind::RadioButton, u"From the left", 0, 178, 34, 80, 10},
       {kRight, ControlKind::RadioButton, u"From the right", 0, 262, 34, 80, 10},
       {-1, ControlKind::Static, u"Mode", 0, 178, 52, 30, 8},
       {kMode, ControlKind::ComboBox, u"", 0, 212, 50, 100, 60},
       {kArrow, ControlKind::Button, u"Move Left", kStyleImage, 318, 50, 20, 14, 0},
       {-1, ControlKind::Static, u"Opacity", 0, 178, 86, 40, 8},
       {kOpacity, ControlKind::Slider, u"", 0, 218, 84, 110, 14},
       {kOpacityText, ControlKind::Static, u"100", kStyleSunken | kStyleCenter, 334, 85, 30, 11},
       {kPreview, ControlKind::Frame, u"Preview", kStyleNotify, 172, 104, 160, 90},
       {kIcon, ControlKind::Icon, u"Information", 0, 340, 104, 0, 0},
       {kAskBox, ControlKind::Button, u"Message box", 0, 6, 164, 76, 14},
       {kOpen, ControlKind::Button, u"Open...", 0, 86, 164, 76, 14},
       {kSave, ControlKind::Button, u"Save As...", 0, 6, 182, 76, 14},
       {kPick, ControlKind::Button, u"Pick colour", 0, 86, 182, 76, 14},
       {kRecent, ControlKind::Button, u"Open recent...", 0, 6, 200, 76, 14},
       {kWeb, ControlKind::Button, u"Web page", 0, 86, 200, 76, 14},
       {kHelp, ControlKind::Button, u"Help", 0, 6, 218, 76, 14},
       {kStatus, ControlKind::Static, u"Ready.", kStyleSunken | kStyleCenterVertically, 6, 252, 366, 12}}};
  // The page is created as a child of the frame in OpenFrame and moved into the tab area there.
  t.child = true;
  return t;
}

// Shown modally from PageProc. The list's id 1053 matches the one RecentProc fills.
DialogTemplate RecentTemplate() {
  return {123,
          u"Recent Sessions",
          235,
          95,
          u"MS Shell Dlg",
          8,
          {{1053, ControlKind::ListBox, u"", 0, 7, 6, 162, 83},
           {IDOK, ControlKind::DefaultButton, u"Open", 0, 180, 7, 50, 14},
           {IDCANCEL, ControlKind::Button, u"Cancel", 0, 180, 24, 50, 14}}};
}

// Always writes to the page, including when FrameProc calls it, so the page must exist at that
// moment.
void Status(const std::u16string& text) { SetDlgItemText(g_demo.page, kStatus, text); }

// Replaces the image behind the same handle, so the kPreview control, which was given that handle
// once, shows the new scene without being set again.
void DrawPreview() { ReplaceImage(g_demo.preview, {"image/svg+xml", PreviewSvg(g_demo.titleX, g_demo.titleY)}); }

// Open ends the dialog with 1, and Cancel or closing ends it with 2. That is the value
// DialogBoxIndirect returns to PageProc's kRecent branch.
INT_PTR RecentProc(HWND d, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    for (const char16_t* s : {u"/shows/news.qxs", u"/shows/evening...-titles.qxs", u"/shows/sport.qxs"}) {
      SendMessage(GetDlgItem(d, 1053), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    SendMessage(GetDlgItem(d, 1053), LB_SETCURSEL, 0, 0);
    return 1;
  }
  if (m == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
    EndDialog(d, LOWORD(w) == IDOK ? 1 : 2);
    return 1;
  }
  if (m == WM_CLOSE) {
    EndDialog(d, 2);
    return 1;
  }
  return 0;
}

void FileDialog(bool save) {
  // The buffer starts as the filter pattern and holds the chosen path after the dialog succeeds,
  // which is what Status then shows.
  char16_t file[kMaxPath] = u"*.qxs";
  char16_t title[kMaxPath] = {};
  OPENFILENAME ofn{g_demo.page, {{u"Tavrin Session", u"*.qxs"}, {u"All files", u"*.*"}},
                   file,        title,
                   u"qxs",      save ? OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST : OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST};
  const bool ok = save ? GetSaveFileName(&ofn) : GetOpenFileName(&ofn);
  Status(ok ? (save ? u"Would save to " : u"Would open ") + std::u16string(file) : u"Cancelled.");
}

INT_PTR PageProc(HWND d, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_INITDIALOG: {
      for (const char16_t* s :
           {u"Evening News", u"Weather", u"Sport results", u"Breaking: a long title that runs on"}) {
        SendMessage(GetDlgItem(d, kTitleList), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      }
      SendMessage(GetDlgItem(d, kTitleList), LB_SETCURSEL, 0, 0);
      for (const char16_t* s : {u"Alpha blend", u"Colour mask", u"Luma key"}) {
        SendMessage(GetDlgItem(d, kMode), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      }
      SendMessage(GetDlgItem(d, kMode), CB_SETCURSEL, 0, 0);
      SendMessage(GetDlgItem(d, kOpacity), TBM_SETRANGE, 1, MAKELPARAM(0, 100));
      SendMessage(GetDlgItem(d, kOpacity), TBM_SETPOS, 1, 100);
      SetDlgItemText(d, kName, u"Evening News");
      SetDlgItemText(d, kX, u"20");
      SetDlgItemText(d, kY, u"90");
      CheckRadioButton(d, kLeft, kRight, kLeft);
      SetControlImage(d, kPreview, g_demo.preview);
      SetControlImage(d, kArrow, AddImage({"image/svg+xml", kArrowSvg}));
      SetControlImage(d, kIcon, AddImage({"image/svg+xml", kInfoSvg}));
      SetControlTooltip(d, kArrow, u"Move the Title Left (Left arrow)");
      SetControlTooltip(d, kOpen, u"Open Session (Ctrl+O)");
      SetControlTooltip(d, kSave, u"Save As (Ctrl+A)");
      return 1;
    }
    case WM_COMMAND: {
      const int id = LOWORD(w);
      if (id == kTitleList && HIWORD(w) == LBN_SELCHANGE) {
        // The list index starts at 0, so the status shows it plus one.
        const auto i = SendMessage(GetDlgItem(d, kTitleList), LB_GETCURSEL, 0, 0);
        Status(u"Selected title " + FromUtf8(std::to_string(i + 1)) + u".");
      } else if (id == kOnAir) {
        Status(IsDlgButtonChecked(d, kOnAir) ? u"On air." : u"Off air.");
        CheckDlgButton(d, kKeep, IsDlgButtonChecked(d, kOnAir));
      } else if (id == kX || id == kY) {
        if (HIWORD(w) == EN_CHANGE) {
          // atoi gives 0 for text that is not a number, and % keeps a value below the preview's
          // size, so 250 becomes 10.
          g_demo.titleX = std::atoi(ToUtf8(GetDlgItemText(d, kX)).c_str()) % 240;
          g_demo.titleY = std::atoi(ToUtf8(GetDlgItemText(d, kY)).c_str()) % 135;
          DrawPreview();
        }
      } else if (id == kArrow) {
        // Moves the box one pixel left and stops at 0. Setting the edit's text keeps the field in
        // step with the box.
        g_demo.titleX = std::max(0, g_demo.titleX - 1);
        SetDlgItemText(d, kX, FromUtf8(std::to_string(g_demo.titleX)));
        DrawPreview();
      } else if (id == kAskBox) {
        const int answer =
            MessageBox(d, u"Save Current Session?", u"New Session", 3 /* yes, no, cancel */ | MB_ICONEXCLAMATION);
        Status(answer == IDYES ? u"You said yes." : answer == IDNO ? u"You said no." : u"You cancelled.");
      } else if (id == kOpen || id == kSave) {
        FileDialog(id == kSave);
      } else if (id == kPick) {
        // The dialog starts from 0x000000FF. The status prints the colour in its 0x00BBGGRR order,
        // so that starting colour shows as 0000FF.
        CHOOSECOLOR cc{d, 0x000000FF};
        Status(ChooseColor(&cc) ? u"Colour 0x" + FromUtf8([&] {
                                    char hex[16];
                                    std::snprintf(hex, sizeof hex, "%06X", cc.color);
                                    return std::string(hex);
                                  }()) +
                                      u" (0x00BBGGRR)."
                                : u"No colour chosen.");
      } else if (id == kRecent) {
        // Modal: PageProc waits here until RecentProc ends the dialog, then gives focus back to
        // the title list.
        const INT_PTR r = DialogBoxIndirect(RecentTemplate(), d, RecentProc, 0);
        Status(r == 1 ? u"Would open the chosen session." : u"Recent sessions cancelled.");
        SetFocus(GetDlgItem(d, kTitleList));
      } else if (id == kWeb) {
        HlinkSimpleNavigateToString(u"https://example.com/qx", HLNF_OPENINNEWWINDOW);
      } else if (id == kHelp) {
        // The error box appears both when no --help-file was given and when HtmlHelp returns a
        // null window.
        if (g_demo.helpFile.empty() || HtmlHelp(d, FromUtf8(g_demo.helpFile).c_str(), HH_DISPLAY_TOC, 0).IsNull()) {
          MessageBox(d, u"No help file was given (--help-file).", u"Help", MB_OK | MB_ICONSTOP);
        }
      }
      return 0;
    }
    case WM_HSCROLL: {
      // Sent by the opacity slider, whose range was set to 0 to 100 in WM_INITDIALOG.
      const auto pos = SendMessage(GetDlgItem(d, kOpacity), TBM_GETPOS, 0, 0);
      SetDlgItemText(d, kOpacityText, FromUtf8(std::to_string(pos)));
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
      // The coordinates are sign-extended through int16, so a point left of or above the page
      // becomes negative before the clamp.
      const int x = static_cast<std::int16_t>(LOWORD(static_cast<WPARAM>(l)));
      const int y = static_cast<std::int16_t>(HIWORD(static_cast<WPARAM>(l)));
      // Button down starts the drag, moves follow it, and button up moves the box once more and
      // then ends it. A click at (100, 50) puts the box at (55, 39).
      if (m == WM_LBUTTONDOWN) g_demo.dragging = true;
      if (g_demo.dragging) {
        g_demo.titleX = std::clamp(x - 45, 0, 240);
        g_demo.titleY = std::clamp(y - 11, 0, 135);
        SetDlgItemText(d, kX, FromUtf8(std::to_string(g_demo.titleX)));
        SetDlgItemText(d, kY, FromUtf8(std::to_string(g_demo.titleY)));
        DrawPreview();
      }
      if (m == WM_LBUTTONUP) g_demo.dragging = false;
      return 0;
    }
    default:
      return 0;
  }
}

INT_PTR FrameProc(HWND d, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    for (const char16_t* s : {u"Main", u"Preferences", u"About"}) {
      SendMessage(GetDlgItem(d, kTabs), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    SendMessage(GetDlgItem(d, kTabs), LB_SETCURSEL, 0, 0);
    return 1;
  }
  // OK and Cancel both destroy the child page before the frame and clear both handles. The
  // console's reopen handler can then build them again through OpenFrame.
  if (m == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
    DestroyWindow(g_demo.page);
    DestroyWindow(d);
    g_demo.page = g_demo.frame = kNullWindow;
    return 1;
  }
  if (m == WM_COMMAND && LOWORD(w) == kTabs) {
    const auto i = SendMessage(GetDlgItem(d, kTabs), LB_GETCURSEL, 0, 0);
    // The tabs only report their selection: every tab shows the same page.
    Status(u"The demo has one page; tab " + FromUtf8(std::to_string(i + 1)) + u" shows it too.");
  }
  return 0;
}

void OpenFrame() {
  // The frame is made first because the page is created as its child.
  g_demo.frame = CreateDialogIndirect(FrameTemplate(), kNullWindow, FrameProc, 0);
  g_demo.page = CreateDialogIndirect(PageTemplate(), g_demo.frame, PageProc, 0);
  // Places the page inside the tab area of the frame.
  MoveWindow(g_demo.page, 9, 20);
  SetFocus(GetDlgItem(g_demo.page, kTitleList));
}

int Run(int argc, char** argv) {
  std::string address, monitorFile;
  int port = 0;
  // Every option takes a value. An option at the end with no value, or any unknown argument,
  // prints the usage and returns 1.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--address" && more)
      address = argv[++i];
    else if (a == "--port" && more)
      port = std::atoi(argv[++i]);
    else if (a == "--monitor" && more)
      monitorFile = argv[++i];
    else if (a == "--help-file" && more)
      g_demo.helpFile = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: console_demo [--address A] [--port P] [--monitor FRAME.jpg] [--help-file PAGE.html]\n");
      return 1;
    }
  }
  std::vector<unsigned char> jpeg;
  if (!monitorFile.empty()) {
    std::string why;
    // A monitor frame is read whole, up to 16 MiB (16u << 20).
    if (!fs::ReadRegularFile(monitorFile, 16u << 20, jpeg, &why)) {
      std::fprintf(stderr, "console_demo: cannot read %s: %s\n", monitorFile.c_str(), why.c_str());
      return 1;
    }
  }

  // Signals go to one thread that ends the loop; every other thread blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocking before the watcher and the server start means every thread created later inherits the
  // mask, so SIGINT and SIGTERM reach only the watcher's sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread watcher([signals] {
    int received = 0;
    sigwait(&signals, &received);
    // Ending the UI loop lets Run go on to stop the console and join this thread.
    QuitUiLoop();
  });

  CConsoleServer console;
  std::string why;
  if (!console.Start(address, port, &why)) {
    std::fprintf(stderr, "console_demo: %s\n", why.c_str());
    // No UI loop will run, so the watcher is woken with a signal its sigwait takes and then
    // joined. A std::thread that is destroyed without being joined would call std::terminate.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    return 1;
  }
  g_demo.console = &console;
  if (!jpeg.empty()) {
    // The bytes are copied into the lambda once, and every monitor request receives that same
    // frame.
    console.SetMonitorSource([bytes = std::string(jpeg.begin(), jpeg.end())](std::string& out) {
      out = bytes;
      return true;
    });
  }
  // Lets the console build the frame again after FrameProc has destroyed it.
  console.SetReopenHandler(OpenFrame);
  std::printf("%s\n", console.Url().c_str());
  // Flushed so that a test reading stdout through a pipe sees the address at once.
  std::fflush(stdout);

  // The preview image must exist before OpenFrame runs, because PageProc's WM_INITDIALOG attaches
  // g_demo.preview to the kPreview control.
  g_demo.preview = AddImage({"image/svg+xml", PreviewSvg(g_demo.titleX, g_demo.titleY)});
  // Queued here, it runs on the UI thread once RunUiLoop starts.
  PostUiTask(OpenFrame);
  RunUiLoop([] { return false; });
  console.Stop();
  watcher.join();
  return 0;
}

}  // namespace
}  // namespace vordic

int main(int argc, char** argv) { return vordic::Run(argc, argv); }
