// The three per-frame blends against the floor every per-frame operation is
// held to: one memcpy of the frame (3N/2 bytes), in the same run. The overlay
// is a full-frame title, the worst case: every byte is blended.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/blend_kernels.h"
#include "dsp/simd_target.h"

namespace {

using namespace vordic;

// The four sizes every benchmark here runs at, as width and height; Sizes hands each pair to the
// benchmark as range(0) and range(1).
const std::pair<int, int> kSizes[] = {{720, 576}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// Fills n bytes from a Mersenne Twister with a fixed seed, so the data is the same on every run,
// and the three buffers of a Frame, seeded 1, 2 and 3, differ from one another.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// Buffers sized from the benchmark's arguments: half is the 4:2:0 frame size 3N/2, e.g. 1920x1080
// gives 2073600 * 3 / 2 = 3110400 bytes. overlay and fade hold 2 * half bytes each, and the blend
// calls read each one as two runs of half bytes, from its start and from half bytes in.
struct Frame {
  explicit Frame(const benchmark::State& state)
      : w(static_cast<int>(state.range(0))),
        h(static_cast<int>(state.range(1))),
        half(static_cast<std::size_t>(w) * h * 3 / 2),
        frame(RandomBytes(half, 1)),
        overlay(RandomBytes(2 * half, 2)),
        fade(RandomBytes(2 * half, 3)) {}
  // Every benchmark, the memcpy floor included, reports half bytes per iteration, so the byte
  // rates compare directly; simd adds the kernel target's name to the label.
  void Finish(benchmark::State& state, bool simd) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * half));
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) +
                   (simd ? std::string(" ") + kernels::SimdTargetName() : ""));
  }
  int w, h;
  std::size_t half;
  std::vector<std::uint8_t> frame, overlay, fade;
};

// The floor: one copy of the frame per iteration, with ClobberMemory keeping the copy from being
// dropped as unused.
void BM_MemcpyFrame(benchmark::State& state) {
  Frame f(state);
  std::vector<std::uint8_t> copy(f.half);
  for (auto _ : state) {
    std::memcpy(copy.data(), f.frame.data(), f.half);
    benchmark::ClobberMemory();
  }
  f.Finish(state, false);
}

void BM_BlendNoFade(benchmark::State& state) {
  // frame is blended in place and reused, so each iteration after the first works on bytes the one
  // before already wrote.
  Frame f(state);
  for (auto _ : state) {
    kernels::BlendNoFade(f.frame.data(), f.overlay.data(), f.overlay.data() + f.half, f.half);
    benchmark::ClobberMemory();
  }
  f.Finish(state, true);
}

void BM_BlendFadeOut(benchmark::State& state) {
  Frame f(state);
  for (auto _ : state) {
    kernels::BlendFadeOut(f.frame.data(), f.overlay.data(), f.overlay.data() + f.half, f.half, 150);
    benchmark::ClobberMemory();
  }
  f.Finish(state, true);
}

// The cross fade reads both overlay and fade, each split at half, and so touches the most memory
// of the three blends.
void BM_BlendCrossFade(benchmark::State& state) {
  Frame f(state);
  for (auto _ : state) {
    kernels::BlendCrossFade(f.frame.data(), f.overlay.data(), f.overlay.data() + f.half, f.fade.data(),
                            f.fade.data() + f.half, f.half, 150);
    benchmark::ClobberMemory();
  }
  f.Finish(state, true);
}

// The scalar kernel beside BM_BlendNoFade, on the same data; it is labelled with no target name.
void BM_BlendNoFadeScalar(benchmark::State& state) {
  Frame f(state);
  for (auto _ : state) {
    kernels::BlendNoFade_C(f.frame.data(), f.overlay.data(), f.overlay.data() + f.half, f.half);
    benchmark::ClobberMemory();
  }
  f.Finish(state, false);
}

// Registers the benchmark once per kSizes entry and reports times in microseconds.
void Sizes(benchmark::internal::Benchmark* b) {
  for (const auto& [w, h] : kSizes) b->Args({w, h});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_MemcpyFrame)->Apply(Sizes);
BENCHMARK(BM_BlendNoFade)->Apply(Sizes);
BENCHMARK(BM_BlendFadeOut)->Apply(Sizes);
BENCHMARK(BM_BlendCrossFade)->Apply(Sizes);
BENCHMARK(BM_BlendNoFadeScalar)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
