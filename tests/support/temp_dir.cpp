/*
 * Creates and removes a scratch folder per test and reads and writes fixture files, including
 * Targa images built from an 18-byte header, an ID field and pixel bytes.
 */
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <stdexcept>

namespace vordic::test {

TempDir::TempDir() {
  std::random_device rd;
  // Two random_device draws make the name; create_directories throws when the folder cannot be
  // made.
  root_ = std::filesystem::temp_directory_path() / ("vt-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(root_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; anything that cannot be removed is
  // left.
  std::filesystem::remove_all(root_, ec);
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Flushing first makes a failed write show in the stream state before the check.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> MakeTarga(const TargaFields& s, const std::vector<std::uint8_t>& pixels) {
  // Bytes 3 to 11, the colour map fields and origin, stay zero.
  std::vector<std::uint8_t> b(18, 0);
  b[0] = s.idLength;
  b[1] = s.colorMapType;
  b[2] = s.imageType;
  // Width and height are stored low byte first: width 300 gives 0x2C then 0x01.
  b[12] = static_cast<std::uint8_t>(s.width & 0xFF);
  b[13] = static_cast<std::uint8_t>((s.width >> 8) & 0xFF);
  b[14] = static_cast<std::uint8_t>(s.height & 0xFF);
  b[15] = static_cast<std::uint8_t>((s.height >> 8) & 0xFF);
  b[16] = static_cast<std::uint8_t>(s.depth);
  b[17] = s.descriptor;
  // The ID field is idLength bytes of 0xEE.
  for (int i = 0; i < s.idLength; ++i) b.push_back(0xEE);
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

std::vector<std::uint8_t> MakeTarga32(int width, int height, const std::vector<std::uint32_t>& px) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t p : px) {
    // Each pixel goes out low byte first: 0xAARRGGBB becomes B, G, R, A.
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(p >> (8 * k)));
  }
  TargaFields s;
  s.width = width;
  s.height = height;
  return MakeTarga(s, bytes);
}

}  // namespace vordic::test
