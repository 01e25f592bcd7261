// vordicoverlay in this process, driven through GstHarness and compared frame
// for frame with the title engine driven the same way.

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gst/frame_layout.h"
#include "overlay/compositing.h"
#include "overlay/title_engine.h"
#include "overlay/title_image.h"
#include "platform/imaging/raster.h"
#include "platform/registry/registry.h"
#include "session/session_document.h"
#include "session/template_titles.h"
#include "session/title_properties.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The plugin from this build and no other, in a registry of the build's own;
// scanned in this process, so that a sanitizer build loads it with the
// runtime it was built for.
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("GST_PLUGIN_PATH_1_0", VT_GST_PLUGIN_DIR, 1);
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
    setenv("GST_REGISTRY_1_0", VT_GST_REGISTRY, 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    gst_init(nullptr, nullptr);
  }
  void TearDown() override { gst_deinit(); }
};
[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

constexpr int kW = 64, kH = 32;
constexpr std::size_t kFrameBytes = kW * kH * 3 / 2;
constexpr GstClockTime kMs = GST_MSECOND;

// A frame that differs everywhere from the next one.
Bytes InputFrame(int index) {
  Bytes f(kFrameBytes);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 31 + (i >> 6) + index * 7);
  return f;
}

// What the title properties hold when an action is emitted.
struct Title {
  const char* file = "a.tga";
  int corner = CornerBottomRight;
  int x = 0, y = 0;
  int render = RenderAlphaBlend;
  int opacity = 255;
  double fadeIn = 0, fadeOut = 0;
};

struct Cue {
  int frame;
  // Set only sets the properties (before the first buffer: on air from it).
  enum Kind { Set, Apply, FadeOut, Remove } kind;
  Title title{};
  double seconds = 0;  // FadeOut and Remove; negative: the element's default
};

// How padded frames lie in their buffer: rows longer than the picture and a
// gap after each plane. NV12 has two planes, the second of U,V pairs.
struct PaddedLayout {
  int planes = 0;
  gint stride[3] = {};
  gsize offset[3] = {};
  int rowBytes[3] = {}, rows[3] = {};
  gsize size = 0;
};

PaddedLayout Padded(GstVideoFormat format) {
  PaddedLayout l;
  const bool nv12 = format == GST_VIDEO_FORMAT_NV12;
  l.planes = nv12 ? 2 : 3;
  for (int p = 0; p < l.planes; ++p) {
    l.rowBytes[p] = p == 0 || nv12 ? kW : kW / 2;
    l.rows[p] = p == 0 ? kH : kH / 2;
    l.stride[p] = l.rowBytes[p] + (p == 0 ? 16 : 8);
    l.offset[p] = l.size;
    l.size += static_cast<gsize>(l.stride[p]) * static_cast<gsize>(l.rows[p]) + 32;
  }
  return l;
}
constexpr std::uint8_t kPad = 0xEE;

ChromaOrder OrderOf(GstVideoFormat format) {
  return format == GST_VIDEO_FORMAT_YV12   ? ChromaOrder::YV12
         : format == GST_VIDEO_FORMAT_NV12 ? ChromaOrder::NV12
                                           : ChromaOrder::I420;
}

// The same picture as NV12: the luma, then U and V taken in turn.
Bytes ToNv12(const Bytes& i420) {
  const std::size_t n = i420.size() * 2 / 3, quarter = n / 4;
  Bytes nv12(i420.begin(), i420.begin() + static_cast<std::ptrdiff_t>(n));
  nv12.resize(i420.size());
  for (std::size_t i = 0; i < quarter; ++i) {
    nv12[n + 2 * i] = i420[n + i];
    nv12[n + 2 * i + 1] = i420[n + quarter + i];
  }
  return nv12;
}

class Harness {
 public:
  // An element given is started with the bus already set, so that what it
  // posts as it starts is seen.
  explicit Harness(GstElement* element = nullptr) : bus_(gst_bus_new()) {
    if (element) gst_element_set_bus(element, bus_);
    h_ = element ? gst_harness_new_with_element(element, "sink", "src") : gst_harness_new("vordicoverlay");
    gst_element_set_bus(h_->element, bus_);
  }
  ~Harness() {
    gst_harness_teardown(h_);
    gst_object_unref(bus_);
  }
  GstElement* element() const { return h_->element; }
  GstBus* bus() const { return bus_; }

  void SetCaps(GstVideoFormat format, int width, int height, int rateN, int rateD) {
    gst_harness_set_src_caps(
        h_, gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(format), "width",
                                G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, rateN,
                                rateD, nullptr));
  }

  // Pushes one frame and returns it as it came out, contiguous.
  Bytes Push(const Bytes& frame, GstClockTime pts, GstClockTime duration, bool padded = false,
             GstVideoFormat format = GST_VIDEO_FORMAT_I420) {
    const PaddedLayout layout = Padded(format);
    GstBuffer* in = gst_buffer_new_allocate(nullptr, padded ? layout.size : frame.size(), nullptr);
    if (padded) {
      gst_buffer_memset(in, 0, kPad, layout.size);
      ForEachRow(layout,
                 [&](gsize at, std::size_t from, std::size_t n) { gst_buffer_fill(in, at, frame.data() + from, n); });
      gsize offset[4] = {layout.offset[0], layout.offset[1], layout.offset[2], 0};
      gint stride[4] = {layout.stride[0], layout.stride[1], layout.stride[2], 0};
      gst_buffer_add_video_meta_full(in, GST_VIDEO_FRAME_FLAG_NONE, format, kW, kH, static_cast<guint>(layout.planes),
                                     offset, stride);
    } else {
      gst_buffer_fill(in, 0, frame.data(), frame.size());
    }
    GST_BUFFER_PTS(in) = pts;
    GST_BUFFER_DURATION(in) = duration;
    EXPECT_EQ(gst_harness_push(h_, in), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h_);
    Bytes result;
    if (!out) return result;
    GstMapInfo map;
    if (gst_buffer_map(out, &map, GST_MAP_READ)) {
      if (padded) {
        result.resize(frame.size());
        ForEachRow(layout,
                   [&](gsize at, std::size_t to, std::size_t n) { std::copy_n(map.data + at, n, result.data() + to); });
        std::size_t padBytes = 0, padKept = 0;
        Bytes inside(map.size, 0);
        ForEachRow(layout, [&](gsize at, std::size_t, std::size_t n) { std::fill_n(inside.begin() + at, n, 1); });
        for (gsize i = 0; i < map.size; ++i) {
          if (inside[i]) continue;
          ++padBytes;
          padKept += map.data[i] == kPad;
        }
        EXPECT_EQ(padKept, padBytes) << "padding was written";
      } else {
        result.assign(map.data, map.data + map.size);
      }
      gst_buffer_unmap(out, &map);
    }
    gst_buffer_unref(out);
    return result;
  }

  // The GError texts of the messages of one type waiting on the bus.
  std::vector<std::string> Messages(GstMessageType type) {
    std::vector<std::string> texts;
    while (GstMessage* m = gst_bus_pop_filtered(bus_, type)) {
      GError* error = nullptr;
      if (type == GST_MESSAGE_WARNING)
        gst_message_parse_warning(m, &error, nullptr);
      else
        gst_message_parse_error(m, &error, nullptr);
      texts.emplace_back(error ? error->message : "");
      g_clear_error(&error);
      gst_message_unref(m);
    }
    return texts;
  }

  bool PushEvent(GstEvent* event) { return gst_harness_push_event(h_, event); }
  GstBuffer* Pull() { return gst_harness_pull(h_); }
  GstFlowReturn PushBuffer(GstBuffer* buffer) { return gst_harness_push(h_, buffer); }

  bool onAir() const {
    gboolean on = FALSE;
    g_object_get(h_->element, "on-air", &on, nullptr);
    return on;
  }

 private:
  // Each row of a padded frame: its place in the buffer, in the contiguous frame, and its length.
  template <typename Row>
  static void ForEachRow(const PaddedLayout& l, Row row) {
    std::size_t at = 0;
    for (int p = 0; p < l.planes; ++p) {
      const int w = l.rowBytes[p];
      for (int y = 0; y < l.rows[p]; ++y, at += w) row(l.offset[p] + static_cast<gsize>(y) * l.stride[p], at, w);
    }
  }

  GstBus* bus_;
  GstHarness* h_;
};

