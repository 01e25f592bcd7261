#pragma once
// Title files become rasters of 0xAARRGGBB pixels. Targa is read here, the only
// path that keeps per-pixel alpha; every other format goes to the platform
// decoder and reads as opaque.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imaging/raster.h"

namespace vordic {

// Returns an empty raster on failure. why, when given, receives a short reason
// for people; the filter itself reports nothing. warning, when given, receives
// what was wrong with a damaged picture that could still be read.
imaging::Raster DecodeTitleImage(const char16_t* path, std::string* why = nullptr, std::string* warning = nullptr);

// The Targa reader over bytes already in memory, for the fuzzer and the tests.
imaging::Raster DecodeTarga(const std::uint8_t* data, std::size_t size, std::string* why = nullptr);

}  // namespace vordic
