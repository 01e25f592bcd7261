#pragma once
// The overlay module registered in a registry of the test's own, one overlay
// filter made through it, and a frame over the filter's pages.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "overlay/overlay_control.h"
#include "platform/com/com_ptr.h"
#include "platform/registry/co_create.h"
#include "platform/registry/registry.h"
#include "platform/ui/property_frame.h"
#include "session/product_key.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace vordic::test {

inline constexpr CLSID kOverlay = MakeGuid("{B916C550-725A-415F-895F-76D94C85DAF1}");
inline constexpr CLSID kMainPage = MakeGuid("{8B498505-1219-11CF-ADC4-00A0D100161B}");
inline constexpr CLSID kPreferencesPage = MakeGuid("{8B498506-121A-11CF-AEC4-04A0D100161B}");
inline constexpr CLSID kAboutPage = MakeGuid("{8B498507-1219-11DF-ADC4-20A0D100171B}");

class OverlayPages : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ModuleEntryPoints qxs{};
    std::string why;
    ASSERT_TRUE(LoadModule(VDQXS, &qxs, &why)) << why;
    ASSERT_EQ(qxs.DllRegisterServer(), S_OK);
    ASSERT_EQ(CoCreateInstance(kOverlay, nullptr, IID_IUnknown, filter_.put()), S_OK);
    ASSERT_EQ(filter_->QueryInterface(IID_IOverlayControl, control_.put()), S_OK);
    boxes_.shown.clear();  // what the filter said of its start-up store
  }
  void TearDown() override {
    if (frame_) frame_->Close();
    frame_.reset();
    control_.reset();
    filter_.reset();
    CoFreeUnusedLibraries();
    unsetenv("VORDIC_REGISTRY");
  }

  void OpenFrame() {
    std::vector<CLSID> pages;
    ASSERT_EQ(GetPropertyPagesOf(filter_.get(), &pages), S_OK);
    ASSERT_EQ(PropertyFrame::Open(kNullWindow, u"Vordic Tavrin", {filter_.get()}, pages, nullptr, &frame_), S_OK);
  }
  // Shows the frame's page at index and returns its dialog.
  HWND ShowPage(int index) {
    SelectItem(frame_->Window(), kFrameTabId, index);
    for (const HWND w : Windows()) {
      WindowInfo info{};
      if (GetWindowInfo(w, &info) && info.child && info.owner == frame_->Window()) return w;
    }
    return kNullWindow;
  }
  bool ApplyOffered() const { return IsWindowEnabled(GetDlgItem(frame_->Window(), kFrameApplyId)); }

  // The installation folder in the registry; null removes the value.
  static void SetInstall(const char16_t* folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, kProductKey, &key), ERROR_SUCCESS);
    if (folder) {
      EXPECT_EQ(RegSetValue(key, u"Install", folder), ERROR_SUCCESS);
    } else {
      RegDeleteValue(key, u"Install");
    }
    RegCloseKey(key);
  }

  TempDir dir_;
  RecordingBoxes boxes_;  // the filter's start-up store may complain
  ComPtr<IUnknown> filter_;
  ComPtr<IOverlayControl> control_;
  std::shared_ptr<PropertyFrame> frame_;
};

}  // namespace vordic::test
