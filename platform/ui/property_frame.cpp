/*
 * Runs a property frame: CPropertyFrameCore creates each page by class id, gives it a CFrameSite
 * and the objects, builds a dialog template sized to the largest page, and drives the tab control,
 * OK, Cancel and Apply through its dialog procedure and a key filter. Pages report changes through
 * their site, which only refreshes the Apply button. Callers must run CreatePages, then make the
 * window from Template and Procedure, then Start; PropertyFrame::Open does this modeless and
 * OleCreatePropertyFrame modal. Every way out goes through Close, which deactivates the page, ends
 * or destroys the window and releases the pages before telling the host.
 */
#include "platform/ui/property_frame.h"

#include <algorithm>
#include <atomic>

#include "platform/com/com_ptr.h"
#include "platform/com/fixed_string.h"
#include "platform/registry/co_create.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_thread.h"

namespace vordic {
namespace {

// Layout, in dialog units: tabs across the top with the page inside them,
// the buttons in a row below, right-aligned.
constexpr int kMargin = 7;
constexpr int kTabHeader = 14;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;
// A page claiming more than this is drawn at this size.
constexpr int kMaxPageExtent = 2000;
constexpr std::size_t kMaxTitle = 256;
constexpr std::size_t kMaxName = 200;

// SelectItem on a tab control notifies its dialog with this code.
constexpr UINT kTabSelectionChanged = LBN_SELCHANGE;

}  // namespace

// The frame's side of one page: the page reports its state here. Lives as
// long as the page holds it; forgets the frame when the frame lets go.
class CFrameSite final : public IPropertyPageSite {
 public:
  // The starting reference belongs to the Slot that made the site; ReleasePages drops it.
  explicit CFrameSite(CPropertyFrameCore* frame) : frame_(frame) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPropertyPageSite) {
      AddRef();
      *out = static_cast<IPropertyPageSite*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
  // The destructor is private, so a site is only destroyed here, when the last reference goes.
  ULONG Release() override {
    const long left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT OnStatusChange(std::uint32_t flags) override;
  // ReleasePages calls this before dropping the frame's reference, so a page that still holds the
  // site afterwards gets E_UNEXPECTED instead of reaching a frame that may be gone.
  void Detach() { frame_ = nullptr; }

 private:
  ~CFrameSite() = default;
  std::atomic<long> refs_{1};
  CPropertyFrameCore* frame_;
};

// Must be owned by a shared_ptr: Procedure and Start use shared_from_this and weak_from_this.
class CPropertyFrameCore : public std::enable_shared_from_this<CPropertyFrameCore> {
 public:
  using ClosedCallback = PropertyFrame::ClosedCallback;

  explicit CPropertyFrameCore(bool modal) : modal_(modal) {}
  // Also undoes a CreatePages that failed part way or a frame never started; after Close pages_ is
  // empty and this does nothing.
  ~CPropertyFrameCore() { ReleasePages(); }

  // Creates the pages, gives them their sites and the objects.
  HRESULT CreatePages(const std::vector<IUnknown*>& objects, const std::vector<CLSID>& clsids) {
    // A failure returns at once and leaves the slots made so far in pages_; their siteSet and
    // connected flags tell ReleasePages which steps to undo.
    for (const CLSID& clsid : clsids) {
      Slot slot;
      HRESULT hr = CoCreateInstance(clsid, nullptr, IID_IPropertyPage, slot.page.put());
      if (SUCCEEDED(hr) && !slot.page) hr = E_NOINTERFACE;
      if (FAILED(hr)) return hr;
      // The site is stored in the slot before SetPageSite, so its reference is released even when
      // that call fails.
      slot.site = new CFrameSite(this);
      pages_.push_back(std::move(slot));
      Slot& s = pages_.back();
      hr = s.page->SetPageSite(s.site);
      if (FAILED(hr)) return hr;
      s.siteSet = true;
      PROPPAGEINFO info{};
      hr = s.page->GetPageInfo(&info);
      if (FAILED(hr)) return hr;
      if (info.pszTitle) {
        // The title is cut at kMaxTitle characters and the task memory freed, as PROPPAGEINFO asks
        // of the caller.
        s.title.assign(info.pszTitle, FixedLength(info.pszTitle, kMaxTitle));
        CoTaskMemFree(info.pszTitle);
      }
      // Negative sizes become 0 and large ones kMaxPageExtent: a page reporting {-5, 5000} is laid
      // out as {0, 2000}.
      s.size = {std::clamp(info.size.cx, 0, kMaxPageExtent), std::clamp(info.size.cy, 0, kMaxPageExtent)};
    }
    // Objects go out only once every page exists; the copy gives SetObjects the non-const array it
    // takes.
    std::vector<IUnknown*> set(objects);
    for (Slot& s : pages_) {
      const HRESULT hr = s.page->SetObjects(static_cast<std::uint32_t>(set.size()), set.data());
      if (FAILED(hr)) return hr;
      s.connected = true;
    }
    return S_OK;
  }

  // Sized from the largest width and height over all pages: pages of 200x150 and 180x160 give
  // w=200, h=160, a dialog 220 wide and 215 high, and buttons at y=194 with OK at x=55, Cancel at
  // 109 and Apply at 163.
  DialogTemplate Template(const std::u16string& name) const {
    int w = 0, h = 0;
    for (const Slot& s : pages_) {
      w = std::max(w, s.size.cx);
      h = std::max(h, s.size.cy);
    }
    // The 6 is the tab's frame, 3 on each side, matching the offset Activate gives the page.
    const int cx = w + 2 * kMargin + 6;
    const int buttonsY = kMargin + kTabHeader + h + 6 + kMargin;
    const int applyX = cx - kMargin - kButtonWidth;
    const int cancelX = applyX - kButtonGap - kButtonWidth;
    const int okX = cancelX - kButtonGap - kButtonWidth;
    DialogTemplate t{};
    t.resource = 0;
    t.caption = name.substr(0, kMaxName) + u" Properties";
    t.cx = cx;
    t.cy = buttonsY + kButtonHeight + kMargin;
    t.font = u"MS Shell Dlg";
    t.pointSize = 8;
    t.controls = {
        {kFrameTabId, ControlKind::Tab, u"", 0, kMargin, kMargin, w + 6, kTabHeader + h + 6},
        {IDOK, ControlKind::DefaultButton, u"OK", 0, okX, buttonsY, kButtonWidth, kButtonHeight},
        {IDCANCEL, ControlKind::Button, u"Cancel", 0, cancelX, buttonsY, kButtonWidth, kButtonHeight},
        {kFrameApplyId, ControlKind::Button, u"Apply", kStyleDisabled, applyX, buttonsY, kButtonWidth, kButtonHeight},
    };
    return t;
  }

  // The procedure holds a shared_ptr, so the core lives as long as the window keeps its procedure.
  DialogProc Procedure() {
    return [self = shared_from_this()](HWND d, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
      return self->OnMessage(d, message, wParam, lParam);
    };
  }

  // The tabs, the key filter and the first page, once the window is made.
  void Start(HWND window) {
    window_ = window;
    open_ = true;
    const HWND tab = GetDlgItem(window, kFrameTabId);
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      SendMessage(tab, TCM_INSERTITEM, i, reinterpret_cast<LPARAM>(pages_[i].title.c_str()));
    }
    std::weak_ptr<CPropertyFrameCore> weak = weak_from_this();
    // The filter holds only a weak pointer so it does not keep the core alive; once the core is
    // gone it returns false for every key.
    SetKeyFilter(window, [weak](const MSG& m) {
      auto self = weak.lock();
      return self && self->OnKey(m);
    });
    // With active_ still -1 this activates page 0; if that fails the frame closes without calling
    // back, and the caller reads StartResult.
    startResult_ = ShowPage(0);
    if (FAILED(startResult_)) Close(false, false);
  }

  HRESULT StartResult() const { return startResult_; }

  // The flags are not looked at: UpdateApply asks every page for its dirty state.
  void OnStatusChange(std::uint32_t flags) {
    if (open_) UpdateApply();
  }

  // Closes with or without applying; tells the host unless the frame never
  // got going.
  void Close(bool ok, bool tell = true) {
    // open_ is cleared first, so a Close reached again from Deactivate, the window calls or the
    // callback returns at once.
    if (!open_) return;
    open_ = false;
    if (active_ >= 0) pages_[static_cast<std::size_t>(active_)].page->Deactivate();
    active_ = -1;
    const HWND window = window_;
    window_ = kNullWindow;
    // A modal frame is only marked ended here; DialogBoxIndirect destroys the window once its loop
    // returns.
    if (modal_) {
      EndDialog(window, ok ? IDOK : IDCANCEL);
    } else {
      DestroyWindow(window);
    }
    ReleasePages();
    // Moved out first so it runs at most once and is no longer held by the core while it runs.
    ClosedCallback callback = std::move(onClosed_);
    onClosed_ = nullptr;
    if (tell && callback) callback(ok);
  }

  void SetClosedCallback(ClosedCallback callback) { onClosed_ = std::move(callback); }

  HWND Window() const { return window_; }
  bool IsOpen() const { return open_; }
  int ActivePage() const { return active_; }
  int PageCount() const { return static_cast<int>(pages_.size()); }

 private:
  struct Slot {
    ComPtr<IPropertyPage> page;
    CFrameSite* site = nullptr;
    bool siteSet = false;
    bool connected = false;
    std::u16string title;
    SIZE size{};
  };

  // Returns 1 for a handled message; before Start and after Close every message is ignored,
  // WM_INITDIALOG included.
  INT_PTR OnMessage(HWND d, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!open_) return 0;
    if (message == WM_CLOSE) {
      Close(false);
      return 1;
    }
    if (message != WM_COMMAND) return 0;
    const int id = static_cast<int>(LOWORD(wParam));
    const UINT code = HIWORD(wParam);
    if (id == kFrameTabId && code == kTabSelectionChanged) {
      const auto chosen = static_cast<int>(SendMessage(GetDlgItem(d, kFrameTabId), TCM_GETCURSEL, 0, 0));
      // A choice that is no tab leaves the page shown.
      if (chosen < 0 || chosen >= PageCount()) {
        SendMessage(GetDlgItem(d, kFrameTabId), TCM_SETCURSEL, static_cast<WPARAM>(active_), 0);
      } else {
        ShowPage(chosen);
      }
      return 1;
    }
    if (code != BN_CLICKED) return 0;
    switch (id) {
      case IDOK:
        Ok();
        return 1;
      case IDCANCEL:
        Close(false);
        return 1;
      case kFrameApplyId:
        ApplyDirtyPages();
        return 1;
      default:
        return 0;
    }
  }

