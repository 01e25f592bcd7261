// A rebuild of the Main page's preview for a 1080p PNG title on 1080p video,
// when the title was just chosen (decode, fit, resample to 320 x 180,
// compose, encode the PNG the frame shows) and when it is nudged (compose and
// encode), beside putting the same title on air with the title engine
// (decode, fit, place, convert and premultiply at 1080p), when the title is
// new to the module and when it is put on air again. Median over 100 runs of
// each, in one process.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "overlay/title_engine.h"
#include "pages/preview_pane.h"
#include "platform/com/fixed_string.h"
#include "platform/imaging/raster.h"

namespace {

using namespace vordic;

constexpr int kW = 1920, kH = 1080;

// A 1080p title with some structure, so the PNG is neither trivial nor noise.
const std::string& TitlePath() {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / ("vt_preview_bench_" + std::to_string(getpid()) + ".png")).string();
    imaging::Raster r = imaging::Raster::Allocate(kW, kH);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const std::uint32_t band = (y / 90) % 2 ? 0xFF2060A0u : 0xFFE0C020u;
        r.row(y)[x] = band ^ (static_cast<std::uint32_t>(x * 7 + y * 3) & 0x3F);
      }
    }
    imaging::WritePng(p, r);
    return p;
  }();
  return path;
}

CSessionRecord TitleRecord() {
  CSessionRecord r;
  CopyFixed(r.currentPath, FromUtf8(TitlePath()));
  r.render = RenderAlphaBlend;
  r.graphic_opac = 200;
  r.over_flow = OverflowScale;
  r.corner = CornerBottomRight;
  return r;
}

// Dates the title file seconds ago: a new date is a changed file to the
// picture cache, and an old one a settled file it keeps.
void DateTitle(long secondsAgo) {
  const timespec then{std::time(nullptr) - secondsAgo, 0};
  const timespec times[2] = {then, then};
  utimensat(AT_FDCWD, TitlePath().c_str(), times, 0);
}

// A title just chosen: read, fitted and shrunk.
void BM_PreviewChosenTitle1080p(benchmark::State& state) {
  const CSessionRecord r = TitleRecord();
  CPreviewPane pane;
  static long age = 100000;
  DateTitle(++age);  // new to the module each time
  for (auto _ : state) {
    std::string why;
    if (!pane.Rebuild(r, kW, kH, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(pane.pixels());
  }
}

// The same title nudged a pixel, as an arrow key does: one pane throughout.
void BM_PreviewNudge1080p(benchmark::State& state) {
  static CSessionRecord r = TitleRecord();
  static CPreviewPane pane;
  static const bool settled = [] {
    DateTitle(3600);
    return true;
  }();
  std::string why;
  if (!settled || !pane.Rebuild(r, kW, kH, &why)) state.SkipWithError(why.c_str());
  for (auto _ : state) {
    r.X_Offset = (r.X_Offset + 1) % 64;
    if (!pane.Rebuild(r, kW, kH, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(pane.pixels());
  }
}

// Putting the title on air when its file is new to the module: decoded.
void BM_EngineApplyTitleFirst1080p(benchmark::State& state) {
  const CSessionRecord r = TitleRecord();
  CTitleEngine engine;
  if (!engine.SetVideoFormat(kW, kH, ChromaOrder::YV12)) state.SkipWithError("no buffers");
  static long age = 60;
  DateTitle(++age);
  for (auto _ : state) {
    engine.ApplyTitle(r);
    benchmark::ClobberMemory();
  }
}

// Again, as when an operator cuts back to it: the decoded picture is kept.
void BM_EngineApplyTitleAgain1080p(benchmark::State& state) {
  const CSessionRecord r = TitleRecord();
  static CTitleEngine engine;
  static const bool ready = [&] {
    DateTitle(3600);
    const bool ok = engine.SetVideoFormat(kW, kH, ChromaOrder::YV12);
    engine.ApplyTitle(r);
    return ok;
  }();
  if (!ready) state.SkipWithError("no buffers");
  for (auto _ : state) {
    engine.ApplyTitle(r);
    benchmark::ClobberMemory();
  }
}

// Where a rebuild's time goes.
void BM_StageDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(imaging::DecodeImageFile(TitlePath()));
}

void BM_StageResample(benchmark::State& state) {
  const imaging::Raster title = imaging::DecodeImageFile(TitlePath());
  for (auto _ : state) benchmark::DoNotOptimize(imaging::Scale(title, 320, 180));
}

void BM_StageThumbnail(benchmark::State& state) {
  const imaging::Raster title = imaging::DecodeImageFile(TitlePath());
  for (auto _ : state) benchmark::DoNotOptimize(imaging::Thumbnail(title, 320, 180));
}

void BM_StageEncode(benchmark::State& state) {
  imaging::Raster raster = imaging::Raster::Allocate(320, 180);
  for (int i = 0; i < 320 * 180; ++i) raster.pixels()[i] = 0xFF000000u | CheckerPixel(i % 320, i / 320, 8);
  std::string png;
  for (auto _ : state) {
    imaging::EncodePng(raster, &png);
    benchmark::DoNotOptimize(png.data());
  }
}

BENCHMARK(BM_PreviewChosenTitle1080p)
    ->Iterations(1)
    ->Repetitions(100)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewNudge1080p)
    ->Iterations(1)
    ->Repetitions(100)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineApplyTitleFirst1080p)
    ->Iterations(1)
    ->Repetitions(100)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineApplyTitleAgain1080p)
    ->Iterations(1)
    ->Repetitions(100)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageDecode)->Iterations(1)->Repetitions(30)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageResample)->Iterations(1)->Repetitions(30)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageThumbnail)->Iterations(1)->Repetitions(30)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageEncode)->Iterations(1)->Repetitions(30)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(TitlePath());
  return 0;
}
