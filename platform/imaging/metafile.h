#pragma once
// Enhanced Metafiles (EMF): the header read and checked here, the records
// turned into SVG text by libemf2svg, the SVG drawn by librsvg with Cairo.
// Both libraries get only bytes in memory: nothing is loaded by name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imaging/raster.h"

namespace vordic::imaging {

// Bounds on what goes in and what comes between the two libraries. A title
// is a few shapes, some text and perhaps a small logo; far less than this.
inline constexpr std::size_t kMaxEmfBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxSvgBytes = std::size_t{64} << 20;
// Text larger than this, in SVG units and in pixels once transformed, shows
// nothing of a title but a piece of one glyph. Beyond it librsvg 2.54 aborts
// the process (near 2^21 units), and Cairo leaks every font FreeType refuses
// (65536 pixels and up).
inline constexpr double kMaxFontSize = 2.0 * kMaxTitleSide;
// How deep the converter's groups may nest.
inline constexpr int kMaxSvgDepth = 64;
// The largest coordinate or length, in pixels once transformed. Cairo turns
// curves into lines to a fixed tolerance in pixels: a circle of 2^20 pixels
// takes a few thousand; one of 2^50 (a 408-byte EMF) took gigabytes.
inline constexpr double kMaxSvgExtent = 1 << 20;

// What an EMF header says of the picture, in device pixels.
struct EmfSize {
  int width = 0;
  int height = 0;
  // The picture's top-left corner in the device space its records draw in.
  long long left = 0;
  long long top = 0;
};

// Reads the picture size from an EMF header alone, and checks it against
// kMaxTitleSide. The size is the header's frame (rclFrame, in 0.01 mm),
// converted to pixels of the reference device the header describes
// (szlDevice pixels over szlMicrometers, or szlMillimeters in headers
// without the extension that carries micrometres). A header with an empty
// frame falls back to its bounds (rclBounds, device pixels, inclusive).
// False with a reason when the header is damaged or the picture too large.
bool ReadEmfSize(const std::vector<unsigned char>& bytes, EmfSize& size, std::string* why = nullptr);

// Decodes an EMF picture at the size its header gives. Pixels come back as
// drawn, 0xAARRGGBB with straight (not premultiplied) alpha, transparent where
// nothing was drawn; what alpha a title keeps is the caller's to decide.
// Empty with a reason on failure. warning, when given, says what of the
// picture was left out (text set as glyph numbers, which the converter
// cannot safely read), or is cleared.
Raster DecodeEmf(const std::vector<unsigned char>& bytes, std::string* why = nullptr, std::string* warning = nullptr);

// Checks that SVG text holds only what libemf2svg writes: its elements, where
// it puts them, and its attributes; images only as PNG or JPEG data: URLs,
// references only inside the document (a use only of an image), no DOCTYPE
// or processing instruction, text no larger than kMaxFontSize before and
// after its transforms, coordinates and lengths up to kMaxSvgExtent pixels,
// dashes at least a pixel long, pattern tiles no larger than a title,
// groups nested up to kMaxSvgDepth. Text in a metafile
// can break out of the converter's CDATA sections and face names out of
// their attributes; what it writes there must stay within the same bounds.
bool CheckConvertedSvg(std::string_view svg, std::string* why = nullptr);

// Draws SVG text into a width x height raster (straight alpha), with no base
// file: librsvg then loads nothing from outside but data: URLs. Exposed for
// the tests.
Raster RenderSvg(std::string_view svg, int width, int height, std::string* why = nullptr);

// The size SVG text gives itself in pixels, as librsvg reads it: its width
// and height in absolute units (96 per inch), else its viewBox; rounded up
// to whole pixels, as librsvg's own converter does. False with a reason when
// it gives neither, or one over kMaxTitleSide.
bool SvgSize(std::string_view svg, int& width, int& height, std::string* why = nullptr);

// Turns Cairo's premultiplied ARGB32 into straight alpha, rounding to the
// nearest; alpha 0 gives 0.
void Unpremultiply(std::uint32_t* pixels, std::size_t count);

}  // namespace vordic::imaging