  // The active page sees each key first, through a copy since TranslateAccelerator takes a
  // non-const MSG.
  bool OnKey(const MSG& m) {
    if (!open_) return false;
    if (active_ >= 0) {
      MSG copy = m;
      if (pages_[static_cast<std::size_t>(active_)].page->TranslateAccelerator(&copy) == S_OK) return true;
    }
    // open_ is checked again because the page's TranslateAccelerator may have closed the frame.
    if (!open_ || m.message != WM_KEYDOWN) return false;
    if (m.wParam == VK_RETURN) {
      Ok();
      return true;
    }
    if (m.wParam == VK_ESCAPE) {
      Close(false);
      return true;
    }
    return false;
  }

  // Applies every dirty page; on a failure shows that page and stays open.
  void Ok() {
    // Example: pages 0 and 2 dirty with page 2 failing gives failed = 2, so the frame stays open
    // with page 2 shown.
    const int failed = ApplyDirtyPages();
    if (failed < 0) {
      Close(true);
    } else if (open_) {
      ShowPage(failed);
    }
  }

  // The index of the first page that failed to apply, or -1.
  int ApplyDirtyPages() {
    int failed = -1;
    // Stops when an Apply closes the frame; after a failure the other dirty pages are still
    // applied, and only the first failure is kept.
    for (std::size_t i = 0; i < pages_.size() && open_; ++i) {
      IPropertyPage* page = pages_[i].page.get();
      if (page->IsPageDirty() != S_OK) continue;
      if (FAILED(page->Apply()) && failed < 0) failed = static_cast<int>(i);
    }
    if (open_) UpdateApply();
    return failed;
  }

