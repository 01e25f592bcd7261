/*
 * Adapts a CTitleEngine to a DirectShow in-place video filter and to the control interfaces its
 * property pages call. CheckInputType settles the frame size and chroma order and sizes the
 * engine's buffers; Transform then blends each sample on the streaming thread and, when what is on
 * air changes, posts a refresh to the Main page through the UI thread. The control methods pass
 * through to the engine or to the session-file functions, whose messages go to the operator in
 * message boxes. Dropped takes and session changes are counted under their own mutexes, so pages
 * can poll by sequence number. Atomics carry the on-air state and the page window between the
 * control calls and the streaming thread.
 */
#include "overlay/overlay_filter.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "platform/com/fixed_string.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/window.h"
#include "session/session_files.h"

namespace vordic {
namespace {

// Set by SetOverlayModuleInstance and copied into the record by the constructor.
HINSTANCE g_moduleInstance = kNullInstance;

// Compares every one of kMaxPath characters, including those past the terminator.
bool SameText(const FixedString& a, const FixedString& b) { return std::equal(a, a + kMaxPath, b); }

// What SetSession moves, and the choices pending for the next take.
bool SameSession(const CSessionRecord& a, const PendingPreferences& pa, const CSessionRecord& b,
                 const PendingPreferences& pb) {
  // All kMaxTitles slots are compared, not just the first count of them.
  for (int i = 0; i < kMaxTitles; ++i) {
    if (!SameText(a.paths[i], b.paths[i]) || !SameText(a.titles[i], b.titles[i])) return false;
  }
  return a.count == b.count && a.open_file == b.open_file && a.program_file == b.program_file &&
         a.X_Offset == b.X_Offset && a.Y_Offset == b.Y_Offset && a.maskColor == b.maskColor && a.fade_in == b.fade_in &&
         a.fade_out == b.fade_out && a.graphic_opac == b.graphic_opac && a.corner == b.corner && a.render == b.render &&
         a.over_flow == b.over_flow && a.auto_center == b.auto_center && a.load_last == b.load_last &&
         SameText(a.sessionPath, b.sessionPath) && SameText(a.sessionName, b.sessionName) && pa.corner == pb.corner &&
         pa.render == pb.render && pa.over_flow == pb.over_flow && pa.auto_center == pb.auto_center;
}

// A session file call's message goes to the operator, over the Main page when
// it is open; the call's answer is passed on.
HRESULT Told(const CSessionRecord& record, const SessionFileResult& result) {
  // A null error puts up no box; the call's hr is passed on either way.
  if (result.error) MessageBox(record.mainWindow, result.error, nullptr, MB_OK | MB_ICONERROR);
  return result.hr;
}

// When the file at path was last written; nothing when it cannot be told.
std::optional<std::filesystem::file_time_type> WrittenAt(const char16_t* path) {
  // An empty path names no file, so the file system is not asked.
  if (path[0] == u'\0') return std::nullopt;
  std::error_code error;
  // The error_code overload reports failure in error instead of throwing.
  const auto at = std::filesystem::last_write_time(ToUtf8(path), error);
  if (error) return std::nullopt;
  return at;
}

}  // namespace

// The counter, action and path share sessionMutex_ with GetLastSessionChange, so a poller sees all
// three from the same change.
void COverlayFilter::NoteSessionChange(std::int32_t action) {
  const CSessionRecord& r = engine_.record();
  std::lock_guard lock(sessionMutex_);
  ++sessionChanges_;
  lastSessionAction_ = action;
  // The path is copied now, so a later reader sees the file named at the time of the change.
  lastSessionPath_.assign(r.sessionPath, FixedLength(r.sessionPath));
}

// Each missing buffer gets its own box, so up to three can appear in turn.
void COverlayFilter::ShowShortages() {
  const Shortages missing = engine_.TakeShortages();
  const HWND owner = engine_.record().mainWindow;
  if (missing.fadeBuffer) MessageBox(owner, u"Insufficient Memory fade_buffer", nullptr, MB_OK);
  if (missing.canvas) MessageBox(owner, u"Insufficient Memory 0x01", nullptr, MB_OK | MB_ICONSTOP);
  if (missing.overlay) MessageBox(owner, u"Insufficient Memory 0x02", nullptr, MB_OK | MB_ICONSTOP);
}

HINSTANCE OverlayModuleInstance() { return g_moduleInstance; }
void SetOverlayModuleInstance(HINSTANCE instance) { g_moduleInstance = instance; }

// With nothrow new, a failed allocation gives null and sets result to E_OUTOFMEMORY, when result
// is given.
CUnknown* COverlayFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* filter = new (std::nothrow) COverlayFilter(outer, result);
  if (!filter && result) *result = E_OUTOFMEMORY;
  return filter;
}

