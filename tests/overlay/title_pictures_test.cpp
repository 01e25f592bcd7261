// Decoded titles kept by file identity: read once while the file stays as it
// was, read again when it changes or has just changed, and bounded.

#include "overlay/title_pictures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "platform/com/fixed_string.h"
#include "tests/support/temp_dir.h"

namespace vordic::test {
namespace {

// A 1 x 1 Targa of one colour, dated seconds ago (negative: in the future).
std::u16string Title(const TempDir& dir, const std::string& name, std::uint32_t pixel, int width = 1,
                     long secondsAgo = 60) {
  const std::string path = dir.Path(name);
  WriteBytes(path, MakeTarga32(width, 1, std::vector<std::uint32_t>(static_cast<std::size_t>(width), pixel)));
  const timespec then{std::time(nullptr) - secondsAgo, 0};
  const timespec times[2] = {then, then};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  return FromUtf8(path);
}

std::uint32_t FirstPixel(const std::shared_ptr<const imaging::Raster>& p) { return p ? p->pixels()[0] : 0; }

TEST(TitlePictures, ASettledFileIsDecodedOnceAndAChangedOneAgain) {
  TempDir dir;
  CTitlePictures pictures(1 << 20);
  const std::u16string a = Title(dir, "a.tga", 0xFF112233u);
  const auto first = pictures.Get(a.c_str(), ImageAlpha::Opaque);
  const auto again = pictures.Get(a.c_str(), ImageAlpha::Opaque);
  EXPECT_EQ(first, again);
  EXPECT_EQ(pictures.decodes(), 1u);
  EXPECT_EQ(FirstPixel(again), 0xFF112233u);

  // Same size, another time: read again, and only the new one is kept.
  Title(dir, "a.tga", 0xFF445566u, 1, 30);
  EXPECT_EQ(FirstPixel(pictures.Get(a.c_str(), ImageAlpha::Opaque)), 0xFF445566u);
  EXPECT_EQ(pictures.decodes(), 2u);
  EXPECT_EQ(pictures.count(), 1u);

  // The alpha setting is part of what was decoded.
  pictures.Get(a.c_str(), ImageAlpha::Keep);
  EXPECT_EQ(pictures.decodes(), 3u);
  EXPECT_EQ(pictures.count(), 2u);
}

TEST(TitlePictures, AFileJustWrittenIsReadEachTimeUntilItSettles) {
  TempDir dir;
  CTitlePictures pictures(1 << 20);
  const std::u16string fresh = Title(dir, "fresh.tga", 0xFF010203u, 1, 0);
  pictures.Get(fresh.c_str(), ImageAlpha::Opaque);
  // Rewritten within the same second, with the same size: still seen.
  Title(dir, "fresh.tga", 0xFF040506u, 1, 0);
  EXPECT_EQ(FirstPixel(pictures.Get(fresh.c_str(), ImageAlpha::Opaque)), 0xFF040506u);
  EXPECT_EQ(pictures.decodes(), 2u);
  EXPECT_EQ(pictures.count(), 0u);
}

TEST(TitlePictures, TheLeastRecentlyUsedGoFirstAndFailuresAreNotKept) {
  TempDir dir;
  // Room for two 100-pixel pictures (400 bytes each), not three.
  CTitlePictures pictures(1000);
  const std::u16string a = Title(dir, "a.tga", 0xFFAAAAAAu, 100);
  const std::u16string b = Title(dir, "b.tga", 0xFFBBBBBBu, 100);
  const std::u16string c = Title(dir, "c.tga", 0xFFCCCCCCu, 100);
  pictures.Get(a.c_str(), ImageAlpha::Opaque);
  pictures.Get(b.c_str(), ImageAlpha::Opaque);
  pictures.Get(a.c_str(), ImageAlpha::Opaque);  // a is now the most recent
  pictures.Get(c.c_str(), ImageAlpha::Opaque);  // b goes
  EXPECT_EQ(pictures.count(), 2u);
  EXPECT_EQ(pictures.bytes(), 800u);
  EXPECT_EQ(pictures.decodes(), 3u);
  pictures.Get(a.c_str(), ImageAlpha::Opaque);
  EXPECT_EQ(pictures.decodes(), 3u);
  pictures.Get(b.c_str(), ImageAlpha::Opaque);
  EXPECT_EQ(pictures.decodes(), 4u);

  // Larger than the whole budget: shown, not kept.
  const std::u16string big = Title(dir, "big.tga", 0xFF000000u, 300);
  EXPECT_NE(pictures.Get(big.c_str(), ImageAlpha::Opaque), nullptr);
  EXPECT_LE(pictures.bytes(), 1000u);

  std::string why;
  EXPECT_EQ(pictures.Get(FromUtf8(dir.Path("missing.tga")).c_str(), ImageAlpha::Opaque, &why), nullptr);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(pictures.Get(u"", ImageAlpha::Opaque), nullptr);
}

}  // namespace
}  // namespace vordic::test
