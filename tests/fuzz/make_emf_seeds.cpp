// Writes the seed files of the EMF fuzzer, tests/fuzz/corpus/emf/: small
// metafiles that between them reach most kinds of record libemf2svg draws.
//   build/tests/make_emf_seeds tests/fuzz/corpus/emf

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/hostile_files.h"

namespace {

using vordic::test::Bytes;
using vordic::test::Emf;
using vordic::test::EmfRecord;

// Lets a negative value sit in a list of unsigned 32-bit record words as its two's-complement
// bits; for example, U(-12) gives 0xFFFFFFF4.
std::uint32_t U(int v) { return static_cast<std::uint32_t>(v); }
// Stores a float's exact bit pattern, so that F(1) becomes 0x3F800000, as the world-transform
// record expects.
std::uint32_t F(float v) { return std::bit_cast<std::uint32_t>(v); }

// Writes each value as 16 bits, low byte first, then pads with zeros to a multiple of four bytes;
// three values take 6 bytes, padded to 8.
Bytes Points16(std::initializer_list<int> xy) {
  Bytes b;
  for (int v : xy) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  while (b.size() % 4) b.push_back(0);
  return b;
}

// A LOGFONTW face name: 32 UTF-16 units.
Bytes Face(const std::u16string& name) {
  // Always gives 64 bytes: a shorter name is filled out with zero units.
  Bytes b;
  for (std::size_t i = 0; i < 32; ++i) {
    const char16_t c = i < name.size() ? name[i] : 0;
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void Write(const std::string& dir, const char* name, const Bytes& b) {
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // Checking fclose as well catches buffered data that failed to reach the file after fwrite
  // reported success.
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 on a usage error, while Write exits with 1 on a file error.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::array<int, 4> frame = {0, 0, 1000, 500};  // 40 x 20 pixels
  Write(dir, "box.emf", Emf(frame, vordic::test::EmfFilledRectangle({10, 5, 30, 15}, 0x2080C0)));
  // The font is created as object 1 and then selected by that number; its height of -12 and weight
  // 700 come first in the record.
  Write(dir, "text.emf",
        Emf(frame, Cat({EmfRecord(82, {1, U(-12), 0, 0, 0, 700, 0, 0}, Face(u"DejaVu Sans")),  // EXTCREATEFONTINDIRECTW
                        EmfRecord(37, {1}),                                                    // SELECTOBJECT
                        EmfRecord(24, {0x0000FF}),                                             // SETTEXTCOLOR
                        EmfRecord(18, {1}),                                                    // SETBKMODE transparent
                        vordic::test::EmfText(2, 2, "Title")})));
  // SAVEDC and RESTOREDC(-1) confine the translation by (5, 2) to the path, and the 3 in each poly
  // record matches its three points.
  Write(dir, "shapes.emf",
        Emf(frame, Cat({
                       EmfRecord(38, {1, 0, 2, 0, 0x00FF00}),  // CREATEPEN 1: solid, 2 px, green
                       EmfRecord(37, {1}),                     // SELECTOBJECT
                       EmfRecord(27, {1, 1}),                  // MOVETOEX
                       EmfRecord(54, {38, 18}),                // LINETO
                       EmfRecord(42, {2, 2, 18, 12}),          // ELLIPSE
                       EmfRecord(86, {0, 0, 30, 18, 3}, Points16({20, 2, 30, 18, 10, 18})),  // POLYGON16
                       EmfRecord(33, {}),                                                    // SAVEDC
                       EmfRecord(35, {F(1), 0, 0, F(1), F(5), F(2)}),                        // SETWORLDTRANSFORM
                       EmfRecord(59, {}),                                                    // BEGINPATH
                       EmfRecord(87, {0, 0, 9, 9, 3}, Points16({0, 0, 9, 0, 9, 9})),         // POLYLINE16
                       EmfRecord(60, {}),                                                    // ENDPATH
                       EmfRecord(63, {0, 0, 9, 9}),                                          // STROKEANDFILLPATH
                       EmfRecord(34, {U(-1)}),                                               // RESTOREDC
                       EmfRecord(40, {1}),                                                   // DELETEOBJECT
                   })));
  // A window extent of 400 x 200 mapped onto a 40 x 20 viewport divides coordinates by ten, so
  // this rectangle lands at 10,5 to 30,15, as box.emf's does.
  Write(dir, "mapmode.emf",
        Emf(frame, Cat({EmfRecord(17, {8}),        // SETMAPMODE anisotropic
                        EmfRecord(9, {400, 200}),  // SETWINDOWEXTEX
                        EmfRecord(11, {40, 20}),   // SETVIEWPORTEXTEX
                        EmfRecord(10, {0, 0}),     // SETWINDOWORGEX
                        vordic::test::EmfFilledRectangle({100, 50, 300, 150}, 0xC08020)})));
  // STRETCHDIBITS of a 2 x 2 24-bit bitmap scaled to 10 x 10 pixels.
  Bytes bmi;
  // These are the first fields of a 40-byte BITMAPINFOHEADER, each little-endian.
  for (std::uint32_t v : {40u, 2u, 2u}) {  // header size, width, height
    for (int i = 0; i < 4; ++i) bmi.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  bmi.insert(bmi.end(), {1, 0, 24, 0});                         // planes, bits
  // These are the six remaining 32-bit fields; byte 4 is the low byte of the image size.
  for (int i = 0; i < 24; ++i) bmi.push_back(i == 4 ? 16 : 0);  // no compression, 16 bytes, no palette
  // Each row holds 2 pixels of 3 bytes, padded from 6 to 8 bytes, so two rows take 16 bytes.
  const Bytes bits = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  // The header offset 80 is the 8-byte record header plus these 18 words, and the bits follow the
  // 40-byte header at 120.
  Write(dir, "bitmap.emf",
        Emf(frame,
            EmfRecord(81, {0, 0, 9, 9, 5, 5, 0, 0, 2, 2, 80, 40, 120, 16, 0, 0x00CC0020, 10, 10}, Cat({bmi, bits}))));
  return 0;
}