bool Emit(GstElement* e, const char* action, double seconds, GstClockTime runningTime) {
  gboolean taken = FALSE;
  if (std::string(action) == "apply") {
    g_signal_emit_by_name(e, action, static_cast<guint64>(runningTime), &taken);
  } else {
    g_signal_emit_by_name(e, action, seconds, static_cast<guint64>(runningTime), &taken);
  }
  return taken;
}

class ElementTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Two titles with uneven alpha, smaller than the video.
    std::vector<std::uint32_t> a(40 * 12), b(24 * 20);
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = (0x40u + (i * 5) % 0xC0) << 24 | static_cast<std::uint32_t>(i * 2654435761u >> 8 & 0xFFFFFF);
    }
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 0xC0000000u | static_cast<std::uint32_t>(i * 40503u & 0xFFFFFF);
    test::WriteBytes(Path("a.tga"), test::MakeTarga32(40, 12, a));
    test::WriteBytes(Path("b.tga"), test::MakeTarga32(24, 20, b));
  }

  std::string Path(const std::string& name) const { return dir_.Path(name); }

  void SetProperties(GstElement* e, const Title& t) {
    g_object_set(e, "location", Path(t.file).c_str(), "corner", t.corner, "offset-x", t.x, "offset-y", t.y, "render",
                 t.render, "opacity", t.opacity, "fade-in", t.fadeIn, "fade-out", t.fadeOut, nullptr);
  }

  std::unique_ptr<CSessionRecord> Record(const Title& t) const {
    auto r = std::make_unique<CSessionRecord>();
    CopyFixed(r->currentPath, FromUtf8(Path(t.file)));
    r->corner = t.corner;
    r->X_Offset = t.x;
    r->Y_Offset = t.y;
    r->render = t.render;
    r->graphic_opac = t.opacity;
    r->fade_in = t.fadeIn;
    r->fade_out = t.fadeOut;
    return r;
  }

  void WriteSession(const std::string& name, const CSessionRecord& r) {
    std::string why;
    ASSERT_TRUE(SaveSessionDocument(*WriteSessionDocument(r), Path(name), &why)) << why;
  }

  // A cue as an application gives it, for the next buffer.
  void Act(GstElement* e, const Cue& c) {
    switch (c.kind) {
      case Cue::Set:
        SetProperties(e, c.title);
        break;
      case Cue::Apply:
        SetProperties(e, c.title);
        EXPECT_TRUE(Emit(e, "apply", 0, GST_CLOCK_TIME_NONE));
        break;
      case Cue::FadeOut:
        EXPECT_TRUE(Emit(e, "fade-out", c.seconds, GST_CLOCK_TIME_NONE));
        break;
      case Cue::Remove:
        EXPECT_TRUE(Emit(e, "remove", c.seconds, GST_CLOCK_TIME_NONE));
        break;
    }
  }

  // A 24 x 8 PNG of three bands: clear, half and fully opaque, each a colour
  // that shows wherever it is blended.
  std::string BandedPng() {
    imaging::Raster r = imaging::Raster::Allocate(24, 8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 24; ++x) r.row(y)[x] = x < 8 ? 0x00FF2020u : x < 16 ? 0x8020FF20u : 0xFF2020FFu;
    }
    std::string why;
    EXPECT_TRUE(imaging::WritePng(Path("bands.png"), r, &why)) << why;
    return Path("bands.png");
  }

  test::TempDir dir_;
};

struct Scenario {
  const char* name;
  std::vector<Cue> cues;
  int frames = 24;
  GstVideoFormat format = GST_VIDEO_FORMAT_I420;
  int rateN = 10, rateD = 1;
  GstClockTime bufferDuration = 100 * kMs;  // GST_CLOCK_TIME_NONE: buffers carry none
  GstClockTime spacing = 100 * kMs;         // between buffer times
  std::int64_t engineDuration = 1000000;    // what the engine is given per frame, 100-ns units
  bool atRunningTimes = false;              // every cue emitted up front with its buffer's time
  bool padded = false;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class Scenarios : public ElementTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Scenarios, FramesMatchTheEngineFrameForFrame) {
  const Scenario& s = GetParam();
  Harness h;
  h.SetCaps(s.format, kW, kH, s.rateN, s.rateD);
  auto engine = std::make_unique<CTitleEngine>();
  ASSERT_TRUE(engine->SetVideoFormat(kW, kH, OrderOf(s.format)));

  // A fade-out without seconds takes the fade-out property as it was when the
  // action was emitted.
  double fadeOutProperty = 0;
  std::vector<double> seconds(s.cues.size());
  auto emit = [&](const Cue& c) {
    seconds[&c - s.cues.data()] = c.seconds < 0 && c.kind == Cue::FadeOut ? fadeOutProperty : c.seconds;
    const GstClockTime at = s.atRunningTimes ? c.frame * s.spacing : GST_CLOCK_TIME_NONE;
    switch (c.kind) {
      case Cue::Set:
        SetProperties(h.element(), c.title);
        fadeOutProperty = c.title.fadeOut;
        break;
      case Cue::Apply:
        SetProperties(h.element(), c.title);
        fadeOutProperty = c.title.fadeOut;
        ASSERT_TRUE(Emit(h.element(), "apply", 0, at));
        break;
      case Cue::FadeOut:
        ASSERT_TRUE(Emit(h.element(), "fade-out", c.seconds, at));
        break;
      case Cue::Remove:
        ASSERT_TRUE(Emit(h.element(), "remove", c.seconds, at));
        break;
    }
  };
  auto play = [&](const Cue& c) {
    switch (c.kind) {
      case Cue::Set:
      case Cue::Apply:
        engine->ApplyTitle(*Record(c.title));
        break;
      case Cue::FadeOut:
        engine->FadeOutTitle(seconds[&c - s.cues.data()]);
        break;
      case Cue::Remove:
        engine->RemoveTitle(std::max(c.seconds, 0.0));
        break;
    }
  };
  if (s.atRunningTimes) {
    for (const Cue& c : s.cues) emit(c);
  }
  int changed = 0;
  for (int f = 0; f < s.frames; ++f) {
    for (const Cue& c : s.cues) {
      if (c.frame != f) continue;
      if (!s.atRunningTimes) emit(c);
      play(c);
    }
    const Bytes in = InputFrame(f);
    const Bytes out = h.Push(in, f * s.spacing, s.bufferDuration, s.padded, s.format);
    Bytes expected = in;
    engine->Composite(expected.data(), s.engineDuration);
    ASSERT_EQ(out, expected) << "frame " << f;
    EXPECT_EQ(h.onAir(), engine->titleOn()) << "frame " << f;
    changed += out != in;
  }
  EXPECT_GT(changed, s.frames / 2) << "the title hardly showed";
  EXPECT_TRUE(h.Messages(GST_MESSAGE_WARNING).empty());
}

const Title kA{"a.tga", CornerBottomRight, 0, 0, RenderAlphaBlend, 255, 0.5, 0};
const Title kB{"b.tga", CornerTopLeft, 4, 2, RenderAlphaBlend, 180, 0.3, 0.5};
const Title kAQuick{"a.tga", CornerBottomLeft, 9, 1, RenderNone, 140, 0, 0};

// Fade in, cross-fade to a second title, fade out, on again at once, off at once.
const std::vector<Cue> kFades = {{0, Cue::Apply, kA},
                                 {8, Cue::Apply, kB},
                                 {15, Cue::FadeOut, {}, 0.4},
                                 {21, Cue::Apply, kAQuick},
                                 {23, Cue::Remove, {}, 0}};
