/*
 * Moves fields between a page's record and the filter's, each function copying one fixed set.
 * Strings go whole, kMaxPath units with the last forced to NUL, and the title tables go in full
 * whatever count says. Preference pages set and read the four choices through PendingPreferences,
 * while SetSessionFields and ApplyTitleFields copy them into the filter directly.
 */
#include "session/session_record.h"

#include <algorithm>
#include <cstring>

namespace vordic {
namespace {

// Strings move whole; the last unit is forced to NUL so an unterminated string
// from a caller never becomes one in the filter.
void CopyWhole(char16_t* dst, const char16_t* src) {
  // src is read as a full FixedString, so it must point to one, not to a shorter buffer.
  std::memcpy(dst, src, sizeof(FixedString));
  dst[kMaxPath - 1] = u'\0';
}

void CopyTable(FixedString* dst, const FixedString* src) {
  // All kMaxTitles entries move, not just count, so entries past count travel too.
  for (int i = 0; i < kMaxTitles; ++i) CopyWhole(dst[i], src[i]);
}

void CopyPlacement(CSessionRecord& to, const CSessionRecord& from) {
  to.X_Offset = from.X_Offset;
  to.Y_Offset = from.Y_Offset;
  to.maskColor = from.maskColor;
  to.fade_in = from.fade_in;
  to.fade_out = from.fade_out;
  to.graphic_opac = from.graphic_opac;
  CopyWhole(to.sessionPath, from.sessionPath);
  CopyWhole(to.sessionName, from.sessionName);
}

void CopyChoices(CSessionRecord& to, const CSessionRecord& from) {
  to.corner = from.corner;
  to.render = from.render;
  to.over_flow = from.over_flow;
  to.auto_center = from.auto_center;
}

}  // namespace

CSessionRecord::CSessionRecord()
    : count(0),
      open_file(-1),
      program_file(-1),
      X_Offset(0),
      Y_Offset(0),
      maskColor(0xFF000000u),
      corner(CornerBottomRight),
      render(RenderAlphaBlend),
      over_flow(OverflowCrop),
      auto_center(0),
      fade_in(0.0),
      fade_out(0.0),
      graphic_opac(255),
      load_last(1),
      mainWindow(kNullWindow),
      preferencesWindow(kNullWindow),
      moduleInstance(kNullInstance) {
  std::fill_n(currentPath, kMaxPath, u'\0');
  std::fill_n(&paths[0][0], kMaxTitles * kMaxPath, u'\0');
  std::fill_n(&titles[0][0], kMaxTitles * kMaxPath, u'\0');
  std::fill_n(sessionPath, kMaxPath, u'\0');
  std::fill_n(sessionName, kMaxPath, u'\0');
}

void GetSessionFields(const CSessionRecord& filter, CSessionRecord& caller) {
  // The caller learns which title is on air, not what was last asked for.
  const int onAir = filter.program_file;
  // program_file is checked against kMaxTitles, not count; -1 falls back to the filter's
  // currentPath. Example: program_file 3 gives caller.currentPath = paths[3].
  CopyWhole(caller.currentPath, onAir >= 0 && onAir < kMaxTitles ? filter.paths[onAir] : filter.currentPath);
  CopyTable(caller.paths, filter.paths);
  CopyTable(caller.titles, filter.titles);
  caller.count = filter.count;
  caller.open_file = filter.open_file;
  caller.program_file = filter.program_file;
  CopyPlacement(caller, filter);
  caller.moduleInstance = filter.moduleInstance;
}

void SetSessionFields(CSessionRecord& filter, PendingPreferences& pending, const CSessionRecord& caller) {
  CopyTable(filter.paths, caller.paths);
  CopyTable(filter.titles, caller.titles);
  filter.count = caller.count;
  filter.open_file = caller.open_file;
  filter.program_file = caller.program_file;
  CopyPlacement(filter, caller);
  CopyChoices(filter, caller);
  // The choices go both into the filter and into pending, so a later GetPreferencesFields shows
  // them.
  pending = {caller.corner, caller.render, caller.over_flow, caller.auto_center};
  filter.load_last = caller.load_last;
}

void ApplyTitleFields(CSessionRecord& filter, const CSessionRecord& caller) {
  // Only the title being prepared and its placement and choices change; the tables and indices
  // stay.
  CopyWhole(filter.currentPath, caller.currentPath);
  CopyPlacement(filter, caller);
  CopyChoices(filter, caller);
}

void GetPreferencesFields(const PendingPreferences& pending, const CSessionRecord& filter, CSessionRecord& caller) {
  // The page sees pending choices, possibly not yet applied, while load_last is the filter's.
  caller.corner = pending.corner;
  caller.render = pending.render;
  caller.over_flow = pending.over_flow;
  caller.auto_center = pending.auto_center;
  caller.load_last = filter.load_last;
}

void SetPreferencesFields(PendingPreferences& pending, CSessionRecord& filter, const CSessionRecord& caller) {
  pending = {caller.corner, caller.render, caller.over_flow, caller.auto_center};
  // load_last takes effect on the filter at once; the four choices wait in pending.
  filter.load_last = caller.load_last;
}

void ResetPreferencesFields(PendingPreferences& pending, const CSessionRecord& filter) {
  // Discards pending choices by copying back the filter's.
  pending = {filter.corner, filter.render, filter.over_flow, filter.auto_center};
}

}  // namespace vordic
