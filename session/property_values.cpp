/*
 * Reports which choice properties of a session record hold values outside their known sets, with
 * one readable line for each.
 */
#include "session/property_values.h"

#include <cstdint>
#include <initializer_list>

namespace vordic {
namespace {

struct Known {
  std::int32_t value;
  const char* meaning;
};

// Returns without adding a line when value equals any known value; otherwise the line names the
// property and its value, then every known value with its meaning, in list order and comma
// separated.
void Check(std::vector<std::string>& lines, const char* property, std::int32_t value,
           std::initializer_list<Known> known) {
  for (const Known& k : known) {
    if (k.value == value) return;
  }
  std::string line = std::string(property) + " is " + std::to_string(value) + ", which is none of ";
  bool first = true;
  for (const Known& k : known) {
    if (!first) line += ", ";
    first = false;
    line += std::to_string(k.value) + " (" + k.meaning + ")";
  }
  lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> UnknownPropertyValues(const CSessionRecord& r) {
  std::vector<std::string> lines;
  Check(lines, "corner", r.corner,
        {{CornerTopLeft, "top left"},
         {CornerTopRight, "top right"},
         {CornerBottomLeft, "bottom left"},
         {CornerBottomRight, "bottom right"}});
  Check(lines, "render", r.render,
        {{RenderAlphaBlend, "alpha"}, {RenderColorMask, "mask colour"}, {RenderNone, "opaque"}});
  Check(lines, "over_flow", r.over_flow, {{OverflowCrop, "crop"}, {OverflowScale, "scale"}});
  return lines;
}

}  // namespace vordic
