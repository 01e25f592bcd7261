#include "session/session_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vordic {
namespace {

std::u16string Str(const char16_t* s) { return std::u16string(s, FixedLength(s)); }

// Records are large; keep them off the stack.
std::unique_ptr<CSessionRecord> Fresh() { return std::make_unique<CSessionRecord>(); }

std::unique_ptr<CSessionRecord> Distinct() {
  auto r = Fresh();
  CopyFixed(r->currentPath, u"/titles/asked.tga");
  r->count = 3;
  for (int i = 0; i < 3; ++i) {
    CopyFixed(r->paths[i], u"/titles/t" + std::u16string(1, char16_t(u'0' + i)) + u".tga");
    CopyFixed(r->titles[i], u"Title " + std::u16string(1, char16_t(u'0' + i)));
  }
  r->open_file = 1;
  r->program_file = 2;
  r->X_Offset = 11;
  r->Y_Offset = 22;
  r->maskColor = 0xFF00FF00;
  r->corner = CornerTopLeft;
  r->render = RenderColorMask;
  r->over_flow = OverflowScale;
  r->auto_center = 1;
  r->fade_in = 1.5;
  r->fade_out = 2.5;
  r->graphic_opac = 100;
  r->load_last = 0;
  r->mainWindow = HWND{7};
  r->preferencesWindow = HWND{8};
  CopyFixed(r->sessionPath, u"/sessions/news.qxs");
  CopyFixed(r->sessionName, u"news.qxs");
  r->moduleInstance = HINSTANCE{9};
  return r;
}

TEST(SessionRecord, DefaultsAreTheDocumentedOnes) {
  auto r = Fresh();
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(r->open_file, -1);
  EXPECT_EQ(r->program_file, -1);
  EXPECT_EQ(r->X_Offset, 0);
  EXPECT_EQ(r->Y_Offset, 0);
  EXPECT_EQ(r->maskColor, 0xFF000000u);
  EXPECT_EQ(r->corner, 1014);
  EXPECT_EQ(r->render, 1015);
  EXPECT_EQ(r->over_flow, 1019);
  EXPECT_EQ(r->auto_center, 0);
  EXPECT_EQ(r->graphic_opac, 255);
  EXPECT_EQ(r->load_last, 1);
  EXPECT_EQ(r->fade_in, 0.0);
  EXPECT_EQ(r->fade_out, 0.0);
  EXPECT_TRUE(r->mainWindow.IsNull());
  EXPECT_TRUE(r->preferencesWindow.IsNull());
  EXPECT_TRUE(r->moduleInstance.IsNull());
  EXPECT_EQ(Str(r->currentPath), u"");
  EXPECT_EQ(Str(r->sessionPath), u"");
  EXPECT_EQ(Str(r->sessionName), u"");
}

TEST(SessionRecord, GetSessionGivesThePathOnAirNotTheOneAskedFor) {
  auto filter = Distinct();
  auto caller = Fresh();
  GetSessionFields(*filter, *caller);
  EXPECT_EQ(Str(caller->currentPath), u"/titles/t2.tga");

  filter->program_file = -1;
  GetSessionFields(*filter, *caller);
  EXPECT_EQ(Str(caller->currentPath), u"/titles/asked.tga");
}

TEST(SessionRecord, GetSessionMovesOnlyItsFields) {
  auto filter = Distinct();
  auto caller = Fresh();
  caller->mainWindow = HWND{100};
  caller->preferencesWindow = HWND{101};
  GetSessionFields(*filter, *caller);
  EXPECT_EQ(caller->count, 3);
  EXPECT_EQ(Str(caller->paths[1]), u"/titles/t1.tga");
  EXPECT_EQ(Str(caller->titles[2]), u"Title 2");
  EXPECT_EQ(caller->open_file, 1);
  EXPECT_EQ(caller->program_file, 2);
  EXPECT_EQ(caller->X_Offset, 11);
  EXPECT_EQ(caller->Y_Offset, 22);
  EXPECT_EQ(caller->maskColor, 0xFF00FF00u);
  EXPECT_EQ(caller->fade_in, 1.5);
  EXPECT_EQ(caller->fade_out, 2.5);
  EXPECT_EQ(caller->graphic_opac, 100);
  EXPECT_EQ(Str(caller->sessionPath), u"/sessions/news.qxs");
  EXPECT_EQ(Str(caller->sessionName), u"news.qxs");
  EXPECT_EQ(caller->moduleInstance, HINSTANCE{9});
  // Preferences and windows have methods of their own.
  EXPECT_EQ(caller->corner, 1014);
  EXPECT_EQ(caller->render, 1015);
  EXPECT_EQ(caller->over_flow, 1019);
  EXPECT_EQ(caller->auto_center, 0);
  EXPECT_EQ(caller->load_last, 1);
  EXPECT_EQ(caller->mainWindow, HWND{100});
  EXPECT_EQ(caller->preferencesWindow, HWND{101});
}

TEST(SessionRecord, SetSessionKeepsThePathOnAirWindowsAndModule) {
  auto filter = Fresh();
  CopyFixed(filter->currentPath, u"/titles/live.tga");
  filter->mainWindow = HWND{1};
  filter->preferencesWindow = HWND{2};
  filter->moduleInstance = HINSTANCE{3};
  PendingPreferences pending;
  auto caller = Distinct();
  SetSessionFields(*filter, pending, *caller);
  EXPECT_EQ(Str(filter->currentPath), u"/titles/live.tga");
  EXPECT_EQ(filter->mainWindow, HWND{1});
  EXPECT_EQ(filter->preferencesWindow, HWND{2});
  EXPECT_EQ(filter->moduleInstance, HINSTANCE{3});
  EXPECT_EQ(filter->count, 3);
  EXPECT_EQ(filter->corner, CornerTopLeft);
  EXPECT_EQ(filter->load_last, 0);
  EXPECT_EQ(pending.corner, CornerTopLeft);
  EXPECT_EQ(pending.render, RenderColorMask);
  EXPECT_EQ(pending.over_flow, OverflowScale);
  EXPECT_EQ(pending.auto_center, 1);
}

TEST(SessionRecord, ApplyTitleTakesPathAndPropertiesButNotTheList) {
  auto filter = Fresh();
  auto caller = Distinct();
  ApplyTitleFields(*filter, *caller);
  EXPECT_EQ(Str(filter->currentPath), u"/titles/asked.tga");
  EXPECT_EQ(filter->X_Offset, 11);
  EXPECT_EQ(filter->corner, CornerTopLeft);
  EXPECT_EQ(filter->render, RenderColorMask);
  EXPECT_EQ(filter->graphic_opac, 100);
  EXPECT_EQ(Str(filter->sessionName), u"news.qxs");
  EXPECT_EQ(filter->count, 0);
  EXPECT_EQ(filter->program_file, -1);
  EXPECT_EQ(filter->load_last, 1);
}

TEST(SessionRecord, PreferencesWaitInPendingUntilTheNextSetOrApply) {
  auto filter = Fresh();
  PendingPreferences pending;
  auto page = Distinct();
  SetPreferencesFields(pending, *filter, *page);
  EXPECT_EQ(filter->corner, 1014);
  EXPECT_EQ(filter->load_last, 0);

  auto main = Fresh();
  main->corner = CornerTopRight;
  GetSessionFields(*filter, *main);
  EXPECT_EQ(main->corner, CornerTopRight);

  auto prefs = Fresh();
  GetPreferencesFields(pending, *filter, *prefs);
  EXPECT_EQ(prefs->corner, CornerTopLeft);
  EXPECT_EQ(prefs->render, RenderColorMask);
  EXPECT_EQ(prefs->over_flow, OverflowScale);
  EXPECT_EQ(prefs->auto_center, 1);
  EXPECT_EQ(prefs->load_last, 0);

  ResetPreferencesFields(pending, *filter);
  GetPreferencesFields(pending, *filter, *prefs);
  EXPECT_EQ(prefs->corner, 1014);
  EXPECT_EQ(prefs->render, 1015);
  EXPECT_EQ(prefs->over_flow, 1019);
  EXPECT_EQ(prefs->auto_center, 0);
}

TEST(SessionRecord, AnUnterminatedStringArrivesTerminated) {
  auto caller = Fresh();
  std::fill_n(caller->currentPath, kMaxPath, u'x');
  auto filter = Fresh();
  ApplyTitleFields(*filter, *caller);
  EXPECT_EQ(FixedLength(filter->currentPath), kMaxPath - 1);
}

}  // namespace
}  // namespace vordic
