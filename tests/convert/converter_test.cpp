#include "convert/color_converter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dsp/rgb_kernels.h"
#include "platform/dshow/allocator.h"
#include "tests/support/simd_targets.h"

namespace vordic {
namespace {

template <typename Filter>
Filter* Make() {
  HRESULT hr = S_OK;
  auto* f = static_cast<Filter*>(Filter::CreateInstance(nullptr, &hr));
  f->NonDelegatingAddRef();
  return f;
}

// A source pin that only has to exist so the converter's input can connect.
class StubOutput : public CBaseOutputPin {
 public:
  explicit StubOutput(CBaseFilter* f) : CBaseOutputPin(f, u"Out") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{1, 1 << 20, 1, 0}, got;
    return a->SetProperties(&want, &got);
  }
};
class StubSource : public CBaseFilter {
 public:
  StubSource() : CBaseFilter("stub", nullptr, CLSID_NULL), out_(this) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPinObject(int) override { return &out_; }
  StubOutput out_;
};

// Connects a stub upstream to the filter's input with the given type.
void ConnectInput(CTransformFilter* filter, StubSource* source, const AM_MEDIA_TYPE& mt) {
  ASSERT_EQ(source->out_.Connect(filter->Input(), &mt), S_OK);
}

AM_MEDIA_TYPE Yuv(const GUID& subtype, int w, int h) { return MakeVideoType(subtype, w, h, 400000); }

TEST(YuvConverter, InputChecks) {
  auto* f = Make<CColorConverterYuv>();
  AM_MEDIA_TYPE shortHeader = Yuv(MEDIASUBTYPE_I420, 352, 288);
  shortHeader.format.resize(87);
  AM_MEDIA_TYPE iyuv = Yuv(MEDIASUBTYPE_I420, 352, 288);
  iyuv.subtype = MakeGuid("{56555949-0000-0010-8000-00AA00389B71}");
  struct Case {
    const char* what;
    AM_MEDIA_TYPE mt;
    HRESULT expected;
  };
  const Case cases[] = {
      {"352 wide", Yuv(MEDIASUBTYPE_I420, 352, 288), S_OK},
      {"360 wide", Yuv(MEDIASUBTYPE_YV12, 360, 288), S_OK},
      {"356 wide", Yuv(MEDIASUBTYPE_I420, 356, 288), E_INVALIDARG},
      {"289 high", Yuv(MEDIASUBTYPE_I420, 352, 289), E_INVALIDARG},
      {"IYUV", iyuv, E_INVALIDARG},
      {"87-byte header", shortHeader, E_INVALIDARG},
      {"RGB32", Yuv(MEDIASUBTYPE_RGB32, 352, 288), E_INVALIDARG},
      {"zero width", Yuv(MEDIASUBTYPE_I420, 0, 288), E_INVALIDARG},
      {"negative height", Yuv(MEDIASUBTYPE_I420, 352, -288), E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(f->CheckInputType(&c.mt), c.expected) << c.what;
  EXPECT_EQ(f->CheckInputType(nullptr), E_POINTER);
  // The last accepted subtype decides the offer.
  const AM_MEDIA_TYPE yv12 = Yuv(MEDIASUBTYPE_YV12, 352, 288), i420 = Yuv(MEDIASUBTYPE_I420, 352, 288);
  f->CheckInputType(&yv12);
  f->CheckInputType(&i420);
  EXPECT_EQ(f->AcceptedSubtype(), MEDIASUBTYPE_I420);
  f->Release();
}

TEST(YuvConverter, TransformChecks) {
  auto* f = Make<CColorConverterYuv>();
  const AM_MEDIA_TYPE in = Yuv(MEDIASUBTYPE_I420, 320, 240);
  AM_MEDIA_TYPE anyOther = Yuv(MEDIASUBTYPE_RGB32, 320, 240);
  EXPECT_EQ(f->CheckTransform(&in, &anyOther), S_OK);
  const AM_MEDIA_TYPE same = Yuv(MEDIASUBTYPE_I420, 320, 240);
  EXPECT_EQ(f->CheckTransform(&in, &same), VFW_E_TYPE_NOT_ACCEPTED);
  const AM_MEDIA_TYPE wider = Yuv(MEDIASUBTYPE_YV12, 328, 240), taller = Yuv(MEDIASUBTYPE_YV12, 320, 242);
  EXPECT_EQ(f->CheckTransform(&in, &wider), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(f->CheckTransform(&in, &taller), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(f->CheckTransform(nullptr, &same), E_POINTER);
  f->Release();
}

TEST(YuvConverter, OffersTheOtherLayout) {
  for (const auto& [in, out] :
       {std::pair{MEDIASUBTYPE_I420, MEDIASUBTYPE_YV12}, std::pair{MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420}}) {
    auto* f = Make<CColorConverterYuv>();
    AM_MEDIA_TYPE offered;
    EXPECT_EQ(f->GetMediaType(0, &offered), E_UNEXPECTED);  // nothing connected
    auto* source = new StubSource();
    source->AddRef();
    ConnectInput(f, source, Yuv(in, 320, 240));
    EXPECT_EQ(f->GetMediaType(-1, &offered), E_INVALIDARG);
    EXPECT_EQ(f->GetMediaType(1, &offered), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(f->GetMediaType(0, nullptr), E_POINTER);
    ASSERT_EQ(f->GetMediaType(0, &offered), S_OK);
    EXPECT_EQ(offered.subtype, out);
    const VIDEOINFOHEADER* v = offered.VideoInfo();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(offered.format.size(), 88u);
    EXPECT_EQ(v->AvgTimePerFrame, 400000);
    EXPECT_EQ(v->bmiHeader.biSize, 40u);
    EXPECT_EQ(v->bmiHeader.biBitCount, 12);
    EXPECT_EQ(v->bmiHeader.biCompression, out.Data1);
    EXPECT_EQ(v->bmiHeader.biSizeImage, 115200u);
    EXPECT_EQ(offered.lSampleSize, 1u);
    source->out_.Disconnect();
    f->Input()->Disconnect();
    source->Release();
    f->Release();
  }
}

// Grants a buffer one byte shorter than asked.
class StingyAllocator : public IMemAllocator {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT SetProperties(const ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) override {
    asked = *req;
    *actual = *req;
    actual->cbBuffer -= 1;
    return S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Commit() override { return S_OK; }
  HRESULT Decommit() override { return S_OK; }
  HRESULT GetBuffer(IMediaSample**) override { return E_NOTIMPL; }
  ALLOCATOR_PROPERTIES asked;
};

TEST(Converters, BufferNegotiation) {
  auto* f = Make<CColorConverterYuv>();
  StingyAllocator stingy;
  ALLOCATOR_PROPERTIES props{4, 10, 1, 0};
  EXPECT_EQ(f->DecideBufferSize(&stingy, &props), E_UNEXPECTED);
  auto* source = new StubSource();
  source->AddRef();
  ConnectInput(f, source, Yuv(MEDIASUBTYPE_I420, 320, 240));
  EXPECT_EQ(f->DecideBufferSize(nullptr, &props), E_POINTER);
  EXPECT_EQ(f->DecideBufferSize(&stingy, &props), E_FAIL);
  EXPECT_EQ(stingy.asked.cBuffers, 1);
  EXPECT_EQ(stingy.asked.cbBuffer, 115200);
  auto* good = new CMemAllocator();
  good->AddRef();
  EXPECT_EQ(f->DecideBufferSize(good, &props), S_OK);
  good->Release();
  source->out_.Disconnect();
  f->Input()->Disconnect();

  // A frame whose size does not fit a buffer's 32-bit size is refused, not
  // asked for at a wrapped size.
  ConnectInput(f, source, Yuv(MEDIASUBTYPE_I420, 65536, 32768));
  stingy.asked = {};
  EXPECT_EQ(f->DecideBufferSize(&stingy, &props), E_OUTOFMEMORY);
  EXPECT_EQ(stingy.asked.cbBuffer, 0);
  source->out_.Disconnect();
  f->Input()->Disconnect();
  source->Release();
  f->Release();
}

// A sample over a caller's buffer.
class BufferSample : public IMediaSample {
 public:
  explicit BufferSample(std::vector<std::uint8_t>& b) : b_(b) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetPointer(std::uint8_t** p) override {
    *p = b_.data();
    return S_OK;
  }
  std::int32_t GetSize() override { return static_cast<std::int32_t>(b_.size()); }
  HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
  HRESULT SetTime(const REFERENCE_TIME*, const REFERENCE_TIME*) override { return S_OK; }
  HRESULT IsSyncPoint() override { return S_OK; }
  HRESULT SetSyncPoint(bool) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(bool) override { return S_OK; }
  std::int32_t GetActualDataLength() override { return GetSize(); }
  HRESULT SetActualDataLength(std::int32_t) override { return S_OK; }

 private:
  std::vector<std::uint8_t>& b_;
};

TEST(YuvConverter, SwapsTheChromaPlanesOfA24x6Frame) {
  auto* f = Make<CColorConverterYuv>();
  auto* source = new StubSource();
  source->AddRef();
  ConnectInput(f, source, Yuv(MEDIASUBTYPE_I420, 24, 6));
  std::vector<std::uint8_t> in(216), out(216, 0xEE);
  for (int i = 0; i < 216; ++i) in[i] = static_cast<std::uint8_t>(i);
  BufferSample sin(in), sout(out);
  EXPECT_EQ(f->Transform(nullptr, &sout), E_POINTER);
  ASSERT_EQ(f->Transform(&sin, &sout), S_OK);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 144, in.begin()));
  EXPECT_TRUE(std::equal(out.begin() + 144, out.begin() + 180, in.begin() + 180));
  EXPECT_TRUE(std::equal(out.begin() + 180, out.end(), in.begin() + 144));
  // A sample shorter than a frame is left alone rather than overrun.
  std::vector<std::uint8_t> shortIn(100), untouched(216, 0xEE);
  BufferSample sshort(shortIn), sfresh(untouched);
  EXPECT_EQ(f->Transform(&sshort, &sfresh), S_FALSE);
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(216, 0xEE));
  source->out_.Disconnect();
  f->Input()->Disconnect();
  source->Release();
  f->Release();
}

TEST(RgbConverter, Checks) {
  auto* f = Make<CColorConverterRgb>();
  AM_MEDIA_TYPE rgb24 = MakeVideoType(MEDIASUBTYPE_RGB32, 352, 288, 0);
  rgb24.subtype = MakeGuid("{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
  struct Case {
    const char* what;
    AM_MEDIA_TYPE mt;
    HRESULT expected;
  };
  const Case cases[] = {
      {"352 wide", MakeVideoType(MEDIASUBTYPE_RGB32, 352, 288, 0), S_OK},
      {"360 wide", MakeVideoType(MEDIASUBTYPE_RGB32, 360, 288, 0), S_OK},
      {"top-down", MakeVideoType(MEDIASUBTYPE_RGB32, 360, -288, 0), S_OK},
      {"356 wide", MakeVideoType(MEDIASUBTYPE_RGB32, 356, 288, 0), E_INVALIDARG},
      {"odd height", MakeVideoType(MEDIASUBTYPE_RGB32, 352, 287, 0), E_INVALIDARG},
      {"RGB24", rgb24, E_INVALIDARG},
      {"zero height", MakeVideoType(MEDIASUBTYPE_RGB32, 352, 0, 0), E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(f->CheckInputType(&c.mt), c.expected) << c.what;
  const AM_MEDIA_TYPE in = MakeVideoType(MEDIASUBTYPE_RGB32, 320, 240, 0);
  AM_MEDIA_TYPE sameSizeAnySubtype = MakeVideoType(MEDIASUBTYPE_RGB32, 320, 240, 0);
  const AM_MEDIA_TYPE otherSize = MakeVideoType(MEDIASUBTYPE_YV12, 320, 248, 0);
  EXPECT_EQ(f->CheckTransform(&in, &sameSizeAnySubtype), S_OK);
  EXPECT_EQ(f->CheckTransform(&in, &otherSize), VFW_E_TYPE_NOT_ACCEPTED);

  auto* source = new StubSource();
  source->AddRef();
  ConnectInput(f, source, in);
  AM_MEDIA_TYPE offered;
  ASSERT_EQ(f->GetMediaType(0, &offered), S_OK);
  EXPECT_EQ(offered.subtype, MEDIASUBTYPE_YV12);
  EXPECT_EQ(offered.VideoInfo()->bmiHeader.biSizeImage, 115200u);
  EXPECT_EQ(offered.VideoInfo()->bmiHeader.biBitCount, 12);
  source->out_.Disconnect();
  f->Input()->Disconnect();
  source->Release();
  f->Release();
}

// Input biHeight > 0 is bottom-up: its output must keep that sign. A top-down
// input may leave with either.
TEST(RgbConverter, TransformKeepsTheSignOfABottomUpInput) {
  auto* f = Make<CColorConverterRgb>();
  struct Case {
    std::int32_t inHeight, outHeight;
    HRESULT expected;
  };
  for (const Case c :
       {Case{240, 240, S_OK}, Case{240, -240, VFW_E_TYPE_NOT_ACCEPTED}, Case{-240, 240, S_OK}, Case{-240, -240, S_OK},
        Case{240, 242, VFW_E_TYPE_NOT_ACCEPTED}, Case{-240, -242, VFW_E_TYPE_NOT_ACCEPTED}}) {
    const AM_MEDIA_TYPE in = MakeVideoType(MEDIASUBTYPE_RGB32, 320, c.inHeight, 0);
    const AM_MEDIA_TYPE out = MakeVideoType(MEDIASUBTYPE_YV12, 320, c.outHeight, 0);
    EXPECT_EQ(f->CheckTransform(&in, &out), c.expected) << c.inHeight << " -> " << c.outHeight;
  }
  f->Release();
}

struct Yuv3 {
  int y, u, v;
};

Yuv3 ConvertOne(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t x) {
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 16; ++i) rgb.insert(rgb.end(), {b, g, r, x});
  std::vector<std::uint8_t> out(8 * 2 * 3 / 2);
  ConvertRgbFrame(rgb.data(), 8, 2, true, out.data());
  return {out[0], out[16 + 4], out[16]};
}

TEST(RgbConverter, SingleColours) {
  struct Case {
    std::uint8_t b, g, r;
    Yuv3 expected;
  };
  for (const Case c :
       {Case{0, 0, 0, {0, 128, 128}}, Case{255, 255, 255, {255, 128, 128}}, Case{128, 128, 128, {128, 128, 128}},
        Case{0, 0, 255, {76, 84, 255}}, Case{0, 255, 0, {149, 43, 21}}, Case{255, 0, 0, {29, 255, 107}}}) {
    for (std::uint8_t fourth : {0, 255}) {
      const Yuv3 got = ConvertOne(c.b, c.g, c.r, fourth);
      EXPECT_EQ(got.y, c.expected.y) << int(c.b) << "," << int(c.g) << "," << int(c.r);
      EXPECT_EQ(got.u, c.expected.u) << int(c.b) << "," << int(c.g) << "," << int(c.r);
      EXPECT_EQ(got.v, c.expected.v) << int(c.b) << "," << int(c.g) << "," << int(c.r);
    }
  }
}

TEST(RgbConverter, BottomUpRowsComeOutTopDown) {
  // 8 x 2: memory row 0 grey levels 0..7 (blue = green = red), row 1 levels 100..107.
  std::vector<std::uint8_t> rgb;
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 8; ++x) {
      const auto v = static_cast<std::uint8_t>(row * 100 + x * 30);
      rgb.insert(rgb.end(), {v, 0, static_cast<std::uint8_t>(255 - v), 0});
    }
  std::vector<std::uint8_t> out(24), expectedU(4), expectedV(4);
  ConvertRgbFrame(rgb.data(), 8, 2, true, out.data());
  std::vector<std::uint8_t> row0(8), row1(8);
  kernels::RgbToLumaRow_C(rgb.data(), row0.data(), 8);
  kernels::RgbToLumaRow_C(rgb.data() + 32, row1.data(), 8);
  EXPECT_TRUE(std::equal(row1.begin(), row1.end(), out.begin()));      // output row 0 from memory row 1
  EXPECT_TRUE(std::equal(row0.begin(), row0.end(), out.begin() + 8));  // output row 1 from memory row 0
  kernels::RgbToChromaRow_C(rgb.data(), expectedU.data(), expectedV.data(), 4);
  EXPECT_TRUE(std::equal(expectedV.begin(), expectedV.end(), out.begin() + 16));
  EXPECT_TRUE(std::equal(expectedU.begin(), expectedU.end(), out.begin() + 20));
  // Top-down input keeps its rows in place.
  ConvertRgbFrame(rgb.data(), 8, 2, false, out.data());
  EXPECT_TRUE(std::equal(row0.begin(), row0.end(), out.begin()));
}

// An 8 x 4 frame through the filter, expected bytes worked out by hand from
// the BT.601 weights: y = (3736 B + 19235 G + 9798 R) >> 15, chroma from the
// even pixels of the first memory row of each pair, shifts flooring. Memory row
// m, pixel x has B = 37x + 61m, G = 53x + 17m + 40, R = 255 - 29x - 47m (mod 256).
// Pixel (0, 0) is B 0, G 40, R 255: y = 3267890 >> 15 = 99,
// u = (-1847350 >> 15) + 128 = 71, v = (3628760 >> 15) + 128 = 238.
TEST(RgbConverter, ConvertsAn8x4FrameWithItsChromaRowsInPictureOrder) {
  std::vector<std::uint8_t> rgb;
  for (int m = 0; m < 4; ++m) {
    for (int x = 0; x < 8; ++x) {
      rgb.insert(rgb.end(),
                 {static_cast<std::uint8_t>(37 * x + 61 * m), static_cast<std::uint8_t>(53 * x + 17 * m + 40),
                  static_cast<std::uint8_t>(255 - 29 * x - 47 * m), 0});
    }
  }
  struct Case {
    std::int32_t height;  // positive: bottom-up, memory row 0 is the bottom
    std::vector<std::uint8_t> yv12;
  };
  const Case cases[] = {
      {4, {108, 135, 132, 159, 112, 138, 165, 192,   // Y from memory row 3
           105, 132, 158, 185, 32,  59,  162, 189,   //
           102, 129, 155, 182, 58,  85,  83,  109,   //
           99,  126, 153, 179, 206, 82,  109, 106,   // Y from memory row 0
           167, 88,  136, 185,                       // V from memory row 2
           238, 159, 79,  107,                       // V from memory row 0
           137, 149, 117, 85,                        // U from memory row 2
           71,  83,  94,  191}},                     // U from memory row 0
      {-4, {99,  126, 153, 179, 206, 82,  109, 106,  //
            102, 129, 155, 182, 58,  85,  83,  109,  //
            105, 132, 158, 185, 32,  59,  162, 189,  //
            108, 135, 132, 159, 112, 138, 165, 192,  //
            238, 159, 79,  107,                      //
            167, 88,  136, 185,                      //
            71,  83,  94,  191,                      //
            137, 149, 117, 85}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    auto* f = Make<CColorConverterRgb>();
    auto* source = new StubSource();
    source->AddRef();
    ConnectInput(f, source, MakeVideoType(MEDIASUBTYPE_RGB32, 8, c.height, 0));
    std::vector<std::uint8_t> in = rgb, out(48, 0xEE);
    BufferSample sin(in), sout(out);
    ASSERT_EQ(f->Transform(&sin, &sout), S_OK);
    EXPECT_EQ(out, c.yv12);
    std::vector<std::uint8_t> reference(48, 0xEE);
    ConvertRgbFrame_C(rgb.data(), 8, 4, c.height > 0, reference.data());
    EXPECT_EQ(reference, c.yv12);
    source->out_.Disconnect();
    f->Input()->Disconnect();
    source->Release();
    f->Release();
  }
}

// Whole frames through the dispatched kernel, both row orders: the frame
// assembly around the row kernel is checked on every target too.
TEST(RgbConverter, FramesMatchTheReferenceOnEveryTarget) {
  std::mt19937 rng(11);
  const std::uint8_t ext[] = {0, 1, 127, 128, 254, 255};
  test::ForEachSimdTarget([&](std::int64_t) {
    for (int w : {8, 16, 24, 40, 72, 136, 1928}) {
      for (int rows : {2, 6}) {
        for (bool extreme : {false, true}) {
          std::vector<std::uint8_t> rgb(4 * w * rows);
          for (std::size_t i = 0; i < rgb.size(); ++i) {
            rgb[i] = extreme ? ext[rng() % 6] : static_cast<std::uint8_t>(rng());
          }
          for (bool bottomUp : {true, false}) {
            std::vector<std::uint8_t> a(w * rows * 3 / 2 + 1, 0xAB), b(w * rows * 3 / 2 + 1, 0xAB);
            ConvertRgbFrame_C(rgb.data(), w, rows, bottomUp, a.data());
            ConvertRgbFrame(rgb.data(), w, rows, bottomUp, b.data());
            ASSERT_EQ(a, b) << w << "x" << rows << (bottomUp ? " bottom-up" : " top-down");
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace vordic
