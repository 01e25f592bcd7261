/*
 * These tests start a CProgramMonitor, offer it raw 4:2:0 frames, wait by polling encoded()
 * because the JPEGs appear after the offers, and read the newest one back with Latest(). JpegSize
 * walks the markers of that JPEG to check the picture's size. The checks cover these cases: the
 * encoder keeps only a few of many offered frames, scales 1280x720 down to 640x360, keeps a 96x64
 * picture as it is, refuses a zero size, and reads YV12 frames with their two chroma planes
 * swapped.
 */
#include "host/program_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vordic::host {
namespace {

// Width and height from a JPEG's start-of-frame segment, walking the markers.
bool JpegSize(const std::string& j, int& width, int& height) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(j[i]); };
  // A JPEG starts with the FF D8 start-of-image marker; any other start is no JPEG.
  if (j.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  std::size_t i = 2;
  // The bound keeps every byte up to i + 8 inside the string, which is as far as a start-of-frame
  // read goes.
  while (i + 9 < j.size()) {
    if (byte(i) != 0xFF) return false;
    const unsigned marker = byte(i + 1);
    // The big-endian segment length counts its own two bytes but not the two marker bytes, so the
    // next marker is at i + 2 + length.
    const std::size_t length = byte(i + 2) << 8 | byte(i + 3);
    if (marker >= 0xC0 && marker <= 0xC3) {
      // After the length comes one precision byte, then height before width, each two bytes
      // big-endian.
      height = byte(i + 5) << 8 | byte(i + 6);
      width = byte(i + 7) << 8 | byte(i + 8);
      return true;
    }
    i += 2 + length;
  }
  return false;
}

TEST(ProgramMonitor, EncodesAFewFramesPerSecondScaledDown) {
  const int w = 1280, h = 720;
  // The I420 size is w * h * 3 / 2, or 1382400 bytes here; a value of 128 in every plane gives a
  // flat grey.
  std::vector<std::uint8_t> frame(w * h * 3 / 2, 128);
  CProgramMonitor monitor(w, h, 4, 640);
  std::string why;
  ASSERT_TRUE(monitor.Start(&why)) << why;
  std::string jpeg;
  EXPECT_FALSE(monitor.Latest(jpeg));
  // Two seconds of 50 frames per second: about eight are due, never all of them.
  for (int i = 0; i < 100; ++i) {
    monitor.Offer(frame.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The loop waits up to two seconds for a first JPEG, because encoding may trail the offers.
  for (int wait = 0; wait < 200 && monitor.encoded() == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  monitor.Stop();
  EXPECT_GE(monitor.encoded(), 1);
  EXPECT_LE(monitor.encoded(), 12);
  ASSERT_TRUE(monitor.Latest(jpeg));
  int jw = 0, jh = 0;
  ASSERT_TRUE(JpegSize(jpeg, jw, jh));
  EXPECT_EQ(jw, 640);
  EXPECT_EQ(jh, 360);
  // A whole JPEG ends with the FF D9 end-of-image marker.
  EXPECT_EQ(static_cast<unsigned char>(jpeg[jpeg.size() - 2]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg.back()), 0xD9);
}

TEST(ProgramMonitor, SmallVideoKeepsItsSizeAndNoSizeIsRefused) {
  std::vector<std::uint8_t> frame(96 * 64 * 3 / 2, 16);
  CProgramMonitor monitor(96, 64);
  ASSERT_TRUE(monitor.Start(nullptr));
  monitor.Offer(frame.data());
  for (int wait = 0; wait < 200 && monitor.encoded() == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string jpeg;
  ASSERT_TRUE(monitor.Latest(jpeg));
  int jw = 0, jh = 0;
  ASSERT_TRUE(JpegSize(jpeg, jw, jh));
  EXPECT_EQ(jw, 96);
  EXPECT_EQ(jh, 64);

  // A 0x0 monitor fails to start and gives a reason, yet Offer must still be harmless.
  CProgramMonitor none(0, 0);
  std::string why;
  EXPECT_FALSE(none.Start(&why));
  EXPECT_FALSE(why.empty());
  none.Offer(frame.data());  // nothing to do, and no crash
}

// The JPEG of one frame offered to a fresh monitor.
std::string FirstJpeg(const std::vector<std::uint8_t>& frame, bool yv12) {
  CProgramMonitor monitor(96, 64);
  EXPECT_TRUE(monitor.Start(nullptr));
  monitor.Offer(frame.data(), yv12);
  for (int wait = 0; wait < 200 && monitor.encoded() == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string jpeg;
  EXPECT_TRUE(monitor.Latest(jpeg));
  return jpeg;
}

TEST(ProgramMonitor, AYv12FrameShowsAsTheSamePictureInI420) {
  // With 4:2:0 each chroma plane is a quarter of the luma: 96 * 64 = 6144 luma bytes and 1536 per
  // chroma plane.
  const std::size_t luma = 96 * 64, chroma = luma / 4;
  std::vector<std::uint8_t> i420(luma + 2 * chroma, 90), yv12 = i420;
  std::fill(i420.begin() + luma, i420.begin() + luma + chroma, 50);   // U
  std::fill(i420.begin() + luma + chroma, i420.end(), 200);           // V
  std::fill(yv12.begin() + luma, yv12.begin() + luma + chroma, 200);  // V first
  std::fill(yv12.begin() + luma + chroma, yv12.end(), 50);
  const std::string reference = FirstJpeg(i420, false);
  EXPECT_EQ(FirstJpeg(yv12, true), reference);
  EXPECT_NE(FirstJpeg(yv12, false), reference);  // read as I420, its colours turn
}

}  // namespace
}  // namespace vordic::host
