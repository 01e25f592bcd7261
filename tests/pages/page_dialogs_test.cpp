// The overlay module's page dialogs, strings and images as the module
// registers them when it loads, checked against the layouts the pages are
// drawn from.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/com/fixed_string.h"
#include "resources/resource_ids.h"
#include "tests/pages/overlay_pages.h"

namespace vordic::test {
namespace {

using K = ControlKind;
constexpr int kAny = -1;  // a size the layout leaves open

// One expected control of a layout. Matches compares every field except id, and the test checks
// the id separately. A nonzero image is the image resource the control must carry, such as 115 for
// the New button.
struct Row {
  int id;  // 0: a label or group box of no id of its own
  K kind;
  std::u16string caption;
  std::uint32_t style;
  int x, y, cx, cy;
  // Defaults to 0, so a row without a picture need not name one, and Matches then requires the
  // control's image to be 0 as well.
  int image = 0;
};

// A dialog resource id with its expected width, height and controls. The test expects exactly one
// control per row.
struct Layout {
  int resource;
  int cx, cy;
  std::vector<Row> rows;
};

// Expected layouts: 107 holds the session, position, fade and opacity controls, 108 the corner,
// rendering and overflow choices, and 109 the product lines and launch buttons.
std::vector<Layout> Layouts() {
  // Read when the function is called, so the About layout's static caption and its "Launch "
  // button caption both follow kMakerSite.
  const std::u16string site = kMakerSite;
  return {
      {107,
       379,
       296,
       {
           {1049, K::GroupBox, u"Session", 0, 10, 32, 127, 54},
           {1033, K::ComboBox, u"", 0, 21, 46, 104, 98},
           {1000, K::Button, u"Add", 0, 27, 65, 37, 14},
           {1052, K::Button, u"Remove", 0, 83, 65, 37, 14},
           {0, K::GroupBox, u"", 0, 10, 3, 127, 23},
           {1044, K::Button, u"New", kStyleImage, 14, 9, 23, 14, 115},
           {1041, K::Button, u"Open", kStyleImage, 38, 9, 23, 14, 114},
           {1050, K::Button, u"OpRe", kStyleImage, 62, 9, 23, 14, 131},
           {1047, K::Button, u"Save", kStyleImage, 86, 9, 23, 14, 113},
           {1042, K::Button, u"Save As", kStyleImage, 110, 9, 23, 14, 132},
           {0, K::GroupBox, u"Position", 0, 10, 92, 127, 96},
           {1001, K::Button, u"Up", 0, 60, 102, 28, 18},
           {1003, K::Button, u"Left", 0, 27, 124, 28, 18},
           {1025, K::Button, u"Center", 0, 60, 124, 28, 18},
           {1002, K::Button, u"Right", 0, 93, 124, 28, 18},
           {1004, K::Button, u"Down", 0, 60, 146, 28, 18},
           {0, K::Static, u"X", 0, 52, 171, 8, 8},
           {1005, K::Edit, u"", kStyleNumber, 27, 168, 22, 14},
           {0, K::Static, u"Y", 0, 88, 171, 8, 8},
           {1006, K::Edit, u"", kStyleNumber, 98, 168, 22, 14},
           {1030, K::Button, u"Fade In", 0, 10, 197, 58, 46},
           {1031, K::Button, u"Fade Out", 0, 79, 197, 58, 46},
           {1043, K::Button, u"Clear", 0, 10, 252, 127, 20},
           {1040, K::Frame, u"", kStyleNotify, 150, 5, 215, 151},
           {0, K::GroupBox, u"Title", 0, 150, 163, 102, 25},
           {0, K::Static, u"Width:", 0, 158, 174, kAny, kAny},
           {0, K::Static, u"Height:", 0, 206, 174, kAny, kAny},
           {1008, K::Static, u"0", 0, 180, 174, 18, 8},
           {1007, K::Static, u"0", 0, 230, 174, 17, 8},
           {0, K::GroupBox, u"Video", 0, 263, 163, 102, 25},
           {0, K::Static, u"Width:", 0, 270, 174, kAny, kAny},
           {0, K::Static, u"Height:", 0, 318, 174, kAny, kAny},
           {1010, K::Static, u"0", 0, 294, 174, 16, 8},
           {1009, K::Static, u"0", 0, 344, 174, 16, 8},
           {0, K::GroupBox, u"Fade Duration (sec)", 0, 150, 193, 120, 39},
           {0, K::Static, u"In:", 0, 161, 210, kAny, kAny},
           {0, K::Static, u"Out:", 0, 213, 211, kAny, kAny},
           {1026, K::Edit, u"", 0, 173, 208, 26, 14},
           {1027, K::Edit, u"", 0, 230, 208, 27, 14},
           {1024, K::GroupBox, u"Color Mask", 0, 281, 193, 84, 39},
           {1021, K::Button, u"Pick", 0, 317, 208, 37, 14},
           {1061, K::Frame, u"", 0, 293, 209, 13, 12},  // the mask swatch, 20 x 20 pixels at (439, 339)
           {0, K::GroupBox, u"Opacity", 0, 150, 236, 215, 37},
           {1028, K::Slider, u"", 0, 160, 246, 162, 14},
           {0, K::Static, u"0", 0, 164, 262, kAny, kAny},
           {0, K::Static, u"255", 0, 306, 262, kAny, kAny},
           {1029, K::Edit, u"", 0, 334, 249, 17, 14},
           {1060, K::Static, u"", kStyleSunken, 10, 281, 355, 12},
       }},
      {108,
       308,
       190,
       {
           {0, K::GroupBox, u"Corner of Origin", 0, 25, 23, 74, 61},
           {1011, K::RadioButton, u"", kStyleManualCheck, 34, 35, 16, 8},
           {1012, K::RadioButton, u"", kStyleManualCheck, 82, 35, 9, 8},
           {1013, K::RadioButton, u"", kStyleManualCheck, 33, 68, 16, 8},
           {1014, K::RadioButton, u"", kStyleManualCheck, 81, 68, 12, 8},
           {0, K::GroupBox, u"Rendering", 0, 25, 111, 74, 61},
           {1015, K::RadioButton, u"Alpha Blend", kStyleManualCheck, 37, 125, 54, 10},
           {1016, K::RadioButton, u"Color Mask", kStyleManualCheck, 37, 139, 51, 10},
           {1017, K::RadioButton, u"None", kStyleManualCheck, 37, 153, 33, 10},
           {0, K::GroupBox, u"Overflow", 0, 145, 23, 74, 61},
           {1019, K::RadioButton, u"Crop", kStyleManualCheck, 164, 40, 31, 10},
           {1020, K::RadioButton, u"Scale", kStyleManualCheck, 164, 64, 34, 10},
           {1018, K::CheckBox, u"Auto Center", 0, 151, 124, 53, 10},
           {1045, K::CheckBox, u"Load Last Config.", 0, 151, 151, 71, 10},
       }},
      {109,
       379,
       278,
       {
           {0, K::Icon, u"", 0, 24, 41, 20, 20, 135},
           {0, K::Static, u"Vordic Tavrin", 0, 64, 23, 82, 8},
           {0, K::Static, u"Version 1.0.091", 0, 65, 37, 50, 8},
           {0, K::Static, site, 0, 64, 79, 58, 8},
           {1046, K::Button, u"Launch Help File", 0, 238, 46, 105, 18},
           {1057, K::Button, u"Launch " + site, 0, 238, 130, 105, 18},
           {0, K::Static, u"Please provide feedback on Tavrin  ----->", kStyleCenterVertically, 64, 214, 166, 18},
           {1055, K::Button, u"Launch URL", 0, 238, 214, 105, 18},
       }},
  };
}

// A row width or height of kAny accepts any size. For example, the "Width:" label at 158,174
// matches whatever cx and cy the template gives it.
bool Matches(const ControlTemplate& c, const Row& r) {
  return c.kind == r.kind && c.caption == r.caption && c.style == r.style && c.x == r.x && c.y == r.y &&
         (r.cx == kAny || c.cx == r.cx) && (r.cy == kAny || c.cy == r.cy) && c.image == r.image;
}

// GetSession fills the record, and the module instance it reports is where every dialog, string
// and image lookup in these tests is made.
HINSTANCE OverlayModule(IOverlayControl* control) {
  auto record = std::make_unique<CSessionRecord>();
  control->GetSession(record.get());
  return record->moduleInstance;
}

// Each row is matched first-fit, in template order, against a control that no earlier row has
// claimed.
TEST_F(OverlayPages, DialogsHaveTheControlsOfTheirLayouts) {
  const HINSTANCE module = OverlayModule(control_.get());
  ASSERT_FALSE(module.IsNull());
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE("dialog " + std::to_string(layout.resource));
    const DialogTemplate* t = FindDialogResource(module, layout.resource);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cx, layout.cx);
    EXPECT_EQ(t->cy, layout.cy);
    EXPECT_EQ(t->font, u"MS Shell Dlg");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_TRUE(t->child);
    // This check is EXPECT rather than ASSERT, so a count mismatch still lets every row be
    // searched and reported on its own.
    EXPECT_EQ(t->controls.size(), layout.rows.size());
    std::set<int> ids;
    // Ids must be distinct across all controls, including plain ones. A second control under one
    // id is reported with that id.
    for (const ControlTemplate& c : t->controls) EXPECT_TRUE(ids.insert(c.id).second) << "id " << c.id << " twice";
    std::set<const ControlTemplate*> used;
    for (const Row& r : layout.rows) {
      const ControlTemplate* found = nullptr;
      for (const ControlTemplate& c : t->controls) {
        // A row with id 0 matches any control whose id is at or above kFirstPlainControl. Unnamed
        // labels and group boxes are therefore found by kind, caption, style and place alone.
        const bool idFits = r.id ? c.id == r.id : c.id >= kFirstPlainControl;
        // Skipping used controls stops one control from satisfying two rows. Rows that differ only
        // by position, such as the two "0" size labels or the two "Height:" labels, stay distinct.
        if (idFits && !used.count(&c) && Matches(c, r)) {
          found = &c;
          break;
        }
      }
      EXPECT_NE(found, nullptr) << "no control " << r.id << " '" << ToUtf8(r.caption) << "' at " << r.x << "," << r.y;
      // On a miss, null is inserted. No control has a null address, so later searches are
      // unaffected.
      used.insert(found);
      // Every control fits its dialog.
      if (found) {
        EXPECT_LE(found->x + found->cx, t->cx) << r.id;
        EXPECT_LE(found->y + found->cy, t->cy) << r.id;
      }
    }
  }
}

