// Frames per second through source -> overlay -> sink at 1080p with a
// full-frame title on air, beside the same pipeline without the overlay and
// beside the bare compositing of one frame, in one run. The source leaves its
// buffers as they are so that the figures are the pipeline's, not a pattern's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "overlay/overlay_filter.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/frame_sink.h"
#include "tests/support/test_filters.h"

namespace {

using namespace vordic;

// One 1080p frame is 1920 by 1080 luma bytes plus two quarter-size chroma planes, so 3,110,400
// bytes in YV12.
constexpr int kW = 1920, kH = 1080;
// Each timed iteration pushes 300 frames, which is 12 seconds of stream at 25 frames per second.
constexpr long kFramesPerRun = 300;

class BlankSource : public CSourceFilter {
 public:
  BlankSource()
      : CSourceFilter("blank source", CLSID_PatternSource, MakeVideoType(MEDIASUBTYPE_YV12, kW, kH, 400000)) {}
  ~BlankSource() override { StopThread(); }

 protected:
  // The sample's bytes are never written: only its times and length are set. The stream ends when
  // index reaches 300 and false is returned.
  bool FillFrame(long index, IMediaSample* sample) override {
    if (index >= kFramesPerRun) return false;
    // 400000 REFERENCE_TIME units of 100 ns make 40 ms per frame. Frame 2, for example, spans
    // 800000 to 1200000.
    const REFERENCE_TIME start = index * 400000LL, stop = start + 400000LL;
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(kW * kH * 3 / 2);
    return true;
  }
};

// The title is written once per process by the static initializer, so both pipeline benchmarks and
// the compositing benchmark load the same file.
std::string TitlePath() {
  static const std::string path = [] {
    const auto p = (std::filesystem::temp_directory_path() / "vt-bench-title-1080p.tga").string();
    // The fixed seed gives the same pixel bytes in every run.
    std::mt19937 rng(4);
    std::vector<std::uint8_t> bytes(18, 0);
    // These bytes fill the TGA header: image type 2, width and height as little-endian 16-bit
    // values, and 32 bits per pixel.
    bytes[2] = 2;
    bytes[12] = kW & 0xFF, bytes[13] = kW >> 8, bytes[14] = kH & 0xFF, bytes[15] = kH >> 8;
    bytes[16] = 32, bytes[17] = 0x28;
    for (int i = 0; i < kW * kH * 4; ++i) bytes.push_back(static_cast<std::uint8_t>(rng()));
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

// Building and tearing down the graph run with timing paused, so each timed span covers only Run
// until completion of all 300 frames.
void RunPipeline(benchmark::State& state, bool withOverlay) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* graph = new CFilterGraph();
    // This reference is balanced by Release after Stop.
    graph->AddRef();
    auto* source = new BlankSource();
    auto* sink = new CFrameSink(MEDIASUBTYPE_YV12, nullptr);
    graph->AddFilter(source, u"source");
    graph->AddFilter(sink, u"sink");
    if (withOverlay) {
      HRESULT hr = S_OK;
      auto* overlay = static_cast<COverlayFilter*>(COverlayFilter::CreateInstance(nullptr, &hr));
      graph->AddFilter(overlay, u"overlay");
      graph->ConnectFilters(source, overlay);
      graph->ConnectFilters(overlay, sink);
      auto page = std::make_unique<CSessionRecord>();
      CopyFixed(page->currentPath, FromUtf8(TitlePath()));
      overlay->ApplyTitle(page.get());
    } else {
      graph->ConnectFilters(source, sink);
    }
    state.ResumeTiming();
    graph->Run();
    if (graph->WaitForCompletion(600000) != S_OK) state.SkipWithError("the pipeline did not finish");
    state.PauseTiming();
    graph->Stop();
    graph->Release();
    state.ResumeTiming();
  }
  // kIsRate divides the frame total by elapsed time. kInvert turns that rate into time per frame.
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFramesPerRun), benchmark::Counter::kIsRate);
  state.counters["us_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kFramesPerRun),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PipelineWithoutOverlay(benchmark::State& state) { RunPipeline(state, false); }
void BM_PipelineWithTitleOnAir(benchmark::State& state) { RunPipeline(state, true); }

// The bare compositing of one 1080p frame with the same title on air.
void BM_CompositeOneFrame(benchmark::State& state) {
  auto engine = std::make_unique<CTitleEngine>();
  engine->SetVideoFormat(kW, kH, ChromaOrder::YV12);
  auto page = std::make_unique<CSessionRecord>();
  CopyFixed(page->currentPath, FromUtf8(TitlePath()));
  engine->ApplyTitle(*page);
  // The same frame buffer, filled with 100, is composited on every iteration. ClobberMemory keeps
  // those writes from being optimized away.
  std::vector<std::uint8_t> frame(kW * kH * 3 / 2, 100);
  for (auto _ : state) {
    engine->Composite(frame.data(), 400000);
    benchmark::ClobberMemory();
  }
}

// Real time is used because the calling thread mostly waits in WaitForCompletion while the frames
// are processed elsewhere.
BENCHMARK(BM_PipelineWithoutOverlay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipelineWithTitleOnAir)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CompositeOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
