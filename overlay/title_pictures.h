#pragma once
// Decoded title pictures kept for the module's life, so that putting a title
// on air again, or showing it in the preview and then on air, decodes it
// once. A picture is kept under its file's identity (path, device, inode,
// size, modification and change times, and how its alpha counts) and read
// again when any of them changes; a file changed in the last two seconds is
// not kept, as it could change again without its times showing it. Bounded
// in memory; the least recently used go first, and nothing is ever refused
// for want of room.
//
// A picture someone still holds (a title read ahead for a cue or a scheduled
// action) is found again by its identity after it left the budget, without
// reading the file: whoever reads ahead keeps what Get returned until it is
// on air.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "overlay/title_image.h"
#include "platform/imaging/raster.h"

namespace vordic {

class CTitlePictures {
 public:
  explicit CTitlePictures(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // The one the module's pages and filters share: 256 MiB, some thirty 1080p
  // pictures.
  static CTitlePictures& Shared();

  // What Get gives for a file that is no longer there.
  enum class IfGone {
    Fail,      // nothing, with the reason
    LastRead,  // the picture last read from that path, while it is in memory
  };

  // The decoded picture at path, from memory when the file is unchanged;
  // null on failure with why (and warning, for a damaged but readable
  // picture, each time it is asked for). Any thread: the file is decoded
  // without the lock, and a caller asking for a file another is decoding
  // waits for that decode instead of making its own.
  std::shared_ptr<const imaging::Raster> Get(const char16_t* path, ImageAlpha alpha, std::string* why = nullptr,
                                             std::string* warning = nullptr, IfGone ifGone = IfGone::Fail);

  std::size_t bytes() const;  // of the pictures kept within the budget
  std::size_t count() const;
  std::uint64_t decodes() const;  // how many times a file was read and decoded

 private:
  struct Identity {
    std::u16string path;
    ImageAlpha alpha{};
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const Identity&) const = default;
  };
  struct Entry {
    Identity id;
    std::shared_ptr<const imaging::Raster> picture;
    std::string warning;
    std::size_t bytes = 0;
    std::uint64_t read = 0;  // when it was decoded, in decodes
  };
  // A picture out of the budget, or read while its file was still settling:
  // found again while someone holds it. Only a settled one stands for its
  // identity; any stands for its path once the file is gone.
  struct Remembered {
    Identity id;
    std::weak_ptr<const imaging::Raster> picture;
    std::string warning;
    std::size_t bytes = 0;
    std::uint64_t read = 0;
    bool settled = false;
  };
  // A decode under way, which others asking for the same identity wait for.
  struct Reading {
    Identity id;
    bool done = false;
    std::shared_ptr<const imaging::Raster> picture;
    std::string why, warning;
  };

  // With the lock held.
  void Keep(Entry entry);
  void Remember(const Entry& entry, bool settled);
  std::shared_ptr<const imaging::Raster> LastRead(const Identity& id, std::string* warning) const;

  const std::size_t maxBytes_;
  mutable std::mutex mutex_;
  std::condition_variable readDone_;
  std::list<Entry> entries_;          // most recently used first
  std::list<Remembered> remembered_;  // most recent first, bounded
  std::list<std::shared_ptr<Reading>> reading_;
  std::size_t bytes_ = 0;
  std::uint64_t decodes_ = 0;
};

}  // namespace vordic
