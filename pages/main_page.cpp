#include "pages/main_page.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "pages/overlay_binding.h"
#include "platform/com/com_ptr.h"
#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_box.h"
#include "resources/resource_ids.h"
#include "session/product_key.h"
#include "session/recent_sessions.h"

namespace vordic {
namespace {

// Room for the folder and all the chosen names; names past this are not added.
constexpr std::size_t kAddBufferLength = 520;

constexpr const char16_t* kTitleOff = u"Title is off.";
constexpr const char16_t* kSaveQuestion = u"Save Current Session?";

struct ButtonImage {
  int id;
  int image;
};

constexpr ButtonImage kButtonImages[] = {
    {kNewButton, kImageNew},         {kOpenButton, kImageOpen},     {kOpenRecentButton, kImageOpenRecent},
    {kSaveButton, kImageSave},       {kSaveAsButton, kImageSaveAs}, {kFadeInButton, kImageFadeIn},
    {kFadeOutButton, kImageFadeOut}, {kClearButton, kImageClear},   {kUpButton, kImageUp},
    {kDownButton, kImageDown},       {kLeftButton, kImageLeft},     {kRightButton, kImageRight},
};

struct Tooltip {
  int id;
  const char16_t* text;
};

constexpr Tooltip kTooltips[] = {
    {kCenterButton, u"Center the Title (Ctrl+G)"},
    {kAddButton, u"Add a Title to the Session (Ctrl+W)"},
    {kUpButton, u"Move Title Up 1 Pixel"},
    {kDownButton, u"Move Title Down 1 Pixel"},
    {kLeftButton, u"Move Title Left 1 Pixel"},
    {kRightButton, u"Move Title Right 1 Pixel"},
    {kXOffsetEdit, u"Horizontal Offset from Selected Corner"},
    {kYOffsetEdit, u"Vertical Offset from Selected Corner"},
    {kNewButton, u"New Session (Ctrl+N)"},
    {kOpenButton, u"Open Session (Ctrl+O)"},
    {kSaveAsButton, u"Save As (Ctrl+A)"},
    {kSaveButton, u"Save Session (Ctrl+S)"},
    {kTitleList, u"Current Session File List"},
    {kPickButton, u"Open Color Selection Dialog (Ctrl+L)"},
    {kFadeInButton, u"Apply Title with IN Fade Duration (Ctrl+I)"},
    {kFadeOutButton, u"Remove Title with OUT Fade Duration (Ctrl+U)"},
    {kClearButton, u"Remove Title Immediately (Ctrl+Q)"},
    {kOpenRecentButton, u"Open Recent Session (Ctrl+P)"},
    {kRemoveButton, u"Remove Title from Session (Ctrl+R)"},
};

struct Shortcut {
  UINT key;
  int id;
};

constexpr Shortcut kShortcuts[] = {
    {'A', kSaveAsButton}, {'G', kCenterButton}, {'I', kFadeInButton},     {'L', kPickButton},
    {'N', kNewButton},    {'O', kOpenButton},   {'P', kOpenRecentButton}, {'Q', kClearButton},
    {'R', kRemoveButton}, {'S', kSaveButton},   {'U', kFadeOutButton},    {'W', kAddButton},
};

constexpr std::pair<const char16_t*, const char16_t*> kImageFilters[] = {
    {u"All Image Files", u"*.tga;*.bmp;*.gif;*.jpg;*.jpeg;*.jpe;*.png;*.tiff;*.tif;*.exif;*.wmf;*.emf"},
    {u"TGA(*.tga)", u"*.tga"},
    {u"BMP(*.bmp)", u"*.bmp"},
    {u"GIF(*.gif)", u"*.gif"},
    {u"JPEG(*.jpg;*.jpeg;*.jpe)", u"*.jpg;*.jpeg;*.jpe"},
    {u"PNG(*.png)", u"*.png"},
    {u"TIFF(*.tif;*.tiff)", u"*.tiff;*.tif"},
    {u"EXIF(*.exif)", u"*.exif"},
    {u"WMF(*.wmf)", u"*.wmf"},
    {u"EMF(*.emf)", u"*.emf"},
};

std::u16string Decimal(long long value) { return FromUtf8(std::to_string(value)); }

std::u16string Fixed(const char16_t* s) { return std::u16string(s, FixedLength(s)); }

// The record's count clamped to 0..kMaxTitles: a filter or a file may give one outside its tables.
int TitleCount(const CSessionRecord& r) { return r.count < 0 ? 0 : r.count > kMaxTitles ? kMaxTitles : r.count; }

// The swatch shows the mask colour (0xAARRGGBB; the alpha is not shown).
Image SwatchImage(std::uint32_t color) {
  char fill[8];
  std::snprintf(fill, sizeof fill, "#%06X", static_cast<unsigned>(color & 0xFFFFFFu));
  return {"image/svg+xml", std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\">"
                                       "<rect width=\"20\" height=\"20\" fill=\"") +
                               fill + "\"/></svg>"};
}

}  // namespace