  void UpdateApply() {
    bool dirty = false;
    for (const Slot& s : pages_) dirty = dirty || s.page->IsPageDirty() == S_OK;
    EnableWindow(GetDlgItem(window_, kFrameApplyId), dirty);
  }

  // Deactivates the page shown, then activates the chosen one; if that
  // fails, the old page comes back.
  HRESULT ShowPage(int index) {
    if (index == active_) return S_OK;
    const int old = active_;
    if (old >= 0) pages_[static_cast<std::size_t>(old)].page->Deactivate();
    // active_ is -1 while switching so that a Close from inside Activate does not deactivate the
    // old page a second time.
    active_ = -1;
    HRESULT hr = Activate(index);
    if (SUCCEEDED(hr)) {
      active_ = index;
    } else if (old >= 0 && SUCCEEDED(Activate(old))) {
      active_ = old;
    }
    SendMessage(GetDlgItem(window_, kFrameTabId), TCM_SETCURSEL, static_cast<WPARAM>(active_), 0);
    return hr;
  }

  HRESULT Activate(int index) {
    const Slot& s = pages_[static_cast<std::size_t>(index)];
    // The page sits 3 units inside the tab frame, below the strip: left 10, top 24.
    const int left = kMargin + 3, top = kMargin + kTabHeader + 3;
    const RECT rect{left, top, left + s.size.cx, top + s.size.cy};
    return s.page->Activate(window_, &rect, modal_);
  }

