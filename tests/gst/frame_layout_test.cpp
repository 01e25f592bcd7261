/*
 * Checks that IsContiguous tells when a frame's planes lie back to back in one block, and that
 * CopyFromContiguous and CopyToContiguous move a frame of ContiguousSize bytes into and out of
 * strided planes row by row. Each layout places its planes at offsets in a 4096-byte block filled
 * with 0xEE, so any byte written into padding or a gap raises the count of non-0xEE bytes. The
 * second test sets a visible picture smaller than the frame and checks that only its rows and
 * columns are copied, in either direction.
 */
#include "gst/frame_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace vordic::gst {
namespace {

// Even sizes give whole chroma planes of 8 x 3, luma of 96 bytes and a contiguous frame of 144
// bytes.
constexpr int kW = 16, kH = 6;

// A frame in one block: each plane at its offset with its stride. An
// interleaved (NV12) frame has two planes, the second of U,V pairs.
struct Layout {
  const char* name;
  std::size_t offset[3];
  std::ptrdiff_t stride[3];
  bool contiguous;
  bool interleaved = false;
};

// Plane 2 is cleared first because the loop stops at planes(), which is two for an interleaved
// frame; that frame then keeps a null third plane with zero stride.
PlanarFrame Map(std::vector<std::uint8_t>& block, const Layout& l) {
  PlanarFrame f;
  f.width = kW;
  f.height = kH;
  f.interleaved = l.interleaved;
  f.plane[2] = nullptr;
  f.stride[2] = 0;
  for (int p = 0; p < f.planes(); ++p) {
    f.plane[p] = block.data() + l.offset[p];
    f.stride[p] = l.stride[p];
  }
  return f;
}

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class FrameLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(FrameLayouts, AreRecognisedAndCopiedRowByRow) {
  const Layout& l = GetParam();
  std::vector<std::uint8_t> block(4096, 0xEE);
  const PlanarFrame f = Map(block, l);
  EXPECT_EQ(IsContiguous(f), l.contiguous);

  std::vector<std::uint8_t> frame(ContiguousSize(kW, kH));
  // The bytes run from 1 to 144, all distinct and all below 0xEE, so each written byte can be told
  // apart from the fill and from its neighbours.
  std::iota(frame.begin(), frame.end(), std::uint8_t{1});
  CopyFromContiguous(frame.data(), f);
  // Row y of each plane holds the next run of the contiguous frame.
  std::size_t at = 0;
  for (int p = 0; p < f.planes(); ++p) {
    // A row is kW bytes for luma and for NV12's U,V pairs, and kW / 2 for I420 chroma; chroma has
    // kH / 2 rows.
    const int w = p == 0 || l.interleaved ? kW : kW / 2, h = p == 0 ? kH : kH / 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x, ++at) {
        // A negative stride walks upward: for BottomUpLuma the plane starts at offset 80, so row 1
        // is at 64.
        ASSERT_EQ(f.plane[p][y * f.stride[p] + x], frame[at]) << "plane " << p << " row " << y;
      }
    }
  }
  // Padding is left alone.
  const std::size_t written =
      static_cast<std::size_t>(std::count_if(block.begin(), block.end(), [](auto b) { return b != 0xEE; }));
  // Each frame byte landed exactly once and no other byte changed, so 144 bytes differ and none of
  // them is in padding or a gap.
  EXPECT_EQ(written, frame.size());

  std::vector<std::uint8_t> back(frame.size());
  CopyToContiguous(f, back.data());
  EXPECT_EQ(back, frame);
}