CUnknown* CMainPage::CreateInstance(IUnknown* outer, HRESULT* result) { return CreatePage<CMainPage>(outer, result); }

CMainPage::CMainPage(IUnknown* outer, HINSTANCE module)
    : COverlayPage("Vordic Tavrin main", outer, kMainPageDialog, kMainPageTitle, module) {}

CMainPage::~CMainPage() {
  if (swatch_) RemoveImage(swatch_);
}

void CMainPage::OnBound() {
  std::int32_t width = 0, height = 0;
  control()->GetVideoSize(&width, &height);
  // A width or height of 0 or less means there is no video: both are kept as 0.
  videoWidth_ = width > 0 && height > 0 ? width : 0;
  videoHeight_ = width > 0 && height > 0 ? height : 0;
  control()->GetSession(&working_);
  control()->ResetPreferences();
  control()->GetPreferences(&working_);
  active_ = false;
}

HRESULT CMainPage::OnActivate() {
  if (!control()) return E_UNEXPECTED;
  // The filter's session as it is now: others may have changed it while the
  // page was away, and the page must not put back what it held before.
  control()->GetSession(&working_);
  const HWND dialog = Dialog();
  working_.mainWindow = dialog;
  const HINSTANCE images = working_.moduleInstance.IsNull() ? ModuleInstance() : working_.moduleInstance;
  for (const ButtonImage& b : kButtonImages) SetControlImage(dialog, b.id, LoadImageResource(images, b.image));
  control()->SetMainWindow(&working_);
  SendMessage(Item(kTitleList), CB_RESETCONTENT, 0, 0);
  RefreshControls();
  for (const Tooltip& t : kTooltips) SetControlTooltip(dialog, t.id, t.text);
  SetStatus(working_.program_file);
  active_ = true;
  RebuildPreview();
  return S_OK;
}

HRESULT CMainPage::OnDeactivate() {
  working_.count = ListCount();
  working_.open_file = ListSelection();
  if (control()) control()->SetSession(&working_);
  active_ = false;
  return S_OK;
}

HRESULT CMainPage::OnApplyChanges() {
  if (!control()) return E_UNEXPECTED;
  control()->SetSession(&working_);
  control()->SaveStore(1);
  return S_OK;
}

INT_PTR CMainPage::OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      preview_.Attach(dialog, kPreviewFrame);
      break;
    case WM_REFRESH_PAGES:
      if (wParam == kRefreshPagesCode && lParam == static_cast<LPARAM>(kRefreshPagesCode)) OnRefreshNotification();
      if (wParam == kReloadSessionCode && lParam == static_cast<LPARAM>(kReloadSessionCode)) ReloadSession();
      if (wParam == kProgramChangedCode && lParam == static_cast<LPARAM>(kProgramChangedCode)) StatusFromProgram();
      break;
    case WM_COMMAND:
      if (active_) OnCommand(static_cast<int>(LOWORD(wParam)), HIWORD(wParam));
      break;
    case WM_HSCROLL:
      if (LOWORD(wParam) == TB_ENDTRACK && GetDlgCtrlID(HWND{static_cast<std::uintptr_t>(lParam)}) == kOpacitySlider) {
        OnSliderReleased();
      }
      break;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      // The front end passes the id of the control under the mouse in wParam.
      // Only the preview frame's events reach the drag, so a release elsewhere
      // on the dialog does not end it.
      if (static_cast<int>(wParam) == kPreviewFrame) OnPreviewMouse(message, lParam);
      break;
    default:
      break;
  }
  return COverlayPage::OnReceiveMessage(dialog, message, wParam, lParam);
}

