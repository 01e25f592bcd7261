/*
 * Turns --field NAME=VALUE flags into a map and fills each template title's path with the values
 * its template names. Afterwards it rejects any flag no template took. FillTitleFields is called
 * once per title, with one shared FieldsTaken. That record gathers the names used, the names the
 * templates offer, and whether any title was a template. CheckFieldsUsed reads it, so it must run
 * after every title. Each failure goes through FailUsage.
 */
#include "host/title_fields.h"

#include <algorithm>
#include <vector>

#include "host/options.h"
#include "platform/com/fixed_string.h"

namespace vordic::host {

void ParseFieldFlag(std::string_view text, TemplateFields& fields) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    // The quoted text is cut to 80 characters.
    FailUsage("--field takes NAME=VALUE, not '" + std::string(text.substr(0, 80)) + "'");
  }
  const std::string name(text.substr(0, eq)), value(text.substr(eq + 1));
  std::string why;
  if (!imaging::CheckField(name, value, &why)) FailUsage("--field: " + why);
  // A repeated name is caught before the count limit, so it is reported as a repeat even at the
  // limit.
  if (fields.count(name)) FailUsage("--field " + name + " is given twice");
  if (fields.size() >= imaging::kMaxFields) {
    FailUsage("--field: at most " + std::to_string(imaging::kMaxFields) + " fields");
  }
  fields.emplace(name, value);
}

std::string FillTitleFields(const std::string& path, const TemplateFields& fields, FieldsTaken& taken) {
  const std::u16string wide = FromUtf8(path);
  std::u16string file;
  TemplateFields had;
  if (!FindTemplateFill(wide, file, had)) return path;
  taken.anyTemplate = true;
  if (fields.empty()) return path;
  std::vector<std::string> names;
  if (!TemplateTitleFieldNames(file, names)) {
    // Its read fails where titles are read, naming the file.
    for (const auto& [name, value] : fields) taken.used.insert(name);
    return path;
  }
  for (const std::string& n : names) {
    if (std::find(taken.offered.begin(), taken.offered.end(), n) == taken.offered.end()) taken.offered.push_back(n);
    if (const auto f = fields.find(n); f != fields.end()) {
      // had starts with the title's own fills; a given value replaces the one of the same name.
      had[n] = f->second;
      taken.used.insert(n);
    }
  }
  std::string why;
  const std::u16string filled = TemplateFillPath(file, had, &why);
  if (filled.empty()) FailUsage("title '" + path + "': " + why);
  return ToUtf8(filled);
}

void CheckFieldsUsed(const TemplateFields& fields, const FieldsTaken& taken) {
  if (fields.empty()) return;
  if (!taken.anyTemplate) FailUsage("--field fills template titles (.svg), and no title is one");
  std::string offered;
  // Offered names are joined as "a, b, c".
  for (const std::string& n : taken.offered) offered += (offered.empty() ? "" : ", ") + n;
  for (const auto& [name, value] : fields) {
    if (taken.used.count(name)) continue;
    FailUsage("--field " + name + ": no template title has a field '" + name + "' (" +
              (offered.empty() ? std::string("they have none") : "they have " + offered) + ")");
  }
}

}  // namespace vordic::host
