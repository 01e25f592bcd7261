#include "overlay/title_engine.h"

#include "overlay/title_image.h"
#include "overlay/title_pictures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kW = 16, kH = 8;
constexpr std::size_t kN = kW * kH;

class TitleEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two full-frame opaque titles, white and black.
    test::WriteBytes(dir_.Path("white.tga"), test::MakeTarga32(kW, kH, std::vector<std::uint32_t>(kN, 0xFFFFFFFF)));
    test::WriteBytes(dir_.Path("black.tga"), test::MakeTarga32(kW, kH, std::vector<std::uint32_t>(kN, 0xFF000000)));
  }

  std::unique_ptr<CSessionRecord> Page(const char* title, double fadeIn = 0, double fadeOut = 0) {
    auto r = std::make_unique<CSessionRecord>();
    CopyFixed(r->currentPath, FromUtf8(dir_.Path(title)));
    r->fade_in = fadeIn;
    r->fade_out = fadeOut;
    return r;
  }

  Bytes Overlay() const {
    const std::uint8_t* p = engine_->CurrentOverlay();
    return Bytes(p, p + 3 * kN);
  }
  Bytes FadeSource() const {
    const std::uint8_t* p = engine_->FadeSource();
    return Bytes(p, p + 3 * kN);
  }
  // One grey frame through the engine.
  Bytes Frame(std::int64_t duration = 333333) {
    Bytes f(kN * 3 / 2, 100);
    engine_->Composite(f.data(), duration);
    return f;
  }
  bool OverlayIsClear() const {
    const Bytes o = Overlay();
    return std::all_of(o.begin(), o.end(), [](auto v) { return v == 0; });
  }

  test::TempDir dir_;
  std::unique_ptr<CTitleEngine> engine_ = std::make_unique<CTitleEngine>();
  void Connect() { ASSERT_TRUE(engine_->SetVideoFormat(kW, kH, ChromaOrder::YV12)); }
};

TEST_F(TitleEngineTest, ApplyingFromOffFadesInFromNothing) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga", 2.0));
  EXPECT_TRUE(engine_->titleOn());
  EXPECT_EQ(engine_->fades().in.remaining, 20000);
  EXPECT_EQ(Frame(), Bytes(kN * 3 / 2, 100));
  EXPECT_EQ(engine_->fades().in.remaining, 19666);
}

TEST_F(TitleEngineTest, WithoutFadeTheTitleIsOnAtTheNextFrameAndTheOldOneIsKept) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga"));
  const Bytes white = Overlay();
  EXPECT_EQ(Frame()[0], 242);
  engine_->ApplyTitle(*Page("black.tga"));
  EXPECT_EQ(FadeSource(), white);
  EXPECT_EQ(Frame()[0], 14);
}

TEST_F(TitleEngineTest, ASecondApplyDuringAFadeInIsDropped) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga", 1.0));
  auto second = Page("black.tga", 3.0);
  second->X_Offset = 40;
  engine_->ApplyTitle(*second);
  EXPECT_EQ(engine_->record().X_Offset, 0);
  EXPECT_EQ(engine_->record().fade_in, 1.0);
  EXPECT_EQ(engine_->fades().in.remaining, 10000);
  EXPECT_EQ(ToUtf8(engine_->loadedPath()), dir_.Path("white.tga"));
}

TEST_F(TitleEngineTest, ApplyingDuringAFadeOutStartsFromTheLevelReached) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga", 0, 2.0));
  engine_->FadeOutTitle(2.0);
  for (int i = 0; i < 15; ++i) Frame(1000000);  // 20000 - 15 x 1000 -> 5000 left
  ASSERT_EQ(engine_->fades().out.remaining, 5000);
  engine_->ApplyTitle(*Page("black.tga", 1.0, 2.0));
  EXPECT_EQ(engine_->fades().in.remaining, 7500);
  EXPECT_EQ(engine_->fades().out.remaining, 0);
  // The fading title vanished before becoming the source.
  EXPECT_EQ(FadeSource(), Bytes(3 * kN, 0));
}