void CMainPage::OnCommand(int id, UINT code) {
  // Every notification offers Apply, the page's own text updates included.
  SetDirty();
  switch (code) {
    case EN_CHANGE:
      sessionModified_ = true;
      OnEditChanged(id);
      return;
    case CBN_SELCHANGE:
      if (id != kTitleList) return;
      sessionModified_ = true;
      TakeSelection();
      ShowChosenTitle();
      return;
    case BN_CLICKED:
      break;
    default:
      return;
  }
  switch (id) {
    case kAddButton:
      AddTitles();
      ShowChosenTitle();
      break;
    case kUpButton:
      Move(Nudge::Up);
      RebuildPreview();
      break;
    case kRightButton:
      Move(Nudge::Right);
      RebuildPreview();
      break;
    case kLeftButton:
      Move(Nudge::Left);
      RebuildPreview();
      break;
    case kDownButton:
      Move(Nudge::Down);
      RebuildPreview();
      break;
    case kPickButton:
      PickMaskColor();
      break;
    case kCenterButton:
      CenterTitle();
      RebuildPreview();
      break;
    case kFadeInButton:
      StartFadeIn();
      break;
    case kFadeOutButton:
      StartFadeOut();
      break;
    case kOpenButton:
      OpenSession();
      break;
    case kSaveAsButton:
      SaveSession(true);
      break;
    case kClearButton:
      ClearTitle();
      break;
    case kNewButton:
      NewSession();
      break;
    case kSaveButton:
      SaveSession(false);
      break;
    case kOpenRecentButton:
      OpenRecentSession();
      break;
    case kRemoveButton:
      RemoveTitle();
      break;
    default:
      break;
  }
}

void CMainPage::OnEditChanged(int id) {
  const std::u16string text = GetDlgItemText(Dialog(), id);
  switch (id) {
    case kXOffsetEdit:
    case kYOffsetEdit: {
      // The edit takes digits only; a negative value that got in anyway is stored as 0.
      const int value = ReadLeadingInteger(text);
      (id == kXOffsetEdit ? working_.X_Offset : working_.Y_Offset) = value < 0 ? 0 : value;
      RebuildPreview();
      return;
    }
    case kFadeInEdit:
    case kFadeOutEdit: {
      const double seconds = ReadLeadingNumber(text);
      (id == kFadeInEdit ? working_.fade_in : working_.fade_out) = seconds;
      // Setting the text sends EN_CHANGE again, and that notification stores the 0.
      if (seconds < 0.0) SetEditText(id, u"0");
      return;
    }
    case kOpacityEdit: {
      const int value = ReadLeadingInteger(text);
      working_.graphic_opac = value;
      if (static_cast<unsigned>(value) > 255u) {
        working_.graphic_opac = 255;
        SetEditText(kOpacityEdit, u"255");
      }
      SendMessage(Item(kOpacitySlider), TBM_SETPOS, 1, working_.graphic_opac);
      RebuildPreview();
      return;
    }
    default:
      return;
  }
}

void CMainPage::OnSliderReleased() {
  sessionModified_ = true;
  SetEditNumber(kOpacityEdit, static_cast<int>(SendMessage(Item(kOpacitySlider), TBM_GETPOS, 0, 0)));
}

void CMainPage::OnPreviewMouse(UINT message, LPARAM lParam) {
  // Each coordinate is a signed 16-bit value.
  const int x = static_cast<std::int16_t>(LOWORD(static_cast<WPARAM>(lParam)));
  const int y = static_cast<std::int16_t>(HIWORD(static_cast<WPARAM>(lParam)));
  int xOffset = working_.X_Offset, yOffset = working_.Y_Offset;
  if (!preview_.OnMouse(message, x, y, working_, xOffset, yOffset)) return;
  // The edits' handlers store the offsets and rebuild the preview.
  SetEditNumber(kXOffsetEdit, xOffset < 0 ? 0 : xOffset);
  SetEditNumber(kYOffsetEdit, yOffset < 0 ? 0 : yOffset);
  RebuildPreview();
}

