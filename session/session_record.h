#pragma once
// The whole titling session as one fixed-size value. The filter holds the
// authoritative copy; pages keep their own and move fixed sets of fields to and
// from the filter with the functions below.

#include <cstdint>

#include "platform/com/fixed_string.h"
#include "platform/com/handles.h"

namespace vordic {

inline constexpr int kMaxTitles = 260;

// Stored values are the identifiers of the radio buttons that choose them.
enum : std::int32_t {
  CornerTopLeft = 1011,
  CornerTopRight = 1012,
  CornerBottomLeft = 1013,
  CornerBottomRight = 1014,
  RenderAlphaBlend = 1015,
  RenderColorMask = 1016,
  RenderNone = 1017,
  OverflowCrop = 1019,
  OverflowScale = 1020,
};

// The sides of the picture a corner measures its offsets from: X from the
// left or the right, Y from the top or the bottom.
struct CornerSides {
  bool right = false;
  bool bottom = false;
};
// False, leaving sides as they were, for a value that is not one of the four corners.
inline bool SidesOfCorner(std::int32_t corner, CornerSides& sides) {
  if (corner < CornerTopLeft || corner > CornerBottomRight) return false;
  sides.right = corner == CornerTopRight || corner == CornerBottomRight;
  sides.bottom = corner == CornerBottomLeft || corner == CornerBottomRight;
  return true;
}
inline std::int32_t CornerOfSides(CornerSides sides) {
  return sides.bottom ? (sides.right ? CornerBottomRight : CornerBottomLeft)
                      : (sides.right ? CornerTopRight : CornerTopLeft);
}

class CSessionRecord {
 public:
  CSessionRecord();
  virtual ~CSessionRecord() = default;
  CSessionRecord(const CSessionRecord&) = default;
  CSessionRecord& operator=(const CSessionRecord&) = default;

  FixedString currentPath;
  FixedString paths[kMaxTitles];
  FixedString titles[kMaxTitles];
  std::int32_t count;
  std::int32_t open_file;
  std::int32_t program_file;
  std::int32_t X_Offset;
  std::int32_t Y_Offset;
  std::uint32_t maskColor;
  std::int32_t corner;
  std::int32_t render;
  std::int32_t over_flow;
  std::int32_t auto_center;
  double fade_in;
  double fade_out;
  std::int32_t graphic_opac;
  std::int32_t load_last;
  HWND mainWindow;
  HWND preferencesWindow;
  FixedString sessionPath;
  FixedString sessionName;
  HINSTANCE moduleInstance;
};

// Preferences a page has set but the filter's record has not yet taken on.
struct PendingPreferences {
  std::int32_t corner = CornerBottomRight;
  std::int32_t render = RenderAlphaBlend;
  std::int32_t over_flow = OverflowCrop;
  std::int32_t auto_center = 0;
};

// Field movement of the control interface. "filter" is the filter's record,
// "caller" the page's.
void GetSessionFields(const CSessionRecord& filter, CSessionRecord& caller);
void SetSessionFields(CSessionRecord& filter, PendingPreferences& pending, const CSessionRecord& caller);
void ApplyTitleFields(CSessionRecord& filter, const CSessionRecord& caller);
void GetPreferencesFields(const PendingPreferences& pending, const CSessionRecord& filter, CSessionRecord& caller);
void SetPreferencesFields(PendingPreferences& pending, CSessionRecord& filter, const CSessionRecord& caller);
void ResetPreferencesFields(PendingPreferences& pending, const CSessionRecord& filter);

}  // namespace vordic
