#pragma once
// The overlay module's resources by number: its three page dialogs and their
// controls, the page titles and the images, with the product's name, version
// and web site that the About page shows.

namespace vordic {

// The maker's web site, scheme and host: a build setting (VT_MAKER_SITE).
#ifndef VT_MAKER_SITE
#error "VT_MAKER_SITE is set by the build"
#endif
inline constexpr const char16_t* kMakerSite = u"" VT_MAKER_SITE;
inline constexpr const char16_t* kProductName = u"Vordic Tavrin";
inline constexpr const char16_t* kProductVersion = u"1.0.091";
// Where the help lives in the installation folder.
inline constexpr const char16_t* kHelpFileName = u"/QXhelp.html";

// Dialogs.
inline constexpr int kMainPageDialog = 107;
inline constexpr int kPreferencesPageDialog = 108;
inline constexpr int kAboutPageDialog = 109;

// Strings: the pages' titles.
inline constexpr int kMainPageTitle = 1;
inline constexpr int kPreferencesPageTitle = 2;
inline constexpr int kAboutPageTitle = 3;

// Images: the Main page's buttons and the product icon.
inline constexpr int kImageSave = 113;
inline constexpr int kImageOpen = 114;
inline constexpr int kImageNew = 115;
inline constexpr int kImageUp = 124;
inline constexpr int kImageLeft = 125;
inline constexpr int kImageRight = 126;
inline constexpr int kImageDown = 127;
inline constexpr int kImageFadeIn = 128;
inline constexpr int kImageOpenRecent = 131;
inline constexpr int kImageSaveAs = 132;
inline constexpr int kImageFadeOut = 133;
inline constexpr int kImageClear = 134;
inline constexpr int kImageProduct = 135;

// Controls that show or do something of their own. Labels, group boxes and
// the icon, which no page handles, are numbered from kFirstPlainControl up in
// each dialog: every control of a dialog has an id of its own.
inline constexpr int kFirstPlainControl = 2001;

// Main page (107).
inline constexpr int kAddButton = 1000;
inline constexpr int kUpButton = 1001;
inline constexpr int kRightButton = 1002;
inline constexpr int kLeftButton = 1003;
inline constexpr int kDownButton = 1004;
inline constexpr int kXOffsetEdit = 1005;
inline constexpr int kYOffsetEdit = 1006;
inline constexpr int kTitleHeightLabel = 1007;
inline constexpr int kTitleWidthLabel = 1008;
inline constexpr int kVideoHeightLabel = 1009;
inline constexpr int kVideoWidthLabel = 1010;
inline constexpr int kPickButton = 1021;
inline constexpr int kColorMaskGroup = 1024;
inline constexpr int kCenterButton = 1025;
inline constexpr int kFadeInEdit = 1026;
inline constexpr int kFadeOutEdit = 1027;
inline constexpr int kOpacitySlider = 1028;
inline constexpr int kOpacityEdit = 1029;
inline constexpr int kFadeInButton = 1030;
inline constexpr int kFadeOutButton = 1031;
inline constexpr int kTitleList = 1033;
inline constexpr int kPreviewFrame = 1040;
inline constexpr int kOpenButton = 1041;
inline constexpr int kSaveAsButton = 1042;
inline constexpr int kClearButton = 1043;
inline constexpr int kNewButton = 1044;
inline constexpr int kSaveButton = 1047;
inline constexpr int kSessionGroup = 1049;
inline constexpr int kOpenRecentButton = 1050;
inline constexpr int kRemoveButton = 1052;
inline constexpr int kStatusLine = 1060;
// The mask colour, shown beside Pick while the rendering mode is colour mask.
inline constexpr int kMaskSwatch = 1061;

// Preferences page (108): the radio buttons' ids are the values they choose.
inline constexpr int kCornerTopLeftRadio = 1011;
inline constexpr int kCornerTopRightRadio = 1012;
inline constexpr int kCornerBottomLeftRadio = 1013;
inline constexpr int kCornerBottomRightRadio = 1014;
inline constexpr int kAlphaBlendRadio = 1015;
inline constexpr int kColorMaskRadio = 1016;
inline constexpr int kNoRenderingRadio = 1017;
inline constexpr int kAutoCenterCheck = 1018;
inline constexpr int kCropRadio = 1019;
inline constexpr int kScaleRadio = 1020;
inline constexpr int kLoadLastCheck = 1045;

// About page (109).
inline constexpr int kLaunchHelpButton = 1046;
inline constexpr int kLaunchFeedbackButton = 1055;
inline constexpr int kLaunchProductPageButton = 1057;
inline constexpr int kAboutIcon = 2001;
inline constexpr int kAboutNameLabel = 2002;
inline constexpr int kAboutVersionLabel = 2003;
inline constexpr int kAboutSiteLabel = 2004;
inline constexpr int kAboutFeedbackLabel = 2005;

}  // namespace vordic