void CMainPage::OnRefreshNotification() {
  if (!control() || Dialog().IsNull()) return;
  control()->GetPreferences(&working_);
  ShowMaskControls();
  RebuildPreview();
}

void CMainPage::ReloadSession() {
  if (!control() || Dialog().IsNull()) return;
  // A reload is not an operator edit: the modified flag keeps the value it had.
  const bool modified = sessionModified_;
  const HWND dialog = Dialog();
  SendMessage(Item(kTitleList), CB_RESETCONTENT, 0, 0);
  SetDlgItemText(dialog, kTitleHeightLabel, u"0");
  SetDlgItemText(dialog, kTitleWidthLabel, u"0");
  control()->GetSession(&working_);
  RefreshControls();
  if (working_.sessionName[0] == u'\0') SetDlgItemText(dialog, kSessionGroup, u"Session");
  RebuildPreview();
  sessionModified_ = modified;
}

void CMainPage::RefreshControls() {
  const HWND dialog = Dialog();
  control()->GetPreferences(&working_);
  if (working_.sessionName[0] != u'\0') SetSessionCaption();
  ShowMaskControls();
  SetDlgItemText(dialog, kVideoHeightLabel, Decimal(videoHeight_));
  SetDlgItemText(dialog, kVideoWidthLabel, Decimal(videoWidth_));
  SetEditNumber(kXOffsetEdit, working_.X_Offset);
  SetEditNumber(kYOffsetEdit, working_.Y_Offset);
  SetEditText(kFadeInEdit, FadeEditText(working_.fade_in));
  SetEditText(kFadeOutEdit, FadeEditText(working_.fade_out));
  const HWND slider = Item(kOpacitySlider);
  SendMessage(slider, TBM_SETRANGE, 1, MAKELPARAM(0, 255));
  SendMessage(slider, TBM_SETPOS, 1, working_.graphic_opac);
  SetEditNumber(kOpacityEdit, working_.graphic_opac);
  const HWND list = Item(kTitleList);
  const int count = TitleCount(working_);
  for (int i = 0; i < count; ++i) SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(working_.titles[i]));
  SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(static_cast<std::intptr_t>(working_.open_file)), 0);
  TakeSelection();
}

void CMainPage::TakeSelection() {
  working_.open_file = ListSelection();
  if (working_.open_file >= 0 && working_.open_file < kMaxTitles) {
    CopyFixed(working_.currentPath, working_.paths[working_.open_file]);
  }
  if (working_.count > 0) {
    preview_.SelectionChanged();  // the preview reports once if this title cannot be read
  } else {
    working_.currentPath[0] = u'\0';
  }
}

// A newly chosen title is shown, then centred when the session centres titles.
void CMainPage::ShowChosenTitle() {
  RebuildPreview();
  if (working_.auto_center == 1) {
    CenterTitle();
    RebuildPreview();
  }
}

void CMainPage::RebuildPreview() {
  const HWND dialog = Dialog();
  if (dialog.IsNull()) return;
  // Without video the page works as if it were 320 x 240.
  if (videoWidth_ == 0 || videoHeight_ == 0) {
    videoWidth_ = 320;
    videoHeight_ = 240;
  }
  // The preview sets the title's size labels, and says once per selection
  // when the title cannot be read.
  std::string why;
  preview_.Rebuild(working_, videoWidth_, videoHeight_, &why);
}