// Actions that meet running fades: a fade-out during a fade-in, an apply
// during a fade-out, the fade-out property as the default, a removal over time.
const std::vector<Cue> kMeetings = {{0, Cue::Apply, kA},       {3, Cue::FadeOut, {}, 1.0}, {6, Cue::Apply, kB},
                                    {9, Cue::FadeOut, {}, -1}, {12, Cue::Apply, kAQuick},  {15, Cue::Remove, {}, 0.3}};
const std::vector<Cue> kLocationAlone = {{0, Cue::Set, {"b.tga", CornerTopRight, 2, 2, RenderAlphaBlend, 255, 0.4, 0}},
                                         {7, Cue::FadeOut, {}, 0.2}};

Scenario Make(const char* name, std::vector<Cue> cues, void (*adjust)(Scenario&) = nullptr) {
  Scenario s;
  s.name = name;
  s.cues = std::move(cues);
  if (adjust) adjust(s);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Scenarios,
    ::testing::Values(Make("FadesAndCrossFadeI420", kFades),
                      Make("FadesAndCrossFadeYV12", kFades, [](Scenario& s) { s.format = GST_VIDEO_FORMAT_YV12; }),
                      Make("FadesAndCrossFadeNV12", kFades, [](Scenario& s) { s.format = GST_VIDEO_FORMAT_NV12; }),
                      Make("AtRunningTimes", kFades, [](Scenario& s) { s.atRunningTimes = true; }),
                      Make("ActionsMeetingRunningFades", kMeetings, [](Scenario& s) { s.frames = 20; }),
                      Make("ActionsMeetingRunningFadesAtRunningTimes", kMeetings,
                           [](Scenario& s) {
                             s.frames = 20;
                             s.atRunningTimes = true;
                           }),
                      Make("LocationAloneIsOnAirFromTheFirstBuffer", kLocationAlone,
                           [](Scenario& s) { s.frames = 10; }),
                      Make("PaddedPlanesI420", kFades, [](Scenario& s) { s.padded = true; }),
                      Make("PaddedPlanesYV12", kFades,
                           [](Scenario& s) {
                             s.padded = true;
                             s.format = GST_VIDEO_FORMAT_YV12;
                           }),
                      Make("PaddedPlanesNV12", kFades,
                           [](Scenario& s) {
                             s.padded = true;
                             s.format = GST_VIDEO_FORMAT_NV12;
                           }),
                      Make("BufferDurationsOverTheCapsRate", kFades,
                           [](Scenario& s) {
                             s.bufferDuration = s.spacing = 40 * kMs;
                             s.engineDuration = 400000;
                           }),
                      Make("CapsRateForBuffersWithoutDuration", kFades,
                           [](Scenario& s) {
                             s.rateN = 25;
                             s.bufferDuration = GST_CLOCK_TIME_NONE;
                             s.spacing = 40 * kMs;
                             s.engineDuration = 400000;
                           }),
                      Make("DefaultWithoutDurationOrRate", kFades,
                           [](Scenario& s) {
                             s.rateN = 0;
                             s.bufferDuration = GST_CLOCK_TIME_NONE;
                             s.spacing = 40 * kMs;
                             s.engineDuration = kDefaultFrameDuration;
                           })),
    [](const auto& info) { return std::string(info.param.name); });

// A session's title and properties go on air; a property set after the
// session changes what it set.
TEST_F(ElementTest, SessionTitleAndPropertiesGoOnAir) {
  auto session = std::make_unique<CSessionRecord>();
  session->count = 2;
  CopyFixed(session->paths[0], FromUtf8(Path("a.tga")));
  CopyFixed(session->paths[1], FromUtf8(Path("b.tga")));
  session->program_file = 0;
  session->corner = CornerTopRight;
  session->X_Offset = 5;
  session->Y_Offset = 3;
  session->render = RenderNone;
  session->graphic_opac = 200;
  WriteSession("show.qxs", *session);

  struct Case {
    int titleIndex;
    int opacityAfter;  // -1: none set
    const char* file;
  };
  for (const Case& c : {Case{-1, -1, "a.tga"}, Case{1, -1, "b.tga"}, Case{1, 90, "b.tga"}}) {
    SCOPED_TRACE(std::string(c.file) + " index " + std::to_string(c.titleIndex));
    Harness h;
    g_object_set(h.element(), "session", Path("show.qxs").c_str(), "title-index", c.titleIndex, nullptr);
    if (c.opacityAfter >= 0) g_object_set(h.element(), "opacity", c.opacityAfter, nullptr);
    gchar* location = nullptr;
    g_object_get(h.element(), "location", &location, nullptr);
    EXPECT_EQ(std::string(location ? location : ""), Path(c.file));
    g_free(location);
    h.SetCaps(GST_VIDEO_FORMAT_I420, kW, kH, 10, 1);

    auto engine = std::make_unique<CTitleEngine>();
    ASSERT_TRUE(engine->SetVideoFormat(kW, kH, ChromaOrder::I420));
    auto record = std::make_unique<CSessionRecord>(*session);
    CopyFixed(record->currentPath, FromUtf8(Path(c.file)));
    if (c.opacityAfter >= 0) record->graphic_opac = c.opacityAfter;
    engine->ApplyTitle(*record);
    for (int f = 0; f < 2; ++f) {
      Bytes expected = InputFrame(f);
      engine->Composite(expected.data(), 1000000);
      EXPECT_EQ(h.Push(InputFrame(f), f * 100 * kMs, 100 * kMs), expected) << "frame " << f;
    }
    EXPECT_TRUE(h.Messages(GST_MESSAGE_WARNING).empty());
  }
}