// Strings 1 to 3 must read as the three page titles. The listed image ids must each load as SVG
// text.
TEST_F(OverlayPages, TitlesAndImagesAreTheModules) {
  const HINSTANCE module = OverlayModule(control_.get());
  EXPECT_EQ(LoadString(module, 1), u"Main");
  EXPECT_EQ(LoadString(module, 2), u"Preferences");
  EXPECT_EQ(LoadString(module, 3), u"About/Help");
  // The icon and every button picture the Main page puts up.
  for (const int id : {113, 114, 115, 124, 125, 126, 127, 128, 131, 132, 133, 134, 135}) {
    const ImageHandle h = LoadImageResource(module, id);
    Image image;
    ASSERT_TRUE(GetImage(h, &image)) << id;
    EXPECT_EQ(image.mime, "image/svg+xml");
    // rfind at position 0 can only match at the start, so this checks that the bytes begin with
    // "<svg ".
    EXPECT_EQ(image.bytes.rfind("<svg ", 0), 0u) << id;
    EXPECT_NE(image.bytes.find("</svg>"), std::string::npos) << id;
  }
  // A shown dialog carries the images of its template.
  OpenFrame();
  // Index 0 is the Main page. Its New button must hold the same handle LoadImageResource returns
  // for kImageNew.
  const HWND main = ShowPage(0);
  EXPECT_EQ(Control(main, kNewButton)->image, LoadImageResource(module, kImageNew));
  // Index 2 is the About page, whose icon must hold the handle for kImageProduct.
  const HWND about = ShowPage(2);
  EXPECT_EQ(Control(about, kAboutIcon)->image, LoadImageResource(module, kImageProduct));
}

// OpenFrame is not called, so no frame holds the filter, and TearDown finds frame_ empty.
TEST_F(OverlayPages, UnloadingTheModuleTakesItsResources) {
  const HINSTANCE module = OverlayModule(control_.get());
  ASSERT_NE(FindDialogResource(module, 107), nullptr);
  // Both interface pointers are released before CoFreeUnusedLibraries. In COM a module with live
  // objects is not unloaded, so the lookups below would still succeed if either were kept.
  control_.reset();
  filter_.reset();
  CoFreeUnusedLibraries();
  // Lookups through the old instance now give null, an empty string and handle 0.
  EXPECT_EQ(FindDialogResource(module, 107), nullptr);
  EXPECT_EQ(LoadString(module, 1), u"");
  EXPECT_EQ(LoadImageResource(module, 135), 0u);
}

}  // namespace
}  // namespace vordic::test