void CMainPage::StatusFromProgram() {
  if (!control() || Dialog().IsNull()) return;
  // Only the tally is read here: the filter's host side knows what went on
  // air, whoever took it.
  ComPtr<IOverlayHost> host;
  if (FAILED(control()->QueryInterface(IID_IOverlayHost, host.put())) || !host) return;
  std::int32_t state = 0;
  double level = 0, secondsLeft = 0;
  auto program = std::make_unique<CSessionRecord>();
  if (FAILED(host->GetTally(&state, &level, &secondsLeft)) || FAILED(host->GetOnAir(program.get()))) return;
  // A title fading out counts as off, as the page's own Fade Out shows at once.
  if (state == 0 || state == 3 || program->currentPath[0] == u'\0') {
    working_.program_file = -1;
    SetStatus(-1);
    return;
  }
  const std::u16string_view path(program->currentPath);
  for (int i = 0; i < working_.count && i < kMaxTitles; ++i) {
    if (path == std::u16string_view(working_.paths[i])) {
      working_.program_file = i;
      SetStatus(i);
      return;
    }
  }
  // A title not in the list (the API may put any file on air) is shown by its file name.
  working_.program_file = -1;
  const std::size_t slash = path.find_last_of(u'/');
  SetDlgItemText(Dialog(), kStatusLine,
                 u"Title (" + std::u16string(slash == path.npos ? path : path.substr(slash + 1)) + u") is on.");
}

void CMainPage::SetStatus(int onAir) {
  if (onAir >= 0 && onAir < kMaxTitles) {
    SetDlgItemText(Dialog(), kStatusLine, u"Title (" + Fixed(working_.titles[onAir]) + u") is on.");
  } else {
    SetDlgItemText(Dialog(), kStatusLine, kTitleOff);
  }
}

void CMainPage::ShowMaskControls() {
  const bool mask = working_.render == RenderColorMask;
  EnableWindow(Item(kPickButton), mask);
  EnableWindow(Item(kColorMaskGroup), mask);
  if (mask) {
    if (!swatch_) {
      swatch_ = AddImage(SwatchImage(working_.maskColor));
    } else {
      ReplaceImage(swatch_, SwatchImage(working_.maskColor));
    }
  }
  SetControlImage(Dialog(), kMaskSwatch, mask ? swatch_ : 0);
}

// As the window system does for an edit, a new text is announced to the
// dialog: while the page is active its handler then stores the value.
void CMainPage::SetEditText(int id, const std::u16string& text) {
  const HWND dialog = Dialog();
  if (!SetDlgItemText(dialog, id, text)) return;
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), EN_CHANGE), static_cast<LPARAM>(Item(id).value));
}

void CMainPage::SetEditNumber(int id, int value) { SetEditText(id, Decimal(value)); }

void CMainPage::SetSessionCaption() {
  SetDlgItemText(Dialog(), kSessionGroup, u"Session - " + Fixed(working_.sessionName));
}

void CMainPage::NotifyPreferencesPage() {
  control()->GetPreferencesWindow(&working_);
  if (!working_.preferencesWindow.IsNull()) {
    SendMessage(working_.preferencesWindow, WM_REFRESH_PAGES, kRefreshPagesCode,
                static_cast<LPARAM>(kRefreshPagesCode));
  }
}

void CMainPage::FocusTitleList() { SetFocus(Item(kTitleList)); }

int CMainPage::AskToSave(const char16_t* caption) {
  const int answer = MessageBox(Dialog(), kSaveQuestion, caption, MB_YESNOCANCEL | MB_ICONEXCLAMATION);
  if (answer == IDYES) SaveBeforeLeaving();
  return answer;
}

// The command goes on whether or not the save worked: the filter has already shown any error.
void CMainPage::SaveBeforeLeaving() {
  control()->SetSession(&working_);
  control()->SaveSessionAs(0);
}

void CMainPage::Move(Nudge direction) {
  NudgeOffsets(working_.corner, direction, working_.X_Offset, working_.Y_Offset);
  if (direction == Nudge::Left || direction == Nudge::Right) {
    SetEditNumber(kXOffsetEdit, working_.X_Offset);
  } else {
    SetEditNumber(kYOffsetEdit, working_.Y_Offset);
  }
}

void CMainPage::CenterTitle() {
  working_.Y_Offset = CenteredOffset(preview_.TitleHeight(), videoHeight_);
  working_.X_Offset = CenteredOffset(preview_.TitleWidth(), videoWidth_);
  const int x = working_.X_Offset;
  SetEditNumber(kYOffsetEdit, working_.Y_Offset);
  SetEditNumber(kXOffsetEdit, x);
}

