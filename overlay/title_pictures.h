#pragma once
// Decoded title pictures kept for the module's life, so that putting a title
// on air again, or showing it in the preview and then on air, decodes it
// once. A picture is kept under its file's identity (path, device, inode,
// size, modification and change times) and read again when any of them
// changes; a file changed in the last two seconds is not kept, as it could
// change again without its times showing it. Bounded in memory; the least
// recently used go first.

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

  // The decoded picture at path, from memory when the file is unchanged;
  // null on failure with why (and warning, for a damaged but readable
  // picture, each time it is asked for).
  std::shared_ptr<const imaging::Raster> Get(const char16_t* path, ImageAlpha alpha, std::string* why = nullptr,
                                             std::string* warning = nullptr);

  std::size_t bytes() const;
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
  };

  const std::size_t maxBytes_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::size_t bytes_ = 0;
  std::uint64_t decodes_ = 0;
};

}  // namespace vordic
