/*
 * Caches decoded title rasters by file identity, with one mutex guarding every list and counter.
 * Get stats the file, then looks among the budgeted entries, among remembered pictures that
 * someone still holds, and among decodes under way, and only then decodes without the lock. Keep
 * adds to the budget and pushes the least recently used into the remembered list. Keep, Remember
 * and LastRead expect the lock to be held.
 */
#include "overlay/title_pictures.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <new>
#include <utility>

#include "session/template_titles.h"
#include "platform/com/fixed_string.h"

namespace vordic {
namespace {

// A file modified no more than this before Get reads the clock is unsettled. Modified 1.5 s
// earlier, it is decoded but only remembered; modified 3 s earlier, it is kept by identity.
constexpr std::int64_t kSettleNanoseconds = std::int64_t{2} * 1000000000;
// Pictures out of the budget looked for among those still held: a few hundred
// at most, so that looking stays cheap.
constexpr std::size_t kRemembered = 256;

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

CTitlePictures& CTitlePictures::Shared() {
  // Built on first use; 256 << 20 is 268435456 bytes.
  static CTitlePictures pictures(std::size_t{256} << 20);
  return pictures;
}

std::shared_ptr<const imaging::Raster> CTitlePictures::Get(const char16_t* path, ImageAlpha alpha, std::string* why,
                                                           std::string* warning, IfGone ifGone) {
  Identity id;
  id.path.assign(path, FixedLength(path));
  id.alpha = alpha;
  struct stat st {};
  // Known needs a non-empty path that stats as a regular file. Otherwise the identity holds only
  // path and alpha, and the result is neither cached nor shared with a concurrent decode.
  const bool known = !id.path.empty() && stat(ToUtf8(TitleFilePath(id.path)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // A file changed within the last seconds may change again within the same
  // clock tick, keeping size and times: what is read of it now is not kept
  // under its identity. Timed before reading, which may take seconds.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (known) {
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modified = Nanoseconds(st.st_mtim);
    id.changed = Nanoseconds(st.st_ctim);
  }
  const bool settled = known && Nanoseconds(now) - id.modified > kSettleNanoseconds;

  std::unique_lock lock(mutex_);
  if (!known && ifGone == IfGone::LastRead) {
    if (auto last = LastRead(id, warning)) return last;
  }
  if (known) {
    // A hit is spliced to the front, keeping the most recently used first without copying.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!(it->id == id)) continue;
      entries_.splice(entries_.begin(), entries_, it);
      if (warning) *warning = entries_.front().warning;
      return entries_.front().picture;
    }
    // Unsettled pictures never match here; they serve only LastRead. Expired ones are dropped as
    // they are met.
    for (auto it = remembered_.begin(); it != remembered_.end();) {
      if (!it->settled || !(it->id == id)) {
        ++it;
        continue;
      }
      std::shared_ptr<const imaging::Raster> picture = it->picture.lock();
      if (!picture) {
        it = remembered_.erase(it);
        continue;
      }
      if (warning) *warning = it->warning;
      // A picture bigger than the whole budget stays out of it and is only moved to the front.
      if (it->bytes > maxBytes_) {
        remembered_.splice(remembered_.begin(), remembered_, it);
        return picture;
      }
      Entry back{it->id, picture, it->warning, it->bytes, it->read};
      remembered_.erase(it);
      Keep(std::move(back));
      return picture;
    }
    // The wait releases the mutex, and same keeps the Reading alive after its decoder removes it
    // from reading_.
    for (const std::shared_ptr<Reading>& r : reading_) {
      if (!(r->id == id)) continue;
      const std::shared_ptr<Reading> same = r;
      readDone_.wait(lock, [&] { return same->done; });
      if (why && !same->picture) *why = same->why;
      if (warning) *warning = same->warning;
      return same->picture;
    }
  }
  // An unknown file's reading is not listed, so each caller for it decodes alone.
  auto reading = std::make_shared<Reading>();
  reading->id = id;
  if (known) reading_.push_back(reading);
  lock.unlock();

  // Decoded without the lock: other titles are asked for meanwhile.
  std::string failed, warned;
  std::shared_ptr<const imaging::Raster> picture;
  try {
    imaging::Raster decoded = DecodeTitleImage(path, alpha, &failed, &warned);
    if (!decoded.empty()) picture = std::make_shared<const imaging::Raster>(std::move(decoded));
  } catch (const std::bad_alloc&) {
    failed = "not enough memory for the picture";
  }

  lock.lock();
  // Failures are counted too, and the count is the clock in Entry::read that LastRead compares.
  ++decodes_;
  reading->done = true;
  reading->picture = picture;
  reading->why = failed;
  reading->warning = warned;
  reading_.remove(reading);
  readDone_.notify_all();
  if (why && !picture) *why = failed;
  if (warning) *warning = warned;
  // Failures are not cached, so a broken file is read again on every call.
  if (!picture || !known) return picture;
  Entry entry{id, picture, warned, static_cast<std::size_t>(picture->width()) * picture->height() * 4, decodes_};
  if (!settled || entry.bytes > maxBytes_) {
    Remember(entry, settled);
    return picture;
  }
  // The file's earlier versions are of no more use.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->id.path == id.path && it->id.alpha == id.alpha) {
      bytes_ -= it->bytes;
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  Keep(std::move(entry));
  return picture;
}

void CTitlePictures::Keep(Entry entry) {
  bytes_ += entry.bytes;
  entries_.push_front(std::move(entry));
  // The size guard spares the entry just pushed to the front; each evicted entry stays findable in
  // remembered_.
  while (bytes_ > maxBytes_ && entries_.size() > 1) {
    Remember(entries_.back(), true);
    bytes_ -= entries_.back().bytes;
    entries_.pop_back();
  }
}

void CTitlePictures::Remember(const Entry& entry, bool settled) {
  // Expired pictures are purged first, so the cap of kRemembered drops the oldest only among live
  // ones.
  remembered_.remove_if([](const Remembered& r) { return r.picture.expired(); });
  remembered_.push_front({entry.id, entry.picture, entry.warning, entry.bytes, entry.read, settled});
  if (remembered_.size() > kRemembered) remembered_.pop_back();
}

std::shared_ptr<const imaging::Raster> CTitlePictures::LastRead(const Identity& id, std::string* warning) const {
  std::shared_ptr<const imaging::Raster> last;
  std::uint64_t when = 0;
  const std::string* warned = nullptr;
  // The highest read count wins across both lists; a remembered picture, settled or not, counts
  // only while someone holds it.
  for (const Entry& e : entries_) {
    if (e.id.path == id.path && e.id.alpha == id.alpha && e.read > when) {
      last = e.picture;
      when = e.read;
      warned = &e.warning;
    }
  }
  for (const Remembered& r : remembered_) {
    if (r.id.path != id.path || r.id.alpha != id.alpha || r.read <= when) continue;
    if (auto held = r.picture.lock()) {
      last = std::move(held);
      when = r.read;
      warned = &r.warning;
    }
  }
  if (last && warning) *warning = *warned;
  return last;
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
