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

#include "overlay/compositing.h"
#include "overlay/title_engine.h"
#include "session/session_document.h"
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
// gap between the planes.
constexpr gint kPaddedStride[3] = {kW + 16, kW / 2 + 8, kW / 2 + 8};
constexpr gsize kPaddedOffset[3] = {0, kPaddedStride[0] * kH + 32,
                                    kPaddedStride[0] * kH + 32 + kPaddedStride[1] * kH / 2 + 32};
constexpr gsize kPaddedSize = kPaddedOffset[2] + kPaddedStride[2] * kH / 2 + 32;
constexpr std::uint8_t kPad = 0xEE;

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
    GstBuffer* in = gst_buffer_new_allocate(nullptr, padded ? kPaddedSize : frame.size(), nullptr);
    if (padded) {
      gst_buffer_memset(in, 0, kPad, kPaddedSize);
      ForEachRow([&](gsize at, std::size_t from, std::size_t n) { gst_buffer_fill(in, at, frame.data() + from, n); });
      gsize offset[4] = {kPaddedOffset[0], kPaddedOffset[1], kPaddedOffset[2], 0};
      gint stride[4] = {kPaddedStride[0], kPaddedStride[1], kPaddedStride[2], 0};
      gst_buffer_add_video_meta_full(in, GST_VIDEO_FRAME_FLAG_NONE, format, kW, kH, 3, offset, stride);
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
        ForEachRow([&](gsize at, std::size_t to, std::size_t n) { std::copy_n(map.data + at, n, result.data() + to); });
        std::size_t padBytes = 0, padKept = 0;
        Bytes inside(map.size, 0);
        ForEachRow([&](gsize at, std::size_t, std::size_t n) { std::fill_n(inside.begin() + at, n, 1); });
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
  GstFlowReturn PushBuffer(GstBuffer* buffer) { return gst_harness_push(h_, buffer); }

  bool onAir() const {
    gboolean on = FALSE;
    g_object_get(h_->element, "on-air", &on, nullptr);
    return on;
  }

 private:
  // Each row of a padded frame: its place in the buffer, in the contiguous frame, and its length.
  template <typename Row>
  static void ForEachRow(Row row) {
    std::size_t at = 0;
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? kW : kW / 2, h = p == 0 ? kH : kH / 2;
      for (int y = 0; y < h; ++y, at += w) row(kPaddedOffset[p] + static_cast<gsize>(y) * kPaddedStride[p], at, w);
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
  ASSERT_TRUE(
      engine->SetVideoFormat(kW, kH, s.format == GST_VIDEO_FORMAT_YV12 ? ChromaOrder::YV12 : ChromaOrder::I420));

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
            std::vector<std::string>{"vordicoverlay needs a width that is a multiple of 8 and an even height, each at "
                                     "most 8192; the video is " +
                                     std::to_string(c.width) + "x" + std::to_string(c.height)});
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSizes,
                         ::testing::Values(RefusedSize{"WidthNotAMultipleOf8", 100, 48},
                                           RefusedSize{"OddHeight", 64, 47}, RefusedSize{"TooWide", 8200, 16},
                                           RefusedSize{"TooTall", 64, 8194}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vordic