COverlayFilter::COverlayFilter(IUnknown* outer, HRESULT* result)
    : CTransInPlaceFilter("Vordic Tavrin", outer, CLSID_Overlay, result, true), inputSubtype_(MEDIASUBTYPE_I420) {
  engine_.record().moduleInstance = OverlayModuleInstance();
  // LoadStore's message reaches the operator, but its HRESULT is dropped: a failed load still
  // builds the filter.
  Told(engine_.record(), LoadStore(engine_.record(), engine_.loadedPath()));
  // Lets the engine take in the record as just loaded.
  engine_.RecordChanged();
  // A non-negative program_file in the loaded store puts the title on air from the start.
  if (engine_.record().program_file >= 0) engine_.setTitleOn(true);
}

// Only the three interfaces below are answered here; every other iid goes to the base filter.
HRESULT COverlayFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IOverlayControl) return GetInterface(static_cast<IOverlayControl*>(this), out);
  if (iid == IID_IOverlayHost) return GetInterface(static_cast<IOverlayHost*>(this), out);
  if (iid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), out);
  return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, out);
}

HRESULT COverlayFilter::CheckInputType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Only YV12 video described by a VIDEOINFOHEADER gets through.
  if (!(mt->majortype == MEDIATYPE_Video) || !(mt->formattype == FORMAT_VideoInfo) ||
      !(mt->subtype == MEDIASUBTYPE_YV12)) {
    return E_INVALIDARG;
  }
  const VIDEOINFOHEADER* vih = mt->VideoInfo();
  if (!vih) return E_INVALIDARG;
  // Width must be a multiple of 8 and height even: 720 x 576 passes, 718 x 576 does not.
  const std::int32_t w = vih->bmiHeader.biWidth, h = vih->bmiHeader.biHeight;
  // A zero or negative size has no frame to blend into.
  if (w % 8 != 0 || h % 2 != 0 || w <= 0 || h <= 0) return E_INVALIDARG;
  // While frames flow the buffers stay as they are: the streaming thread reads them.
  if (State() != State_Stopped) {
    // While not stopped, only the size already set is accepted.
    return w == engine_.videoWidth() && h == engine_.videoHeight() ? S_OK : E_INVALIDARG;
  }
  inputSubtype_ = mt->subtype;
  const ChromaOrder order = inputSubtype_ == MEDIASUBTYPE_I420 ? ChromaOrder::I420 : ChromaOrder::YV12;
  // A source rectangle at the top left narrower than the frame is the picture
  // itself, padded to the sizes the overlay takes.
  const RECT& src = vih->rcSource;
  // For example, rcSource {0, 0, 704, 576} in a 720 x 576 frame gives a 704 x 576 picture; an
  // all-zero rcSource fails right > 0, and the whole frame is used.
  const bool padded = src.left == 0 && src.top == 0 && src.right > 0 && src.bottom > 0 && src.right <= w &&
                      src.bottom <= h;
  // ShowShortages runs whether or not the format was set; a false answer is reported as
  // E_OUTOFMEMORY.
  const bool ok = engine_.SetVideoFormat(w, h, order, padded ? src.right : w, padded ? src.bottom : h);
  ShowShortages();
  return ok ? S_OK : E_OUTOFMEMORY;
}

