#include "tests/support/hostile_files.h"

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace vordic::test {
namespace {

void Put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void PutLe(Bytes& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Chunk(Bytes& png, const char* type, const Bytes& data) {
  Put32(png, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

Bytes BlackPng1Bit(std::uint32_t width, std::uint32_t height) {
  // Rows of a filter byte and width/8 zero bytes, compressed a row at a time.
  const std::size_t rowBytes = 1 + (width + 7) / 8;
  const Bytes row(rowBytes, 0);
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  Bytes compressed;
  Bytes out(1 << 16);
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(rowBytes);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.insert(compressed.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32(ihdr, width);
  Put32(ihdr, height);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // depth 1, greyscale
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", compressed);
  Chunk(png, "IEND", {});
  return png;
}

Bytes PlaceableWmf(int width, int height, int unitsPerInch) {
  Bytes b;
  PutLe(b, 0x9AC6CDD7u, 4);
  PutLe(b, 0, 2);
  for (int v : {0, 0, width, height}) PutLe(b, static_cast<std::uint16_t>(v), 2);
  PutLe(b, static_cast<std::uint32_t>(unitsPerInch), 2);
  PutLe(b, 0, 4);
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < 20; i += 2) sum ^= static_cast<std::uint16_t>(b[i] | b[i + 1] << 8);
  PutLe(b, sum, 2);
  Bytes records;
  auto record = [&](std::uint16_t function, std::initializer_list<int> params) {
    PutLe(records, static_cast<std::uint32_t>(3 + params.size()), 4);
    PutLe(records, function, 2);
    for (int p : params) PutLe(records, static_cast<std::uint16_t>(p), 2);
  };
  record(0x020B, {0, 0});               // window origin
  record(0x020C, {height, width});      // window extent
  record(0x041B, {height, width, 0, 0});  // rectangle
  record(0x0000, {});                   // end
  const std::uint32_t words = static_cast<std::uint32_t>((18 + records.size()) / 2);
  for (std::uint32_t v : {1u, 9u, 0x300u}) PutLe(b, v, 2);
  PutLe(b, words, 4);
  PutLe(b, 0, 2);
  PutLe(b, 7, 4);
  PutLe(b, 0, 2);
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

Bytes RedIcon4x4() {
  Bytes dib;
  for (std::uint32_t v : {40u, 4u, 8u}) PutLe(dib, v, 4);  // header size, width, twice the height
  PutLe(dib, 1, 2);
  PutLe(dib, 32, 2);
  for (int i = 0; i < 6; ++i) PutLe(dib, 0, 4);
  for (int i = 0; i < 16; ++i) dib.insert(dib.end(), {0, 0, 255, 255});
  for (int i = 0; i < 4; ++i) PutLe(dib, 0, 4);  // the AND mask
  Bytes ico;
  for (std::uint32_t v : {0u, 1u, 1u}) PutLe(ico, v, 2);
  ico.insert(ico.end(), {4, 4, 0, 0});
  PutLe(ico, 1, 2);
  PutLe(ico, 32, 2);
  PutLe(ico, static_cast<std::uint32_t>(dib.size()), 4);
  PutLe(ico, 22, 4);
  ico.insert(ico.end(), dib.begin(), dib.end());
  return ico;
}

Bytes PostScriptDocument() {
  return Text("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\nnewpath 0 0 moveto 100 100 lineto stroke\nshowpage\n");
}

Bytes PdfDocument() {
  return Text("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
              "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
}

void WriteFakeGhostscript(const std::string& dir, const std::string& marker) {
  const std::string path = dir + "/gs";
  std::ofstream(path) << "#!/bin/sh\necho ran >> '" << marker << "'\n";
  chmod(path.c_str(), 0755);
}

}  // namespace vordic::test