  // Undoes CreatePages for each slot: disconnect the objects, clear the site, drop the page, then
  // detach the site and drop the frame's reference. Clearing pages_ makes a second call do
  // nothing.
  void ReleasePages() {
    for (Slot& s : pages_) {
      if (s.connected) s.page->SetObjects(0, nullptr);
      if (s.siteSet) s.page->SetPageSite(nullptr);
      s.page.reset();
      if (s.site) {
        s.site->Detach();
        s.site->Release();
      }
    }
    pages_.clear();
  }

  const bool modal_;
  std::vector<Slot> pages_;
  HWND window_{};
  bool open_ = false;
  int active_ = -1;
  HRESULT startResult_ = S_OK;
  ClosedCallback onClosed_;
};

HRESULT CFrameSite::OnStatusChange(std::uint32_t flags) {
  if (!frame_) return E_UNEXPECTED;
  frame_->OnStatusChange(flags);
  return S_OK;
}

namespace {

HRESULT CheckSets(const std::vector<IUnknown*>& objects, const std::vector<CLSID>& pages) {
  if (!IsUiThread()) return RPC_E_WRONG_THREAD;
  if (objects.empty() || pages.empty() || pages.size() > kMaxFramePages) return E_INVALIDARG;
  for (IUnknown* o : objects) {
    if (!o) return E_INVALIDARG;
  }
  return S_OK;
}

}  // namespace

PropertyFrame::PropertyFrame(std::shared_ptr<CPropertyFrameCore> core) : core_(std::move(core)) {}