TEST_F(TitleEngineTest, FadingOutDuringAFadeInStartsFromTheLevelReached) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga", 1.0));
  for (int i = 0; i < 75; ++i) Frame(1000000 / 10);  // 10000 - 75 x 100 -> 2500 left
  ASSERT_EQ(engine_->fades().in.remaining, 2500);
  engine_->FadeOutTitle(2.0);
  EXPECT_EQ(engine_->fades().out.remaining, 15000);
  EXPECT_EQ(engine_->fades().in.remaining, 0);
  EXPECT_EQ(engine_->record().fade_out, 2.0);
  EXPECT_FALSE(engine_->titleOn());
}

TEST_F(TitleEngineTest, ImmediateRemovals) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga"));
  engine_->FadeOutTitle(0.0);
  EXPECT_TRUE(OverlayIsClear());
  EXPECT_FALSE(engine_->titleOn());

  engine_->ApplyTitle(*Page("white.tga", 1.0));
  engine_->RemoveTitle(0.0);
  EXPECT_TRUE(OverlayIsClear());
  EXPECT_FALSE(engine_->titleOn());
  EXPECT_EQ(engine_->fades().in.remaining, 0);
  EXPECT_EQ(engine_->fades().out.remaining, 0);
}

TEST_F(TitleEngineTest, FadeOutRequestsThatCannotApplyAreDropped) {
  Connect();
  engine_->FadeOutTitle(1.0);  // Off
  EXPECT_EQ(engine_->fades().out.remaining, 0);
  EXPECT_EQ(engine_->record().fade_out, 0.0);

  engine_->ApplyTitle(*Page("white.tga"));
  engine_->FadeOutTitle(1.0);
  engine_->FadeOutTitle(3.0);  // already fading out
  EXPECT_EQ(engine_->fades().out.remaining, 10000);
  EXPECT_EQ(engine_->record().fade_out, 1.0);
}

TEST_F(TitleEngineTest, RemoveWithSecondsFadesOutWithoutChangingTheDuration) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga", 0, 4.0));
  engine_->RemoveTitle(1.5);
  EXPECT_EQ(engine_->fades().out.remaining, 15000);
  EXPECT_EQ(engine_->record().fade_out, 4.0);
  EXPECT_FALSE(engine_->titleOn());
}

TEST_F(TitleEngineTest, ARemovalFadeAgainstAZeroDurationEndsWithoutDividingByZero) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga"));  // fade_out 0
  engine_->RemoveTitle(1.0);
  engine_->ApplyTitle(*Page("black.tga", 1.0, 0.0));
  EXPECT_EQ(engine_->fades().in.remaining, 0);
  EXPECT_EQ(engine_->fades().out.remaining, 0);
  EXPECT_EQ(Frame()[0], 14);
}

// A take that is dropped changes nothing, and says why: a title that cannot
// be read, on air or off, and a take while a fade-in runs. What is on air is
// the last take's, whatever the record holds since.
TEST_F(TitleEngineTest, ADroppedTakeChangesNothing) {
  Connect();
  std::string why;
  EXPECT_EQ(engine_->ApplyTitle(*Page("missing.png", 1.0), &why), CTitleEngine::Take::Unreadable);
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(engine_->titleOn());
  EXPECT_EQ(engine_->fades().in.remaining, 0);
  EXPECT_TRUE(OverlayIsClear());
  EXPECT_EQ(engine_->onAirRecord().currentPath[0], u'\0');

  EXPECT_EQ(engine_->ApplyTitle(*Page("white.tga")), CTitleEngine::Take::OnAir);
  const Bytes white = Overlay();
  EXPECT_EQ(engine_->ApplyTitle(*Page("missing.png", 1.0), &why), CTitleEngine::Take::Unreadable);
  EXPECT_EQ(Overlay(), white);
  EXPECT_EQ(ToUtf8(engine_->loadedPath()), dir_.Path("white.tga"));
  EXPECT_EQ(ToUtf8(engine_->record().currentPath), dir_.Path("white.tga"));
  EXPECT_TRUE(engine_->titleOn());
  EXPECT_EQ(engine_->fades().in.remaining, 0);

  auto faded = Page("white.tga", 1.0);
  faded->X_Offset = 7;
  EXPECT_EQ(engine_->ApplyTitle(*faded), CTitleEngine::Take::OnAir);
  EXPECT_EQ(engine_->fades().in.remaining, 10000);
  auto second = Page("white.tga");
  second->X_Offset = 20;
  EXPECT_EQ(engine_->ApplyTitle(*second, &why), CTitleEngine::Take::FadeInRunning);
  EXPECT_EQ(why, "a fade-in was running; the take was dropped");
  EXPECT_EQ(engine_->record().X_Offset, 7);
  engine_->record().X_Offset = 30;  // the next take's, not the program's
  EXPECT_EQ(engine_->onAirRecord().X_Offset, 7);
  EXPECT_EQ(ToUtf8(engine_->onAirRecord().currentPath), dir_.Path("white.tga"));
}