void CMainPage::AddTitles() {
  const HWND dialog = Dialog();
  char16_t chosen[kAddBufferLength] = {};
  FixedString name{};
  OPENFILENAME ofn{};
  ofn.owner = dialog;
  for (const auto& [label, patterns] : kImageFilters) ofn.filters.emplace_back(label, patterns);
  ofn.file = chosen;
  ofn.fileCapacity = kAddBufferLength;
  ofn.fileTitle = name;
  ofn.flags = OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  if (!GetOpenFileName(&ofn)) return;
  const HWND list = Item(kTitleList);
  for (const std::u16string& path : ChosenFiles(chosen, kAddBufferLength)) {
    if (working_.count < 0) working_.count = 0;
    if (working_.count >= kMaxTitles) break;
    const auto slash = path.find_last_of(u'/');
    const std::u16string title = slash == std::u16string::npos ? path : path.substr(slash + 1);
    CopyFixed(working_.currentPath, path);
    const LRESULT at = SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(title.c_str()));
    SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    CopyFixed(working_.paths[working_.count], path);
    CopyFixed(working_.titles[working_.count], title);
    ++working_.count;
  }
}

void CMainPage::RemoveTitle() {
  const int s = ListSelection();
  const int count = TitleCount(working_);
  if (s < 0) return;
  const HWND dialog = Dialog();
  SendMessage(Item(kTitleList), CB_DELETESTRING, static_cast<WPARAM>(s), 0);
  for (int i = s + 1; i < count; ++i) {
    CopyFixed(working_.paths[i - 1], working_.paths[i]);
    CopyFixed(working_.titles[i - 1], working_.titles[i]);
  }
  if (count == 1) {
    SetDlgItemText(dialog, kTitleHeightLabel, u"0");
    SetDlgItemText(dialog, kTitleWidthLabel, u"0");
    preview_.Clear();
  }
  if (count > 0) {
    // The last slot is cleared so that no duplicate of the last title remains.
    working_.paths[count - 1][0] = u'\0';
    working_.titles[count - 1][0] = u'\0';
  }
  working_.count = count > 0 ? count - 1 : 0;
  SendMessage(Item(kTitleList), CB_SETCURSEL, static_cast<WPARAM>(s > 0 ? s - 1 : 0), 0);
  TakeSelection();
  RebuildPreview();
}

void CMainPage::PickMaskColor() {
  // One table of custom colours for the module: black at start, kept between picks.
  static CustomColors customColors{};
  const std::uint32_t m = working_.maskColor;
  CHOOSECOLOR cc{Dialog(), (m >> 16 & 0xFF) | (m & 0xFF00) | (m & 0xFF) << 16, &customColors};
  if (!ChooseColor(&cc)) return;
  working_.maskColor = 0xFF000000u | (cc.color & 0xFF) << 16 | (cc.color & 0xFF00) | (cc.color >> 16 & 0xFF);
  ShowMaskControls();
  RebuildPreview();
}

void CMainPage::StartFadeIn() {
  SetFocus(kNullWindow);
  // The status changes only for a title the filter accepted: when it refuses
  // one (a fade-in is running, or the file cannot be read) the program and the
  // status stay as they were. The status line is set when the filter reports
  // that the take's first frame is out (StatusFromProgram).
  if (control()->ApplyTitle(&working_) != S_OK) return;
  working_.program_file = ListSelection();
}

void CMainPage::StartFadeOut() {
  SetFocus(kNullWindow);
  control()->FadeOutTitle(working_.fade_out);
  working_.program_file = -1;
  SetStatus(-1);
}

void CMainPage::ClearTitle() {
  SetFocus(kNullWindow);
  control()->RemoveTitle(0.0);
  working_.program_file = -1;
  SetStatus(-1);
}

void CMainPage::NewSession() {
  const int answer = AskToSave(u"New Session");
  if (answer == IDYES || answer == IDNO) {
    blank_.moduleInstance = working_.moduleInstance;
    blank_.mainWindow = working_.mainWindow;
    blank_.preferencesWindow = working_.preferencesWindow;
    working_ = blank_;
    const HWND dialog = Dialog();
    SendMessage(Item(kTitleList), CB_RESETCONTENT, 0, 0);
    SetDlgItemText(dialog, kTitleHeightLabel, u"0");
    SetDlgItemText(dialog, kTitleWidthLabel, u"0");
    RefreshControls();
    RebuildPreview();
    // The filter holds the new session at once, for everyone else to see.
    control()->SetSession(&working_);
    NotifyPreferencesPage();
  }
  SetDlgItemText(Dialog(), kSessionGroup, u"Session");
  working_.sessionPath[0] = u'\0';
  working_.sessionName[0] = u'\0';
  FocusTitleList();
}