// A template's fields: set before or after the template, they fill it, the
// title on air is the engine's of the same fill, and a field the template
// lacks, or a value too long, is a warning that leaves video untouched.
TEST_F(ElementTest, FieldsFillATemplateTitle) {
  const std::string svg = Path("bug.svg");
  const std::string text =
      "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='12'><rect width='24' height='12' fill='#2050a0'/>"
      "<text id='name' x='1' y='10' font-family='DejaVu Sans' font-size='10' fill='#ffffff'>x</text></svg>";
  test::WriteBytes(svg, Bytes(text.begin(), text.end()));
  for (const bool fieldsFirst : {true, false}) {
    SCOPED_TRACE(fieldsFirst ? "fields first" : "location first");
    Harness h;
    GstStructure* fields = gst_structure_new("fields", "name", G_TYPE_STRING, "<b>W</b>", nullptr);
    if (fieldsFirst) g_object_set(h.element(), "fields", fields, nullptr);
    g_object_set(h.element(), "location", svg.c_str(), nullptr);
    if (!fieldsFirst) g_object_set(h.element(), "fields", fields, nullptr);
    gst_structure_free(fields);
    GstStructure* back = nullptr;
    g_object_get(h.element(), "fields", &back, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(gst_structure_get_string(back, "name"), "<b>W</b>");
    gst_structure_free(back);
    h.SetCaps(GST_VIDEO_FORMAT_I420, kW, kH, 10, 1);

    auto engine = std::make_unique<CTitleEngine>();
    ASSERT_TRUE(engine->SetVideoFormat(kW, kH, ChromaOrder::I420));
    auto record = std::make_unique<CSessionRecord>();
    CopyFixed(record->currentPath, TemplateFillPath(FromUtf8(svg), {{"name", "<b>W</b>"}}));
    engine->ApplyTitle(*record);
    Bytes expected = InputFrame(0);
    engine->Composite(expected.data(), 1000000);
    EXPECT_NE(expected, InputFrame(0));
    EXPECT_EQ(h.Push(InputFrame(0), 0, 100 * kMs), expected);
    EXPECT_TRUE(h.Messages(GST_MESSAGE_WARNING).empty());
  }
  Harness h;
  GstStructure* wrong = gst_structure_new("fields", "nmae", G_TYPE_STRING, "x", nullptr);
  g_object_set(h.element(), "fields", wrong, "location", svg.c_str(), nullptr);
  gst_structure_free(wrong);
  const std::vector<std::string> warnings = h.Messages(GST_MESSAGE_WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("the template has no field 'nmae' (it has name)"), std::string::npos) << warnings[0];
  h.SetCaps(GST_VIDEO_FORMAT_I420, kW, kH, 10, 1);
  EXPECT_EQ(h.Push(InputFrame(0), 0, 100 * kMs), InputFrame(0));
  // A number is the text it was typed as; a value too long is refused.
  GstStructure* number = gst_structure_new("fields", "name", G_TYPE_INT, 5, nullptr);
  g_object_set(h.element(), "fields", number, nullptr);
  gst_structure_free(number);
  GstStructure* taken = nullptr;
  g_object_get(h.element(), "fields", &taken, nullptr);
  ASSERT_NE(taken, nullptr);
  EXPECT_STREQ(gst_structure_get_string(taken, "name"), "5");
  gst_structure_free(taken);
  GstStructure* tooLong = gst_structure_new("fields", "name", G_TYPE_STRING, std::string(201, 'a').c_str(), nullptr);
  g_object_set(h.element(), "fields", tooLong, nullptr);
  gst_structure_free(tooLong);
  EXPECT_NE(h.Messages(GST_MESSAGE_WARNING).back().find("field 'name' is 201 characters long"), std::string::npos);
}

// A new size while frames flow: the title on air is prepared again at it, and
// one taken off stays off.
TEST_F(ElementTest, ANewSizeKeepsWhatIsOnAir) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "on air");
    Harness h;
    SetProperties(h.element(), kAQuick);
    h.SetCaps(GST_VIDEO_FORMAT_I420, kW, kH, 10, 1);
    h.Push(InputFrame(0), 0, 100 * kMs);
    if (removed) {
      ASSERT_TRUE(Emit(h.element(), "remove", 0, GST_CLOCK_TIME_NONE));
    }
    h.Push(InputFrame(1), 100 * kMs, 100 * kMs);

    constexpr int kW2 = 128, kH2 = 48;
    h.SetCaps(GST_VIDEO_FORMAT_I420, kW2, kH2, 10, 1);
    Bytes in(kW2 * kH2 * 3 / 2);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 13);
    Bytes expected = in;
    if (!removed) {
      auto engine = std::make_unique<CTitleEngine>();
      ASSERT_TRUE(engine->SetVideoFormat(kW2, kH2, ChromaOrder::I420));
      engine->ApplyTitle(*Record(kAQuick));
      engine->Composite(expected.data(), 1000000);
      ASSERT_NE(expected, in);
    }
    EXPECT_EQ(h.Push(in, 200 * kMs, 100 * kMs), expected);
    EXPECT_EQ(h.onAir(), !removed);
  }
}

// A title that cannot be read is reported with its name and why; video
// passes untouched and apply is refused.
struct Unreadable {
  const char* name;
  const char* file;
  void (*make)(const std::string& path);
  const char* why;
};

void PrintTo(const Unreadable& u, std::ostream* os) { *os << u.name; }

