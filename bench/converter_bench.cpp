// The converters per frame, in one run: the YUV converter's plane exchange
// beside memcpy of the frame, and the RGB converter beside libyuv's
// ARGBToJ420 (full-range BT.601, the same work) on the same input.

#include <benchmark/benchmark.h>
#ifdef VT_WITH_LIBYUV
#include <libyuv/convert_from_argb.h>
#endif

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/color_converter.h"
#include "dsp/simd_target.h"

namespace {

using namespace vordic;

// The four frame sizes the converter benchmarks run at, handed over by Sizes as range(0) and
// range(1).
const std::pair<int, int> kSizes[] = {{720, 576}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// Random bytes from a fixed seed, so every run converts the same input.
std::vector<std::uint8_t> RandomBytes(std::size_t n) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

void Label(benchmark::State& state, int w, int h, bool simd) {
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) +
                 (simd ? std::string(" ") + kernels::SimdTargetName() : ""));
}

// The floor for the YUV converter: one copy of a 3N/2-byte 4:2:0 frame, the same number of bytes
// that converter reads and writes.
void BM_MemcpyYuvFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto in = RandomBytes(static_cast<std::size_t>(w) * h * 3 / 2);
  std::vector<std::uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::ClobberMemory();
  }
  Label(state, w, h, false);
}

// Reads the whole 3N/2-byte frame from in and writes it to out; n is the luma size w*h.
void BM_YuvConverter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::size_t n = static_cast<std::size_t>(w) * h;
  const auto in = RandomBytes(n * 3 / 2);
  std::vector<std::uint8_t> out(in.size());
  for (auto _ : state) {
    SwapChromaPlanes(in.data(), out.data(), n);
    benchmark::ClobberMemory();
  }
  Label(state, w, h, false);
}

// Reads 4 bytes a pixel and writes a 3N/2-byte frame; it is the one converter here labelled with
// the kernel target.
void BM_RgbConverter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto in = RandomBytes(static_cast<std::size_t>(w) * h * 4);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3 / 2);
  for (auto _ : state) {
    ConvertRgbFrame(in.data(), w, h, true, out.data());
    benchmark::ClobberMemory();
  }
  Label(state, w, h, true);
}

#ifdef VT_WITH_LIBYUV
void BM_LibyuvARGBToJ420(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto in = RandomBytes(static_cast<std::size_t>(w) * h * 4);
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<std::uint8_t> out(n * 3 / 2);
  for (auto _ : state) {
    // A negative height reads the picture bottom-up, as the RGB converter does.
    libyuv::ARGBToJ420(in.data(), 4 * w, out.data(), w, out.data() + n * 5 / 4, w / 2, out.data() + n, w / 2, w, -h);
    benchmark::ClobberMemory();
  }
  Label(state, w, h, false);
}
#endif

// Registers the benchmark once per kSizes entry, in microseconds.
void Sizes(benchmark::internal::Benchmark* b) {
  for (const auto& [w, h] : kSizes) b->Args({w, h});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_MemcpyYuvFrame)->Apply(Sizes);
BENCHMARK(BM_YuvConverter)->Apply(Sizes);
BENCHMARK(BM_RgbConverter)->Apply(Sizes);
#ifdef VT_WITH_LIBYUV
// Registered only when VT_WITH_LIBYUV is defined, as is the function it measures.
BENCHMARK(BM_LibyuvARGBToJ420)->Apply(Sizes);
#endif

}  // namespace

BENCHMARK_MAIN();
