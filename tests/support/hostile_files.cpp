/*
 * Builds small files in memory as byte vectors for tests: a 1-bit black PNG of a given size, a
 * placeable WMF drawing one rectangle, EMF files assembled from records, a 4×4 icon, short
 * PostScript and PDF texts, and a shell script named gs that only appends a line to a marker file.
 * The PNG is streamed through zlib a row at a time; the metafile builders write little-endian
 * fields by hand and work out their size, word and record counts from the bytes already written.
 */
#include "tests/support/hostile_files.h"

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace vordic::test {
namespace {

// Big-endian, as PNG stores its lengths, sizes and CRCs.
void Put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// Little-endian, the low `bytes` bytes of v, for the metafile and icon fields.
void PutLe(Bytes& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PNG chunk: data length, then type and data, then a CRC computed over type and data together,
// which is why they are joined into body first.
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
  // The loop runs height + 1 times: the extra pass feeds nothing and finishes the stream. Each
  // pass drains deflate for as long as it fills the 64 KiB buffer, so besides the output only one
  // row and one buffer are held, whatever the height.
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
  // Each value here is written as 16 bits, so a width or height above 65535 keeps only its low
  // bits.
  for (int v : {0, 0, width, height}) PutLe(b, static_cast<std::uint16_t>(v), 2);
  PutLe(b, static_cast<std::uint32_t>(unitsPerInch), 2);
  PutLe(b, 0, 4);
  std::uint16_t sum = 0;
  // The checksum XORs the ten 16-bit words written so far, the first 20 bytes.
  for (std::size_t i = 0; i < 20; i += 2) sum ^= static_cast<std::uint16_t>(b[i] | b[i + 1] << 8);
  PutLe(b, sum, 2);
  Bytes records;
  auto record = [&](std::uint16_t function, std::initializer_list<int> params) {
    // A record's size counts 16-bit words: the 4-byte size and the 2-byte function make 3, then
    // one per parameter, so the end record is 3 words.
    PutLe(records, static_cast<std::uint32_t>(3 + params.size()), 4);
    PutLe(records, function, 2);
    for (int p : params) PutLe(records, static_cast<std::uint16_t>(p), 2);
  };
  record(0x020B, {0, 0});                 // window origin
  record(0x020C, {height, width});        // window extent
  record(0x041B, {height, width, 0, 0});  // rectangle
  record(0x0000, {});                     // end
  // The header written next is 18 bytes, and this word count covers it and the records; with the
  // four records here (5+5+7+3 words, 40 bytes) it is (18 + 40) / 2 = 29.
  const std::uint32_t words = static_cast<std::uint32_t>((18 + records.size()) / 2);
  for (std::uint32_t v : {1u, 9u, 0x300u}) PutLe(b, v, 2);
  PutLe(b, words, 4);
  PutLe(b, 0, 2);
  PutLe(b, 7, 4);
  PutLe(b, 0, 2);
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

namespace {

std::uint32_t U(int v) { return static_cast<std::uint32_t>(v); }

}  // namespace

Bytes EmfRecord(std::uint32_t type, std::initializer_list<std::uint32_t> fields, const Bytes& tail) {
  Bytes r;
  PutLe(r, type, 4);
  // The size covers the 8 bytes of type and size, 4 bytes per field and the tail as given; the
  // tail is not padded here.
  PutLe(r, static_cast<std::uint32_t>(8 + 4 * fields.size() + tail.size()), 4);
  for (std::uint32_t f : fields) PutLe(r, f, 4);
  r.insert(r.end(), tail.begin(), tail.end());
  return r;
}

Bytes Emf(const std::array<int, 4>& frame, const Bytes& records) {
  const Bytes eof = EmfRecord(14, {0, 16, 20});  // no palette; nSizeLast
  // Bounds are frame values divided by 25, the far edge inclusive: a frame of 0,0,2500,2500 gives
  // bounds 0,0,99,99.
  const auto px = [](int units) { return units / 25; };
  Bytes b;
  PutLe(b, 1, 4);    // EMR_HEADER
  PutLe(b, 108, 4);  // with extensions 1 and 2
  for (int v : {px(frame[0]), px(frame[1]), px(frame[2]) - 1, px(frame[3]) - 1}) PutLe(b, U(v), 4);  // bounds
  for (int v : frame) PutLe(b, U(v), 4);
  PutLe(b, 0x464D4520, 4);  // " EMF"
  PutLe(b, 0x10000, 4);     // version
  // Total bytes: the 108-byte header, the records and the EOF record.
  PutLe(b, static_cast<std::uint32_t>(108 + records.size() + eof.size()), 4);
  PutLe(b, 0, 4);  // records, filled in below
  PutLe(b, 2, 2);  // handles: the reserved one and a brush
  PutLe(b, 0, 2);
  for (int i = 0; i < 3; ++i) PutLe(b, 0, 4);                         // no description, no palette
  for (std::uint32_t v : {1000u, 1000u, 250u, 250u}) PutLe(b, v, 4);  // device pixels, millimetres
  for (int i = 0; i < 3; ++i) PutLe(b, 0, 4);                         // no pixel format, no OpenGL
  for (std::uint32_t v : {250000u, 250000u}) PutLe(b, v, 4);          // micrometres
  b.insert(b.end(), records.begin(), records.end());
  b.insert(b.end(), eof.begin(), eof.end());
  std::uint32_t count = 0;
  // Walks the file by each record's size field, header and EOF included, and writes the count into
  // the records field at offset 52; with no records it is 2. Only the low three bytes of each size
  // are read.
  for (std::size_t off = 0; off < b.size(); ++count) off += b[off + 4] | b[off + 5] << 8 | b[off + 6] << 16;
  for (int i = 0; i < 4; ++i) b[52 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  return b;
}

Bytes EmfFilledRectangle(const std::array<int, 4>& box, std::uint32_t rgb) {
  // 0x112233 becomes 0x332211.
  const std::uint32_t colorref = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;  // 0x00BBGGRR
  Bytes r = EmfRecord(39, {1, 0, colorref, 0});            // CREATEBRUSHINDIRECT 1: solid
  for (const Bytes& more : {EmfRecord(37, {1}),            // SELECTOBJECT the brush
                            EmfRecord(37, {0x80000008u}),  // SELECTOBJECT NULL_PEN
                            EmfRecord(43, {U(box[0]), U(box[1]), U(box[2]), U(box[3])})}) {  // RECTANGLE
    r.insert(r.end(), more.begin(), more.end());
  }
  return r;
}

Bytes EmfText(int x, int y, const std::string& text) {
  // EXTTEXTOUTA: bounds, graphics mode, scales, then the text's reference
  // point, length, offset, options, rectangle and offset of the advances.
  const std::uint32_t n = static_cast<std::uint32_t>(text.size());
  // Text padded to a multiple of 4 bytes, then one 4-byte advance per character; 76 is the 8-byte
  // record head plus 17 fields, where the text starts, so "hello" puts its advances at 84.
  const std::uint32_t padded = (n + 3) / 4 * 4;
  Bytes tail(text.begin(), text.end());
  tail.resize(padded, 0);
  for (std::uint32_t i = 0; i < n; ++i) PutLe(tail, 8, 4);  // advances
  return EmfRecord(83, {0, 0, U(x + 100), U(y + 20), 1, 0, 0, U(x), U(y), n, 76, 0, 0, 0, 0, 0, 76 + padded}, tail);
}

Bytes RedIcon4x4() {
  Bytes dib;
  // The 40-byte header: these three, planes, depth, then six zero fields.
  for (std::uint32_t v : {40u, 4u, 8u}) PutLe(dib, v, 4);  // header size, width, twice the height
  PutLe(dib, 1, 2);
  PutLe(dib, 32, 2);
  for (int i = 0; i < 6; ++i) PutLe(dib, 0, 4);
  // Sixteen pixels stored blue, green, red, alpha: opaque red.
  for (int i = 0; i < 16; ++i) dib.insert(dib.end(), {0, 0, 255, 255});
  for (int i = 0; i < 4; ++i) PutLe(dib, 0, 4);  // the AND mask
  Bytes ico;
  for (std::uint32_t v : {0u, 1u, 1u}) PutLe(ico, v, 2);
  ico.insert(ico.end(), {4, 4, 0, 0});
  PutLe(ico, 1, 2);
  PutLe(ico, 32, 2);
  PutLe(ico, static_cast<std::uint32_t>(dib.size()), 4);
  // The image starts after the 6-byte directory header and its one 16-byte entry.
  PutLe(ico, 22, 4);
  ico.insert(ico.end(), dib.begin(), dib.end());
  return ico;
}

Bytes PostScriptDocument() {
  return Text("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\nnewpath 0 0 moveto 100 100 lineto stroke\nshowpage\n");
}

Bytes PdfDocument() {
  return Text(
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
}

void WriteFakeGhostscript(const std::string& dir, const std::string& marker) {
  const std::string path = dir + "/gs";
  // The script only appends "ran" to the marker file and is made executable, so a test can tell
  // from the marker whether it was run.
  std::ofstream(path) << "#!/bin/sh\necho ran >> '" << marker << "'\n";
  chmod(path.c_str(), 0755);
}

}  // namespace vordic::test
