// Feeds arbitrary bytes to the template reader as a drawing, with fields
// taken from its own text: filling never crashes, and what it writes is a
// drawing it reads again with the same fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imaging/svg_template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view svg(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  if (!vordic::imaging::TemplateFieldNames(svg, names)) return 0;
  vordic::imaging::TemplateFields fields;
  // Values that would be markup, and placeholders, if they were not text.
  const char* values[] = {"<tspan>&amp;</tspan>", "{{x}}", "]]>", "\xC5\x84"};
  for (std::size_t i = 0; i < names.size() && i < 8; ++i) fields[names[i]] = values[i % 4];
  std::string filled;
  if (!vordic::imaging::FillTemplate(svg, fields, filled)) return 0;
  std::vector<std::string> again;
  if (!vordic::imaging::TemplateFieldNames(filled, again)) __builtin_trap();
  return 0;
}
