// Times to frames, cue texts split, and cue lists read, from text the test
// writes; every expected frame is worked out by hand beside its case.

#include "host/cue_time.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "host/options.h"
#include "tests/support/temp_dir.h"

namespace vordic::host {
namespace {

// Checks ParseMediaTime, ResolveFrame, ParseTimecodeTag, FrameTimeText, SplitCue and ReadCueList
// through tables of cases. Each table is looped with SCOPED_TRACE, so a failing row names its
// input. A time is first parsed into a MediaTime that keeps its form (frame, seconds or timecode).
// ResolveFrame then turns it into a frame at a FrameRate, counting timecodes from an optional
// starting timecode. Parsing and splitting report failure by throwing UsageError, while
// ResolveFrame and ReadCueList return false with a reason in an out-string and leave their outputs
// as they were.
constexpr FrameRate k25{25, 1};
// The two 1001-denominator rates below are the only ones here that accept ';' drop-frame
// timecodes; every other rate refuses them when resolving.
constexpr FrameRate k2997{30000, 1001};
constexpr FrameRate k5994{60000, 1001};
constexpr FrameRate k60{60, 1};
constexpr FrameRate k23976{24000, 1001};

// Writes the rate as numerator/denominator, so {30000, 1001} gives "30000/1001". It is used only
// in trace labels.
std::string RateName(FrameRate r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

// The UsageError message, or "" when text parses.
std::string ParseFailure(const std::string& text, const std::string& what = "--cue") {
  // Only UsageError is caught, so any other exception escapes and fails the calling test. An empty
  // result stands for success only because no refusal has an empty message, which the bad-text
  // test asserts.
  try {
    ParseMediaTime(text, what);
  } catch (const UsageError& e) {
    return e.message;
  }
  return "";
}

// One row: the text, the rate to resolve it at, and the frame expected. The frame is long long
// because rows reach 1LL << 40.
struct FrameCase {
  const char* text;
  FrameRate rate;
  long long frame;
};

// Each text is parsed, then resolved with no start timecode, so timecodes count from 00:00:00:00
// and seconds from frame 0's start.
TEST(CueTime, EachFormResolvesToItsFrame) {
  // Frame numbers ignore the rate, so "120" is frame 120 at both 25 and 29.97 fps. Leading zeros,
  // as in "0007", are accepted for frame numbers.
  const FrameCase cases[] = {
      // Frame numbers stand as they are.
      {"0", k25, 0},
      {"120", k25, 120},
      {"120", k2997, 120},
      {"0007", k60, 7},
      {"1099511627776", k25, 1LL << 40},
      // Seconds: the first frame starting at or after them.
      {"2s", k25, 50},     // 2 * 25 = 50 exactly
      {"1.5s", k25, 38},   // 37.5 -> 38
      {"0.040s", k25, 1},  // 0.04 * 25 = 1 exactly
      {"0.041s", k25, 2},  // 1.025 -> 2
      {"0s", k2997, 0},
      {"5s", k2997, 150},       // 149.85 -> 150
      {"1s", k2997, 30},        // 29.97 -> 30
      {"0.5s", k2997, 15},      // 14.985 -> 15
      {"1001s", k2997, 30000},  // 1001 * 30000 / 1001 exactly
      {"5s", k60, 300},
      {"1.5s", k60, 90},
      {"0.000000001s", k60, 1},  // any time after frame 0's start is frame 1
      {"999999999s", k25, 24999999975},
      // Clock times are seconds.
      {"00:00:05.005", k2997, 150},   // 5.005 * 30000 / 1001 = 150 exactly
      {"00:00:05.005", k25, 126},     // 125.125 -> 126
      {"00:00:05.005", k60, 301},     // 300.3 -> 301
      {"00:00:33.366", k2997, 1000},  // 33366 * 30 / 1001 = 999.98 -> 1000
      {"00:01:00", k25, 1500},
      {"1:00:00", k25, 90000},
      {"00:00:01.5", k25, 38},
      {"99:59:59.999999999", k25, 9000000},  // 359999.999999999 * 25 = 8999999.999999975 -> 9000000
      // Non-drop timecode counts at the nominal rate.
      {"00:00:01:00", k25, 25},
      {"00:00:00:24", k25, 24},
      {"01:00:00:00", k25, 90000},
      {"00:00:01:00", k2997, 30},
      {"00:01:00:00", k2997, 1800},
      {"00:00:01:00", k60, 60},
      {"00:00:00:59", k60, 59},
      {"00:00:01:00", k23976, 24},
      // Drop-frame at 29.97: two frame numbers skipped each minute but every tenth.
      {"00:00:59;29", k2997, 1799},
      {"00:01:00;02", k2997, 1800},    // 1802 - 2
      {"00:02:00;02", k2997, 3598},    // 3602 - 4
      {"00:10:00;00", k2997, 17982},   // 18000 - 2 * 9
      {"01:00:00;00", k2997, 107892},  // 108000 - 2 * 54
      {"01;00;00;00", k2997, 107892},
      // At 59.94 four are skipped.
      {"00:01:00;04", k5994, 3600},   // 3604 - 4
      {"00:10:00;00", k5994, 35964},  // 36000 - 4 * 9
  };
  for (const FrameCase& c : cases) {
    // The text and rate are attached to any failure in this iteration, since the loop gives rows
    // no name of their own.
    SCOPED_TRACE(std::string(c.text) + " at " + RateName(c.rate));
    // The parsed time keeps the text it was given unchanged, which the next check relies on.
    const MediaTime t = ParseMediaTime(c.text, "--cue");
    EXPECT_EQ(t.text, c.text);
    // No case expects -1, so a success that never wrote the frame would show as a mismatch.
    long long frame = -1;
    std::string why;
    // An ASSERT returns from the whole test body, so after one failed resolution the remaining
    // rows are not checked.
    ASSERT_TRUE(ResolveFrame(t, c.rate, std::nullopt, &frame, &why)) << why;
    EXPECT_EQ(frame, c.frame);
  }
}

// Seconds are held as an unreduced fraction whose denominator is ten to the number of decimals
// written. "0.040s" stays 40/1000 rather than 1/25, and "01:02:03.5" becomes 37235/10.
TEST(CueTime, FormsKeepTheirValuesExactly) {
  MediaTime t = ParseMediaTime("0.040s", "x");
  EXPECT_EQ(t.kind, MediaTime::Kind::Seconds);
  EXPECT_EQ(t.num, 40);
  EXPECT_EQ(t.den, 1000);
  t = ParseMediaTime("01:02:03.5", "x");
  EXPECT_EQ(t.kind, MediaTime::Kind::Seconds);
  EXPECT_EQ(t.num, 37235);  // (3600 + 120 + 3) * 10 + 5
  EXPECT_EQ(t.den, 10);
  t = ParseMediaTime("42", "x");
  EXPECT_EQ(t.kind, MediaTime::Kind::Frame);
  EXPECT_EQ(t.frame, 42);
  // A ';' before the frames field marks drop-frame; a ':' there gives non-drop, as the next text
  // shows with a one-digit hour.
  t = ParseMediaTime("01:02:03;04", "x");
  EXPECT_EQ(t.kind, MediaTime::Kind::Timecode);
  EXPECT_EQ(t.timecode.h, 1);
  EXPECT_EQ(t.timecode.m, 2);
  EXPECT_EQ(t.timecode.s, 3);
  EXPECT_EQ(t.timecode.f, 4);
  EXPECT_TRUE(t.timecode.dropFrame);
  t = ParseMediaTime("1:02:03:04", "x");
  EXPECT_EQ(t.kind, MediaTime::Kind::Timecode);
  EXPECT_FALSE(t.timecode.dropFrame);
  EXPECT_EQ(t.timecode.h, 1);
}

// Every refusal starts with the what argument, then the quoted text and "is not a time", and then
// lists the accepted forms. The says phrase is needed only for range errors: an empty says always
// matches, because find of "" returns 0.
TEST(CueTime, TextsThatAreNotTimesAreRefusedNamingTheFlag) {
  struct Bad {
    const char* text;
    const char* says;  // besides the flag, the text and the forms
  };
  // Syntax refusals include signs, spaces around the text, an uppercase S, a bare or trailing
  // decimal point, exponent and hex forms, and clock fields of the wrong width or count. They also
  // include ten decimals, a ';' mixed among ':' separators, and a decimal part on a timecode. Nine
  // decimals and an all-';' timecode are accepted elsewhere.
  const Bad cases[] = {
      {"", ""},
      {"5x", ""},
      {"1.5", ""},
      {"-1", ""},
      {"+1", ""},
      {" 5s", ""},
      {"5s ", ""},
      {"5S", ""},
      {"5.s", ""},
      {".5s", ""},
      {"1e3s", ""},
      {"s", ""},
      {"0x10", ""},
      {"00:00:05.", ""},
      {"00:00:05.1234567890", ""},
      {"0:0:0", ""},
      {"001:00:00", ""},
      {"00:00", ""},
      {"00:00:00:00:00", ""},
      {"00;00:00:00", ""},
      {"00:00;00:00", ""},
      {"00:00:00;0", ""},
      {"00:00:00:0000", ""},
      {"00:00:05.5:00", ""},
      {"00:00:00;00.5", ""},
      {"00:60:00", "minutes and seconds go from 00 to 59"},
      {"00:00:60", "minutes and seconds go from 00 to 59"},
      {"00:00:60.5", "minutes and seconds go from 00 to 59"},
      {"00:60:00:00", "minutes and seconds go from 00 to 59"},
      {"00:00:60;00", "minutes and seconds go from 00 to 59"},
      {"1099511627777", "frame numbers go up to 1099511627776"},
      {"99999999999999999999999", "frame numbers go up to 1099511627776"},
      {"1000000000s", "seconds go up to 999999999 with at most 9 decimals"},
      {"99999999999999999999999s", "seconds go up to 999999999 with at most 9 decimals"},
      {"1.1234567890s", "seconds go up to 999999999 with at most 9 decimals"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // The what argument is built as the whole cue argument, so the message must begin with it
    // followed by ": '".
    const std::string message = ParseFailure(c.text, "--cue " + std::string(c.text) + ":apply:0");
    // An empty message would mean the text parsed, since ParseFailure returns "" only then.
    ASSERT_FALSE(message.empty());
    // rfind(prefix, 0) == 0 is a starts-with test, because rfind searches only from position 0.
    EXPECT_EQ(message.rfind("--cue " + std::string(c.text) + ":apply:0: '" + c.text + "' is not a time", 0), 0u)
        << message;
    EXPECT_NE(message.find("a frame number (120), seconds (5s, 1.5s), a clock time"), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
  // Hostile lengths are cut short in the message.
  const std::string huge(100000, '9');
  // A run of 100000 nines followed by an x must be refused, yet the message must stay under 400
  // bytes, so it can quote only part of the text.
  const std::string message = ParseFailure(huge + "x");
  EXPECT_LT(message.size(), 400u);
}

// ParseMediaTime accepts every text here; ResolveFrame refuses each against the rate, writes the
// reason to why and leaves frame at its sentinel.
TEST(CueTime, TimecodesThatDoNotExistAtTheRateAreRefused) {
  struct Bad {
    const char* text;
    FrameRate rate;
    const char* says;
  };
  // The frames field runs up to the nominal rate minus one, so 29.97 caps it at 29 and 23.976 at
  // 23. The 23.976 message rounds to "23.98 fps". At minutes not divisible by ten, labels 00 and
  // 01 do not exist at 29.97, and 00 to 03 do not exist at 59.94. At 2000 fps, 999999999s is
  // 1999999998000 frames, which is past 1099511627776 and so refused.
  const Bad cases[] = {
      {"00:00:00:25", k25, "frames of a second go from 00 to 24"},
      {"00:00:00:30", k2997, "frames of a second go from 00 to 29"},
      {"00:00:00;30", k2997, "frames of a second go from 00 to 29"},
      {"00:00:00:60", k60, "frames of a second go from 00 to 59"},
      {"00:00:00:24", k23976, "frames of a second go from 00 to 23"},
      {"00:00:01;00", k25, "only for 29.97 and 59.94 fps; this input runs at 25 fps"},
      {"00:00:01;00", FrameRate{30, 1}, "only for 29.97 and 59.94 fps; this input runs at 30 fps"},
      {"00:00:01;00", k23976, "this input runs at 23.98 fps"},
      {"00:00:01;00", k60, "only for 29.97 and 59.94 fps"},
      {"00:01:00;00", k2997, "there is no drop-frame label 00:01:00;00"},
      {"00:01:00;01", k2997, "there is no drop-frame label 00:01:00;01"},
      {"01:59:00;01", k2997, "there is no drop-frame label"},
      {"00:01:00;03", k5994, "there is no drop-frame label 00:01:00;03"},
      {"00:00:01:00", FrameRate{1, 3}, "under one frame a second"},
      {"5s", FrameRate{0, 1}, "not a usable rate"},
      {"5s", FrameRate{25, 0}, "not a usable rate"},
      {"5s", FrameRate{-25, 1}, "not a usable rate"},
      {"999999999s", FrameRate{2000, 1}, "past frame 1099511627776"},
      {"999999999.999999999s", FrameRate{1LL << 31, 1}, "past frame"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + RateName(c.rate));
    long long frame = -7;
    std::string why;
    EXPECT_FALSE(ResolveFrame(ParseMediaTime(c.text, "x"), c.rate, std::nullopt, &frame, &why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    // The value -7 surviving every refusal shows that ResolveFrame writes the frame only on
    // success.
    EXPECT_EQ(frame, -7);
  }
  // The labels beside the skipped ones are there.
  long long frame = 0;
  std::string why;
  // The same why string is reused across calls; it is printed only if a call fails.
  EXPECT_TRUE(ResolveFrame(ParseMediaTime("00:10:00;00", "x"), k2997, std::nullopt, &frame, &why)) << why;
  EXPECT_TRUE(ResolveFrame(ParseMediaTime("00:01:00;04", "x"), k5994, std::nullopt, &frame, &why)) << why;
}

// With a start timecode, timecode cues resolve to the cue's frame count minus the start's. At 25
// fps, 01:00:10:00 from 01:00:00:00 is 250, and from a start of 00:59:59:24, 01:00:00:00 is frame
// 1. Refusals cover a cue before the start, a drop-frame flag that differs between cue and start,
// and a start whose frames field does not fit the rate.
TEST(CueTime, TimecodesCountFromTheInputsStartingTimecode) {
  struct Case {
    const char* start;
    const char* text;
    FrameRate rate;
    long long frame;  // -1: refused
    const char* says;
  };
  const Case cases[] = {
      {"01:00:00:00", "01:00:10:00", k25, 250, ""},
      {"01:00:00:00", "01:00:00:00", k25, 0, ""},
      {"01:00:00:00", "01:00:00:01", k25, 1, ""},
      {"00:59:59:24", "01:00:00:00", k25, 1, ""},
      {"01:00:00:00", "00:59:59:24", k25, -1, "is before the input's first frame, whose timecode is 01:00:00:00"},
      {"01:00:00:00", "00:00:10:00", k25, -1, "is before the input's first frame"},
      // 108192 - 107892 and 109692 - 107892.
      {"01:00:00;00", "01:00:10;00", k2997, 300, ""},
      {"01:00:00;00", "01:01:00;02", k2997, 1800, ""},
      {"00:00:00:00", "00:00:01:00", k2997, 30, ""},
      {"01:00:00;00", "01:00:10:00", k2997, -1, "is non-drop but the input's timecode 01:00:00;00 is drop-frame"},
      {"01:00:00:00", "01:00:10;00", k2997, -1, "is drop-frame but the input's timecode 01:00:00:00 is non-drop"},
      {"01:00:00;00", "01:00:10;00", k25, -1, "only for 29.97 and 59.94"},
      {"00:00:00:30", "00:00:01:00", k25, -1, "the input's starting timecode does not fit its rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + c.start + " at " + RateName(c.rate));
    const std::optional<Timecode> start = ParseTimecodeTag(c.start);
    // Every start here must parse, or the ASSERT ends the test before resolution is tried.
    ASSERT_TRUE(start.has_value());
    long long frame = -7;
    std::string why;
    const bool ok = ResolveFrame(ParseMediaTime(c.text, "x"), c.rate, start, &frame, &why);
    if (c.frame >= 0) {
      ASSERT_TRUE(ok) << why;
      EXPECT_EQ(frame, c.frame);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
      EXPECT_EQ(frame, -7);
    }
  }
  // Frames and seconds do not count from the start timecode.
  long long frame = 0;
  std::string why;
  // The tag's optional is passed straight in; seconds and frame numbers ignore it.
  ASSERT_TRUE(ResolveFrame(ParseMediaTime("2s", "x"), k25, ParseTimecodeTag("01:00:00:00"), &frame, &why));
  EXPECT_EQ(frame, 50);
  ASSERT_TRUE(ResolveFrame(ParseMediaTime("7", "x"), k25, ParseTimecodeTag("01:00:00:00"), &frame, &why));
  EXPECT_EQ(frame, 7);
}

// Tags need four fields, with two digits each for hours, minutes and seconds, the latter two up to
// 59. Hours may be 23, and the frames field may have three digits, as in 119. The tag carries no
// rate, so frames are checked only when resolving, as the 00:00:00:30 start shows.
TEST(CueTime, TimecodeTags) {
  struct Case {
    const char* text;
    bool ok;
    int h, m, s, f;
    bool drop;
  };
  const Case cases[] = {
      {"01:00:00:00", true, 1, 0, 0, 0, false},       {"01:00:00;00", true, 1, 0, 0, 0, true},
      {"01;00;00;00", true, 1, 0, 0, 0, true},        {"23:59:59:29", true, 23, 59, 59, 29, false},
      {"10:20:30:119", true, 10, 20, 30, 119, false}, {"", false, 0, 0, 0, 0, false},
      {"01:00:00", false, 0, 0, 0, 0, false},         {"01:00:00.00", false, 0, 0, 0, 0, false},
      {"01:60:00:00", false, 0, 0, 0, 0, false},      {"01:00:60:00", false, 0, 0, 0, 0, false},
      {"1:2:3:4", false, 0, 0, 0, 0, false},          {"01:00:00:00 ", false, 0, 0, 0, 0, false},
      {"ab:cd:ef:gh", false, 0, 0, 0, 0, false},      {"-1:00:00:00", false, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    const std::optional<Timecode> tc = ParseTimecodeTag(c.text);
    ASSERT_EQ(tc.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(tc->h, c.h);
    EXPECT_EQ(tc->m, c.m);
    EXPECT_EQ(tc->s, c.s);
    EXPECT_EQ(tc->f, c.f);
    EXPECT_EQ(tc->dropFrame, c.drop);
  }
  // A 100000-digit run is refused rather than read as a tag.
  EXPECT_FALSE(ParseTimecodeTag(std::string(100000, '1')).has_value());
}

// A frame's start time is written as hours:minutes:seconds.milliseconds with milliseconds
// truncated: frame 1 at 29.97 fps is 1001/30000 s = 33.366 ms, written .033. Hours may exceed two
// digits, and a negative frame gets a leading '-'. A zero numerator or denominator, or a time too
// large to compute, gives dashes.
TEST(CueTime, FrameTimeText) {
  struct Case {
    long long frame;
    FrameRate rate;
    const char* text;
  };
  const Case cases[] = {
      {0, k25, "00:00:00.000"},
      {150, k2997, "00:00:05.005"},  // 150 * 1001 / 30000 s
      {1, k2997, "00:00:00.033"},    // 33.366... ms down
      {2, k2997, "00:00:00.066"},    // 66.733... ms down
      {1, k25, "00:00:00.040"},
      {90000, k25, "01:00:00.000"},
      {107892, k2997, "00:59:59.996"},  // 3599996.4 ms
      {3600, k5994, "00:01:00.060"},    // 3600 * 1001 / 60 ms
      {8999999, k25, "99:59:59.960"},
      {1LL << 40, FrameRate{1, 1}, "305419896:36:16.000"},  // 2^40 s = 305419896 h + 2176 s
      {-25, k25, "-00:00:01.000"},
      // Rates that cannot be, and times too far to write.
      {25, FrameRate{0, 1}, "--:--:--.---"},
      {25, FrameRate{25, 0}, "--:--:--.---"},
      {LLONG_MAX, FrameRate{1, 1LL << 31}, "--:--:--.---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame) + " at " + RateName(c.rate));
    EXPECT_EQ(FrameTimeText(c.frame, c.rate), c.text);
  }
}

// The action is the first field that equals apply, fadeout or remove and has a time before it.
// Everything before that field is the time, left unchecked here as "x:y:z" shows. Everything after
// the next ':' is the argument, kept whole even when it holds ':' or an action name. hasArg tells
// "5s:remove" (no argument) apart from "5s:remove:" (an empty one).
TEST(CueTime, SplitCue) {
  struct Case {
    const char* text;
    const char* time;
    const char* action;
    const char* arg;
    bool hasArg;
  };
  const Case cases[] = {
      {"00:00:05:apply:logo.png", "00:00:05", "apply", "logo.png", true},
      {"01:00:10;12:fadeout:0.5", "01:00:10;12", "fadeout", "0.5", true},
      {"5s:remove", "5s", "remove", "", false},
      {"5s:remove:", "5s", "remove", "", true},
      {"120:apply:C:dir/a.png", "120", "apply", "C:dir/a.png", true},
      {"5s:apply:remove", "5s", "apply", "remove", true},
      {"5s:apply:fadeout:x", "5s", "apply", "fadeout:x", true},
      {"00:00:01:00:apply:0", "00:00:01:00", "apply", "0", true},
      {"01;00;10;12:fadeout", "01;00;10;12", "fadeout", "", false},
      {"x:y:z:remove:1", "x:y:z", "remove", "1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CueText cue = SplitCue(c.text, "--cue");
    EXPECT_EQ(cue.time, c.time);
    EXPECT_EQ(cue.action, c.action);
    EXPECT_EQ(cue.arg, c.arg);
    EXPECT_EQ(cue.hasArg, c.hasArg);
  }
}

// Matching is case-sensitive and whole-field, so "Apply", "applyx" and a space-joined "5s apply"
// give the no-action message. An action in the first field, or after an empty time, instead gives
// the missing-time message naming that action.
TEST(CueTime, SplitCueWithoutAnActionOrATime) {
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad cases[] = {
      {"00:00:05", "--cue 00:00:05: the action is apply, fadeout or remove"},
      {"", "--cue : the action is apply, fadeout or remove"},
      {"5s:Apply:x", "--cue 5s:Apply:x: the action is apply, fadeout or remove"},
      {"5s:applyx", "--cue 5s:applyx: the action is apply, fadeout or remove"},
      {"5s apply", "--cue 5s apply: the action is apply, fadeout or remove"},
      {"apply:x", "--cue apply:x: the cue needs a time before apply"},
      {"remove", "--cue remove: the cue needs a time before remove"},
      {":apply:x", "--cue :apply:x: the cue needs a time before apply"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      SplitCue(c.text, "--cue " + std::string(c.text));
      // Reached only if SplitCue returned, which no case here should do.
      ADD_FAILURE() << "split";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << e.message;
    }
  }
}

// Each test gets its own TempDir. Write replaces a file of the same name, so looped cases can
// reuse "cues.txt".
class CueList : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_.Path(name);
    // Binary mode writes "\r\n" and NUL bytes unchanged. The temporary stream is flushed and
    // closed at the end of this statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The cues, or the reason they could not be read; the list is left alone
  // on failure.
  bool Read(const std::string& path, std::vector<CueLine>* cues, std::string* why) {
    // One sentinel line is seeded, so a failed read can be checked for leaving the vector as it
    // was. On success, ExpectCues' size check shows that the sentinel was replaced.
    cues->assign(1, CueLine{99, "untouched"});
    const bool ok = ReadCueList(path, cues, why);
    if (!ok) {
      EXPECT_EQ(cues->size(), 1u);
      EXPECT_EQ(cues->at(0).text, "untouched");
    }
    return ok;
  }
  test::TempDir dir_;
};

// The size ASSERT comes first, so a size mismatch ends the test before any element is indexed.
void ExpectCues(const std::vector<CueLine>& got, const std::vector<CueLine>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].line, want[i].line) << i;
    EXPECT_EQ(got[i].text, want[i].text) << i;
  }
}

// Lines count from 1 over the raw file, blank and comment lines included. Leading spaces and tabs,
// a trailing '\r', and a '#' comment after whitespace (with that whitespace) are dropped. A '#'
// inside a word, as in my#title.png, stays, and so do inner spaces. A last line without a newline
// is still read.
TEST_F(CueList, LinesWithCommentsBlanksAndCrlf) {
  const std::string path = Write("cues.txt",
                                 "# the show's cues\r\n"
                                 "\r\n"
                                 "0:apply:0\r\n"
                                 "  00:00:05.5:fadeout:0.5   # slow fade\n"
                                 "\t01:00:10;12:remove\n"
                                 "   # indented comment\n"
                                 "5s:apply:my#title.png\n"
                                 "6s:apply:my title.png\t#\ttab comment\n"
                                 "7s:remove");
  std::vector<CueLine> cues;
  std::string why;
  ASSERT_TRUE(Read(path, &cues, &why)) << why;
  ExpectCues(cues, {{3, "0:apply:0"},
                    {4, "00:00:05.5:fadeout:0.5"},
                    {5, "01:00:10;12:remove"},
                    {7, "5s:apply:my#title.png"},
                    {8, "6s:apply:my title.png"},
                    {9, "7s:remove"}});
}

TEST_F(CueList, EmptyListsHoldNoCues) {
  // The file is always named cues.txt, yet "[]" and the bracketed text are read as empty JSON
  // lists, so the format follows the content rather than the name.
  for (const char* content : {"", "\n\n", "# nothing yet\n", "[]", "  \n[\n]\n", "\xEF\xBB\xBF# marked\n"}) {
    SCOPED_TRACE(content);
    std::vector<CueLine> cues;
    std::string why;
    ASSERT_TRUE(Read(Write("cues.txt", content), &cues, &why)) << why;
    EXPECT_TRUE(cues.empty());
  }
}

TEST_F(CueList, ByteOrderMarkIsSkipped) {
  std::vector<CueLine> cues;
  std::string why;
  ASSERT_TRUE(Read(Write("cues.txt",
                         "\xEF\xBB\xBF"
                         "1s:apply:a.png\n"),
                   &cues, &why))
      << why;
  ExpectCues(cues, {{1, "1s:apply:a.png"}});
  ASSERT_TRUE(Read(Write("cues.json", "\xEF\xBB\xBF[\"1s:remove\"]"), &cues, &why)) << why;
  ExpectCues(cues, {{1, "1s:remove"}});
}

// Each refusal is prefixed with path:line:, where the line counts blank and comment lines.
// Refusals come from splitting, from time parsing, from the 4096-byte cue cap, from an embedded
// NUL and from malformed UTF-8. "0:apply:" plus 4096 letters is 4104 bytes and is refused.
TEST_F(CueList, BadLinesAreNamedByLine) {
  struct Bad {
    std::string content;
    std::string says;  // after "cues.txt:LINE: "
    int line;
  };
  const Bad cases[] = {
      {"0:apply:0\n# fine\n5x:apply:0\n", "cue 5x:apply:0: '5x' is not a time", 3},
      {"0:apply:0\n\n00:00:05\n", "cue 00:00:05: the action is apply, fadeout or remove", 3},
      {"0:apply:0\n\napply:x\n", "the cue needs a time before apply", 3},
      {"0:apply:0\n\n00:00:60:apply:x\n", "minutes and seconds go from 00 to 59", 3},
      {"0:apply:0\n0:apply:" + std::string(4096, 'a') + "\n", "a cue is at most 4096 bytes", 2},
      {"0:apply:0\n0:apply:a" + std::string(1, '\0') + "b\n", "a NUL byte", 2},
      {"0:apply:0\n\n\n0:apply:\xC3\x28.png\n", "not valid UTF-8", 4},
      {"0:apply:\xE0\x80\x80\n", "not valid UTF-8", 1},          // overlong
      {"\n0:apply:\xED\xA0\x80\n", "not valid UTF-8", 2},        // surrogate
      {"\n\n0:apply:\xF4\x90\x80\x80\n", "not valid UTF-8", 3},  // past U+10FFFF
      {"0:apply:\xE2\x82\n", "not valid UTF-8", 1},              // cut short
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.says);
    const std::string path = Write("cues.txt", c.content);
    std::vector<CueLine> cues;
    std::string why;
    ASSERT_FALSE(Read(path, &cues, &why));
    const std::string prefix = path + ":" + std::to_string(c.line) + ": ";
    EXPECT_EQ(why.rfind(prefix, 0), 0u) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
  // The longest cue is allowed.
  const std::string longest = "0:apply:" + std::string(4096 - 8, 'a');
  std::vector<CueLine> cues;
  std::string why;
  ASSERT_TRUE(Read(Write("cues.txt", longest + "\n"), &cues, &why)) << why;
  ExpectCues(cues, {{1, longest}});
}

TEST_F(CueList, AtMostTenThousandCues) {
  std::string list;
  for (int i = 0; i < 10000; ++i) list += std::to_string(i) + ":remove\n";
  std::vector<CueLine> cues;
  std::string why;
  ASSERT_TRUE(Read(Write("cues.txt", list), &cues, &why)) << why;
  ASSERT_EQ(cues.size(), 10000u);
  EXPECT_EQ(cues.back().line, 10000);
  EXPECT_EQ(cues.back().text, "9999:remove");
  ASSERT_FALSE(Read(Write("cues.txt", list + "# a comment is not a cue\n10000:remove\n"), &cues, &why));
  EXPECT_EQ(why.rfind(dir_.Path("cues.txt") + ":10002: a cue list holds at most 10000 cues", 0), 0u) << why;

  std::string json = "[";
  // Items 0 through 10000 make 10001 cues; only the first has no leading comma.
  for (int i = 0; i <= 10000; ++i) json += (i ? ",\"" : "\"") + std::to_string(i) + ":remove\"";
  ASSERT_FALSE(Read(Write("cues.json", json + "]"), &cues, &why));
  EXPECT_NE(why.find("at most 10000 cues"), std::string::npos) << why;
}

TEST_F(CueList, FilesOverOneMebibyteAreRefused) {
  // Exactly 1 MiB of comments is read.
  const std::string line = "#" + std::string(1022, '-') + "\n";  // 1024 bytes
  std::string full;
  for (int i = 0; i < 1024; ++i) full += line;
  // The line arithmetic is asserted before the file's size is relied on.
  ASSERT_EQ(full.size(), 1u << 20);
  std::vector<CueLine> cues;
  std::string why;
  ASSERT_TRUE(Read(Write("cues.txt", full), &cues, &why)) << why;
  EXPECT_TRUE(cues.empty());
  const std::string path = Write("cues.txt", full + "\n");
  ASSERT_FALSE(Read(path, &cues, &why));
  EXPECT_EQ(why, path + ": a cue list is at most 1048576 bytes, this one is 1048577");
}

// A FIFO, the directory path and the /dev/zero device are refused by their file type, so nothing
// waits on them or reads without end. A path that does not exist fails at open instead, with some
// reason after "cannot be opened: ".
TEST_F(CueList, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  std::vector<CueLine> cues;
  std::string why;
  // Nobody writes to this FIFO: a read that waited would hang the test.
  const std::string fifo = dir_.Path("cues.fifo");
  // The mode 0600 gives the owner read and write; failing to create the FIFO stops the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_FALSE(Read(fifo, &cues, &why));
  EXPECT_EQ(why, fifo + ": not a regular file; a cue list is a file of cues");

  ASSERT_FALSE(Read(dir_.Path(""), &cues, &why));
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;

  ASSERT_FALSE(Read("/dev/zero", &cues, &why));
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;

  const std::string missing = dir_.Path("missing.txt");
  ASSERT_FALSE(Read(missing, &cues, &why));
  EXPECT_EQ(why.rfind(missing + ": cannot be opened: ", 0), 0u) << why;
}

TEST_F(CueList, JsonArraysOfTextsAndObjects) {
  const std::string path =
      Write("cues.json",
            "  [\n"
            "  \"0:apply:0\",\n"
            "  {\"at\": \"00:00:05.5\", \"action\": \"fadeout\", \"seconds\": 0.5},\n"
            "  {\"at\": 250, \"action\": \"apply\", \"title\": \"logo [new].png\"},\n"
            "\n"
            "  {\"at\": \"01:00:10;12\",\n"
            "   \"action\": \"remove\"}, {\"at\": \"1s\", \"action\": \"remove\", \"seconds\": \"2\"},\n"
            "  {\"at\": \"2s\", \"action\": \"apply\", \"title\": 3},\n"
            "  {\"at\": \"3s\", \"action\": \"fadeout\", \"seconds\": 2},\n"
            "  \"5s:apply:a\\\"[[[[[{{{{.png\"\n"
            "]\n");
  std::vector<CueLine> cues;
  std::string why;
  ASSERT_TRUE(Read(path, &cues, &why)) << why;
  ExpectCues(cues, {{2, "0:apply:0"},
                    {3, "00:00:05.5:fadeout:0.5"},
                    {4, "250:apply:logo [new].png"},
                    {6, "01:00:10;12:remove"},
                    {7, "1s:remove:2"},
                    {8, "2s:apply:3"},
                    {9, "3s:fadeout:2"},
                    {10, "5s:apply:a\"[[[[[{{{{.png"}});
}

TEST_F(CueList, BadJsonIsNamedByLineOrItem) {
  struct Bad {
    std::string content;
    std::string prefix;  // after the path
    std::string says;
  };
  const Bad cases[] = {
      {"[\n\"0:apply:0\",\n\"1s:remove\" x\n]", ":3: ", "not a valid JSON cue list"},
      {"[\n\"0:apply:0\",\n", ":3: ", "not a valid JSON cue list"},
      {"[\n\"0:apply:0\"\n]\n]", ":4: ", "not a valid JSON cue list"},
      {"[\"0:apply:0\", 5]", ": item 2: ", "a cue is a string"},
      {"[null]", ": item 1: ", "a cue is a string"},
      {"[[\"0:apply:0\"]]", ": item 1: ", "a cue is a string"},
      {"[\"5x:apply:0\"]", ": item 1: ", "cue 5x:apply:0: '5x' is not a time"},
      {"[\"1s\"]", ": item 1: ", "the action is apply, fadeout or remove"},
      {"[{\"action\": \"remove\"}]", ": item 1: ", "\"at\" is the cue's time"},
      {"[{\"at\": -1, \"action\": \"remove\"}]", ": item 1: ", "\"at\" is the cue's time"},
      {"[{\"at\": 1.5, \"action\": \"remove\"}]", ": item 1: ", "\"at\" is the cue's time"},
      {"[{\"at\": \"5x\", \"action\": \"remove\"}]", ": item 1: ", "\"at\": '5x' is not a time"},
      {"[{\"at\": \"1s:remove\", \"action\": \"apply\", \"title\": \"a\"}]", ": item 1: ", "is not a time"},
      {"[{\"at\": \"1s\"}]", ": item 1: ", "\"action\" is \"apply\", \"fadeout\" or \"remove\""},
      {"[{\"at\": \"1s\", \"action\": \"show\"}]", ": item 1: ", "\"action\" is \"apply\""},
      {"[{\"at\": \"1s\", \"action\": \"apply\"}]", ": item 1: ", "apply needs \"title\""},
      {"[{\"at\": \"1s\", \"action\": \"apply\", \"title\": true}]", ": item 1: ", "apply needs \"title\""},
      {"[{\"at\": \"1s\", \"action\": \"apply\", \"title\": \"a\", \"seconds\": 1}]",
       ": item 1: ", "\"seconds\" goes with fadeout and remove"},
      {"[{\"at\": \"1s\", \"action\": \"remove\", \"title\": \"a\"}]", ": item 1: ", "\"title\" goes with apply"},
      {"[{\"at\": \"1s\", \"action\": \"remove\", \"seconds\": -1}]", ": item 1: ", "\"seconds\" is a number"},
      {"[{\"at\": \"1s\", \"action\": \"remove\", \"seconds\": [1]}]", ": item 1: ", "\"seconds\" is a number"},
      {"[{\"at\": \"1s\", \"action\": \"remove\", \"when\": 1}]", ": item 1: ", "unknown key \"when\""},
      {"[\"1s:apply:a\\u0000b\"]", ": item 1: ", "NUL"},
      {"[\"1s:apply:" + std::string(4096, 'a') + "\"]", ": item 1: ", "a cue is at most 4096 bytes"},
      {"[\"0:apply:0\",\n\"\xFF\"]", ":2: ", "not valid UTF-8"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 80));
    const std::string path = Write("cues.json", c.content);
    std::vector<CueLine> cues;
    std::string why;
    ASSERT_FALSE(Read(path, &cues, &why));
    EXPECT_EQ(why.rfind(path + c.prefix, 0), 0u) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

TEST_F(CueList, DeepNestingIsRefusedBeforeParsing) {
  struct Deep {
    std::string content;
    int line;
  };
  const Deep cases[] = {
      {"[[[[[\"1s:remove\"]]]]]", 1},
      {"[\n{\"at\": [[[1]]]}]", 2},
      {std::string(1'000'000, '['), 1},
      {"[\n\n" + std::string(500'000, '{'), 3},
  };
  for (const Deep& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    const std::string path = Write("cues.json", c.content);
    std::vector<CueLine> cues;
    std::string why;
    ASSERT_FALSE(Read(path, &cues, &why));
    EXPECT_EQ(why.rfind(path + ":" + std::to_string(c.line) + ": nested deeper than 4 levels", 0), 0u) << why;
  }
  // Four levels are parsed, and found not to be cues.
  std::vector<CueLine> cues;
  std::string why;
  // Exactly four '[' levels pass the depth scan and reach the item checks, which refuse the inner
  // array as item 1.
  ASSERT_FALSE(Read(Write("cues.json", "[[[[\"1s:remove\"]]]]"), &cues, &why));
  EXPECT_NE(why.find("item 1: a cue is a string"), std::string::npos) << why;
}

}  // namespace
}  // namespace vordic::host
