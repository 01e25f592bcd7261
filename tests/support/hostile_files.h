#pragma once
// Small files that claim much: pictures whose headers promise gigabytes, and
// documents in disguise. Made by the tests, a few kilobytes each.

#include <cstdint>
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

// A 4 x 4 32-bit icon, all red.
Bytes RedIcon4x4();

// PostScript and PDF, which an image library would hand to Ghostscript.
Bytes PostScriptDocument();
Bytes PdfDocument();

// A script (fake_gs) that leaves a mark in marker when it runs, in folder dir
// under the name gs, for putting first on PATH.
void WriteFakeGhostscript(const std::string& dir, const std::string& marker);

}  // namespace vordic::test