HRESULT COverlayFilter::Transform(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  std::uint8_t* frame = nullptr;
  // A sample with no pointer passes on unchanged instead of stopping the stream.
  if (FAILED(sample->GetPointer(&frame)) || !frame) return S_OK;
  const AM_MEDIA_TYPE& mt = input_->CurrentMediaType();
  const VIDEOINFOHEADER* vih = mt.VideoInfo();
  // Never write past the sample: a short buffer passes untouched.
  const std::size_t need = static_cast<std::size_t>(engine_.videoWidth()) * engine_.videoHeight() * 3 / 2;
  if (static_cast<std::size_t>(sample->GetSize()) < need) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  const bool haveTimes = sample->GetTime(&start, &stop) == S_OK;
  // Without a VIDEOINFOHEADER, FrameDuration gets an average frame time of 0.
  engine_.Composite(frame, FrameDuration(vih ? vih->AvgTimePerFrame : 0, haveTimes, start, stop));
  // What the program shows changed with this frame (a take's first frame, a
  // fade-out begun or come to its end), whoever made the change: only now
  // may the Main page's status line say so, never ahead of the program. A
  // few atomic reads a frame; a message only on a change.
  const Fades fades = engine_.fades();
  // 1 while fading in, 0 while fading out, otherwise whether the title is on.
  const int onAir = fades.in.remaining > 0 ? 1 : fades.out.remaining > 0 ? 0 : engine_.titleOn() ? 1 : 0;
  // The relaxed load skips the exchange on frames with nothing pending; the exchange lets only one
  // frame take the flag that ApplyTitle set.
  const bool take = tellProgram_.load(std::memory_order_relaxed) && tellProgram_.exchange(false);
  if (take || onAir != toldOnAir_.load(std::memory_order_relaxed)) {
    toldOnAir_.store(onAir, std::memory_order_relaxed);
    // The window comes from SetMainWindow; with none set, toldOnAir_ is still updated but nothing
    // is sent.
    const HWND page{mainWindow_.load()};
    if (!page.IsNull()) {
      // The refresh is posted to the UI thread, so SendMessage runs there and not on the streaming
      // thread.
      PostUiTask([page] {
        SendMessage(page, WM_REFRESH_PAGES, kProgramChangedCode, static_cast<LPARAM>(kProgramChangedCode));
      });
    }
  }
  return S_OK;
}

// The array comes from CoTaskMemAlloc, so under COM's rules the caller frees it with
// CoTaskMemFree; cElems stays 0 when allocation fails.
HRESULT COverlayFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(3 * sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->cElems = 3;
  pages->pElems[0] = CLSID_MainPage;
  pages->pElems[1] = CLSID_PreferencesPage;
  pages->pElems[2] = CLSID_AboutPage;
  return S_OK;
}

HRESULT COverlayFilter::GetSession(CSessionRecord* record) {
  GetSessionFields(engine_.record(), *record);
  return S_OK;
}

HRESULT COverlayFilter::ApplyTitle(CSessionRecord* record) {
  std::string why;
  // The engine answers OnAir, FadeInRunning or another outcome; why receives the reason when the
  // take does not go on air.
  const CTitleEngine::Take take = engine_.ApplyTitle(*record, &why);
  ShowShortages();
  if (take == CTitleEngine::Take::OnAir) {
    // Set even when onAir would not change, so the next Transform still sends the Main page a
    // refresh.
    tellProgram_.store(true);
    return S_OK;
  }
  // The path ends at its first null, or at kMaxPath characters.
  const std::u16string path(record->currentPath, std::find(record->currentPath, record->currentPath + kMaxPath, u'\0'));
  // Only '/' is taken as a separator: "titles/logo.png" gives "logo.png", and a path without '/'
  // is kept whole.
  const std::u16string name = path.substr(path.find_last_of(u'/') == std::u16string::npos ? 0 : path.find_last_of(u'/') + 1);
  {
    std::lock_guard lock(droppedMutex_);
    ++droppedTakes_;
    // For example, "Title (logo.png) did not go on air: " followed by the engine's reason.
    lastDropped_ = (name.empty() ? u"The take" : u"Title (" + name + u")") + u" did not go on air: " + FromUtf8(why);
  }
  // S_FALSE tells the page that a fade-in was running; any other dropped take is E_FAIL.
  return take == CTitleEngine::Take::FadeInRunning ? S_FALSE : E_FAIL;
}

HRESULT COverlayFilter::GetVideoSize(std::int32_t* width, std::int32_t* height) {
  *width = engine_.videoWidth();
  *height = engine_.videoHeight();
  return S_OK;
}

