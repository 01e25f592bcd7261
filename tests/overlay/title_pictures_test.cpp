// Decoded titles kept by file identity: read once while the file stays as it
// was, read again when it changes or has just changed, and bounded.

#include "overlay/title_pictures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Reading ahead and holding what was read: the budget still bounds what is
// kept, nothing is refused for want of room, and a held picture is found again
// after it left the budget, without reading its file.
TEST(TitlePictures, HeldPicturesOutliveTheBudgetAndNothingIsRefused) {
  TempDir dir;
  // Room for ten 100-pixel pictures.
  CTitlePictures pictures(4000);
  const std::u16string first = Title(dir, "first.tga", 0xFF123456u, 100);
  const auto held = pictures.Get(first.c_str(), ImageAlpha::Opaque);
  ASSERT_NE(held, nullptr);
  for (int i = 0; i < 300; ++i) {
    const std::u16string t = Title(dir, "t" + std::to_string(i) + ".tga", 0xFF000000u + i, 100);
    std::string why;
    const auto p = pictures.Get(t.c_str(), ImageAlpha::Opaque, &why);
    ASSERT_NE(p, nullptr) << i << ": " << why;
    EXPECT_EQ(FirstPixel(p), 0xFF000000u + i);
    ASSERT_LE(pictures.bytes(), 4000u) << i;
  }
  EXPECT_EQ(pictures.count(), 10u);
  EXPECT_EQ(pictures.decodes(), 301u);
  // Long out of the budget, still held here: the same picture, not read again,
  // and kept once more.
  EXPECT_EQ(pictures.Get(first.c_str(), ImageAlpha::Opaque), held);
  EXPECT_EQ(pictures.decodes(), 301u);
  EXPECT_EQ(pictures.Get(first.c_str(), ImageAlpha::Opaque), held);
  EXPECT_EQ(pictures.decodes(), 301u);
  EXPECT_LE(pictures.bytes(), 4000u);
  // One nobody held is read again.
  pictures.Get(Title(dir, "t0.tga", 0xFF000000u, 100).c_str(), ImageAlpha::Opaque);
  EXPECT_EQ(pictures.decodes(), 302u);
  // Held, but the file changed since: read again.
  const auto changed = pictures.Get(Title(dir, "first.tga", 0xFF654321u, 100, 30).c_str(), ImageAlpha::Opaque);
  EXPECT_EQ(FirstPixel(changed), 0xFF654321u);
  EXPECT_EQ(pictures.decodes(), 303u);
  // Larger than the whole budget and held: found again too.
  const std::u16string big = Title(dir, "big.tga", 0xFF0000FFu, 2000);
  const auto bigHeld = pictures.Get(big.c_str(), ImageAlpha::Opaque);
  EXPECT_EQ(pictures.Get(big.c_str(), ImageAlpha::Opaque), bigHeld);
  EXPECT_EQ(pictures.decodes(), 304u);
  EXPECT_LE(pictures.bytes(), 4000u);
}

// A file that has just been written is read again each time even while a
// picture of it is held: its times could not tell a second write from the first.
TEST(TitlePictures, AHeldPictureOfAFileStillSettlingIsNotTakenForIt) {
  TempDir dir;
  CTitlePictures pictures(1 << 20);
  const std::u16string fresh = Title(dir, "fresh.tga", 0xFF010203u, 1, 0);
  const auto held = pictures.Get(fresh.c_str(), ImageAlpha::Opaque);
  Title(dir, "fresh.tga", 0xFF040506u, 1, 0);
  EXPECT_EQ(FirstPixel(pictures.Get(fresh.c_str(), ImageAlpha::Opaque)), 0xFF040506u);
  EXPECT_EQ(pictures.decodes(), 2u);
  EXPECT_EQ(FirstPixel(held), 0xFF010203u);
}

// A file gone since it was read: the overlay asks for the picture last read
// while someone still holds it; the pages ask for the file as it is.
TEST(TitlePictures, AGoneFileGivesTheLastPictureReadOnlyWhenAskedTo) {
  TempDir dir;
  CTitlePictures pictures(1 << 20);
  using IfGone = CTitlePictures::IfGone;
  const std::u16string a = Title(dir, "a.tga", 0xFF111111u, 1, 0);
  auto held = pictures.Get(a.c_str(), ImageAlpha::Opaque);
  Title(dir, "a.tga", 0xFF222222u, 1, 0);
  auto last = pictures.Get(a.c_str(), ImageAlpha::Opaque);
  std::filesystem::remove(dir.Path("a.tga"));
  std::string why;
  EXPECT_EQ(pictures.Get(a.c_str(), ImageAlpha::Opaque, &why), nullptr);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(pictures.Get(a.c_str(), ImageAlpha::Opaque, nullptr, nullptr, IfGone::LastRead), last);
  // Read with the other alpha, it never was.
  EXPECT_EQ(pictures.Get(a.c_str(), ImageAlpha::Keep, nullptr, nullptr, IfGone::LastRead), nullptr);
  last.reset();
  EXPECT_EQ(pictures.Get(a.c_str(), ImageAlpha::Opaque, nullptr, nullptr, IfGone::LastRead), held);
  held.reset();
  EXPECT_EQ(pictures.Get(a.c_str(), ImageAlpha::Opaque, nullptr, nullptr, IfGone::LastRead), nullptr);
  // A settled file kept in the budget stands for itself once gone, held or not.
  const std::u16string b = Title(dir, "b.tga", 0xFF333333u);
  pictures.Get(b.c_str(), ImageAlpha::Opaque);
  std::filesystem::remove(dir.Path("b.tga"));
  EXPECT_EQ(FirstPixel(pictures.Get(b.c_str(), ImageAlpha::Opaque, nullptr, nullptr, IfGone::LastRead)), 0xFF333333u);
}

// Several threads asking for one file at once share one decode, and each
// gets the picture.
TEST(TitlePictures, OneFileAskedForFromManyThreadsIsDecodedOnce) {
  TempDir dir;
  CTitlePictures pictures(std::size_t{64} << 20);
  const std::u16string a = Title(dir, "a.tga", 0xFF778899u, 4000);
  std::vector<std::shared_ptr<const imaging::Raster>> got(8);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&] { g = pictures.Get(a.c_str(), ImageAlpha::Opaque); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got.front());
  EXPECT_EQ(FirstPixel(got.front()), 0xFF778899u);
  EXPECT_EQ(pictures.decodes(), 1u);
}

}  // namespace
}  // namespace vordic::test
