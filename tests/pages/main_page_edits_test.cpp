// What the Main page's edits read and show, the one-pixel moves by corner,
// centring and the names an open dialog with several choices hands back.

#include "pages/main_page_edits.h"

#include <gtest/gtest.h>

#include <string>

#include "session/session_record.h"

namespace vordic {
namespace {

struct IntegerCase {
  std::u16string text;
  int value;
};

// ReadLeadingInteger reads at most four characters: 12345 gives 1234 and 99999999 gives 9999; 12a4
// stops at the letter with 12; leading spaces and a sign are taken, and no digits gives 0.
TEST(MainPageEdits, IntegersComeFromTheFirstFourCharacters) {
  const IntegerCase cases[] = {
      {u"12345", 1234}, {u"0", 0},     {u"", 0},    {u"abc", 0},   {u"  42", 42},
      {u"-5", -5},      {u"300", 300}, {u"+7x", 7}, {u"12a4", 12}, {u"99999999", 9999},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadLeadingInteger(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

struct NumberCase {
  std::u16string text;
  double value;
};

// ReadLeadingNumber also reads four characters: 10.75 becomes 10.7 and 0.125 becomes 0.12; in 1e9
// the exponent is not read, leaving 1; inf, nan and letters give 0.
TEST(MainPageEdits, DurationsAreDecimalNumbersWithoutExponentOrInfinity) {
  const NumberCase cases[] = {
      {u"2.5", 2.5}, {u"10.75", 10.7}, {u"-2", -2.0}, {u".5", 0.5},      {u"abc", 0.0},
      {u"inf", 0.0}, {u"nan", 0.0},    {u"1e9", 1.0}, {u"9999", 9999.0}, {u"0.125", 0.12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadLeadingNumber(c.text), c.value) << std::string(c.text.begin(), c.text.end());
  }
}

// FadeEditText writes at most three decimals without trailing zeros, and writes negative, tiny or
// infinite durations as 0; read back through four characters, 1.235 gives 1.23 and 12345 gives
// 1234.
TEST(MainPageEdits, ShownDurationsReadBackAsTheValueTheEditCanHold) {
  struct Case {
    double seconds;
    std::u16string shown;
    double readBack;
  };
  const Case cases[] = {
      {2.5, u"2.5", 2.5},        {0.0, u"0", 0.0},       {10.75, u"10.75", 10.7},
      {1.23456, u"1.235", 1.23}, {0.00001, u"0", 0.0},   {12345.0, u"12345", 1234.0},
      {-3.0, u"0", 0.0},         {1.0 / 0.0, u"0", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FadeEditText(c.seconds), c.shown) << c.seconds;
    EXPECT_EQ(ReadLeadingNumber(FadeEditText(c.seconds)), c.readBack) << c.seconds;
  }
}

struct NudgeCase {
  int corner;
  Nudge direction;
  int x, y;                  // before
  int expectedX, expectedY;  // after
};

// Offsets count from the chosen corner, so Up lowers y at a top corner but raises it at a bottom
// one, and Left raises x at a right corner; no offset goes below 0, and INT_MAX stays put moving
// Down from the top-left.
TEST(MainPageEdits, ArrowsMoveTheTitleOnTheScreenWhateverTheCorner) {
  const NudgeCase cases[] = {
      {CornerTopLeft, Nudge::Up, 5, 5, 5, 4},
      {CornerTopLeft, Nudge::Up, 5, 0, 5, 0},
      {CornerTopLeft, Nudge::Down, 5, 5, 5, 6},
      {CornerTopLeft, Nudge::Left, 0, 5, 0, 5},
      {CornerTopLeft, Nudge::Right, 5, 5, 6, 5},
      {CornerTopRight, Nudge::Up, 5, 5, 5, 4},
      {CornerTopRight, Nudge::Left, 5, 5, 6, 5},
      {CornerTopRight, Nudge::Right, 0, 5, 0, 5},
      {CornerBottomLeft, Nudge::Up, 5, 5, 5, 6},
      {CornerBottomLeft, Nudge::Down, 5, 0, 5, 0},
      {CornerBottomLeft, Nudge::Left, 5, 5, 4, 5},
      {CornerBottomRight, Nudge::Up, 5, 5, 5, 6},
      {CornerBottomRight, Nudge::Down, 5, 5, 5, 4},
      {CornerBottomRight, Nudge::Left, 5, 5, 6, 5},
      {CornerBottomRight, Nudge::Right, 5, 5, 4, 5},
      {CornerBottomRight, Nudge::Right, 0, 0, 0, 0},
      {CornerTopLeft, Nudge::Down, 0, 0x7FFFFFFF, 0, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    int x = c.x, y = c.y;
    NudgeOffsets(c.corner, c.direction, x, y);
    EXPECT_EQ(x, c.expectedX) << c.corner << " " << static_cast<int>(c.direction);
    EXPECT_EQ(y, c.expectedY) << c.corner << " " << static_cast<int>(c.direction);
  }
}

// From the bottom, Up moves the title away from the corner, so y goes 20, 21, 22, 23 while x stays
// 10.
TEST(MainPageEdits, PressingUpThreeTimesFromTheBottomRaisesTheOffsetByThree) {
  int x = 10, y = 20;
  for (int i = 0; i < 3; ++i) NudgeOffsets(CornerBottomRight, Nudge::Up, x, y);
  EXPECT_EQ(y, 23);
  EXPECT_EQ(x, 10);
}

TEST(MainPageEdits, CentringFitsOrShowsTheMiddleOfALargerTitle) {
  struct Case {
    int title, video, offset;
  };
  // (video - title) / 2 rounded toward the corner, or (title - video) / 2.
  const Case cases[] = {{101, 720, 309}, {1000, 720, 140}, {800, 576, 112}, {720, 720, 0},
                        {0, 240, 120},   {0, 0, 0},        {721, 720, 0},   {100, 101, 0}};
  // For example, 101 in 720 gives (720 - 101) / 2 = 309.5, taken as 309; 1000 in 720 gives 140;
  // 721 in 720 and 100 in 101 both give 0.
  for (const auto& c : cases) EXPECT_EQ(CenteredOffset(c.title, c.video), c.offset) << c.title << " in " << c.video;
}

TEST(MainPageEdits, AnOpenDialogHandsBackOnePathOrAFolderAndItsNames) {
  // 255 units: with a slash and x the path is 257 units and still fits, while with a.png it does
  // not.
  const std::u16string folder = u"/" + std::u16string(254, u'd');
  struct Case {
    std::vector<std::u16string> strings;  // each ends in a NUL; one more NUL follows
    std::vector<std::u16string> paths;
  };
  const Case cases[] = {
      {{u"/t/a.png"}, {u"/t/a.png"}},
      {{u"/t", u"a.png", u"b.tga", u"c.gif"}, {u"/t/a.png", u"/t/b.tga", u"/t/c.gif"}},
      {{}, {}},
      // 261 units joined: no fixed string holds it; the short one still goes.
      {{folder, u"a.png", u"x"}, {folder + u"/x"}},
  };
  for (const auto& c : cases) {
    std::u16string buffer;
    for (const auto& s : c.strings) buffer += s + u'\0';
    // Padded with NULs to 520 units, the size of the dialog's buffer.
    buffer.resize(520, u'\0');
    EXPECT_EQ(ChosenFiles(buffer.data(), buffer.size()), c.paths) << c.strings.size();
  }
  // No NUL anywhere: nothing is read past the buffer, and nothing is a name.
  const std::u16string unterminated(520, u'z');
  EXPECT_TRUE(ChosenFiles(unterminated.data(), unterminated.size()).empty());
}

}  // namespace
}  // namespace vordic