HRESULT COverlayFilter::GetPreferences(CSessionRecord* record) {
  // The answer combines the pending choices with the fields of the engine's record.
  GetPreferencesFields(pendingPreferences_, engine_.record(), *record);
  return S_OK;
}

HRESULT COverlayFilter::SetPreferences(CSessionRecord* record) {
  SetPreferencesFields(pendingPreferences_, engine_.record(), *record);
  return S_OK;
}

HRESULT COverlayFilter::ResetPreferences() {
  ResetPreferencesFields(pendingPreferences_, engine_.record());
  return S_OK;
}

HRESULT COverlayFilter::FadeOutTitle(double seconds) {
  engine_.FadeOutTitle(seconds);
  return S_OK;
}

HRESULT COverlayFilter::RemoveTitle(double seconds) {
  engine_.RemoveTitle(seconds);
  return S_OK;
}

HRESULT COverlayFilter::SetSession(CSessionRecord* record) {
  // A page hands its whole record back on every occasion: only a change is news.
  const auto before = std::make_unique<CSessionRecord>(engine_.record());
  const PendingPreferences pending = pendingPreferences_;
  SetSessionFields(engine_.record(), pendingPreferences_, *record);
  engine_.RecordChanged();
  // Only a real difference is counted; a page resending the same record leaves sessionChanges_
  // unchanged.
  if (!SameSession(*before, pending, engine_.record(), pendingPreferences_)) NoteSessionChange(SessionChanged);
  return S_OK;
}

HRESULT COverlayFilter::OpenSession(std::int32_t showDialog) {
  // vordic:: calls the free session-file function, not this member.
  const HRESULT hr = Told(engine_.record(), vordic::OpenSession(engine_.record(), engine_.loadedPath(), showDialog));
  // Runs even when the open failed or was cancelled, since the call may have touched the record.
  engine_.RecordChanged();
  // Only S_OK counts as opened; any other success code is not noted.
  if (hr == S_OK) NoteSessionChange(SessionOpened);
  return hr;
}

HRESULT COverlayFilter::SaveSessionAs(std::int32_t showDialog) {
  // The save answers S_OK whether or not it wrote: a file is saved when the
  // session took a new path, or its file was written again.
  CSessionRecord& r = engine_.record();
  // The path before the save, compared with the one after it.
  const std::u16string path(r.sessionPath, FixedLength(r.sessionPath));
  const auto written = WrittenAt(r.sessionPath);
  const HRESULT hr = Told(r, vordic::SaveSessionAs(r, showDialog));
  const auto now = WrittenAt(r.sessionPath);
  const bool moved = path != std::u16string(r.sessionPath, FixedLength(r.sessionPath));
  // A new path counts as saved, and so does the same path with a newer write time; when the write
  // time is unchanged, or cannot be read after the save, nothing is noted.
  if (SUCCEEDED(hr) && now && (moved || now != written)) NoteSessionChange(SessionSaved);
  return hr;
}

// The argument is not used.
HRESULT COverlayFilter::SaveStore(std::int32_t) { return Told(engine_.record(), vordic::SaveStore(engine_.record())); }

HRESULT COverlayFilter::GetMainWindow(CSessionRecord* record) {
  record->mainWindow = engine_.record().mainWindow;
  return S_OK;
}

HRESULT COverlayFilter::SetMainWindow(CSessionRecord* record) {
  engine_.record().mainWindow = record->mainWindow;
  // The streaming thread reads this atomic copy, not the record.
  mainWindow_.store(record->mainWindow.value);
  return S_OK;
}

HRESULT COverlayFilter::GetPreferencesWindow(CSessionRecord* record) {
  record->preferencesWindow = engine_.record().preferencesWindow;
  return S_OK;
}

HRESULT COverlayFilter::SetPreferencesWindow(CSessionRecord* record) {
  engine_.record().preferencesWindow = record->preferencesWindow;
  return S_OK;
}