class UnreadableTitles : public ElementTest, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableTitles, AreReportedAndVideoPassesUntouched) {
  const Unreadable& c = GetParam();
  const std::string path = Path(c.file);
  if (c.make) c.make(path);
  Harness h;
  g_object_set(h.element(), "location", path.c_str(), nullptr);
  const std::string report = "Could not read title '" + path + "': " + c.why;
  EXPECT_EQ(h.Messages(GST_MESSAGE_WARNING), std::vector<std::string>{report});
  h.SetCaps(GST_VIDEO_FORMAT_I420, kW, kH, 10, 1);
  EXPECT_EQ(h.Push(InputFrame(0), 0, 100 * kMs), InputFrame(0));
  EXPECT_FALSE(Emit(h.element(), "apply", 0, GST_CLOCK_TIME_NONE));
  EXPECT_EQ(h.Messages(GST_MESSAGE_WARNING), std::vector<std::string>{report});
  EXPECT_EQ(h.Push(InputFrame(1), 100 * kMs, 100 * kMs), InputFrame(1));
  EXPECT_FALSE(h.onAir());
  EXPECT_TRUE(h.Messages(GST_MESSAGE_ERROR).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableTitles,
    ::testing::Values(
        Unreadable{"Missing", "missing.tga", nullptr, "No such file or directory"},
        Unreadable{"NotAPicture", "notes.png",
                   [](const std::string& p) {
                     test::WriteBytes(p, {'h', 'i', '\n'});
                   },
                   "not a picture in a known format (BMP, GIF, JPEG, PNG, TIFF, WebP, WMF, EMF, ICO or PPM)"},
        Unreadable{"ShortTarga", "short.tga",
                   [](const std::string& p) {
                     test::WriteBytes(p, test::MakeTarga({.width = 100, .height = 100}, Bytes(10, 0)));
                   },
                   "the file is shorter than its Targa header says"},
        Unreadable{"Folder", "folder.tga", [](const std::string& p) { std::filesystem::create_directory(p); },
                   "it is a folder, not a file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings that cannot be used are reported, naming the file and the problem,
// and change nothing on air.
struct BadSetting {
  const char* name;
  void (*set)(ElementTest& t, GstElement* e);
  const char* report;  // a part of the one warning expected
};

void PrintTo(const BadSetting& b, std::ostream* os) { *os << b.name; }

class BadSettings : public ElementTest, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadSettings, AreReportedAndVideoPassesUntouched) {
  const BadSetting& c = GetParam();
  Harness h;
  c.set(*this, h.element());
  const auto warnings = h.Messages(GST_MESSAGE_WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(c.report), std::string::npos) << warnings[0];
  h.SetCaps(GST_VIDEO_FORMAT_I420, kW, kH, 10, 1);
  EXPECT_EQ(h.Push(InputFrame(0), 0, 100 * kMs), InputFrame(0));
}

std::unique_ptr<CSessionRecord> OneTitleSession(const std::string& title) {
  auto r = std::make_unique<CSessionRecord>();
  r->count = 1;
  CopyFixed(r->paths[0], FromUtf8(title));
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettings,
    ::testing::Values(
        BadSetting{
            "MissingSession",
            [](ElementTest& t, GstElement* e) { g_object_set(e, "session", t.Path("none.qxs").c_str(), nullptr); },
            "Could not read session '"},
        BadSetting{"SessionNotXml",
                   [](ElementTest& t, GstElement* e) {
                     test::WriteBytes(t.Path("junk.qxs"), {'<', 'T', 'a', 'v'});
                     g_object_set(e, "session", t.Path("junk.qxs").c_str(), nullptr);
                   },
                   "junk.qxs': "},
        BadSetting{"TitleIndexPastTheSession",
                   [](ElementTest& t, GstElement* e) {
                     t.WriteSession("one.qxs", *OneTitleSession(t.Path("none.tga")));
                     g_object_set(e, "title-index", 3, "session", t.Path("one.qxs").c_str(), nullptr);
                   },
                   "one.qxs' has 1 title; there is no title 3"},
        BadSetting{"UnknownCornerInSession",
                   [](ElementTest& t, GstElement* e) {
                     auto r = OneTitleSession(t.Path("a.tga"));
                     r->corner = 7;
                     t.WriteSession("odd.qxs", *r);
                     g_object_set(e, "session", t.Path("odd.qxs").c_str(), nullptr);
                   },
                   "odd.qxs': corner is 7, which is none of 1011"},
        BadSetting{"NameNotUtf8",
                   [](ElementTest&, GstElement* e) { g_object_set(e, "location", "/tmp/\xff\xfe.tga", nullptr); },
                   // Shown in UTF-8, as bus messages are.
                   "'/tmp/\uFFFD\uFFFD.tga': the name must be valid UTF-8 and 1 to 259 characters long"},
        BadSetting{"NameTooLong",
                   [](ElementTest&, GstElement* e) {
                     g_object_set(e, "location", ("/tmp/" + std::string(300, 'a') + ".tga").c_str(), nullptr);
                   },
                   "must be valid UTF-8 and 1 to 259 characters long"}),
    [](const auto& info) { return std::string(info.param.name); });

// Properties are often set before the element is in a pipeline, where it has
// no bus: what they report is posted when it starts.
TEST_F(ElementTest, ReportsMadeWithoutABusArePostedAtStart) {
  GstElement* element = gst_element_factory_make("vordicoverlay", nullptr);
  ASSERT_NE(element, nullptr);
  g_object_set(element, "location", Path("missing.tga").c_str(), nullptr);
  Harness h(element);
  const auto warnings = h.Messages(GST_MESSAGE_WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("missing.tga': No such file or directory"), std::string::npos) << warnings[0];
}

// A synchronous bus handler runs on the thread that posts; the element holds
// no lock of its own then, so the handler can read it back.
TEST_F(ElementTest, ASyncBusHandlerMayReadTheElement) {
  Harness h;
  struct Seen {
    GstElement* element;
    std::string location;
  } seen{h.element(), {}};
  gst_bus_set_sync_handler(
      h.bus(),
      [](GstBus*, GstMessage* m, gpointer data) {
        auto* s = static_cast<Seen*>(data);
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) {
          gchar* location = nullptr;
          g_object_get(s->element, "location", &location, nullptr);
          s->location = location ? location : "";
          g_free(location);
        }
        return GST_BUS_PASS;
      },
      &seen, nullptr);
  g_object_set(h.element(), "location", Path("missing.tga").c_str(), nullptr);
  EXPECT_EQ(seen.location, Path("missing.tga"));
  gst_bus_set_sync_handler(h.bus(), nullptr, nullptr, nullptr);
}

// The element's name for a part of a row of the title properties.
std::string ElementName(const TitleProperty& p, int part) {
  std::string name = p.key;
  std::replace(name.begin(), name.end(), '_', '-');
  if (p.kind == PropertyKind::Point) name += part ? "-y" : "-x";
  return name;
}

// Every row of the table of title properties but the pages' own is a
// property of the element under its key, with the table's range, the default
// of a fresh record and, for a choice, the table's values and words; each
// takes a value and gives it back. A row added to the table is held to the
// same.
TEST_F(ElementTest, TitlePropertiesComeFromTheirTable) {
  GstElement* e = gst_element_factory_make("vordicoverlay", nullptr);
  ASSERT_NE(e, nullptr);
  GObjectClass* klass = G_OBJECT_GET_CLASS(e);
  const auto defaults = std::make_unique<CSessionRecord>();
  for (const TitleProperty& p : TitleProperties()) {
    for (int part = 0; part < p.parts(); ++part) {
      const std::string name = ElementName(p, part);
      SCOPED_TRACE(name);
      GParamSpec* spec = g_object_class_find_property(klass, name.c_str());
      if (p.pagesOnly) {
        EXPECT_EQ(spec, nullptr);
        continue;
      }
      ASSERT_NE(spec, nullptr);
      // The JSON key itself, '_' and all, names the same property.
      EXPECT_EQ(g_object_class_find_property(klass, p.parts() == 2 ? name.c_str() : p.key), spec);
      EXPECT_EQ(spec->flags & G_PARAM_READWRITE, G_PARAM_READWRITE);
      GValue value = G_VALUE_INIT;
      g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(spec));
      switch (p.kind) {
        case PropertyKind::Integer:
        case PropertyKind::Point: {
          ASSERT_TRUE(G_IS_PARAM_SPEC_INT(spec));
          const GParamSpecInt* s = G_PARAM_SPEC_INT(spec);
          EXPECT_EQ(s->minimum, p.min);
          EXPECT_EQ(s->maximum, p.max);
          EXPECT_EQ(s->default_value, defaults.get()->*p.integer[part]);
          g_value_set_int(&value, static_cast<gint>(s->default_value == p.max ? p.min : p.max));
          break;
        }
        case PropertyKind::Choice: {
          ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(spec));
          const GParamSpecEnum* s = G_PARAM_SPEC_ENUM(spec);
          EXPECT_EQ(s->enum_class->minimum, p.min);
          EXPECT_EQ(s->enum_class->maximum, p.max);
          EXPECT_EQ(s->default_value, defaults.get()->*p.integer[0]);
          ASSERT_EQ(s->enum_class->n_values, p.choices.size());
          for (const PropertyChoice& c : p.choices) {
            const GEnumValue* v = g_enum_get_value(s->enum_class, c.value);
            ASSERT_NE(v, nullptr) << c.value;
            EXPECT_STREQ(v->value_nick, c.word);
          }
          g_value_set_enum(&value, s->default_value == p.max ? static_cast<gint>(p.min) : static_cast<gint>(p.max));
          break;
        }
        case PropertyKind::Color: {
          ASSERT_TRUE(G_IS_PARAM_SPEC_UINT(spec));
          const GParamSpecUInt* s = G_PARAM_SPEC_UINT(spec);
          EXPECT_EQ(s->minimum, p.min);
          EXPECT_EQ(s->maximum, p.max);
          EXPECT_EQ(s->default_value, defaults.get()->*p.color);
          g_value_set_uint(&value, static_cast<guint>(s->default_value == p.max ? p.min : p.max));
          break;
        }
        case PropertyKind::Seconds: {
          ASSERT_TRUE(G_IS_PARAM_SPEC_DOUBLE(spec));
          const GParamSpecDouble* s = G_PARAM_SPEC_DOUBLE(spec);
          EXPECT_EQ(s->minimum, p.min);
          EXPECT_EQ(s->maximum, p.max);
          EXPECT_EQ(s->default_value, defaults.get()->*p.seconds);
          g_value_set_double(&value, static_cast<double>(s->default_value == p.max ? p.min : p.max));
          break;
        }
      }
      GValue before = G_VALUE_INIT, after = G_VALUE_INIT;
      g_value_init(&before, G_PARAM_SPEC_VALUE_TYPE(spec));
      g_value_init(&after, G_PARAM_SPEC_VALUE_TYPE(spec));
      g_object_get_property(G_OBJECT(e), name.c_str(), &before);
      EXPECT_EQ(g_param_values_cmp(spec, &before, g_param_spec_get_default_value(spec)), 0) << "a fresh element";
      g_object_set_property(G_OBJECT(e), name.c_str(), &value);
      g_object_get_property(G_OBJECT(e), name.c_str(), &after);
      EXPECT_EQ(g_param_values_cmp(spec, &after, &value), 0) << "read back";
      EXPECT_NE(g_param_values_cmp(spec, &after, &before), 0) << "changed";
      g_value_unset(&value);
      g_value_unset(&before);
      g_value_unset(&after);
    }
  }
  gst_object_unref(e);
}