HRESULT PropertyFrame::Open(HWND owner, const std::u16string& name, const std::vector<IUnknown*>& objects,
                            const std::vector<CLSID>& pages, ClosedCallback onClosed,
                            std::shared_ptr<PropertyFrame>* frame) {
  if (!frame) return E_POINTER;
  frame->reset();
  HRESULT hr = CheckSets(objects, pages);
  if (FAILED(hr)) return hr;
  auto core = std::make_shared<CPropertyFrameCore>(false);
  hr = core->CreatePages(objects, pages);
  if (FAILED(hr)) return hr;
  // The WM_INITDIALOG sent while creating is ignored by the core, which is not open yet; Start
  // runs after.
  const HWND window = CreateDialogIndirect(core->Template(name), owner, core->Procedure(), 0);
  if (window.IsNull()) return E_OUTOFMEMORY;
  core->Start(window);
  if (FAILED(core->StartResult())) return core->StartResult();
  // Set only after a good start, so a failed Open never calls onClosed.
  core->SetClosedCallback(std::move(onClosed));
  *frame = std::make_shared<PropertyFrame>(std::move(core));
  return S_OK;
}

HWND PropertyFrame::Window() const { return core_->Window(); }
bool PropertyFrame::IsOpen() const { return core_->IsOpen(); }
int PropertyFrame::ActivePage() const { return core_->ActivePage(); }
int PropertyFrame::PageCount() const { return core_->PageCount(); }

HRESULT PropertyFrame::Close() {
  if (!IsUiThread()) return RPC_E_WRONG_THREAD;
  core_->Close(false);
  return S_OK;
}

HRESULT OleCreatePropertyFrame(HWND owner, int x, int y, const char16_t* caption, std::uint32_t objectCount,
                               IUnknown** objects, std::uint32_t pageCount, const CLSID* pages) {
  // A count with a null array is refused; a zero count passes here and CheckSets then refuses the
  // empty set.
  if ((objectCount && !objects) || (pageCount && !pages)) return E_POINTER;
  if (pageCount > kMaxFramePages) return E_INVALIDARG;
  const std::vector<IUnknown*> objectSet(objects, objects + objectCount);
  const std::vector<CLSID> pageSet(pages, pages + pageCount);
  HRESULT hr = CheckSets(objectSet, pageSet);
  if (FAILED(hr)) return hr;
  auto core = std::make_shared<CPropertyFrameCore>(true);
  hr = core->CreatePages(objectSet, pageSet);
  if (FAILED(hr)) return hr;
  const std::u16string name = caption ? std::u16string(caption, FixedLength(caption, kMaxName)) : std::u16string();
  CPropertyFrameCore* frame = core.get();
  DialogProc proc = core->Procedure();
  // The wrapper moves the dialog and runs Start on WM_INITDIALOG, which the core's own procedure
  // would ignore; every other message goes to that procedure.
  DialogBoxIndirect(
      core->Template(name), owner,
      [frame, proc, x, y](HWND d, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
        if (message == WM_INITDIALOG) {
          MoveWindow(d, x, y);
          frame->Start(d);
          return 1;
        }
        return proc(d, message, wParam, lParam);
      },
      0);
  return core->StartResult();
}

HRESULT GetPropertyPagesOf(IUnknown* object, std::vector<CLSID>* pages) {
  if (!object || !pages) return E_POINTER;
  pages->clear();
  ComPtr<ISpecifyPropertyPages> specify;
  HRESULT hr = object->QueryInterface(IID_ISpecifyPropertyPages, specify.put());
  if (FAILED(hr) || !specify) return E_NOINTERFACE;
  ISpecifyPropertyPages::CAUUID ids{0, nullptr};
  hr = specify->GetPages(&ids);
  if (FAILED(hr)) return hr;
  // Too many ids, or a count with no array, gives E_INVALIDARG and leaves pages empty.
  if (ids.cElems > kMaxFramePages || (ids.cElems && !ids.pElems)) {
    hr = E_INVALIDARG;
  } else {
    pages->assign(ids.pElems, ids.pElems + ids.cElems);
  }
  CoTaskMemFree(ids.pElems);
  return hr;
}

}  // namespace vordic