HRESULT COverlayFilter::PreloadTitle(const char16_t* path, char16_t* message, std::uint32_t capacity,
                                     std::shared_ptr<const imaging::Raster>* picture) {
  if (!path) return E_POINTER;
  std::string why, warning;
  std::shared_ptr<const imaging::Raster> read = engine_.PreloadTitle(path, &why, &warning);
  const bool ok = read != nullptr;
  if (picture) *picture = std::move(read);
  // On success the message carries any warning, on failure the reason; CopyFixed is bounded by
  // capacity.
  if (message && capacity > 0) CopyFixed(message, FromUtf8(ok ? warning : why), capacity);
  // Success with a warning is S_FALSE, so the page can show it.
  return !ok ? E_FAIL : warning.empty() ? S_OK : S_FALSE;
}

HRESULT COverlayFilter::StartWithoutStore() {
  // Refused unless stopped.
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  engine_.Reset();
  // Pending choices go back to their defaults along with the engine.
  pendingPreferences_ = PendingPreferences{};
  return S_OK;
}

HRESULT COverlayFilter::SetImageAlpha(std::int32_t choice) {
  // -1 clears the choice, 0 gives Opaque and 1 gives Keep; any other value is refused.
  if (choice < -1 || choice > 1) return E_INVALIDARG;
  engine_.SetImageAlpha(choice < 0 ? std::nullopt : std::optional(choice ? ImageAlpha::Keep : ImageAlpha::Opaque));
  return S_OK;
}

HRESULT COverlayFilter::SetViewTurn(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  // Refused unless stopped; the engine judges the four values.
  return engine_.SetViewTurn(ViewTurn{a, b, c, d}) ? S_OK : E_INVALIDARG;
}

HRESULT COverlayFilter::GetTally(std::int32_t* state, double* level, double* secondsLeft) {
  if (!state || !level || !secondsLeft) return E_POINTER;
  const Fades f = engine_.fades();
  // The share of a fade still to run: remaining 5000 of a whole of 20000 gives a level of 0.25,
  // with remaining / 10000 = 0.5 seconds left.
  const auto share = [](const Fade& fade) {
    const std::int32_t whole = Fade::Units(fade.seconds);
    return whole > 0 ? std::clamp(static_cast<double>(fade.remaining) / whole, 0.0, 1.0) : 0.0;
  };
  *level = *secondsLeft = 0;
  // The states are 1 while fading in, 3 while fading out, 2 while on, and 0 while off.
  if (f.in.remaining > 0) {
    *state = 1;
    *level = share(f.in);
    *secondsLeft = f.in.remaining / 10000.0;
  } else if (f.out.remaining > 0) {
    *state = 3;
    *level = share(f.out);
    *secondsLeft = f.out.remaining / 10000.0;
  } else {
    *state = engine_.titleOn() ? 2 : 0;
  }
  return S_OK;
}

HRESULT COverlayFilter::GetOnAir(CSessionRecord* record) {
  if (!record) return E_POINTER;
  // Fills the record from the engine's on-air record, not from the session being edited.
  ApplyTitleFields(*record, engine_.onAirRecord());
  return S_OK;
}

HRESULT COverlayFilter::GetLastDroppedTake(std::uint64_t* sequence, char16_t* message, std::uint32_t capacity) {
  if (!sequence) return E_POINTER;
  std::lock_guard lock(droppedMutex_);
  *sequence = droppedTakes_;
  if (message && capacity > 0) {
    // The copy is cut to capacity - 1 characters and null-terminated: with capacity 8, at most 7
    // characters are copied.
    const std::size_t n = std::min<std::size_t>(lastDropped_.size(), capacity - 1);
    std::copy_n(lastDropped_.data(), n, message);
    message[n] = u'\0';
  }
  return S_OK;
}

HRESULT COverlayFilter::GetLastSessionChange(std::uint64_t* sequence, std::int32_t* action, char16_t* path,
                                             std::uint32_t capacity) {
  if (!sequence || !action) return E_POINTER;
  std::lock_guard lock(sessionMutex_);
  *sequence = sessionChanges_;
  *action = lastSessionAction_;
  if (path && capacity > 0) {
    // The same cut as in GetLastDroppedTake, taken under sessionMutex_ so all three outputs come
    // from the same change.
    const std::size_t n = std::min<std::size_t>(lastSessionPath_.size(), capacity - 1);
    std::copy_n(lastSessionPath_.data(), n, path);
    path[n] = u'\0';
  }
  return S_OK;
}

}  // namespace vordic
