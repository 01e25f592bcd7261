#include "overlay/title_pictures.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <optional>

#include "platform/com/fixed_string.h"

namespace vordic {
namespace {

constexpr std::int64_t kSettleNanoseconds = std::int64_t{2} * 1000000000;

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

CTitlePictures& CTitlePictures::Shared() {
  static CTitlePictures pictures(std::size_t{256} << 20);
  return pictures;
}

std::shared_ptr<const imaging::Raster> CTitlePictures::Get(const char16_t* path, ImageAlpha alpha, std::string* why,
                                                           std::string* warning) {
  Identity id;
  id.path.assign(path, FixedLength(path));
  id.alpha = alpha;
  struct stat st {};
  const bool known = !id.path.empty() && stat(ToUtf8(id.path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (known) {
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modified = Nanoseconds(st.st_mtim);
    id.changed = Nanoseconds(st.st_ctim);
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!(it->id == id)) continue;
      entries_.splice(entries_.begin(), entries_, it);
      if (warning) *warning = entries_.front().warning;
      return entries_.front().picture;
    }
  }
  // Decoded without the lock: another title may be asked for meanwhile.
  std::string warned;
  auto picture = std::make_shared<const imaging::Raster>(DecodeTitleImage(path, alpha, why, &warned));
  if (warning) *warning = warned;
  std::lock_guard lock(mutex_);
  ++decodes_;
  if (picture->empty()) return nullptr;
  const std::size_t size = static_cast<std::size_t>(picture->width()) * picture->height() * 4;
  // Kept only when the file was known before it was read, and when it fits.
  // A file changed within the last seconds may change again within the same
  // clock tick, keeping size and times: it is read again until it settles.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const bool settled = Nanoseconds(now) - id.modified > kSettleNanoseconds;
  if (!known || !settled || size > maxBytes_) return picture;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->id.path == id.path && it->id.alpha == id.alpha) {
      bytes_ -= it->bytes;
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  entries_.push_front({id, picture, warned, size});
  bytes_ += size;
  while (bytes_ > maxBytes_) {
    bytes_ -= entries_.back().bytes;
    entries_.pop_back();
  }
  return picture;
}

std::size_t CTitlePictures::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t CTitlePictures::count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t CTitlePictures::decodes() const {
  std::lock_guard lock(mutex_);
  return decodes_;
}

}  // namespace vordic
