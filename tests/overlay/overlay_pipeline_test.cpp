// Pattern source -> overlay filter -> sink, with titles put on and off air
// between frames; every frame is compared with what the title engine gives
// for the same calls on its own.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "overlay/overlay_filter.h"
#include "platform/dshow/filter_graph.h"
#include "tests/support/test_filters.h"
#include "tests/overlay/overlay_graph.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

std::uint64_t Hash(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// One control call, made the same way on the filter and on the reference.
struct Cue {
  enum Kind { Apply, FadeOut, Remove } kind;
  const char* title = nullptr;
  double seconds = 0;
};

struct Scenario {
  const char* name;
  PatternOptions pattern;
  std::map<long, std::vector<Cue>> cues;  // before the frame with this index
};

class OverlayPipeline : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const int w = 200, h = 60;
    std::vector<std::uint32_t> a(w * h), b(w * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        a[y * w + x] = (static_cast<std::uint32_t>(x * 255 / w) << 24) | 0x00F0E010u;
        b[y * w + x] = 0xFF000000u | static_cast<std::uint32_t>(y * 4) << 16 | 0x3080u;
      }
    }
    test::WriteBytes(dir_.Path("a.tga"), test::MakeTarga32(w, h, a));
    test::WriteBytes(dir_.Path("b.tga"), test::MakeTarga32(w, h, b));
  }

  std::unique_ptr<CSessionRecord> Page(const Cue& cue) {
    auto r = std::make_unique<CSessionRecord>();
    CopyFixed(r->currentPath, FromUtf8(dir_.Path(cue.title)));
    r->fade_in = cue.seconds;
    r->fade_out = 0.2;
    r->X_Offset = 16;
    r->Y_Offset = 8;
    return r;
  }

  void Play(IOverlayControl* control, const std::vector<Cue>& cues) {
    for (const Cue& c : cues) {
      if (c.kind == Cue::Apply) control->ApplyTitle(Page(c).get());
      if (c.kind == Cue::FadeOut) control->FadeOutTitle(c.seconds);
      if (c.kind == Cue::Remove) control->RemoveTitle(c.seconds);
    }
  }
  void Play(CTitleEngine& engine, const std::vector<Cue>& cues) {
    for (const Cue& c : cues) {
      if (c.kind == Cue::Apply) engine.ApplyTitle(*Page(c));
      if (c.kind == Cue::FadeOut) engine.FadeOutTitle(c.seconds);
      if (c.kind == Cue::Remove) engine.RemoveTitle(c.seconds);
    }
  }

  test::TempDir dir_;
};

TEST_P(OverlayPipeline, FramesMatchTheEngineCallForCall) {
  const Scenario& s = GetParam();
  const PatternOptions& p = s.pattern;
  const std::size_t frameBytes = FrameBytes(p.subtype, p.width, p.height);

  // What each frame must be.
  std::vector<std::uint64_t> expected;
  int titled = 0;
  {
    auto engine = std::make_unique<CTitleEngine>();
    ASSERT_TRUE(engine->SetVideoFormat(p.width, p.height, ChromaOrder::YV12));
    std::vector<std::uint8_t> frame(frameBytes);
    const REFERENCE_TIME perFrame = 10000000LL * p.rateDenominator / p.rateNumerator;
    for (long i = 0; i < p.frames; ++i) {
      if (auto it = s.cues.find(i); it != s.cues.end()) Play(*engine, it->second);
      CPatternSource::Fill(p, i, frame.data());
      const std::uint64_t plain = Hash(frame.data(), frame.size());
      engine->Composite(frame.data(), FrameDuration(p.avgTimePerFrame ? perFrame : 0, p.timestamps, 0, perFrame));
      expected.push_back(Hash(frame.data(), frame.size()));
      titled += expected.back() != plain;
    }
  }
  // The story shows a title on most frames; a test of untouched frames proves nothing.
  ASSERT_GT(titled, p.frames / 2);

  std::vector<std::uint64_t> got;
  IOverlayControl* control = nullptr;
  // Calls made from the sink run between two frames: the next frame sees them.
  test::OverlayGraph g(p, [&](long index, const std::uint8_t* data, std::size_t size, IMediaSample*) {
    got.push_back(Hash(data, size));
    if (auto it = s.cues.find(index + 1); it != s.cues.end()) Play(control, it->second);
    return S_OK;
  });
  control = g.overlay;
  EXPECT_FALSE(g.overlay->UsingDifferentAllocators());  // frames are changed where they lie

  if (auto it = s.cues.find(0); it != s.cues.end()) Play(control, it->second);
  ASSERT_EQ(g.graph->Run(), S_OK);
  EXPECT_EQ(g.graph->WaitForCompletion(60000), S_OK);

  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "frame " << i;
}

std::map<long, std::vector<Cue>> Story() {
  return {
      {0, {{Cue::Apply, "a.tga", 0.2}}},                                         // fade in over 6 frames
      {10, {{Cue::Apply, "b.tga", 0.3}}},                                        // cross-fade to b
      {20, {{Cue::FadeOut, nullptr, 0.2}}}, {23, {{Cue::Apply, "a.tga", 0.1}}},  // interrupts the fade-out
      {24, {{Cue::Apply, "b.tga", 0.1}}},                                        // dropped: a fade-in runs
      {30, {{Cue::Remove, nullptr, 0.0}}},  {32, {{Cue::Apply, "b.tga", 0.0}}}, {36, {{Cue::Remove, nullptr, 0.1}}},
  };
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, OverlayPipeline,
    ::testing::Values(Scenario{"Small", {MEDIASUBTYPE_YV12, 320, 240, 30, 1, true, true, 45}, Story()},
                      Scenario{"FullHd", {MEDIASUBTYPE_YV12, 1920, 1080, 25, 1, true, true, 40}, Story()},
                      Scenario{"SampleTimesOnly", {MEDIASUBTYPE_YV12, 320, 240, 25, 1, true, false, 45}, Story()},
                      Scenario{"NoTimesAtAll", {MEDIASUBTYPE_YV12, 320, 240, 25, 1, false, false, 45}, Story()}),
    [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

}  // namespace
}  // namespace vordic
