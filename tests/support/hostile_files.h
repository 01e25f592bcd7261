#pragma once
// Small files that claim much: pictures whose headers promise gigabytes, and
// documents in disguise. Made by the tests, a few kilobytes each.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vordic::test {

using Bytes = std::vector<std::uint8_t>;

// A valid 1-bit greyscale PNG of width x height, all black; zlib keeps a
// 16384 x 16384 one near 32 KB.
Bytes BlackPng1Bit(std::uint32_t width, std::uint32_t height);

// A placeable Windows metafile whose bounding box is width x height units at
// unitsPerInch, with one rectangle in it.
Bytes PlaceableWmf(int width, int height, int unitsPerInch);

// An Enhanced Metafile made by hand: a header whose frame is frame (left, top,
// right, bottom, in 0.01 mm) on a reference device of 1000 x 1000 pixels that
// measures 250 x 250 mm, so 25 frame units make a pixel; then records, then
// the end-of-file record. Its bounds are the frame's pixels, inclusive.
Bytes Emf(const std::array<int, 4>& frame, const Bytes& records = {});

// One EMF record: its type, its size, then fields and tail as given.
Bytes EmfRecord(std::uint32_t type, std::initializer_list<std::uint32_t> fields, const Bytes& tail = {});

// EMF records: a solid brush of colour 0xRRGGBB selected with the null pen,
// then a rectangle (left, top, right, bottom, in device pixels) drawn with it.
Bytes EmfFilledRectangle(const std::array<int, 4>& box, std::uint32_t rgb);

// An EMF record that writes 8-bit text at (x, y), in device pixels.
Bytes EmfText(int x, int y, const std::string& text);

// A 4 x 4 32-bit icon, all red.
Bytes RedIcon4x4();

// PostScript and PDF, which an image library would hand to Ghostscript.
Bytes PostScriptDocument();
Bytes PdfDocument();

// A script (fake_gs) that leaves a mark in marker when it runs, in folder dir
// under the name gs, for putting first on PATH.
void WriteFakeGhostscript(const std::string& dir, const std::string& marker);

}  // namespace vordic::test
