#pragma once
// --field NAME=VALUE: the values the commands fill template titles with.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "session/template_titles.h"

namespace vordic::host {

// "NAME=VALUE" into fields; a bad or repeated one throws UsageError.
void ParseFieldFlag(std::string_view text, TemplateFields& fields);

// The title at path filled with those of fields its template has, over the
// fields it had: its fill path. Any other title comes back as it is. used
// gains the names it took, and offered those its template has. A template
// that cannot be read is left to fail where titles are read.
struct FieldsTaken {
  std::set<std::string> used;
  std::vector<std::string> offered;
  bool anyTemplate = false;
};
std::string FillTitleFields(const std::string& path, const TemplateFields& fields, FieldsTaken& taken);

// Throws UsageError for a --field no template took.
void CheckFieldsUsed(const TemplateFields& fields, const FieldsTaken& taken);

}  // namespace vordic::host
