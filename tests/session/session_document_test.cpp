/*
 * Tests the session document. WriteSessionDocument builds a pugixml tree from a CSessionRecord,
 * SessionDocumentText serialises that tree, and ReadSessionDocument fills a record back from a
 * parsed tree. FadeText, FadeFromText and IntegerFromText fix how fade times and integers are
 * written and read. The reader is checked for leaving absent data alone, for stopping at the
 * record's limits, for gathering Path and Title text at any depth in document order, and for doing
 * all this on a 512 KiB stack without recursing.
 */
#include "session/session_document.h"
#include "session/title_properties.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/com/fixed_string.h"
#include "tests/session/guards.h"

namespace vordic {
namespace {

std::unique_ptr<CSessionRecord> Record() { return std::make_unique<CSessionRecord>(); }

// parse_ws_pcdata keeps whitespace-only text as PCDATA rather than dropping it. A failed parse is
// only reported here, and whatever document results is still returned.
pugi::xml_document Parse(const std::string& text) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(text.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  return doc;
}

TEST(SessionDocument, WritesTheExactTree) {
  auto r = Record();
  r->count = 2;
  CopyFixed(r->paths[0], u"/titles/news & weather.tga");
  CopyFixed(r->titles[0], u"News <live>");
  CopyFixed(r->paths[1], u"/titles/été.png");
  CopyFixed(r->titles[1], u"Été");
  r->open_file = 1;
  r->program_file = 0;
  r->X_Offset = 12;
  r->Y_Offset = -3;
  r->maskColor = 0xFF00FF00;
  r->fade_in = 2.5;
  r->fade_out = 0.05;
  r->graphic_opac = 200;
  // &, < and > are escaped and non-ASCII text is written as UTF-8. maskColor 0xFF00FF00 appears as
  // its signed 32-bit value -16711936, fade_out 0.05 becomes 5.e-002, and unset fields keep their
  // defaults, such as corner 1014 and load_last 1.
  const std::string expected =
      "<?xml version='1.0'?>"
      "<Tavrin major_version=\"1\" minor_version=\"0\" build=\"91\">\n"
      "\t<File_List count=\"2\" open_file=\"1\" program_file=\"0\">\n"
      "\t\t<File>\n\t\t\t<Path>/titles/news &amp; weather.tga</Path>\n\t\t\t<Title>News "
      "&lt;live&gt;</Title>\n\t\t</File>\n"
      "\t\t<File>\n\t\t\t<Path>/titles/\xC3\xA9t\xC3\xA9.png</Path>\n\t\t\t<Title>\xC3\x89t\xC3\xA9</Title>\n\t\t</"
      "File>\n"
      "\t</File_List>\n"
      "\t<Property_List X_Offset=\"12\" Y_Offset=\"-3\" corner=\"1014\" render=\"1015\" over_flow=\"1019\" "
      "auto_center=\"0\" load_last=\"1\" maskColor=\"-16711936\" fade_in=\"2.5\" fade_out=\"5.e-002\" "
      "graphic_opac=\"200\"/>\n"
      "</Tavrin>";
  EXPECT_EQ(SessionDocumentText(*WriteSessionDocument(*r)), expected);

  // Reading the expected text and writing it again must give the same bytes, so a round trip
  // through the reader loses or alters nothing.
  auto back = Record();
  EXPECT_TRUE(ReadSessionDocument(Parse(expected), *back));
  EXPECT_EQ(SessionDocumentText(*WriteSessionDocument(*back)), expected);
}

TEST(SessionDocument, DefaultsAndAnEmptyList) {
  const std::string text = SessionDocumentText(*WriteSessionDocument(*Record()));
  // A default record writes count 0, both indexes as -1 and an empty File_List. Its maskColor of
  // -16777216 is 0xFF000000 read as a signed 32-bit value.
  EXPECT_NE(text.find("<File_List count=\"0\" open_file=\"-1\" program_file=\"-1\">\n\t</File_List>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("corner=\"1014\" render=\"1015\" over_flow=\"1019\" auto_center=\"0\" load_last=\"1\" "
                      "maskColor=\"-16777216\" fade_in=\"0.\" fade_out=\"0.\" graphic_opac=\"255\""),
            std::string::npos)
      << text;
}

TEST(SessionDocument, FadeTexts) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases show four significant digits with trailing zeros dropped but the point kept ("10.",
  // "1000."). Exponent form, with a sign and three digits, appears for 0.05, 0.0123456 and
  // anything that rounds to 10000 or more, as 9999.5 does to 1.e+004.
  for (const Case c :
       {Case{2.5, "2.5"}, Case{10, "10."}, Case{0, "0."}, Case{0.5, "0.5"}, Case{1.23456, "1.235"},
        Case{0.05, "5.e-002"}, Case{20000, "2.e+004"}, Case{12345, "1.235e+004"}, Case{0.0123456, "1.235e-002"},
        Case{-2.5, "-2.5"}, Case{9999.5, "1.e+004"}, Case{0.1, "0.1"}, Case{1000, "1000."}}) {
    EXPECT_EQ(FadeText(c.value), c.text) << c.value;
    // A written value read back must be within half a unit of its fourth digit. For example,
    // 1.23456 becomes "1.235", which reads as 1.235: that is off by 0.00044 against a tolerance of
    // about 0.00062. For 0 the tolerance is 0, so the match must be exact.
    EXPECT_NEAR(FadeFromText(FadeText(c.value).c_str()), c.value, std::abs(c.value) * 5e-4) << c.value;
  }
  EXPECT_EQ(FadeFromText("10."), 10.0);
  EXPECT_EQ(FadeFromText("5.e-002"), 0.05);
  // Leading spaces are skipped and trailing text is ignored. Text with no number in it reads as 0.
  EXPECT_EQ(FadeFromText("  1.5s"), 1.5);
  EXPECT_EQ(FadeFromText("abc"), 0.0);
}

TEST(SessionDocument, IntegerTexts) {
  struct Case {
    const char* text;
    long long value;
  };
  // Leading whitespace is skipped and one sign is taken. Reading stops at the first non-digit, so
  // "1.5" gives 1, and empty or non-numeric text gives 0.
  for (const Case c : {Case{"12px", 12}, Case{" 12px", 12}, Case{"1.5", 1}, Case{"", 0}, Case{"-1", -1}, Case{"+7", 7},
                       Case{"abc", 0}, Case{"01", 1}}) {
    EXPECT_EQ(IntegerFromText(c.text), c.value) << c.text;
  }
  auto r = Record();
  // Offsets beyond the 32-bit range are clamped to its ends when stored, not wrapped.
  ReadSessionDocument(Parse("<x><Property_List X_Offset='99999999999999999999' Y_Offset='-99999999999'/></x>"), *r);
  EXPECT_EQ(r->X_Offset, 2147483647);
  EXPECT_EQ(r->Y_Offset, -2147483647 - 1);
}

TEST(SessionDocument, ReaderTakesWhatIsThereAndLeavesTheRest) {
  auto r = Record();
  r->count = 2;
  CopyFixed(r->paths[0], u"old0");
  CopyFixed(r->paths[1], u"old1");
  CopyFixed(r->titles[0], u"t0");
  r->X_Offset = 5;
  // Another root, no versions, no File_List: count stays and entries still read.
  EXPECT_TRUE(ReadSessionDocument(Parse("<Other><Path>new0</Path><Property_List corner='1011'/></Other>"), *r));
  EXPECT_EQ(ToUtf8(r->paths[0]), "new0");
  EXPECT_EQ(ToUtf8(r->paths[1]), "old1");
  EXPECT_EQ(ToUtf8(r->titles[0]), "t0");
  EXPECT_EQ(r->X_Offset, 5);
  EXPECT_EQ(r->corner, 1011);

  // count 0: no entry is touched.
  EXPECT_FALSE(ReadSessionDocument(Parse("<T><File_List count='0'><File><Path>x</Path></File></File_List></T>"), *r));
  EXPECT_EQ(ToUtf8(r->paths[0]), "new0");
}

TEST(SessionDocument, AFileWithoutPathShiftsThePathsButNotTheTitles) {
  auto r = Record();
  // Paths and Titles are collected as two separate sequences. The first File has no Path, so p2
  // fills paths[0], while each title stays at its File's position. program_file is taken as
  // written.
  ReadSessionDocument(Parse("<T><File_List count='2' open_file='0' program_file='1'>"
                            "<File><Title>first</Title></File><File><Path>p2</Path><Title>second</Title></File>"
                            "</File_List></T>"),
                      *r);
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(ToUtf8(r->paths[0]), "p2");
  EXPECT_EQ(ToUtf8(r->titles[0]), "first");
  EXPECT_EQ(ToUtf8(r->titles[1]), "second");
  EXPECT_EQ(r->program_file, 1);
}

TEST(SessionDocument, NothingIsStoredPastTheRecordsLimits) {
  // Both count 1000 and the 300 Paths are cut to the record's 260 entries.
  std::string text = "<T><File_List count='1000' open_file='700' program_file='-5'>";
  for (int i = 0; i < 300; ++i) text += "<File><Path>p" + std::to_string(i) + "</Path></File>";
  text += "<File><Title>" + std::string(500, 'x') + "</Title></File></File_List></T>";
  auto r = Record();
  EXPECT_TRUE(ReadSessionDocument(Parse(text), *r));
  EXPECT_EQ(r->count, 260);
  // Indexes are kept as stored; only their uses are bounded.
  EXPECT_EQ(r->open_file, 700);
  EXPECT_EQ(r->program_file, -5);
  EXPECT_EQ(ToUtf8(r->paths[259]), "p259");
  // The 500-character title is the document's first Title, so it fills titles[0] and is stored cut
  // to 259 characters.
  EXPECT_EQ(FixedLength(r->titles[0]), 259u);
}

TEST(SessionDocument, LongValuesAreWrittenWholeAndReadBack) {
  auto r = Record();
  r->X_Offset = -2000000000;
  // X_Offset is written in full, but fade_in goes through FadeText as 1.235e+004.
  r->fade_in = 12345;
  const std::string text = SessionDocumentText(*WriteSessionDocument(*r));
  EXPECT_NE(text.find("X_Offset=\"-2000000000\""), std::string::npos);
  auto back = Record();
  ReadSessionDocument(Parse(text), *back);
  EXPECT_EQ(back->X_Offset, -2000000000);
  EXPECT_EQ(back->fade_in, 12350);  // four significant digits
}

// Elements nested depth deep, the innermost holding inner.
std::string Nested(int depth, const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<b>";
  text += inner;
  for (int i = 0; i < depth; ++i) text += "</b>";
  return text;
}

TEST(SessionDocument, TextsAreGatheredInDocumentOrderAtAnyDepth) {
  auto r = Record();
  // Text of nested elements and CDATA joins the Path's own text in document order, while comments
  // and processing instructions add nothing. The Files are found even though they are siblings of
  // File_List rather than its children.
  ReadSessionDocument(Parse("<T><File_List count='2'/>"
                            "<File><Path>/a<b>/b<c>/c</c><!--x--><![CDATA[/d]]></b><e/>/f</Path>"
                            "<Title><?pi x?>t<i>i<j/></i>u</Title></File>"
                            "<File><Path><p><q>/deep/only</q></p></Path><Title/></File></T>"),
                      *r);
  EXPECT_EQ(ToUtf8(r->paths[0]), "/a/b/c/d/f");
  EXPECT_EQ(ToUtf8(r->titles[0]), "tiu");
  EXPECT_EQ(ToUtf8(r->paths[1]), "/deep/only");
  EXPECT_EQ(ToUtf8(r->titles[1]), "");
}

// 100,000 elements inside a Path: the reader walks them without recursing, so
// it neither overflows a small stack nor stops short of the innermost text.
TEST(SessionDocument, ADeepPathIsReadWithoutRecursion) {
  // The Path and the Title each wrap text in 100,000 nested elements. Their outer text and
  // innermost text must all be kept, in order.
  const std::string text = "<Tavrin><File_List count='1' program_file='0'><File><Path>/x" + Nested(100000, "/in") +
                           "/y</Path><Title>t" + Nested(100000, "u") + "</Title></File></File_List></Tavrin>";
  pugi::xml_document doc;
  // Unlike Parse, ASSERT stops the test on a failed parse, since nothing after it could pass.
  ASSERT_TRUE(doc.load_string(text.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  auto r = Record();
  bool read = false;
  // read is set on the small-stack thread. OnSmallStack joins that thread before returning, so
  // checking read afterwards sees the result.
  test::OnSmallStack([&] { read = ReadSessionDocument(doc, *r); });
  EXPECT_TRUE(read);
  EXPECT_EQ(ToUtf8(r->paths[0]), "/x/in/y");
  EXPECT_EQ(ToUtf8(r->titles[0]), "tu");
}

// pugixml itself parses, searches and frees a document 100,000 elements deep
// without recursing: all of it on a stack of 512 KiB.
TEST(SessionDocument, PugixmlHandlesADeepDocumentOnASmallStack) {
  // The one Path sits under 100,000 levels of b, so the //Path search must walk the full depth to
  // find it.
  const std::string text = "<Tavrin>" + Nested(100000, "<Path>p</Path><Property_List corner='1012'/>") + "</Tavrin>";
  bool parsed = false, reparsed = false;
  std::size_t paths = 0;
  test::OnSmallStack([&] {
    {
      pugi::xml_document doc;
      // parse_doctype is used only for the first load; the two later loads use the default flags.
      parsed = static_cast<bool>(
          doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype));
      paths = doc.select_nodes("//Path").size();
      // Loading again and resetting free the old tree first.
      reparsed = static_cast<bool>(doc.load_buffer(text.data(), text.size()));
      doc.reset();
      // reset leaves an empty document, so this third load starts from nothing. Both later loads
      // must succeed.
      reparsed = reparsed && doc.load_buffer(text.data(), text.size());
    }  // and the destructor frees the last one
  });
  EXPECT_TRUE(parsed);
  EXPECT_TRUE(reparsed);
  EXPECT_EQ(paths, 1u);
}

}  // namespace
}  // namespace vordic
