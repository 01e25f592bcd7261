// Frames stream through the filter while another thread puts titles on and off
// air as fast as it can. Run under ThreadSanitizer in CI: the two threads share
// no lock, so this is where a race would show.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "overlay/overlay_filter.h"
#include "platform/dshow/filter_graph.h"
#include "tests/support/test_filters.h"
#include "tests/overlay/overlay_graph.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

TEST(OverlayConcurrency, ControlCallsWhileFramesFlow) {
  test::TempDir dir;
  std::vector<std::uint32_t> px(64 * 32);
  // Alpha 0x80 makes every title pixel half transparent, and `i * 977` varies its colour from
  // pixel to pixel.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0x80000000u | static_cast<std::uint32_t>(i * 977);
  test::WriteBytes(dir.Path("a.tga"), test::MakeTarga32(64, 32, px));
  test::WriteBytes(dir.Path("b.tga"), test::MakeTarga32(32, 16, std::vector<std::uint32_t>(512, 0xFFFFFFFF)));

  const PatternOptions pattern{MEDIASUBTYPE_YV12, 320, 240, 30, 1, true, true, 1L << 30};
  const std::size_t bytes = FrameBytes(pattern.subtype, pattern.width, pattern.height);
  // The streaming thread reads `cleanFrom`. At -1 it checks nothing; once set, it compares each
  // later frame.
  std::atomic<long> cleanFrom{-1};
  std::atomic<long> unchangedAfterClear{0}, changedAfterClear{0};
  // Only the callback thread touches `plain`, so it needs no lock.
  std::vector<std::uint8_t> plain(bytes);

  test::OverlayGraph g(pattern, [&](long index, const std::uint8_t* data, std::size_t size, IMediaSample*) {
    const long from = cleanFrom.load();
    if (from < 0 || index <= from) return S_OK;
    // Regenerates the source's own frame for this index; any difference from it is overlay left on
    // the picture.
    CPatternSource::Fill(pattern, index, plain.data());
    (std::equal(data, data + size, plain.data()) ? unchangedAfterClear : changedAfterClear).fetch_add(1);
    return S_OK;
  });
  ASSERT_EQ(g.graph->Run(), S_OK);

  IOverlayControl* control = g.overlay;
  auto page = std::make_unique<CSessionRecord>();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The different moduli (2, 3, 4, 5, 7, 11, 50) keep shifting which calls coincide, so fades,
  // removals and session calls overlap in ever new ways.
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    CopyFixed(page->currentPath, FromUtf8(dir.Path(round % 2 ? "a.tga" : "b.tga")));
    page->fade_in = (round % 4) * 0.05;
    page->fade_out = (round % 3) * 0.05;
    page->X_Offset = round % 50;
    control->ApplyTitle(page.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
    if (round % 3 == 0) control->FadeOutTitle(0.1);
    if (round % 5 == 0) control->RemoveTitle(round % 2 ? 0.0 : 0.08);
    if (round % 11 == 0) control->SetSession(page.get());
    control->GetSession(page.get());
  }
  // A removal with zero duration leaves nothing fading, so frames after the cut must be untouched.
  control->RemoveTitle(0.0);
  // Frames composited from now on have nothing on air.
  cleanFrom = g.source->FramesDelivered() + 1;
  // Waits until five frames past the cut have been compared.
  while (unchangedAfterClear.load() + changedAfterClear.load() < 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  g.graph->Stop();

  // `changedAfterClear` at zero shows no title pixel survived the removal, and
  // `unchangedAfterClear` above zero shows the comparison really ran.
  EXPECT_EQ(changedAfterClear.load(), 0);
  EXPECT_GT(unchangedAfterClear.load(), 0);
}

}  // namespace
}  // namespace vordic