// Every name the element has had still sets what it did: gst-launch lines
// and applications written for it keep working.
TEST_F(ElementTest, EveryEarlierPropertyNameStillWorks) {
  GstElement* e = gst_element_factory_make("vordicoverlay", nullptr);
  ASSERT_NE(e, nullptr);
  GObjectClass* klass = G_OBJECT_GET_CLASS(e);
  for (const char* name : {"location", "session", "title-index", "corner", "offset-x", "offset-y", "render", "overflow",
                           "mask-color", "opacity", "fade-in", "fade-out", "image-alpha", "on-air"}) {
    EXPECT_NE(g_object_class_find_property(klass, name), nullptr) << name;
  }
  // A former name and the table's name are one setting, either way round.
  const struct {
    const char* former;
    const char* now;
  } renamed[] = {{"mask-color", "mask"}};
  for (const auto& r : renamed) {
    SCOPED_TRACE(r.former);
    guint got = 0;
    g_object_set(e, r.former, 0xFF00FF00u, nullptr);
    g_object_get(e, r.now, &got, nullptr);
    EXPECT_EQ(got, 0xFF00FF00u);
    g_object_set(e, r.now, 0x80123456u, nullptr);
    g_object_get(e, r.former, &got, nullptr);
    EXPECT_EQ(got, 0x80123456u);
  }
  // The enum's words are the ones lines were written with.
  for (const char* line : {"corner=top-left", "corner=bottom-right", "render=mask", "render=opaque", "render=alpha",
                           "overflow=scale", "overflow=crop"}) {
    const std::string text = line;
    const std::string name = text.substr(0, text.find('=')), word = text.substr(text.find('=') + 1);
    gst_util_set_object_arg(G_OBJECT(e), name.c_str(), word.c_str());
    GParamSpec* spec = g_object_class_find_property(klass, name.c_str());
    ASSERT_NE(spec, nullptr) << line;
    gint value = 0;
    g_object_get(e, name.c_str(), &value, nullptr);
    const GEnumValue* v = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
    ASSERT_NE(v, nullptr) << line;
    EXPECT_STREQ(v->value_nick, word.c_str()) << line;
  }
  gst_object_unref(e);
}

// Actions the element cannot take are refused, not guessed at.
TEST_F(ElementTest, RefusedActions) {
  Harness h;
  EXPECT_FALSE(Emit(h.element(), "apply", 0, GST_CLOCK_TIME_NONE)) << "no title set";
  for (const char* action : {"fade-out", "remove"}) {
    for (const double seconds : {std::nan(""), 3600.5, HUGE_VAL}) {
      EXPECT_FALSE(Emit(h.element(), action, seconds, GST_CLOCK_TIME_NONE)) << action << " " << seconds;
    }
    EXPECT_TRUE(Emit(h.element(), action, 3600, 10 * GST_SECOND)) << action;
  }
  // Actions wait in a bounded queue.
  int taken = 2;
  while (taken < 40 && Emit(h.element(), "remove", 0, 20 * GST_SECOND)) ++taken;
  EXPECT_EQ(taken, 32);
}

// Sizes the engine refuses fail negotiation, with one error on the bus that
// says why.
struct RefusedSize {
  const char* name;
  int width, height;
};

void PrintTo(const RefusedSize& r, std::ostream* os) { *os << r.name; }

class RefusedSizes : public ElementTest, public ::testing::WithParamInterface<RefusedSize> {};

TEST_P(RefusedSizes, FailNegotiationSayingWhy) {
  const RefusedSize& c = GetParam();
  Harness h;
  SetProperties(h.element(), kAQuick);
  EXPECT_TRUE(h.PushEvent(gst_event_new_stream_start("refused")));
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, c.width,
                                      "height", G_TYPE_INT, c.height, "framerate", GST_TYPE_FRACTION, 10, 1, nullptr);
  // A sticky event counts as pushed once stored; the caps go to the element
  // now and again before the buffer, and are refused both times.
  h.PushEvent(gst_event_new_caps(caps));
  gst_caps_unref(caps);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  h.PushEvent(gst_event_new_segment(&segment));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(c.width) * c.height * 3 / 2, nullptr);
  EXPECT_EQ(h.PushBuffer(buffer), GST_FLOW_NOT_NEGOTIATED);
  EXPECT_EQ(h.Messages(GST_MESSAGE_ERROR),
            std::vector<std::string>{"vordicoverlay takes video of at most 8192x8192; the video is " +
                                     std::to_string(c.width) + "x" + std::to_string(c.height)});
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSizes,
                         ::testing::Values(RefusedSize{"TooWide", 8200, 16}, RefusedSize{"TooTall", 64, 8194}),
                         [](const auto& info) { return std::string(info.param.name); });

// Video of any size, shown turned or not: with an opaque title at the
// viewer's bottom-right corner, the luma that changes is exactly the title's
// box as the viewer sees it, found here by turning each coded pixel by a
// formula of the test's own, and nothing else changes. The first frame goes
// unturned, the tag comes before the second.
struct SizeAndTurn {
  const char* name;
  GstVideoFormat format;
  int width, height;
  const char* orientation;  // the tag before the second frame
  // Where coded (x, y) of a w x h picture is shown.
  void (*shown)(int x, int y, int w, int h, int* sx, int* sy);
  bool swaps;    // the shown picture is h x w
  bool inPlace;  // GStreamer's own layout is the engine's frame
};

void PrintTo(const SizeAndTurn& c, std::ostream* os) { *os << c.name; }

class SizesAndTurns : public ElementTest, public ::testing::WithParamInterface<SizeAndTurn> {};