TEST_F(TitleEngineTest, WithNoVideoTitlesArePreparedAt320x240) {
  test::WriteBytes(dir_.Path("small.tga"), test::MakeTarga32(10, 10, std::vector<std::uint32_t>(100, 0xFFFFFFFF)));
  engine_->ApplyTitle(*Page("small.tga"));
  EXPECT_TRUE(engine_->titleOn());
  EXPECT_EQ(engine_->videoWidth(), 0);
  EXPECT_EQ(engine_->videoHeight(), 0);
  ASSERT_EQ(engine_->bufferWidth(), 320);
  // Bottom-right corner of 320 x 240.
  EXPECT_EQ(engine_->CurrentOverlay()[239 * 320 + 319], 242);
  engine_->RemoveTitle(0.0);
  EXPECT_EQ(engine_->CurrentOverlay()[239 * 320 + 319], 242);
}

TEST_F(TitleEngineTest, ANewFormatPreparesTheLastTitleAgainEvenOffAir) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga"));
  engine_->RemoveTitle(0.0);
  ASSERT_TRUE(OverlayIsClear());
  Connect();
  EXPECT_FALSE(engine_->titleOn());
  EXPECT_EQ(Frame()[0], 242);
}

TEST_F(TitleEngineTest, MissingBuffersAreReportedAndNothingIsWritten) {
  test::RecordingBoxes boxes;
  EXPECT_FALSE(engine_->SetVideoFormat(1 << 30, 1 << 30, ChromaOrder::YV12));
  EXPECT_EQ(engine_->videoWidth(), 0);
  EXPECT_FALSE(engine_->TakeShortages().any());  // nothing to prepare yet
  engine_->ApplyTitle(*Page("white.tga"));
  const Shortages missing = engine_->TakeShortages();
  EXPECT_TRUE(missing.fadeBuffer);
  EXPECT_TRUE(missing.canvas);
  EXPECT_TRUE(missing.overlay);
  EXPECT_FALSE(engine_->TakeShortages().any());  // taken once
  EXPECT_TRUE(boxes.shown.empty());              // the engine shows nothing itself
  EXPECT_TRUE(engine_->titleOn());
  Bytes frame(kN * 3 / 2, 100);
  engine_->Composite(frame.data(), 333333);
  EXPECT_EQ(frame, Bytes(kN * 3 / 2, 100));
}

TEST_F(TitleEngineTest, AFadeOutPlaysToTheEndAndClears) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga", 0, 0.1));
  engine_->FadeOutTitle(0.1);
  std::vector<int> firstBytes;
  while (engine_->fades().out.remaining > 0) firstBytes.push_back(Frame()[0]);
  EXPECT_EQ(firstBytes.size(), 3u);
  EXPECT_TRUE(std::is_sorted(firstBytes.rbegin(), firstBytes.rend()));
  EXPECT_TRUE(OverlayIsClear());
  EXPECT_EQ(Frame()[0], 100);
}

// The title a fade-out took off air is gone for good: the next title fades
// in from nothing, not from it.
TEST_F(TitleEngineTest, AfterAFadeOutTheNextTitleFadesInFromNothing) {
  Connect();
  engine_->ApplyTitle(*Page("white.tga", 0, 0.1));
  engine_->FadeOutTitle(0.1);
  while (engine_->fades().out.running()) Frame();
  engine_->ApplyTitle(*Page("black.tga", 1.0, 0.1));
  EXPECT_EQ(FadeSource(), Bytes(3 * kN, 0));
  EXPECT_EQ(Frame(), Bytes(kN * 3 / 2, 100));
}

