#pragma once
// The image files of resources/images, compiled in at build time.

#include <cstddef>

namespace vordic {

struct EmbeddedImage {
  const char* name;  // file name, e.g. "save.svg"
  const unsigned char* bytes;
  std::size_t size;
};

extern const EmbeddedImage kEmbeddedImages[];
extern const std::size_t kEmbeddedImageCount;

}  // namespace vordic
