// Draws the sample title that ships with the program: a lower-third banner with
// a translucent body, an opaque accent bar and lettering, as a 32-bit Targa so
// that it carries its own alpha.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 112;
constexpr int kScale = 8;

// 5 x 7 letters, one byte a row, high bit on the left.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
};

const Glyph* Find(char c) {
  for (const Glyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

struct Image {
  std::vector<std::uint8_t> bgra = std::vector<std::uint8_t>(kWidth * kHeight * 4, 0);
  void Set(int x, int y, int r, int g, int b, int a) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4];
    p[0] = static_cast<std::uint8_t>(b);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(r);
    p[3] = static_cast<std::uint8_t>(a);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_title OUT.tga\n");
    return 2;
  }
  Image img;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Body fades out towards the right edge so the video shows through.
      const int a = x < 16 ? 255 : 210 - (x * 120) / kWidth;
      if (x < 16) {
        img.Set(x, y, 240, 160, 20, 255);
      } else {
        img.Set(x, y, 16, 32 + y / 4, 72 + y / 2, a);
      }
    }
  }
  const char* text = "VORDIC TAVRIN";
  const int x0 = 40, y0 = (kHeight - 7 * kScale) / 2;
  for (int i = 0; text[i]; ++i) {
    const Glyph* g = Find(text[i]);
    for (int row = 0; g && row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (!(g->rows[row] & (0x10 >> col))) continue;
        for (int dy = 0; dy < kScale; ++dy) {
          for (int dx = 0; dx < kScale; ++dx) {
            const int x = x0 + i * 6 * kScale / 1 * 3 / 4 + col * kScale * 3 / 4 + dx * 3 / 4;
            const int y = y0 + row * kScale + dy;
            img.Set(x + 3, y + 3, 0, 0, 0, 160);
            img.Set(x, y, 250, 250, 250, 255);
          }
        }
      }
    }
  }
  std::uint8_t header[18] = {};
  header[2] = 2;
  header[12] = kWidth & 0xFF;
  header[13] = kWidth >> 8;
  header[14] = kHeight & 0xFF;
  header[15] = kHeight >> 8;
  header[16] = 32;
  header[17] = 0x28;  // top-down, 8 alpha bits
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
                  std::fwrite(img.bgra.data(), 1, img.bgra.size(), f) == img.bgra.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
