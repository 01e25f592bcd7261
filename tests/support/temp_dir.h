#pragma once
// A scratch folder per test, removed afterwards, and small writers of fixtures.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vordic::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
};

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
// A file's text, empty when it cannot be read; and text written to a file,
// its folders made first.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// A Targa file: header fields as given, then idLength ID bytes, then pixels.
struct TargaFields {
  int width = 1, height = 1;
  int depth = 32;
  std::uint8_t descriptor = 0x28;  // top-down
  std::uint8_t imageType = 2;
  std::uint8_t colorMapType = 0;
  std::uint8_t idLength = 0;
};
std::vector<std::uint8_t> MakeTarga(const TargaFields& fields, const std::vector<std::uint8_t>& pixels);

// A 32-bit top-down Targa of the given 0xAARRGGBB pixels.
std::vector<std::uint8_t> MakeTarga32(int width, int height, const std::vector<std::uint32_t>& px);

}  // namespace vordic::test
