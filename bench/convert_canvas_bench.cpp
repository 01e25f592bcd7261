// Canvas conversion against the floor every per-title pass is held to: one
// memcpy of the 4N-byte canvas. Also the whole preparation of a full-frame
// PNG title at 1080p.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "dsp/convert_kernels.h"
#include "dsp/simd_target.h"
#include "overlay/overlay_preparation.h"
#include "overlay/title_image.h"
#include "platform/imaging/raster.h"

namespace {

using namespace vordic;

// The four sizes the canvas benchmarks run at, as width and height; Sizes hands each pair over as
// range(0) and range(1).
const std::pair<int, int> kSizes[] = {{720, 576}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// One random 32-bit value per pixel, from a fixed seed, so every run converts the same canvas.
std::vector<std::uint32_t> RandomCanvas(std::size_t n) {
  std::mt19937 rng(1);
  std::vector<std::uint32_t> c(n);
  for (auto& p : c) p = rng();
  return c;
}

void SetLabel(benchmark::State& state, int w, int h) { state.SetLabel(std::to_string(w) + "x" + std::to_string(h)); }

// Converts the w*h canvas into out, sized 3N bytes; the byte rate counts the 4N canvas bytes read,
// so it lines up with BM_MemcpyCanvas.
void BM_ConvertCanvas(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto canvas = RandomCanvas(static_cast<std::size_t>(w) * h);
  std::vector<std::uint8_t> out(3 * canvas.size());
  for (auto _ : state) {
    ConvertCanvas(canvas.data(), w, h, ChromaOrder::YV12, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * canvas.size() * 4);
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " " + kernels::SimdTargetName());
}

// Calls the scalar kernel by hand for each pair of rows, writing into out as two pictures of 3N/2
// bytes, the second starting at 3N/2. At 1920x1080, N is 2073600, so the second picture starts at
// 3110400. Each picture holds N luma bytes and then two chroma planes of N/4 bytes; c = by * (w/2)
// is the chroma row offset.
void BM_ConvertCanvasScalar(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto canvas = RandomCanvas(static_cast<std::size_t>(w) * h);
  const std::size_t N = canvas.size();
  std::vector<std::uint8_t> out(3 * N);
  for (auto _ : state) {
    for (int by = 0; by < h / 2; ++by) {
      const std::uint32_t* r0 = canvas.data() + 2 * by * w;
      const std::size_t row = static_cast<std::size_t>(2 * by) * w;
      const std::size_t c = static_cast<std::size_t>(by) * (w / 2);
      std::uint8_t* o = out.data();
      kernels::ConvertRowPair_C(r0, r0 + w,
                                {o + row, o + row + w, o + 3 * N / 2 + row, o + 3 * N / 2 + row + w, o + N + N / 4 + c,
                                 o + N + c, o + 5 * N / 2 + c, o + 11 * N / 4 + c},
                                w);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetLabel(state, w, h);
}

void BM_MemcpyCanvas(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto canvas = RandomCanvas(static_cast<std::size_t>(w) * h);
  std::vector<std::uint32_t> copy(canvas.size());
  for (auto _ : state) {
    // The floor: one copy of the 4N-byte canvas per iteration.
    std::memcpy(copy.data(), canvas.data(), canvas.size() * 4);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * canvas.size() * 4);
  SetLabel(state, w, h);
}

// A full-frame photographic-looking PNG title, decoded, placed and converted.
void BM_PrepareTitle1080pPng(benchmark::State& state) {
  const auto path = (std::filesystem::temp_directory_path() / "vt-bench-title-1080p.png").string();
  auto title = imaging::Raster::Allocate(1920, 1080);
  std::mt19937 rng(3);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      // Opaque pixels. Red rises across the width as x * 255 / 1919, so x = 1919 gives 255, green
      // rises down the height the same way, and the low six bits of blue are random, so the
      // picture is neither flat nor a plain gradient.
      title.row(y)[x] = 0xFF000000u | ((x * 255 / 1919) << 16) | ((y * 255 / 1079) << 8) | (rng() & 0x3F);
    }
  }
  if (!imaging::WritePng(path, title)) {
    state.SkipWithError("cannot write the title");
    return;
  }
  const std::u16string p16 = FromUtf8(path);
  // One record on the heap, made before the loop and passed to PrepareTitle on every iteration.
  auto record = std::make_unique<CSessionRecord>();
  std::vector<std::uint32_t> canvas(std::size_t{1920} * 1080);
  std::vector<std::uint8_t> overlay(3 * canvas.size());
  for (auto _ : state) {
    const imaging::Raster decoded = DecodeTitleImage(p16.c_str(), ImageAlphaSetting());
    // Both areas are reset to the whole frame on every iteration, because PrepareTitle is given
    // them through pointers.
    CanvasArea canvasArea = WholeFrame(1920, 1080), overlayArea = canvasArea;
    // An empty decode or a failed preparation stops the benchmark with an error instead of timing
    // a shorter path.
    if (decoded.empty() || !PrepareTitle(decoded, *record, ChromaOrder::YV12, 1920, 1080, canvas.data(), &canvasArea,
                                         overlay.data(), &overlayArea)) {
      state.SkipWithError("preparation failed");
      break;
    }
  }
  // Also runs after a failed preparation; only a failed write returns before the file is removed.
  std::filesystem::remove(path);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const auto& [w, h] : kSizes) b->Args({w, h});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_MemcpyCanvas)->Apply(Sizes);
BENCHMARK(BM_ConvertCanvas)->Apply(Sizes);
BENCHMARK(BM_ConvertCanvasScalar)->Apply(Sizes);
// Runs once, at 1080p only, instead of over kSizes, and reports milliseconds.
BENCHMARK(BM_PrepareTitle1080pPng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
