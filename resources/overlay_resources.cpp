/*
 * Describes the overlay's three pages as dialog templates and hands them to the window system
 * under one module handle, together with the pages' title strings and those SVG images the
 * embedded image table holds. Each page builder returns a whole DialogTemplate by value.
 * RegisterOverlayResources builds and registers the pages in turn, then looks up each image by
 * file name. Controls that act carry ids from resource_ids.h, while labels and group boxes take P
 * plus a running number.
 */
#include "resources/overlay_resources.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/ui/window.h"
#include "resources/embedded_images.h"
#include "resources/resource_ids.h"

namespace vordic {
namespace {

using K = ControlKind;
// Each dialog numbers its plain controls from P + 0 up with no gaps, so an id can recur across
// pages but never twice in one; a new label takes the next free offset in its page.
constexpr int P = kFirstPlainControl;

// Every page gets the same font and size and an empty caption; only the resource id, width, height
// and controls differ.
DialogTemplate Page(int resource, int cx, int cy, std::vector<ControlTemplate> controls) {
  return DialogTemplate{resource, u"", cx, cy, u"MS Shell Dlg", 8, std::move(controls), true, {}};
}

// A 23 by 14 button with kStyleImage whose last field names the image resource drawn on it; the
// caption text still goes into the template.
ControlTemplate ImageButton(int id, const char16_t* caption, int x, int y, int image) {
  return {id, K::Button, caption, kStyleImage, x, y, 23, 14, image};
}

// The file buttons sit in one row, 24 apart from x 14. Only the two offset edits carry
// kStyleNumber; the fade duration and opacity edits take style 0.
DialogTemplate MainPage() {
  return Page(kMainPageDialog, 379, 296,
              {
                  {kSessionGroup, K::GroupBox, u"Session", 0, 10, 32, 127, 54},
                  {kTitleList, K::ComboBox, u"", 0, 21, 46, 104, 98},
                  {kAddButton, K::Button, u"Add", 0, 27, 65, 37, 14},
                  {kRemoveButton, K::Button, u"Remove", 0, 83, 65, 37, 14},
                  {P + 0, K::GroupBox, u"", 0, 10, 3, 127, 23},
                  ImageButton(kNewButton, u"New", 14, 9, kImageNew),
                  ImageButton(kOpenButton, u"Open", 38, 9, kImageOpen),
                  ImageButton(kOpenRecentButton, u"OpRe", 62, 9, kImageOpenRecent),
                  ImageButton(kSaveButton, u"Save", 86, 9, kImageSave),
                  ImageButton(kSaveAsButton, u"Save As", 110, 9, kImageSaveAs),
                  {P + 1, K::GroupBox, u"Position", 0, 10, 92, 127, 96},
                  {kUpButton, K::Button, u"Up", 0, 60, 102, 28, 18},
                  {kLeftButton, K::Button, u"Left", 0, 27, 124, 28, 18},
                  {kCenterButton, K::Button, u"Center", 0, 60, 124, 28, 18},
                  {kRightButton, K::Button, u"Right", 0, 93, 124, 28, 18},
                  {kDownButton, K::Button, u"Down", 0, 60, 146, 28, 18},
                  {P + 2, K::Static, u"X", 0, 52, 171, 8, 8},
                  {kXOffsetEdit, K::Edit, u"", kStyleNumber, 27, 168, 22, 14},
                  {P + 3, K::Static, u"Y", 0, 88, 171, 8, 8},
                  {kYOffsetEdit, K::Edit, u"", kStyleNumber, 98, 168, 22, 14},
                  {kFadeInButton, K::Button, u"Fade In", 0, 10, 197, 58, 46},
                  {kFadeOutButton, K::Button, u"Fade Out", 0, 79, 197, 58, 46},
                  {kClearButton, K::Button, u"Clear", 0, 10, 252, 127, 20},
                  {kPreviewFrame, K::Frame, u"", kStyleNotify, 150, 5, 215, 151},
                  {P + 4, K::GroupBox, u"Title", 0, 150, 163, 102, 25},
                  {P + 5, K::Static, u"Width:", 0, 158, 174, 21, 8},
                  {P + 6, K::Static, u"Height:", 0, 206, 174, 23, 8},
                  {kTitleWidthLabel, K::Static, u"0", 0, 180, 174, 18, 8},
                  {kTitleHeightLabel, K::Static, u"0", 0, 230, 174, 17, 8},
                  {P + 7, K::GroupBox, u"Video", 0, 263, 163, 102, 25},
                  {P + 8, K::Static, u"Width:", 0, 270, 174, 23, 8},
                  {P + 9, K::Static, u"Height:", 0, 318, 174, 25, 8},
                  {kVideoWidthLabel, K::Static, u"0", 0, 294, 174, 16, 8},
                  {kVideoHeightLabel, K::Static, u"0", 0, 344, 174, 16, 8},
                  {P + 10, K::GroupBox, u"Fade Duration (sec)", 0, 150, 193, 120, 39},
                  {P + 11, K::Static, u"In:", 0, 161, 210, 11, 8},
                  {P + 12, K::Static, u"Out:", 0, 213, 211, 16, 8},
                  {kFadeInEdit, K::Edit, u"", 0, 173, 208, 26, 14},
                  {kFadeOutEdit, K::Edit, u"", 0, 230, 208, 27, 14},
                  {kColorMaskGroup, K::GroupBox, u"Color Mask", 0, 281, 193, 84, 39},
                  {kPickButton, K::Button, u"Pick", 0, 317, 208, 37, 14},
                  {kMaskSwatch, K::Frame, u"", 0, 293, 209, 13, 12},
                  {P + 13, K::GroupBox, u"Opacity", 0, 150, 236, 215, 37},
                  {kOpacitySlider, K::Slider, u"", 0, 160, 246, 162, 14},
                  {P + 14, K::Static, u"0", 0, 164, 262, 8, 8},
                  {P + 15, K::Static, u"255", 0, 306, 262, 14, 8},
                  {kOpacityEdit, K::Edit, u"", 0, 334, 249, 17, 14},
                  {kStatusLine, K::Static, u"", kStyleSunken, 10, 281, 355, 12},
              });
}

DialogTemplate PreferencesPage() {
  // The page checks its radio buttons itself; the check boxes toggle.
  constexpr std::uint32_t M = kStyleManualCheck;
  // Radio buttons get M; the two check boxes get style 0.
  return Page(kPreferencesPageDialog, 308, 190,
              {
                  {P + 0, K::GroupBox, u"Corner of Origin", 0, 25, 23, 74, 61},
                  {kCornerTopLeftRadio, K::RadioButton, u"", M, 34, 35, 16, 8},
                  {kCornerTopRightRadio, K::RadioButton, u"", M, 82, 35, 9, 8},
                  {kCornerBottomLeftRadio, K::RadioButton, u"", M, 33, 68, 16, 8},
                  {kCornerBottomRightRadio, K::RadioButton, u"", M, 81, 68, 12, 8},
                  {P + 1, K::GroupBox, u"Rendering", 0, 25, 111, 74, 61},
                  {kAlphaBlendRadio, K::RadioButton, u"Alpha Blend", M, 37, 125, 54, 10},
                  {kColorMaskRadio, K::RadioButton, u"Color Mask", M, 37, 139, 51, 10},
                  {kNoRenderingRadio, K::RadioButton, u"None", M, 37, 153, 33, 10},
                  {P + 2, K::GroupBox, u"Overflow", 0, 145, 23, 74, 61},
                  {kCropRadio, K::RadioButton, u"Crop", M, 164, 40, 31, 10},
                  {kScaleRadio, K::RadioButton, u"Scale", M, 164, 64, 34, 10},
                  {kAutoCenterCheck, K::CheckBox, u"Auto Center", 0, 151, 124, 53, 10},
                  {kLoadLastCheck, K::CheckBox, u"Load Last Config.", 0, 151, 151, 71, 10},
              });
}

// Its labels use the fixed ids kAboutIcon to kAboutFeedbackLabel, which equal P + 0 to P + 4,
// instead of P offsets written here.
DialogTemplate AboutPage() {
  // Made once, so the site label and the caption "Launch " plus the site come from the same text.
  const std::u16string site = kMakerSite;
  return Page(kAboutPageDialog, 379, 278,
              {
                  {kAboutIcon, K::Icon, u"", 0, 24, 41, 20, 20, kImageProduct},
                  {kAboutNameLabel, K::Static, kProductName, 0, 64, 23, 82, 8},
                  {kAboutVersionLabel, K::Static, u"Version " + std::u16string(kProductVersion), 0, 65, 37, 50, 8},
                  {kAboutSiteLabel, K::Static, site, 0, 64, 79, 58, 8},
                  {kLaunchHelpButton, K::Button, u"Launch Help File", 0, 238, 46, 105, 18},
                  {kLaunchProductPageButton, K::Button, u"Launch " + site, 0, 238, 130, 105, 18},
                  {kAboutFeedbackLabel, K::Static, u"Please provide feedback on Tavrin  ----->", kStyleCenterVertically,
                   64, 214, 166, 18},
                  {kLaunchFeedbackButton, K::Button, u"Launch URL", 0, 238, 214, 105, 18},
              });
}

// Pairs an image resource id with its file name in the embedded image table.
struct ImageFile {
  int id;
  const char* name;
};

// Every image id the pages use, by file name. An entry whose name the embedded table lacks is not
// registered.
constexpr ImageFile kImages[] = {
    {kImageSave, "save.svg"},       {kImageOpen, "open.svg"},        {kImageNew, "new.svg"},
    {kImageUp, "up.svg"},           {kImageLeft, "left.svg"},        {kImageRight, "right.svg"},
    {kImageDown, "down.svg"},       {kImageFadeIn, "fade-in.svg"},   {kImageOpenRecent, "open-recent.svg"},
    {kImageSaveAs, "save-as.svg"},  {kImageFadeOut, "fade-out.svg"}, {kImageClear, "clear.svg"},
    {kImageProduct, "product.svg"},
};

// Linear search by exact, case-sensitive name; the first match wins, and nullptr means the name is
// not embedded.
const EmbeddedImage* FindEmbedded(const char* name) {
  for (std::size_t i = 0; i < kEmbeddedImageCount; ++i) {
    if (std::strcmp(kEmbeddedImages[i].name, name) == 0) return &kEmbeddedImages[i];
  }
  return nullptr;
}

}  // namespace

// Registers in a fixed order: the three dialogs, then the three page titles, then the images. The
// templates are built anew on every call.
void RegisterOverlayResources(HINSTANCE module) {
  RegisterDialogResource(module, MainPage());
  RegisterDialogResource(module, PreferencesPage());
  RegisterDialogResource(module, AboutPage());
  RegisterStringResource(module, kMainPageTitle, u"Main");
  RegisterStringResource(module, kPreferencesPageTitle, u"Preferences");
  RegisterStringResource(module, kAboutPageTitle, u"About/Help");
  for (const ImageFile& f : kImages) {
    if (const EmbeddedImage* e = FindEmbedded(f.name)) {
      // The length comes from the table, not a terminator, so the SVG text is copied whole even if
      // it holds a zero byte.
      RegisterImageResource(module, f.id,
                            Image{"image/svg+xml", std::string(reinterpret_cast<const char*>(e->bytes), e->size)});
    }
  }
}

// Takes only the module handle, the same one passed to RegisterOverlayResources.
void UnregisterOverlayResources(HINSTANCE module) { UnregisterResources(module); }

}  // namespace vordic