// A removal over 0.1 s steps 1000 -> 667 -> 334 -> 1 at 333 units a frame, with
// the same steps when the frame's duration is not positive. The step below
// zero ends it: the title leaves the air on that frame.
TEST_F(TitleEngineTest, ARemovalThatWouldStepBelowZeroTakesTheTitleOffOnThatFrame) {
  for (const std::int64_t duration : {std::int64_t{333000}, std::int64_t{0}, std::int64_t{-400000}}) {
    SCOPED_TRACE(duration);
    Connect();
    engine_->ApplyTitle(*Page("white.tga", 0, 0.1));
    engine_->RemoveTitle(0.1);
    for (const std::int32_t left : {667, 334, 1}) {
      Frame(duration);
      EXPECT_EQ(engine_->fades().out.remaining, left);
      EXPECT_FALSE(OverlayIsClear());
    }
    EXPECT_EQ(Frame(duration)[0], 101);  // k = 0 on the last frame still adds 1
    EXPECT_EQ(engine_->fades().out.remaining, 0);
    EXPECT_TRUE(OverlayIsClear());
    EXPECT_EQ(Frame(duration), Bytes(kN * 3 / 2, 100));
    EXPECT_EQ(engine_->fades().out.remaining, 0);
  }
}

// A title read ahead is put on air from memory while the reader holds it: the
// file may be gone by then, and nothing is read on the thread that makes the call.
TEST_F(TitleEngineTest, PreloadedTitlesNeedNoFileWhenApplied) {
  Connect();
  std::string why, warning;
  const auto held = engine_->PreloadTitle(FromUtf8(dir_.Path("white.tga")).c_str(), &why, &warning);
  ASSERT_TRUE(held) << why;
  EXPECT_EQ(warning, "");
  std::filesystem::remove(dir_.Path("white.tga"));
  engine_->ApplyTitle(*Page("white.tga"));
  EXPECT_FALSE(OverlayIsClear());
  EXPECT_NE(Frame(), Bytes(kN * 3 / 2, 100));
  EXPECT_EQ(std::u16string(engine_->loadedPath()), FromUtf8(dir_.Path("white.tga")));

  EXPECT_FALSE(engine_->PreloadTitle(FromUtf8(dir_.Path("missing.tga")).c_str(), &why, &warning));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

// Read ahead or not, a title comes from the pictures kept by file identity:
// one replaced on disk since it was read goes on air as it is now.
TEST_F(TitleEngineTest, ATitleReplacedOnDiskGoesOnAirAsItIsNow) {
  Connect();
  const std::string path = dir_.Path("replaced.tga");
  const auto write = [&](std::uint32_t pixel, long secondsAgo) {
    test::WriteBytes(path, test::MakeTarga32(kW, kH, std::vector<std::uint32_t>(kN, pixel)));
    const timespec then{std::time(nullptr) - secondsAgo, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  write(0xFFFFFFFFu, 60);
  engine_->ApplyTitle(*Page("white.tga"));
  const Bytes white = Overlay();
  engine_->ApplyTitle(*Page("black.tga"));
  const Bytes black = Overlay();
  ASSERT_NE(white, black);

  std::string why, warning;
  const auto first = engine_->PreloadTitle(FromUtf8(path).c_str(), &why, &warning);
  ASSERT_TRUE(first) << why;
  engine_->ApplyTitle(*Page("replaced.tga"));
  EXPECT_EQ(Overlay(), white);
  // The same name and size, another picture; the first is still held.
  write(0xFF000000u, 30);
  const auto second = engine_->PreloadTitle(FromUtf8(path).c_str(), &why, &warning);
  ASSERT_TRUE(second) << why;
  EXPECT_NE(first, second);
  engine_->ApplyTitle(*Page("replaced.tga"));
  EXPECT_EQ(Overlay(), black);
  // Changed again without being read ahead.
  write(0xFFFFFFFFu, 10);
  engine_->ApplyTitle(*Page("replaced.tga"));
  EXPECT_EQ(Overlay(), white);
}

// Reading ahead has no budget of its own to run out of: every title is taken,
// the oldest leaving memory as others come.
TEST_F(TitleEngineTest, HundredsOfTitlesReadAheadAreAllTaken) {
  Connect();
  for (int i = 0; i < 300; ++i) {
    const std::string name = "t" + std::to_string(i) + ".tga";
    const std::uint32_t grey = 0xFF000000u | static_cast<std::uint32_t>(i % 250) * 0x010101u;
    test::WriteBytes(dir_.Path(name), test::MakeTarga32(kW, kH, std::vector<std::uint32_t>(kN, grey)));
    std::string why, warning;
    ASSERT_TRUE(engine_->PreloadTitle(FromUtf8(dir_.Path(name)).c_str(), &why, &warning)) << name << ": " << why;
    engine_->ApplyTitle(*Page(name.c_str()));
    ASSERT_EQ(std::u16string(engine_->loadedPath()), FromUtf8(dir_.Path(name)));
  }
  EXPECT_LE(CTitlePictures::Shared().bytes(), std::size_t{256} << 20);
}

TEST_F(TitleEngineTest, ResetLeavesNothingOnAirAndNothingToPrepareAgain) {
  engine_->record().X_Offset = 7;
  engine_->record().corner = CornerTopLeft;
  engine_->ApplyTitle(*Page("white.tga"));
  engine_->Reset();
  EXPECT_FALSE(engine_->titleOn());
  EXPECT_EQ(engine_->loadedPath()[0], u'\0');
  EXPECT_EQ(engine_->record().corner, CornerBottomRight);
  EXPECT_EQ(engine_->record().X_Offset, 0);
  // Connecting video prepares the loaded title again; after a reset there is none.
  Connect();
  EXPECT_TRUE(OverlayIsClear());
  EXPECT_EQ(Frame(), Bytes(kN * 3 / 2, 100));
}

// A title change writes only where the last title and the new one are, and a
// cut back to a title still in a slot writes nothing; the overlay either
// leaves, and every frame blended with it, must be those of a preparation
// from scratch, whatever the titles' sizes, places and modes.
TEST(TitleEngineAreas, EachTitleChangeGivesTheOverlayOfAPreparationFromScratch) {
  constexpr int kVideoW = 96, kVideoH = 64;
  constexpr std::size_t kPixels = kVideoW * kVideoH;
  test::TempDir dir;
  CTitleEngine engine;
  ASSERT_TRUE(engine.SetVideoFormat(kVideoW, kVideoH, ChromaOrder::YV12));
  // The canvas keeps the colour of earlier titles under transparent pixels,
  // and chroma at a title's edge depends on it: it lives on here as well.
  std::vector<std::uint32_t> canvas(kPixels);
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<CSessionRecord> shown;
  std::vector<const std::uint8_t*> shownIn;
  int reused = 0;
  for (int i = 0; i < 150; ++i) {
    CSessionRecord page;
    std::size_t again = shown.size();
    if (!shown.empty() && next() % 2) {
      // A cut back to an earlier title, as it was.
      again = next() % shown.size();
      page = shown[again];
    } else {
      // Sizes from a sliver to larger than the video, odd ones included, and
      // whole 2 x 2 blocks at even places; every pixel random, a quarter of
      // them transparent.
      const bool blocks = next() % 2;
      const int w = 1 + static_cast<int>(next() % 130) | (blocks ? 1 : 0),
                h = 1 + static_cast<int>(next() % 90) | (blocks ? 1 : 0);
      std::vector<std::uint32_t> px(static_cast<std::size_t>(w + blocks) * (h + blocks));
      for (std::uint32_t& p : px) p = next() % 4 == 0 ? next() & 0x00FFFFFFu : (next() << 8) ^ next();
      if (i % 7 == 3) px.assign(px.size(), 0x00123456u);  // wholly transparent
      const std::string path = dir.Path("t" + std::to_string(i) + ".tga");
      test::WriteBytes(path, test::MakeTarga32(w + blocks, h + blocks, px));
      // Settled, so that the shared picture cache keeps it.
      const timespec then{std::time(nullptr) - 3600, 0};
      const timespec times[2] = {then, then};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
      CopyFixed(page.currentPath, FromUtf8(path));
      page.corner = CornerTopLeft + static_cast<int>(next() % 4);
      page.X_Offset = static_cast<int>(next() % 140) - 20 & (blocks ? ~1 : ~0);
      page.Y_Offset = static_cast<int>(next() % 100) - 20 & (blocks ? ~1 : ~0);
      page.render = RenderAlphaBlend + static_cast<int>(next() % 3);
      page.over_flow = next() % 2 ? OverflowScale : OverflowCrop;
      page.graphic_opac = static_cast<int>(next() % 256);
      page.maskColor = next() % 2 ? px[next() % px.size()] & 0x00FFFFFFu : 0;
      shown.push_back(page);
      shownIn.push_back(nullptr);
    }
    engine.ApplyTitle(page);

    const imaging::Raster decoded = DecodeTitleImage(page.currentPath, ImageAlpha::Keep);
    ASSERT_FALSE(decoded.empty());
    Bytes expected(3 * kPixels);
    CanvasArea canvasArea = WholeFrame(kVideoW, kVideoH), overlayArea = canvasArea;
    ASSERT_TRUE(PrepareTitle(decoded, engine.record(), ChromaOrder::YV12, kVideoW, kVideoH, canvas.data(), &canvasArea,
                             expected.data(), &overlayArea));
    const std::uint8_t* overlay = engine.CurrentOverlay();
    ASSERT_EQ(Bytes(overlay, overlay + 3 * kPixels), expected) << "title " << i;
    if (shownIn[again] == overlay) ++reused;
    shownIn[again] = overlay;

    Bytes frame(kPixels * 3 / 2);
    for (std::uint8_t& b : frame) b = static_cast<std::uint8_t>(next());
    Bytes reference = frame;
    Fades none{};
    CompositeFrame(reference.data(), kPixels, expected.data(), nullptr, none, 333333);
    engine.Composite(frame.data(), 333333);
    ASSERT_EQ(frame, reference) << "title " << i;
  }
  EXPECT_GT(reused, 5) << "no cut back found its title still in a slot";
}

// The colour a cut back leaves on the canvas is the one a next title with an
// odd edge mixes into its chroma: the title on air, not the one before it.
TEST(TitleEngineAreas, ACutBackLeavesItsColourForTheNextTitlesEdge) {
  constexpr int kVideoW = 32, kVideoH = 16;
  constexpr std::size_t kPixels = kVideoW * kVideoH;
  test::TempDir dir;
  auto title = [&](const std::string& name, int w, int h, std::uint32_t argb, int x) {
    const std::string path = dir.Path(name);
    test::WriteBytes(path, test::MakeTarga32(w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, argb)));
    const timespec then{std::time(nullptr) - 3600, 0};
    const timespec times[2] = {then, then};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    CSessionRecord page;
    CopyFixed(page.currentPath, FromUtf8(path));
    page.corner = CornerTopLeft;
    page.X_Offset = x;
    return page;
  };
  const CSessionRecord wide = title("wide.tga", kVideoW, kVideoH, 0xFF2040E0u, 0);
  const CSessionRecord left = title("left.tga", 16, 16, 0xFFE0C020u, 0);
  const CSessionRecord dot = title("dot.tga", 1, 1, 0xFF10F010u, 15);  // beside left's last column
  CTitleEngine engine;
  ASSERT_TRUE(engine.SetVideoFormat(kVideoW, kVideoH, ChromaOrder::I420));
  std::vector<std::uint32_t> canvas(kPixels);
  Bytes expected(3 * kPixels);
  for (const CSessionRecord* page : {&left, &wide, &left, &dot}) {
    engine.ApplyTitle(*page);
    const imaging::Raster decoded = DecodeTitleImage(page->currentPath, ImageAlpha::Keep);
    CanvasArea canvasArea = WholeFrame(kVideoW, kVideoH), overlayArea = canvasArea;
    ASSERT_TRUE(PrepareTitle(decoded, *page, ChromaOrder::I420, kVideoW, kVideoH, canvas.data(), &canvasArea,
                             expected.data(), &overlayArea));
  }
  const std::uint8_t* overlay = engine.CurrentOverlay();
  EXPECT_EQ(Bytes(overlay, overlay + 3 * kPixels), expected);
}

}  // namespace
}  // namespace vordic