TEST_P(SizesAndTurns, TitleSitsAtTheViewersCornerOfTheVisiblePicture) {
  const SizeAndTurn& c = GetParam();
  constexpr int kTitleW = 6, kTitleH = 4;
  test::WriteBytes(Path("white.tga"), test::MakeTarga32(kTitleW, kTitleH, std::vector<std::uint32_t>(24, ~0u)));
  GstVideoInfo info;
  ASSERT_TRUE(gst_video_info_set_format(&info, c.format, static_cast<guint>(c.width), static_cast<guint>(c.height)));

  // The element works in place exactly where GStreamer's layout is the
  // engine's frame; elsewhere it goes through its own copy.
  gst::PlanarFrame planes;
  planes.width = gst::PaddedWidth(c.width);
  planes.height = gst::PaddedHeight(c.height);
  planes.visibleWidth = c.width;
  planes.visibleHeight = c.height;
  planes.interleaved = c.format == GST_VIDEO_FORMAT_NV12;
  Bytes probe(GST_VIDEO_INFO_SIZE(&info));
  for (int p = 0; p < 3; ++p) {
    planes.plane[p] = p < static_cast<int>(GST_VIDEO_INFO_N_PLANES(&info))
                          ? probe.data() + GST_VIDEO_INFO_PLANE_OFFSET(&info, p)
                          : nullptr;
    planes.stride[p] = p < static_cast<int>(GST_VIDEO_INFO_N_PLANES(&info)) ? GST_VIDEO_INFO_PLANE_STRIDE(&info, p) : 0;
  }
  EXPECT_EQ(gst::IsContiguous(planes), c.inPlace);

  Harness h;
  h.SetCaps(c.format, c.width, c.height, 25, 1);
  g_object_set(h.element(), "location", Path("white.tga").c_str(), "corner", CornerBottomRight, "offset-x", 0,
               "offset-y", 0, "render", RenderNone, "opacity", 255, nullptr);
  const auto y0 = GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
  const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  for (int frame = 0; frame < 2; ++frame) {
    if (frame == 1) {
      ASSERT_TRUE(h.PushEvent(gst_event_new_tag(gst_tag_list_new(GST_TAG_IMAGE_ORIENTATION, c.orientation, nullptr))));
    }
    // Black luma under a white title: every covered pixel changes.
    GstBuffer* in = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_buffer_memset(in, 0, 128, GST_VIDEO_INFO_SIZE(&info));
    for (int y = 0; y < c.height; ++y) gst_buffer_memset(in, y0 + static_cast<gsize>(y) * stride, 16, c.width);
    GST_BUFFER_PTS(in) = frame * 40 * kMs;
    GST_BUFFER_DURATION(in) = 40 * kMs;
    ASSERT_EQ(h.PushBuffer(in), GST_FLOW_OK);
    GstBuffer* out = h.Pull();
    ASSERT_NE(out, nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(out, &map, GST_MAP_READ));
    const bool turned = frame == 1;
    const int shownW = turned && c.swaps ? c.height : c.width, shownH = turned && c.swaps ? c.width : c.height;
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        int sx = x, sy = y;
        if (turned) c.shown(x, y, c.width, c.height, &sx, &sy);
        const bool title = sx >= shownW - kTitleW && sy >= shownH - kTitleH;
        const bool changed = map.data[y0 + static_cast<gsize>(y) * stride + x] != 16;
        if (changed != title && ++wrong <= 3) {
          ADD_FAILURE() << "frame " << frame << ": coded " << x << "," << y << " (shown " << sx << "," << sy << ") "
                        << (changed ? "changed" : "unchanged");
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "frame " << frame;
    gst_buffer_unmap(out, &map);
    gst_buffer_unref(out);
  }
  EXPECT_TRUE(h.Messages(GST_MESSAGE_ERROR).empty());
  EXPECT_TRUE(h.Messages(GST_MESSAGE_WARNING).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizesAndTurns,
    ::testing::Values(
        SizeAndTurn{"Fwvga854x480", GST_VIDEO_FORMAT_I420, 854, 480, "rotate-0",
                    [](int x, int y, int, int, int* sx, int* sy) { *sx = x, *sy = y; }, false, true},
        SizeAndTurn{"Wxga1366x768Nv12Clockwise", GST_VIDEO_FORMAT_NV12, 1366, 768, "rotate-90",
                    [](int x, int y, int, int h, int* sx, int* sy) { *sx = h - 1 - y, *sy = x; }, true, true},
        SizeAndTurn{"Odd853x481Anticlockwise", GST_VIDEO_FORMAT_I420, 853, 481, "rotate-270",
                    [](int x, int y, int w, int, int* sx, int* sy) { *sx = y, *sy = w - 1 - x; }, true, false},
        SizeAndTurn{"Small426x240Nv12Transposed", GST_VIDEO_FORMAT_NV12, 426, 240, "flip-rotate-90",
                    [](int x, int y, int, int, int* sx, int* sy) { *sx = y, *sy = x; }, true, false},
        SizeAndTurn{"Tiny7x5Yv12Half", GST_VIDEO_FORMAT_YV12, 7, 5, "rotate-180",
                    [](int x, int y, int w, int h, int* sx, int* sy) { *sx = w - 1 - x, *sy = h - 1 - y; }, false,
                    false},
        SizeAndTurn{"Odd99x51Mirrored", GST_VIDEO_FORMAT_I420, 99, 51, "flip-rotate-0",
                    [](int x, int y, int w, int, int* sx, int* sy) { *sx = w - 1 - x, *sy = y; }, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// NV12 video gets the very bytes I420 video gets from the same title: its
// luma alike, its interleaved chroma the I420 U and V planes byte for byte,
// through fades, cross-fades and padded planes.
struct SameAsI420 {
  const char* name;
  const std::vector<Cue>* cues;
  int frames;
  bool padded;
};

void PrintTo(const SameAsI420& c, std::ostream* os) { *os << c.name; }

class Nv12AgainstI420 : public ElementTest, public ::testing::WithParamInterface<SameAsI420> {};

TEST_P(Nv12AgainstI420, GivesTheSameYUVBytes) {
  const SameAsI420& c = GetParam();
  Harness i420, nv12;
  i420.SetCaps(GST_VIDEO_FORMAT_I420, kW, kH, 10, 1);
  nv12.SetCaps(GST_VIDEO_FORMAT_NV12, kW, kH, 10, 1);
  constexpr std::size_t n = kW * kH;
  int changed = 0;
  for (int f = 0; f < c.frames; ++f) {
    for (const Cue& cue : *c.cues) {
      if (cue.frame != f) continue;
      Act(i420.element(), cue);
      Act(nv12.element(), cue);
    }
    const Bytes in = InputFrame(f);
    const Bytes a = i420.Push(in, f * 100 * kMs, 100 * kMs, c.padded, GST_VIDEO_FORMAT_I420);
    const Bytes b = nv12.Push(ToNv12(in), f * 100 * kMs, 100 * kMs, c.padded, GST_VIDEO_FORMAT_NV12);
    ASSERT_EQ(a.size(), kFrameBytes);
    ASSERT_EQ(b.size(), kFrameBytes);
    ASSERT_TRUE(std::equal(a.begin(), a.begin() + n, b.begin())) << "Y, frame " << f;
    for (std::size_t i = 0; i < n / 4; ++i) {
      ASSERT_EQ(a[n + i], b[n + 2 * i]) << "U " << i << ", frame " << f;
      ASSERT_EQ(a[n + n / 4 + i], b[n + 2 * i + 1]) << "V " << i << ", frame " << f;
    }
    changed += a != in;
  }
  EXPECT_GT(changed, c.frames / 2) << "the title hardly showed";
  EXPECT_TRUE(i420.Messages(GST_MESSAGE_WARNING).empty());
  EXPECT_TRUE(nv12.Messages(GST_MESSAGE_WARNING).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Nv12AgainstI420,
                         ::testing::Values(SameAsI420{"FadesAndCrossFade", &kFades, 24, false},
                                           SameAsI420{"ActionsMeetingRunningFades", &kMeetings, 20, false},
                                           SameAsI420{"PaddedPlanes", &kFades, 24, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A PNG's transparency counts unless image-alpha says opaque, set before or
// after the title, as a GStreamer user expects of a PNG; a Targa's alpha
// counts either way.
TEST_F(ElementTest, ImageAlphaDecidesWhetherAPngsTransparencyCounts) {
  const std::string png = BandedPng();
  struct Case {
    const char* name;
    const char* property;  // null: left at its default
    bool setAfterLocation;
    ImageAlpha expected;
  };
  const Case cases[] = {{"default", nullptr, false, ImageAlpha::Keep},
                        {"keep", "keep", false, ImageAlpha::Keep},
                        {"opaque", "opaque", false, ImageAlpha::Opaque},
                        {"opaque after location", "opaque", true, ImageAlpha::Opaque}};
  Bytes opaqueFrame, keptFrame;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.property && !c.setAfterLocation) gst_util_set_object_arg(G_OBJECT(h.element()), "image-alpha", c.property);
    g_object_set(h.element(), "location", png.c_str(), "corner", CornerTopLeft, nullptr);
    if (c.property && c.setAfterLocation) gst_util_set_object_arg(G_OBJECT(h.element()), "image-alpha", c.property);
    gint alpha = -1;
    g_object_get(h.element(), "image-alpha", &alpha, nullptr);
    EXPECT_EQ(alpha, static_cast<gint>(c.expected));
    h.SetCaps(GST_VIDEO_FORMAT_I420, kW, kH, 10, 1);
    const Bytes in = InputFrame(0);
    const Bytes out = h.Push(in, 0, 100 * kMs);

    auto engine = std::make_unique<CTitleEngine>();
    ASSERT_TRUE(engine->SetVideoFormat(kW, kH, ChromaOrder::I420));
    engine->SetImageAlpha(c.expected);
    auto record = std::make_unique<CSessionRecord>();
    CopyFixed(record->currentPath, FromUtf8(png));
    record->corner = CornerTopLeft;
    engine->ApplyTitle(*record);
    Bytes expected = in;
    engine->Composite(expected.data(), 1000000);
    EXPECT_EQ(out, expected);

    // The clear band's luma: left as it was when its transparency counts.
    int clearChanged = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) clearChanged += out[y * kW + x] != in[y * kW + x];
    }
    if (c.expected == ImageAlpha::Keep) {
      EXPECT_EQ(clearChanged, 0);
      keptFrame = out;
    } else {
      EXPECT_GT(clearChanged, 32);
      opaqueFrame = out;
    }
    EXPECT_TRUE(h.Messages(GST_MESSAGE_WARNING).empty());
  }
  EXPECT_NE(keptFrame, opaqueFrame);

  // A Targa title blends by its own alpha whatever image-alpha says.
  Bytes targa[2];
  for (int i = 0; i < 2; ++i) {
    Harness h;
    gst_util_set_object_arg(G_OBJECT(h.element()), "image-alpha", i ? "opaque" : "keep");
    SetProperties(h.element(), kA);
    h.SetCaps(GST_VIDEO_FORMAT_I420, kW, kH, 10, 1);
    for (int f = 0; f < 8; ++f) targa[i] = h.Push(InputFrame(f), f * 100 * kMs, 100 * kMs);
  }
  EXPECT_EQ(targa[0], targa[1]);
}

// The element reads no installed setting: with VORDIC_REGISTRY naming a file
// that is not there, titles, sessions, actions and new caps leave it not
// there, whatever image-alpha is.
TEST_F(ElementTest, NeedsNoRegistryAndMakesNone) {
  const std::string registry = Path("registry.db");
  const char* before = std::getenv("VORDIC_REGISTRY");
  const std::string saved = before ? before : "";
  setenv("VORDIC_REGISTRY", registry.c_str(), 1);
  const std::string png = BandedPng();
  auto session = std::make_unique<CSessionRecord>();
  session->count = 2;
  CopyFixed(session->paths[0], FromUtf8(png));
  CopyFixed(session->paths[1], FromUtf8(Path("b.tga")));
  WriteSession("show.qxs", *session);

  for (const char* alpha : {static_cast<const char*>(nullptr), "keep", "opaque"}) {
    SCOPED_TRACE(alpha ? alpha : "default");
    Harness h;
    if (alpha) gst_util_set_object_arg(G_OBJECT(h.element()), "image-alpha", alpha);
    g_object_set(h.element(), "location", png.c_str(), nullptr);
    h.SetCaps(GST_VIDEO_FORMAT_I420, kW, kH, 10, 1);
    GstClockTime t = 0;
    auto push = [&] {
      h.Push(InputFrame(0), t, 100 * kMs, false, GST_VIDEO_FORMAT_I420);
      t += 100 * kMs;
    };
    push();
    g_object_set(h.element(), "session", Path("show.qxs").c_str(), "title-index", 1, nullptr);
    EXPECT_TRUE(Emit(h.element(), "apply", 0, GST_CLOCK_TIME_NONE));
    push();
    g_object_set(h.element(), "location", png.c_str(), nullptr);
    EXPECT_TRUE(Emit(h.element(), "apply", 0, GST_CLOCK_TIME_NONE));
    push();
    EXPECT_TRUE(Emit(h.element(), "fade-out", 0.1, GST_CLOCK_TIME_NONE));
    push();
    push();
    EXPECT_TRUE(Emit(h.element(), "apply", 0, GST_CLOCK_TIME_NONE));
    h.SetCaps(GST_VIDEO_FORMAT_NV12, kW, kH, 10, 1);
    h.Push(InputFrame(1), t, 100 * kMs, false, GST_VIDEO_FORMAT_NV12);
    EXPECT_TRUE(Emit(h.element(), "remove", 0, GST_CLOCK_TIME_NONE));
    h.Push(InputFrame(2), t + 100 * kMs, 100 * kMs, false, GST_VIDEO_FORMAT_NV12);
    EXPECT_TRUE(h.Messages(GST_MESSAGE_WARNING).empty());
    EXPECT_FALSE(std::filesystem::exists(registry));
  }
  // The check can fail: opening the registry there makes the file.
  RegistrySnapshot();
  EXPECT_TRUE(std::filesystem::exists(registry));
  if (before)
    setenv("VORDIC_REGISTRY", saved.c_str(), 1);
  else
    unsetenv("VORDIC_REGISTRY");
}

// Behind a tee, the element and the other branch share each buffer. While
// nothing is on air and no fade runs, the element passes that very buffer
// on, uncopied; while it blends, it blends a copy and the other branch keeps
// the picture as it came.
class TeeTest : public ElementTest {
 protected:
  static void SetUpTestSuite() {
    // tee and fakesink, from the system's plugins; the environment loads
    // only this build's.
    GError* error = nullptr;
    GstPlugin* core = gst_plugin_load_file(VT_GST_SYSTEM_PLUGIN_DIR "/libgstcoreelements.so", &error);
    ASSERT_NE(core, nullptr) << (error ? error->message : "");
    gst_object_unref(core);
  }
};

struct Seen {
  GstBuffer* buffer = nullptr;  // compared, not held
  Bytes bytes;
};

TEST_F(TeeTest, NothingOnAirPassesTheSharedBufferUncopied) {
  GstHarness* h = gst_harness_new_parse(
      "tee name=t ! vordicoverlay name=overlay t. ! fakesink name=other sync=false async=false signal-handoffs=true");
  ASSERT_NE(h, nullptr);
  GstElement* overlay = gst_bin_get_by_name(GST_BIN(h->element), "overlay");
  GstElement* other = gst_bin_get_by_name(GST_BIN(h->element), "other");
  ASSERT_NE(overlay, nullptr);
  ASSERT_NE(other, nullptr);
  Seen seen;
  g_signal_connect(other, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                     auto* s = static_cast<Seen*>(data);
                     s->buffer = buffer;
                     GstMapInfo map;
                     if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                       s->bytes.assign(map.data, map.data + map.size);
                       gst_buffer_unmap(buffer, &map);
                     }
                   }),
                   &seen);
  gst_harness_set_src_caps(
      h, gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, kW, "height",
                             G_TYPE_INT, kH, "framerate", GST_TYPE_FRACTION, 10, 1, nullptr));
  auto engine = std::make_unique<CTitleEngine>();
  ASSERT_TRUE(engine->SetVideoFormat(kW, kH, ChromaOrder::I420));

  struct Step {
    int frame;
    std::vector<Cue> cues;
    bool passes;  // the very buffer comes out
  };
  // At 100 ms a frame the 0.2-second fade-out runs over frames 4 and 5.
  const Title title{"a.tga", CornerBottomRight, 0, 0, RenderAlphaBlend, 255, 0, 0.2};
  const Step steps[] = {{0, {}, true},  {1, {{1, Cue::Apply, title}}, false},     {2, {}, false},
                        {3, {}, false}, {4, {{4, Cue::FadeOut, {}, 0.2}}, false}, {5, {}, false},
                        {6, {}, true},  {7, {{7, Cue::Apply, title}}, false},     {8, {{8, Cue::Remove, {}, 0}}, true},
                        {9, {}, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE("frame " + std::to_string(step.frame));
    for (const Cue& c : step.cues) {
      Act(overlay, c);
      if (c.kind == Cue::Apply) engine->ApplyTitle(*Record(c.title));
      if (c.kind == Cue::FadeOut) engine->FadeOutTitle(c.seconds);
      if (c.kind == Cue::Remove) engine->RemoveTitle(c.seconds);
    }
    const Bytes picture = InputFrame(step.frame);
    GstBuffer* in = gst_buffer_new_allocate(nullptr, picture.size(), nullptr);
    gst_buffer_fill(in, 0, picture.data(), picture.size());
    GST_BUFFER_PTS(in) = step.frame * 100 * kMs;
    GST_BUFFER_DURATION(in) = 100 * kMs;
    gst_buffer_ref(in);  // kept, to compare with what comes out
    ASSERT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);

    Bytes expected = picture;
    engine->Composite(expected.data(), 1000000);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(out, &map, GST_MAP_READ));
    EXPECT_TRUE(Bytes(map.data, map.data + map.size) == expected) << "the element's output";
    gst_buffer_unmap(out, &map);
    EXPECT_EQ(out == in, step.passes) << "the element's buffer is the one pushed in";
    EXPECT_EQ(expected != picture, !step.passes);
    if (step.passes) {
      EXPECT_EQ(gst_buffer_peek_memory(out, 0), gst_buffer_peek_memory(in, 0));
    }
    // The other branch has the buffer pushed in, as it came.
    EXPECT_EQ(seen.buffer, in);
    EXPECT_TRUE(seen.bytes == picture) << "the other branch";
    ASSERT_TRUE(gst_buffer_map(in, &map, GST_MAP_READ));
    EXPECT_TRUE(Bytes(map.data, map.data + map.size) == picture) << "the buffer pushed in";
    gst_buffer_unmap(in, &map);
    gst_buffer_unref(out);
    gst_buffer_unref(in);
  }
  gst_object_unref(other);
  gst_object_unref(overlay);
  gst_harness_teardown(h);
}

}  // namespace
}  // namespace vordic