void CMainPage::TakeOpenedSession() {
  SendMessage(Item(kTitleList), CB_RESETCONTENT, 0, 0);
  control()->GetSession(&working_);
  RefreshControls();
  RebuildPreview();
}

void CMainPage::OpenSession() {
  const int answer = sessionModified_ ? AskToSave(u"Open Session") : IDNO;
  if (answer != IDCANCEL && SUCCEEDED(control()->OpenSession(1))) TakeOpenedSession();
  NotifyPreferencesPage();
  SetSessionCaption();
  FocusTitleList();
}

void CMainPage::OpenRecentSession() {
  const INT_PTR result = DialogBoxIndirect(RecentSessionsTemplate(), Dialog(), RecentSessionsDialogProc, 0);
  const int chosen = RecentSessionChoice();
  if (result == 1 && chosen >= 0) {
    // An empty slot in the recent list holds no session: nothing is opened.
    const std::u16string path = RecentSession(chosen);
    if (!path.empty()) {
      CopyFixed(working_.sessionPath, path);
      control()->SetSession(&working_);
      if (SUCCEEDED(control()->OpenSession(0))) TakeOpenedSession();
      NotifyPreferencesPage();
      SetSessionCaption();
    }
  }
  FocusTitleList();
}

void CMainPage::SaveSession(bool ask) {
  control()->SetSession(&working_);
  control()->SaveSessionAs(ask ? 1 : 0);
  control()->GetSession(&working_);
  SetSessionCaption();
  FocusTitleList();
}

HRESULT CMainPage::TranslateAccelerator(MSG* message) {
  if (!message) return E_POINTER;
  const HWND dialog = Dialog();
  if (dialog.IsNull()) return S_FALSE;
  const MSG m = *message;
  // The key goes on to the window it was meant for (an edit moves its caret,
  // the list its selection); the platform makes no character messages.
  auto deliver = [&m] { SendMessage(m.hwnd, m.message, m.wParam, m.lParam); };
  if (m.message != WM_KEYDOWN) {
    deliver();
    return S_OK;
  }
  switch (m.wParam) {
    case VK_TAB:
      // Tab always moves forward and wraps within the page; Shift is ignored.
      MoveFocus(dialog, false);
      SendMessage(m.hwnd, m.message, m.wParam, m.lParam);
      return S_OK;
    case VK_LEFT:
      Move(Nudge::Left);
      break;
    case VK_UP:
      Move(Nudge::Up);
      break;
    case VK_RIGHT:
      Move(Nudge::Right);
      break;
    case VK_DOWN:
      Move(Nudge::Down);
      break;
    default: {
      // Ctrl is down when any bit other than the toggle bit is set. A browser
      // keeps some Ctrl letters for itself, so Alt+Shift with the same letter
      // does the same.
      const bool ctrl = (static_cast<std::uint16_t>(GetKeyState(VK_CONTROL)) & 0xFFFEu) != 0;
      const bool altShift = GetKeyState(VK_MENU) < 0 && GetKeyState(VK_SHIFT) < 0;
      if (ctrl || altShift) {
        for (const Shortcut& s : kShortcuts) {
          // Sent even when the button is disabled: the page handles the command itself.
          if (s.key == m.wParam) SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(s.id), BN_CLICKED), 0);
        }
      }
      deliver();
      return S_OK;
    }
  }
  RebuildPreview();
  deliver();
  return S_OK;
}

int CMainPage::ListCount() const { return static_cast<int>(SendMessage(Item(kTitleList), CB_GETCOUNT, 0, 0)); }

int CMainPage::ListSelection() const { return static_cast<int>(SendMessage(Item(kTitleList), CB_GETCURSEL, 0, 0)); }

HWND CMainPage::Item(int id) const { return GetDlgItem(Dialog(), id); }

}  // namespace vordic
