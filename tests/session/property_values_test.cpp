/*
 * Checks UnknownPropertyValues, which turns each of a record's corner, render and over_flow fields
 * that holds a value outside its known set into one line of text, in that field order, and leaves
 * the record itself unchanged. The first test walks every combination of known values, and the
 * second walks a table of bad values.
 */
#include "session/property_values.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vordic {
namespace {

// A reported line is the field name, "is", the value, and then this list of the values that field
// accepts.
constexpr const char* kCorners =
    ", which is none of 1011 (top left), 1012 (top right), 1013 (bottom left), 1014 (bottom right)";
constexpr const char* kRenders = ", which is none of 1015 (alpha), 1016 (mask colour), 1017 (opaque)";
constexpr const char* kOverflows = ", which is none of 1019 (crop), 1020 (scale)";

TEST(PropertyValues, EveryKnownValueIsQuiet) {
  auto r = std::make_unique<CSessionRecord>();
  EXPECT_TRUE(UnknownPropertyValues(*r).empty());  // the defaults
  // All 4 × 3 × 2 = 24 combinations of known values must give no line.
  for (const std::int32_t corner : {CornerTopLeft, CornerTopRight, CornerBottomLeft, CornerBottomRight}) {
    for (const std::int32_t render : {RenderAlphaBlend, RenderColorMask, RenderNone}) {
      for (const std::int32_t overflow : {OverflowCrop, OverflowScale}) {
        r->corner = corner;
        r->render = render;
        r->over_flow = overflow;
        EXPECT_TRUE(UnknownPropertyValues(*r).empty()) << corner << " " << render << " " << overflow;
      }
    }
  }
}

TEST(PropertyValues, EachUnknownValueGetsALine) {
  struct Case {
    std::int32_t corner, render, over_flow;
    std::vector<std::string> lines;
  };
  const std::int32_t C = CornerBottomRight, R = RenderAlphaBlend, O = OverflowCrop;
  // Values just outside a known range (1010, 1018, 1021), zero, negatives and both int32 extremes
  // are all reported. The last case shows that three bad fields give three lines, in corner,
  // render, over_flow order.
  const Case cases[] = {
      {7, R, O, {std::string("corner is 7") + kCorners}},
      {1010, R, O, {std::string("corner is 1010") + kCorners}},
      {1015, R, O, {std::string("corner is 1015") + kCorners}},  // a render value is no corner
      {0, R, O, {std::string("corner is 0") + kCorners}},
      {-1, R, O, {std::string("corner is -1") + kCorners}},
      {C, 1014, O, {std::string("render is 1014") + kRenders}},
      {C, 1018, O, {std::string("render is 1018") + kRenders}},
      {C, 2147483647, O, {std::string("render is 2147483647") + kRenders}},
      {C, R, 1018, {std::string("over_flow is 1018") + kOverflows}},
      {C, R, 1021, {std::string("over_flow is 1021") + kOverflows}},
      {C, R, -2147483647 - 1, {std::string("over_flow is -2147483648") + kOverflows}},
      {7, 8, 9,
       {std::string("corner is 7") + kCorners, std::string("render is 8") + kRenders,
        std::string("over_flow is 9") + kOverflows}},
  };
  for (const Case& c : cases) {
    auto r = std::make_unique<CSessionRecord>();
    r->corner = c.corner;
    r->render = c.render;
    r->over_flow = c.over_flow;
    EXPECT_EQ(UnknownPropertyValues(*r), c.lines) << c.corner << " " << c.render << " " << c.over_flow;
    // Reported, never changed.
    EXPECT_EQ(r->corner, c.corner);
    EXPECT_EQ(r->render, c.render);
    EXPECT_EQ(r->over_flow, c.over_flow);
  }
}

}  // namespace
}  // namespace vordic
