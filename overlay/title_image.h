#pragma once
// Title files become rasters of 0xAARRGGBB pixels. Targa is read here and
// always keeps its alpha; every other format goes to the platform decoder and
// reads as opaque unless the installation (or one run) says to keep its alpha.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/imaging/raster.h"

namespace vordic {

// What a non-Targa picture's own alpha counts for.
enum class ImageAlpha { Opaque, Keep };

// The product key's registry value "ImageAlpha": "keep", or opaque when it is
// missing, "opaque" or anything else.
ImageAlpha ImageAlphaSetting();
// "keep" or "opaque" into alpha; false for any other text.
bool ParseImageAlpha(std::string_view text, ImageAlpha& alpha);

// Returns an empty raster on failure. why, when given, receives a short reason
// for people; the filter itself reports nothing. warning, when given, receives
// what was wrong with a damaged picture that could still be read.
imaging::Raster DecodeTitleImage(const char16_t* path, ImageAlpha alpha, std::string* why = nullptr,
                                 std::string* warning = nullptr);

// The Targa reader over bytes already in memory, for the fuzzer and the tests.
imaging::Raster DecodeTarga(const std::uint8_t* data, std::size_t size, std::string* why = nullptr);

}  // namespace vordic
