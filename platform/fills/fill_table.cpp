/*
 * Keeps one process-wide table of filled templates under a single mutex, in a list ordered by last
 * use. Keep builds a path from the template, the marker and sixteen hex digits of the hash. It
 * reuses the entry with the same template and fields, and otherwise probes upward to a free path.
 * Find returns what a path names.
 */
#include "platform/fills/fill_table.h"

#include <list>
#include <mutex>

namespace vordic::fills {
namespace {

// Far more than a show's rundown holds.
constexpr std::size_t kMaxFills = 4096;

struct Fill {
  std::u16string path;
  std::u16string templatePath;
  Fields fields;
};

std::mutex gMutex;
std::list<Fill> gFills;  // most recently used first

std::u16string Hex(std::uint64_t v) {
  std::u16string s(16, u'0');
  // Fills digits from the right, so 255 becomes "00000000000000ff".
  for (std::size_t i = 16; i-- > 0; v >>= 4) s[i] = u"0123456789abcdef"[v & 15];
  return s;
}

}  // namespace

std::u16string Keep(const std::u16string& templatePath, std::u16string_view marker, std::uint64_t hash,
                    const Fields& fields) {
  std::lock_guard lock(gMutex);
  // A path held by a different fill moves on to hash + 1, so a collision never overwrites another
  // fill.
  for (std::uint64_t h = hash;; ++h) {
    std::u16string path = templatePath + std::u16string(marker) + Hex(h);
    auto it = gFills.begin();
    while (it != gFills.end() && it->path != path) ++it;
    if (it == gFills.end()) {
      gFills.push_front({path, templatePath, fields});
      // Drops the least recently used fill.
      if (gFills.size() > kMaxFills) gFills.pop_back();
      return path;
    }
    if (it->templatePath == templatePath && it->fields == fields) {
      // A repeated fill moves to the front and keeps its path.
      gFills.splice(gFills.begin(), gFills, it);
      return path;
    }
  }
}

bool Find(std::u16string_view path, std::u16string& templatePath, Fields& fields) {
  std::lock_guard lock(gMutex);
  for (const Fill& f : gFills) {
    if (f.path != path) continue;
    templatePath = f.templatePath;
    fields = f.fields;
    return true;
  }
  return false;
}

}  // namespace vordic::fills
