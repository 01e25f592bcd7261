/*
 * Names and renders template titles: a fill path ends in "#fill-" and 16 lowercase hex digits
 * after its .svg template path. TemplateFillPath hands fills::Keep the template, the mark and a
 * hash of the path and fields, and FindTemplateFill asks fills::Find for the fields back.
 * TitleFilePath strips the mark, so rendering and field listing reach the template file. Field
 * names are cached per file identity, up to 64 files, most recent first.
 */
#include "session/template_titles.h"

#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <mutex>

#include "platform/com/fixed_string.h"
#include "platform/fills/fill_table.h"

namespace vordic {
namespace {

constexpr std::u16string_view kFill = u"#fill-";
constexpr std::size_t kHexDigits = 16;

void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

std::uint64_t Hash(std::u16string_view templatePath, const TemplateFields& fields) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  const auto mix = [&](std::string_view bytes) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // A 0xFF byte closes each piece, so ("ab","c") and ("a","bc") hash differently.
    h = (h ^ 0xFFu) * 1099511628211ull;  // a separator no UTF-8 byte equals
  };
  mix(ToUtf8(templatePath));
  // Fields mix in the container's order; the template's file path, not a fill path, is hashed.
  for (const auto& [name, value] : fields) {
    mix(name);
    mix(value);
  }
  return h;
}

// The template part of a fill path, or npos.
std::size_t FillMark(std::u16string_view path) {
  if (path.size() < kFill.size() + kHexDigits) return std::u16string_view::npos;
  // Example: "/t/card.svg#fill-0123456789abcdef" has its mark 22 units from the end, returning 11,
  // where "#fill-" starts; an uppercase hex digit means no mark.
  const std::size_t at = path.size() - kFill.size() - kHexDigits;
  if (path.substr(at, kFill.size()) != kFill) return std::u16string_view::npos;
  for (const char16_t c : path.substr(at + kFill.size())) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return std::u16string_view::npos;
  }
  return at;
}

bool EndsWithSvg(std::u16string_view path) {
  if (path.size() < 4) return false;
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  const std::u16string_view end = path.substr(path.size() - 4);
  return end[0] == u'.' && lower(end[1]) == u's' && lower(end[2]) == u'v' && lower(end[3]) == u'g';
}

}  // namespace

bool IsTemplatePath(std::u16string_view path) { return EndsWithSvg(TitleFilePath(path)); }

std::u16string TitleFilePath(std::u16string_view path) {
  const std::size_t at = FillMark(path);
  // A mark counts only after a .svg name; any other path, "#fill-" text included, comes back
  // unchanged.
  if (at == std::u16string_view::npos || !EndsWithSvg(path.substr(0, at))) return std::u16string(path);
  return std::u16string(path.substr(0, at));
}

std::u16string TemplateFillPath(std::u16string_view templatePath, const TemplateFields& fields, std::string* why) {
  const std::u16string file = TitleFilePath(templatePath);
  if (!EndsWithSvg(file)) {
    SetWhy(why, "'" + ToUtf8(file) + "' is not a template (an .svg file)");
    return {};
  }
  if (!imaging::CheckFields(fields, why)) return {};
  // With no fields the template itself is the title, and no fill is kept.
  if (fields.empty()) return file;
  // The fill path must fit a fixed string with its terminator: the file may have at most kMaxPath
  // - 23 units.
  if (file.size() + kFill.size() + kHexDigits >= kMaxPath) {
    SetWhy(why, "the template's path is too long to name a filled title (at most " +
                    std::to_string(kMaxPath - 1 - kFill.size() - kHexDigits) + " characters)");
    return {};
  }
  return fills::Keep(file, kFill, Hash(file, fields), fields);
}

bool FindTemplateFill(std::u16string_view path, std::u16string& templatePath, TemplateFields& fields,
                      std::string* why) {
  const std::u16string file = TitleFilePath(path);
  if (!EndsWithSvg(file)) return false;
  // Equal lengths mean no fill mark: a plain template, with no fields.
  if (file.size() == path.size()) {
    templatePath = file;
    fields.clear();
    return true;
  }
  // When fills::Find cannot supply the fields, the call fails, asking to fill the title again.
  if (fills::Find(path, templatePath, fields)) return true;
  SetWhy(why, "the fields of this template title are no longer known; fill it again");
  return false;
}

imaging::Raster RenderTemplateTitle(std::u16string_view path, std::string* why) {
  std::u16string file;
  TemplateFields fields;
  if (!FindTemplateFill(path, file, fields, why)) return {};
  std::string svg;
  if (!imaging::ReadTemplateFile(ToUtf8(file), svg, why)) return {};
  return imaging::RenderTemplate(svg, fields, why);
}

bool TemplateTitleFieldNames(std::u16string_view path, std::vector<std::string>& names, std::string* why) {
  // Asked for each template title at every status: kept by the file's
  // identity, so that a rundown of templates costs a stat each.
  struct Known {
    std::string path;
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modified;
    std::vector<std::string> names;
  };
  static std::mutex mutex;
  static std::list<Known> known;  // most recent first
  constexpr std::size_t kKnown = 64;
  const std::string file = ToUtf8(TitleFilePath(path));
  struct stat st {};
  // Only a regular file that stat reached is cached; otherwise each call reads the file, and
  // modified is never used.
  const bool settled = stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const std::int64_t modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (settled) {
    std::lock_guard lock(mutex);
    for (auto it = known.begin(); it != known.end(); ++it) {
      // A hit needs the same path, device, inode, size and modification time to the nanosecond;
      // any change reads the file again.
      if (it->path != file || it->device != st.st_dev || it->inode != st.st_ino || it->size != st.st_size ||
          it->modified != modified) {
        continue;
      }
      names = it->names;
      // A hit moves to the front, so the least recently used entry is the one dropped.
      known.splice(known.begin(), known, it);
      return true;
    }
  }
  std::string svg;
  if (!imaging::ReadTemplateFile(file, svg, why) || !imaging::TemplateFieldNames(svg, names, why)) return false;
  if (settled) {
    std::lock_guard lock(mutex);
    known.push_front({file, st.st_dev, st.st_ino, st.st_size, modified, names});
    if (known.size() > kKnown) known.pop_back();
  }
  return true;
}

}  // namespace vordic