// Luma takes 96 bytes and each I420 chroma plane 24; NV12's single chroma plane is 2 * kC, which
// is 48.
constexpr std::size_t kY = kW * kH, kC = kW / 2 * (kH / 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameLayouts,
    ::testing::Values(
        Layout{"Contiguous", {0, kY, kY + kC}, {kW, kW / 2, kW / 2}, true},
        Layout{"PaddedLumaRows", {0, (kW + 16) * kH, (kW + 16) * kH + kC}, {kW + 16, kW / 2, kW / 2}, false},
        Layout{"PaddedChromaRows", {0, kY, kY + (kW / 2 + 8) * (kH / 2)}, {kW, kW / 2 + 8, kW / 2 + 8}, false},
        Layout{"GapBetweenPlanes", {0, kY + 64, kY + 64 + kC}, {kW, kW / 2, kW / 2}, false},
        Layout{"ChromaPlanesSwapped", {0, kY + kC, kY}, {kW, kW / 2, kW / 2}, false},
        Layout{"BottomUpLuma", {kW * (kH - 1), kY, kY + kC}, {-kW, kW / 2, kW / 2}, false},
        Layout{"ContiguousNV12", {0, kY, 0}, {kW, kW, 0}, true, true},
        Layout{"PaddedRowsNV12", {0, (kW + 16) * kH, 0}, {kW + 16, kW + 16, 0}, false, true},
        // Where I420's second chroma plane would start, which is not NV12's.
        Layout{"GapBeforeChromaNV12", {0, kY + kC, 0}, {kW, kW, 0}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture smaller than the engine's frame (13 x 5 in 16 x 6): only its
// rows and columns, the chroma's odd last ones included, go either way, at
// their places in the engine's frame.
TEST(FrameLayout, OnlyTheVisiblePictureIsCopied) {
  for (const bool interleaved : {false, true}) {
    SCOPED_TRACE(interleaved ? "NV12" : "I420");
    // Odd visible sizes round chroma up: 13 x 5 gives 7 x 3 chroma, so the last chroma column and
    // row each cover one luma column and row.
    constexpr int kVisW = 13, kVisH = 5, kCW = (kVisW + 1) / 2, kCH = (kVisH + 1) / 2;
    const int rowBytes[3] = {kVisW, interleaved ? 2 * kCW : kCW, kCW}, rows[3] = {kVisH, kCH, kCH};
    constexpr std::ptrdiff_t kStride = 20;
    std::vector<std::uint8_t> block(4096, 0xEE);
    PlanarFrame f;
    f.width = kW;
    f.height = kH;
    f.visibleWidth = kVisW;
    f.visibleHeight = kVisH;
    f.interleaved = interleaved;
    f.plane[2] = nullptr;
    f.stride[2] = 0;
    for (int p = 0; p < f.planes(); ++p) {
      f.plane[p] = block.data() + 200 * p;
      f.stride[p] = kStride;
    }
    EXPECT_FALSE(IsContiguous(f));
    std::vector<std::uint8_t> frame(ContiguousSize(kW, kH));
    std::iota(frame.begin(), frame.end(), std::uint8_t{1});
    CopyFromContiguous(frame.data(), f);
    // Zero-filled, so engine bytes outside the visible picture must still be 0 after
    // CopyToContiguous.
    std::vector<std::uint8_t> back(frame.size(), 0);
    CopyToContiguous(f, back.data());
    std::size_t planeStart = 0;
    for (int p = 0; p < f.planes(); ++p) {
      const int engineRow = p == 0 || interleaved ? kW : kW / 2, engineRows = p == 0 ? kH : kH / 2;
      for (int y = 0; y < engineRows; ++y) {
        for (int x = 0; x < engineRow; ++x) {
          const std::size_t at = planeStart + static_cast<std::size_t>(y) * engineRow + x;
          const bool visible = x < rowBytes[p] && y < rows[p];
          EXPECT_EQ(back[at], visible ? frame[at] : 0) << "plane " << p << " at " << x << "," << y;
          if (visible) {
            EXPECT_EQ(f.plane[p][y * kStride + x], frame[at]);
          }
        }
      }
      planeStart += static_cast<std::size_t>(engineRow) * engineRows;
    }
    const auto written = std::count_if(block.begin(), block.end(), [](auto b) { return b != 0xEE; });
    // 13 * 5 = 65 luma bytes plus 42 chroma bytes, 7 * 3 per plane for I420 or 14 * 3 for NV12,
    // which makes 107 in both layouts.
    EXPECT_EQ(written, kVisW * kVisH + (interleaved ? 2 * kCW * kCH : 2 * kCW * kCH));
  }
}

}  // namespace
}  // namespace vordic::gst
