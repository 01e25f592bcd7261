#include "gst/vordic_overlay.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gst/frame_layout.h"
#include "gst/title_actions.h"
#include "overlay/compositing.h"
#include "overlay/title_engine.h"
#include "overlay/title_image.h"
#include "session/session_file.h"
#include "session/title_properties.h"

GST_DEBUG_CATEGORY_STATIC(vordic_overlay_debug);
#define GST_CAT_DEFAULT vordic_overlay_debug

namespace vordic::gst {

// The largest video side, as the host's video input; the engine keeps 16
// bytes a pixel, so this bounds what a caps event can make it allocate.
constexpr int kMaxVideoSide = 8192;
// Fade seconds as the host's flags take them.
constexpr double kMaxFadeSeconds = 3600;

// A file name as messages show it: bus messages are UTF-8, and a name that
// is not has its stray bytes shown as U+FFFD.
std::string Shown(const std::string& path) { return ToUtf8(FromUtf8(path)); }

// The element's own state, behind the GObject. The title engine's control
// calls all run on the streaming thread (actions wait in a queue for their
// buffer); the application's threads only edit the settings, queue actions
// and read titles ahead, which the engine allows from any thread.
class COverlayElement {
 public:
  COverlayElement(GstElement* element, GParamSpec* onAirSpec)
      : element_(element),
        onAirSpec_(onAirSpec),
        engine_(std::make_unique<CTitleEngine>()),
        properties_(std::make_unique<CSessionRecord>()),
        caller_(std::make_unique<CSessionRecord>()) {
    pending_.TakePlacement(*properties_);
    // The element's own choice, never the installed setting: a pipeline needs
    // no registry and opens none.
    engine_->SetImageAlpha(imageAlpha_);
  }

  // Application threads.

  void SetLocation(const char* utf8) {
    {
      std::lock_guard lock(settingsMutex_);
      ChooseTitle(utf8 ? utf8 : "");
    }
    PostReports();
  }

  void SetSession(const char* utf8) {
    {
      std::lock_guard lock(settingsMutex_);
      LoadSession(utf8 ? utf8 : "");
    }
    PostReports();
  }

  // The title set is read again as it now counts, so that putting it on air
  // reads no file on the streaming thread.
  void SetImageAlpha(ImageAlpha alpha) {
    {
      std::lock_guard lock(settingsMutex_);
      const bool changed = alpha != imageAlpha_;
      imageAlpha_ = alpha;
      engine_->SetImageAlpha(alpha);
      if (changed && pending_.path[0] != u'\0') ReadAhead(location_, pending_.path);
    }
    PostReports();
  }

  void SetTitleIndex(int index) {
    {
      std::lock_guard lock(settingsMutex_);
      titleIndex_ = index;
      ChooseSessionTitle();
    }
    PostReports();
  }

  // Reads the settings the next apply takes.
  template <typename Use>
  auto WithSettings(Use use) {
    std::lock_guard lock(settingsMutex_);
    return use(pending_);
  }
  // Reads or changes the title properties, as the table of title properties
  // has them, and the settings follow.
  template <typename Use>
  void WithProperties(Use use) {
    std::lock_guard lock(settingsMutex_);
    use(*properties_);
    pending_.TakePlacement(*properties_);
  }
  std::string location() {
    std::lock_guard lock(settingsMutex_);
    return location_;
  }
  std::string sessionFile() {
    std::lock_guard lock(settingsMutex_);
    return sessionFile_;
  }
  int titleIndex() {
    std::lock_guard lock(settingsMutex_);
    return titleIndex_;
  }
  ImageAlpha imageAlpha() {
    std::lock_guard lock(settingsMutex_);
    return imageAlpha_;
  }
  bool onAir() const { return engine_->titleOn(); }

  bool QueueApply(std::uint64_t runningTime) {
    TitleAction action;
    action.runningTime = runningTime;
    std::string shown;
    {
      std::lock_guard lock(settingsMutex_);
      action.title = pending_;
      shown = location_;
    }
    if (action.title.path[0] == u'\0') {
      GST_WARNING_OBJECT(element_, "apply: no title; set location or session first");
      return false;
    }
    // Read again here: the file may have been put right since it was set.
    const bool readable = ReadAhead(shown, action.title.path);
    PostReports();
    if (!readable) return false;
    if (!Queue(action)) return false;
    applyAtStart_.store(false);
    return true;
  }

  bool QueueRemoval(TitleAction::Kind kind, double seconds, std::uint64_t runningTime) {
    if (std::isnan(seconds) || seconds > kMaxFadeSeconds) {
      GST_WARNING_OBJECT(element_, "%s: %f seconds is not from 0 to %.0f",
                         kind == TitleAction::Kind::FadeOut ? "fade-out" : "remove", seconds, kMaxFadeSeconds);
      return false;
    }
    if (seconds < 0) {
      // The default, as a cue without seconds: the fade-out property, or at once.
      seconds = kind == TitleAction::Kind::FadeOut ? WithSettings([](TitleSettings& s) { return s.fadeOut; }) : 0.0;
    }
    TitleAction action;
    action.kind = kind;
    action.runningTime = runningTime;
    action.seconds = seconds;
    return Queue(action);
  }

  // Reports wait until no lock is held, as a synchronous bus handler may
  // call back into the element, and until the element has a bus: properties
  // are often set before it joins a pipeline, and then it says them when it
  // starts.
  void PostReports() {
    GstBus* bus = gst_element_get_bus(element_);
    if (!bus) return;
    gst_object_unref(bus);
    std::vector<Waiting> waiting;
    {
      std::lock_guard lock(reportMutex_);
      waiting.swap(waiting_);
    }
    for (const Waiting& w : waiting) Post(w.type, w.code, w.text);
  }

  // Streaming thread.

  bool SetVideoFormat(const GstVideoInfo* info) {
    formatSet_ = false;
    const int width = GST_VIDEO_INFO_WIDTH(info), height = GST_VIDEO_INFO_HEIGHT(info);
    if (width <= 0 || height <= 0 || width > kMaxVideoSide || height > kMaxVideoSide) {
      // Upstream offers refused caps again with each event and buffer that
      // follows; one error says it.
      if (refusedWidth_ != width || refusedHeight_ != height) {
        PostError(GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION,
                  "vordicoverlay takes video of at most " + std::to_string(kMaxVideoSide) + "x" +
                      std::to_string(kMaxVideoSide) + "; the video is " + std::to_string(width) + "x" +
                      std::to_string(height));
      }
      refusedWidth_ = width;
      refusedHeight_ = height;
      return false;
    }
    refusedWidth_ = refusedHeight_ = 0;
    // The engine takes a width that is a multiple of 8 and an even height; any
    // other picture sits at the top left of such a frame, titles placed
    // against the picture.
    const int paddedWidth = PaddedWidth(width), paddedHeight = PaddedHeight(height);
    const std::size_t size = ContiguousSize(paddedWidth, paddedHeight);
    if (size != scratchSize_) {
      scratch_.reset(new (std::nothrow) std::uint8_t[size]());
      scratchSize_ = scratch_ ? size : 0;
    }
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(info);
    const ChromaOrder order = format == GST_VIDEO_FORMAT_YV12   ? ChromaOrder::YV12
                              : format == GST_VIDEO_FORMAT_NV12 ? ChromaOrder::NV12
                                                                : ChromaOrder::I420;
    if (!scratch_ || !engine_->SetVideoFormat(paddedWidth, paddedHeight, order, width, height)) {
      PostError(GST_CORE_ERROR, GST_CORE_ERROR_FAILED,
                "not enough memory for " + std::to_string(width) + "x" + std::to_string(height) + " video");
      return false;
    }
    // The engine prepares the last title again at the new size and puts it on
    // air; one that had been taken off stays off.
    if (!engine_->titleOn() && !engine_->fades().out.running()) engine_->RemoveTitle(0);
    const int num = GST_VIDEO_INFO_FPS_N(info), den = GST_VIDEO_INFO_FPS_D(info);
    capsFrameDuration_ =
        num > 0 && den > 0 ? static_cast<std::int64_t>(gst_util_uint64_scale_int(10000000, den, num)) : 0;
    visibleWidth_ = width;
    visibleHeight_ = height;
    formatSet_ = true;
    return true;
  }

  // A stream's image-orientation tag: how a player turns the pictures to
  // show them. Titles are drawn so that they are seen upright at the corner
  // asked for; a new stream starts unturned.
  void SetOrientation(const char* name) {
    std::optional<ViewTurn> turn = ViewTurnFromOrientation(name ? name : "rotate-0");
    if (!turn) {
      GST_WARNING_OBJECT(element_, "image-orientation '%s' is not one this element knows; titles are not turned", name);
      turn = ViewTurn{};
    }
    const ViewTurn& now = engine_->viewTurn();
    if (turn->a == now.a && turn->b == now.b && turn->c == now.c && turn->d == now.d) return;
    engine_->SetViewTurn(*turn);
  }

  // Before each buffer: the actions due at its running time. True when the
  // frame is to be blended; otherwise it passes as it is, not even made
  // writable. Without a format set it is not passed: the base class refuses it.
  bool BeforeFrame(std::uint64_t runningTime) {
    if (!formatSet_) return true;
    RunDueActions(runningTime);
    return engine_->ChangesFrames();
  }

  void Transform(GstVideoFrame* frame) {
    const int width = GST_VIDEO_FRAME_WIDTH(frame), height = GST_VIDEO_FRAME_HEIGHT(frame);
    if (width != visibleWidth_ || height != visibleHeight_ || engine_->videoWidth() == 0) return;
    PlanarFrame planes;
    planes.width = engine_->videoWidth();
    planes.height = engine_->videoHeight();
    planes.visibleWidth = width;
    planes.visibleHeight = height;
    planes.interleaved = GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_NV12;
    planes.plane[2] = nullptr;
    planes.stride[2] = 0;
    for (int p = 0; p < planes.planes(); ++p) {
      planes.plane[p] = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p));
      planes.stride[p] = GST_VIDEO_FRAME_PLANE_STRIDE(frame, p);
    }
    const std::int64_t duration = FrameDurationOf(frame->buffer);
    if (IsContiguous(planes)) {
      engine_->Composite(planes.plane[0], duration);
    } else if (scratch_) {
      CopyToContiguous(planes, scratch_.get());
      engine_->Composite(scratch_.get(), duration);
      CopyFromContiguous(scratch_.get(), planes);
    }
  }

  void Stopped() {
    formatSet_ = false;
    engine_->SetViewTurn(ViewTurn{});
    queue_.Clear();
    refusedWidth_ = refusedHeight_ = 0;
  }

 private:
  struct Waiting {
    GstMessageType type;
    gint code;
    std::string text;
  };

  // Settings lock held. The session's properties replace the settings and
  // its title becomes the one apply puts on air.
  void LoadSession(const std::string& path) {
    sessionFile_ = path;
    session_.reset();
    if (path.empty()) return;
    auto record = std::make_unique<CSessionRecord>();
    std::string why;
    if (!ReadSessionFile(path, *record, &why)) {
      Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_OPEN_READ, "Could not read session '" + Shown(path) + "': " + why);
      return;
    }
    for (const std::string& line : UnknownPropertyValues(*record)) {
      Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_SETTINGS, "Session '" + Shown(path) + "': " + line);
    }
    for (const TitleProperty& p : TitleProperties()) CopyTitleProperty(p, *record, *properties_);
    pending_.TakePlacement(*properties_);
    session_ = std::move(record);
    ChooseSessionTitle();
  }

  // Settings lock held. path becomes the title the next apply puts on air,
  // and it is read now, on the application's thread.
  void ChooseTitle(const std::string& path) {
    location_ = path;
    pending_.path[0] = u'\0';
    applyAtStart_.store(false);
    if (path.empty()) return;
    const std::u16string wide = FromUtf8(path);
    if (!IsUtf8(path) || wide.size() >= kMaxPath) {
      Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_NOT_FOUND,
             "Could not read title '" + Shown(path) + "': the name must be valid UTF-8 and 1 to " +
                 std::to_string(kMaxPath - 1) + " characters long");
      return;
    }
    CopyFixed(pending_.path, wide);
    // Set before the first buffer, as gst-launch-1.0 sets it, a title goes on
    // air from that buffer without an apply.
    if (ReadAhead(path, pending_.path) && !streamed_.load()) applyAtStart_.store(true);
  }

  // Settings lock held: the session's title by title-index, else the one the
  // session had on air, else its first.
  void ChooseSessionTitle() {
    if (!session_) return;
    const int count = std::clamp(session_->count, 0, kMaxTitles);
    const int onAir = session_->program_file;
    const int index = titleIndex_ >= 0 ? titleIndex_ : (onAir >= 0 && onAir < count ? onAir : 0);
    if (index >= count) {
      if (titleIndex_ >= 0) {
        Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_SETTINGS,
               "Session '" + Shown(sessionFile_) + "' has " + std::to_string(count) +
                   (count == 1 ? " title" : " titles") + "; there is no title " + std::to_string(titleIndex_));
      }
      return;
    }
    ChooseTitle(ToUtf8(session_->paths[index]));
  }

  bool ReadAhead(const std::string& shown, const char16_t* path) {
    std::string why, warning;
    std::shared_ptr<const imaging::Raster> picture = engine_->PreloadTitle(path, &why, &warning);
    if (!picture) {
      Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_OPEN_READ, "Could not read title '" + shown + "': " + why);
      return false;
    }
    Hold(std::move(picture));
    if (!warning.empty()) {
      Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_READ, "Title '" + shown + "' is damaged but readable: " + warning);
    }
    return true;
  }

  // The titles read last stay decoded until newer ones take their place, so
  // that applying one on the streaming thread reads no file: as many as the
  // queue takes, within a budget of decoded bytes.
  void Hold(std::shared_ptr<const imaging::Raster> picture) {
    constexpr std::size_t kHeldBytes = std::size_t{1} << 30;
    const auto bytes = [](const auto& p) { return static_cast<std::size_t>(p->width()) * p->height() * 4; };
    std::lock_guard lock(heldMutex_);
    held_.erase(std::remove(held_.begin(), held_.end(), picture), held_.end());
    held_.push_back(std::move(picture));
    std::size_t total = 0;
    for (const auto& p : held_) total += bytes(p);
    while (held_.size() > 1 && (held_.size() > CActionQueue::kCapacity + 1 || total > kHeldBytes)) {
      total -= bytes(held_.front());
      held_.erase(held_.begin());
    }
  }

  bool Queue(const TitleAction& action) {
    if (queue_.Push(action)) return true;
    GST_WARNING_OBJECT(element_, "%zu actions are waiting already; this one is dropped", CActionQueue::kCapacity);
    return false;
  }

  // Right before a frame: the title set before the first buffer, then the
  // actions due at this buffer's running time.
  void RunDueActions(std::uint64_t runningTime) {
    streamed_.store(true);
    const bool wasOn = engine_->titleOn();
    if (applyAtStart_.exchange(false)) {
      TitleSettings title;
      {
        std::lock_guard lock(settingsMutex_);
        title = pending_;
      }
      Apply(title);
    }
    if (!queue_.empty()) {
      const std::size_t n = queue_.TakeDue(runningTime, due_);
      for (std::size_t i = 0; i < n; ++i) {
        const TitleAction& a = due_[i];
        switch (a.kind) {
          case TitleAction::Kind::Apply:
            Apply(a.title);
            break;
          case TitleAction::Kind::FadeOut:
            engine_->FadeOutTitle(a.seconds);
            break;
          case TitleAction::Kind::Remove:
            engine_->RemoveTitle(a.seconds);
            break;
        }
      }
    }
    if (engine_->titleOn() != wasOn) g_object_notify_by_pspec(G_OBJECT(element_), onAirSpec_);
  }

  void Apply(const TitleSettings& title) {
    title.CopyInto(*caller_);
    engine_->ApplyTitle(*caller_);
  }

  // In 100-ns units: the buffer's own duration, else the caps' frame
  // duration; 0 leaves the engine's default.
  std::int64_t FrameDurationOf(GstBuffer* buffer) const {
    const GstClockTime d = GST_BUFFER_DURATION(buffer);
    if (GST_CLOCK_TIME_IS_VALID(d) && d > 0) return std::max<std::int64_t>(static_cast<std::int64_t>(d / 100), 1);
    return capsFrameDuration_;
  }

  void Report(GstMessageType type, gint code, const std::string& text) {
    GST_WARNING_OBJECT(element_, "%s", text.c_str());
    std::lock_guard lock(reportMutex_);
    waiting_.push_back({type, code, text});
  }

  void Post(GstMessageType type, gint code, const std::string& text) {
    gst_element_message_full(element_, type, GST_RESOURCE_ERROR, code, g_strdup(text.c_str()), nullptr, __FILE__,
                             GST_FUNCTION, __LINE__);
  }

  void PostError(GQuark domain, gint code, const std::string& text) {
    GST_ERROR_OBJECT(element_, "%s", text.c_str());
    gst_element_message_full(element_, GST_MESSAGE_ERROR, domain, code, g_strdup(text.c_str()), nullptr, __FILE__,
                             GST_FUNCTION, __LINE__);
  }

  GstElement* element_;  // the GObject that owns this
  GParamSpec* onAirSpec_;
  std::unique_ptr<CTitleEngine> engine_;

  std::mutex settingsMutex_;
  std::unique_ptr<CSessionRecord> properties_;  // the title properties as set
  TitleSettings pending_;                       // what the next apply takes, from them
  std::string location_, sessionFile_;
  std::unique_ptr<CSessionRecord> session_;
  int titleIndex_ = -1;
  // As a GStreamer user expects of a PNG: its transparency counts.
  ImageAlpha imageAlpha_ = ImageAlpha::Keep;

  std::mutex reportMutex_;
  std::vector<Waiting> waiting_;

  std::mutex heldMutex_;
  std::vector<std::shared_ptr<const imaging::Raster>> held_;  // oldest first

  CActionQueue queue_;
  std::atomic<bool> applyAtStart_{false};
  std::atomic<bool> streamed_{false};

  // Streaming thread only, all allocated before frames flow.
  CActionQueue::Batch due_;
  std::unique_ptr<CSessionRecord> caller_;   // the record apply hands the engine
  std::unique_ptr<std::uint8_t[]> scratch_;  // a contiguous frame, for padded layouts
  std::size_t scratchSize_ = 0;
  std::int64_t capsFrameDuration_ = 0;
  int refusedWidth_ = 0, refusedHeight_ = 0;  // the size last refused, said once
  int visibleWidth_ = 0, visibleHeight_ = 0;  // of the video; the engine's frames may be larger
  bool formatSet_ = false;                    // since the last start
};

}  // namespace vordic::gst

using vordic::gst::COverlayElement;
using vordic::gst::TitleAction;

struct GstVordicOverlay {
  GstVideoFilter parent;
  COverlayElement* core;
};

struct GstVordicOverlayClass {
  GstVideoFilterClass parent_class;
  gboolean (*apply)(GstVordicOverlay* self, guint64 running_time);
  gboolean (*fade_out)(GstVordicOverlay* self, gdouble seconds, guint64 running_time);
  gboolean (*remove)(GstVordicOverlay* self, gdouble seconds, guint64 running_time);
};

G_DEFINE_TYPE(GstVordicOverlay, gst_vordic_overlay, GST_TYPE_VIDEO_FILTER)

namespace {

GstVordicOverlay* Self(gpointer object) { return reinterpret_cast<GstVordicOverlay*>(object); }

enum { PROP_0, PROP_LOCATION, PROP_SESSION, PROP_TITLE_INDEX, PROP_IMAGE_ALPHA, PROP_ON_AIR, N_PROPS };
GParamSpec* g_properties[N_PROPS];

// The title properties come from their table, a property for each part of a
// row, with ids from N_PROPS on.
struct TitleParam {
  const vordic::TitleProperty* row;
  int part;
};
// Filled once by the class, read only after.
std::vector<TitleParam> g_titleParams;

// Names the element had before its title properties came from the table;
// each still sets and reads the property it names.
constexpr struct {
  const char* name;
  const char* now;
} kFormerNames[] = {{"mask-color", "mask"}};

std::string Capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// The GStreamer form of a row's key: '-' for '_', a point's parts as -x and -y.
std::string ParamName(const vordic::TitleProperty& p, int part) {
  std::string name = p.key;
  std::replace(name.begin(), name.end(), '_', '-');
  if (p.kind == vordic::PropertyKind::Point) name += part ? "-y" : "-x";
  return name;
}

// A choice's values as an enum, named after the row's key (corner:
// GstVordicOverlayCorner), its values' nicks the table's words.
GType ChoiceType(const vordic::TitleProperty& p) {
  std::string name = "GstVordicOverlay";
  bool upper = true;
  for (const char c : std::string_view(p.key)) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  if (const GType known = g_type_from_name(name.c_str())) return known;
  // The type system keeps the values for good.
  auto* values = new GEnumValue[p.choices.size() + 1]();
  for (std::size_t i = 0; i < p.choices.size(); ++i) {
    values[i] = {p.choices[i].value, g_intern_string(Capitalized(p.choices[i].meaning).c_str()), p.choices[i].word};
  }
  return g_enum_register_static(g_intern_string(name.c_str()), values);
}

constexpr auto kWritable =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);

// A part of a row as a property: its name, the row's name and help, range and
// the default of a fresh record.
GParamSpec* TitleParamSpec(const vordic::TitleProperty& p, int part, const std::string& name,
                           const vordic::CSessionRecord& defaults, const std::string& aside = "") {
  using vordic::PropertyKind;
  const bool point = p.kind == PropertyKind::Point;
  const char* nick = g_intern_string((Capitalized(p.name) + (point ? (part ? " Y" : " X") : "")).c_str());
  const char* blurb = g_intern_string((Capitalized(p.help) + (point ? (part ? " (Y)" : " (X)") : "") + aside).c_str());
  const char* interned = g_intern_string(name.c_str());
  switch (p.kind) {
    case PropertyKind::Integer:
    case PropertyKind::Point:
      return g_param_spec_int(interned, nick, blurb, static_cast<gint>(p.min), static_cast<gint>(p.max),
                              defaults.*p.integer[part], kWritable);
    case PropertyKind::Choice:
      return g_param_spec_enum(interned, nick, blurb, ChoiceType(p), defaults.*p.integer[0], kWritable);
    case PropertyKind::Color:
      return g_param_spec_uint(interned, nick, blurb, static_cast<guint>(p.min), static_cast<guint>(p.max),
                               defaults.*p.color, kWritable);
    case PropertyKind::Seconds:
      return g_param_spec_double(interned, nick, blurb, static_cast<double>(p.min), static_cast<double>(p.max),
                                 defaults.*p.seconds, kWritable);
  }
  return nullptr;
}

void SetTitleValue(const TitleParam& t, const GValue* value, vordic::CSessionRecord& r) {
  using vordic::PropertyKind;
  const vordic::TitleProperty& p = *t.row;
  switch (p.kind) {
    case PropertyKind::Integer:
    case PropertyKind::Point:
      r.*p.integer[t.part] = g_value_get_int(value);
      break;
    case PropertyKind::Choice:
      r.*p.integer[0] = g_value_get_enum(value);
      break;
    case PropertyKind::Color:
      r.*p.color = g_value_get_uint(value);
      break;
    case PropertyKind::Seconds:
      r.*p.seconds = g_value_get_double(value);
      break;
  }
}

void GetTitleValue(const TitleParam& t, const vordic::CSessionRecord& r, GValue* value) {
  using vordic::PropertyKind;
  const vordic::TitleProperty& p = *t.row;
  switch (p.kind) {
    case PropertyKind::Integer:
    case PropertyKind::Point:
      g_value_set_int(value, r.*p.integer[t.part]);
      break;
    case PropertyKind::Choice:
      g_value_set_enum(value, r.*p.integer[0]);
      break;
    case PropertyKind::Color:
      g_value_set_uint(value, r.*p.color);
      break;
    case PropertyKind::Seconds:
      g_value_set_double(value, r.*p.seconds);
      break;
  }
}

GType ImageAlphaType() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {static_cast<gint>(vordic::ImageAlpha::Keep), "The picture's transparency counts", "keep"},
        {static_cast<gint>(vordic::ImageAlpha::Opaque), "The picture is opaque", "opaque"},
        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("GstVordicOverlayImageAlpha", values));
  }
  return type;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  COverlayElement& core = *Self(object)->core;
  switch (id) {
    case PROP_LOCATION:
      core.SetLocation(g_value_get_string(value));
      return;
    case PROP_SESSION:
      core.SetSession(g_value_get_string(value));
      return;
    case PROP_TITLE_INDEX:
      core.SetTitleIndex(g_value_get_int(value));
      return;
    case PROP_IMAGE_ALPHA:
      core.SetImageAlpha(static_cast<vordic::ImageAlpha>(g_value_get_enum(value)));
      return;
    default:
      break;
  }
  if (id < N_PROPS || id - N_PROPS >= g_titleParams.size()) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  const TitleParam& t = g_titleParams[id - N_PROPS];
  core.WithProperties([&](vordic::CSessionRecord& r) { SetTitleValue(t, value, r); });
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  COverlayElement& core = *Self(object)->core;
  switch (id) {
    case PROP_LOCATION:
      g_value_set_string(value, core.location().c_str());
      return;
    case PROP_SESSION:
      g_value_set_string(value, core.sessionFile().c_str());
      return;
    case PROP_TITLE_INDEX:
      g_value_set_int(value, core.titleIndex());
      return;
    case PROP_ON_AIR:
      g_value_set_boolean(value, core.onAir());
      return;
    case PROP_IMAGE_ALPHA:
      g_value_set_enum(value, static_cast<gint>(core.imageAlpha()));
      return;
    default:
      break;
  }
  if (id < N_PROPS || id - N_PROPS >= g_titleParams.size()) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  const TitleParam& t = g_titleParams[id - N_PROPS];
  core.WithProperties([&](const vordic::CSessionRecord& r) { GetTitleValue(t, r, value); });
}

void Finalize(GObject* object) {
  delete Self(object)->core;
  G_OBJECT_CLASS(gst_vordic_overlay_parent_class)->finalize(object);
}

gboolean Start(GstBaseTransform* trans) {
  Self(trans)->core->PostReports();
  return TRUE;
}

gboolean Stop(GstBaseTransform* trans) {
  Self(trans)->core->Stopped();
  // Buffers before the next caps are refused, not passed.
  gst_base_transform_set_passthrough(trans, FALSE);
  return TRUE;
}

// Orientation tags are serialized with the buffers, so they reach the engine
// on the streaming thread between frames, as its control calls must.
gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
    Self(trans)->core->SetOrientation(nullptr);
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
    GstTagList* tags = nullptr;
    gst_event_parse_tag(event, &tags);
    gchar* orientation = nullptr;
    if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation)) {
      Self(trans)->core->SetOrientation(orientation);
      g_free(orientation);
    }
  }
  return GST_BASE_TRANSFORM_CLASS(gst_vordic_overlay_parent_class)->sink_event(trans, event);
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo*) {
  return Self(filter)->core->SetVideoFormat(in);
}

// Every buffer comes here first, also those that pass through. While nothing
// is on air and no fade runs the element is in passthrough, and a buffer
// shared with another branch (behind a tee) goes on without being copied; a
// buffer that is to be blended is made writable by the base class.
void BeforeTransform(GstBaseTransform* trans, GstBuffer* buffer) {
  const GstSegment& segment = trans->segment;
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  // Outside the segment, or without a time, the buffer takes only the
  // actions meant for the next buffer.
  GstClockTime runningTime = GST_CLOCK_TIME_NONE;
  if (GST_CLOCK_TIME_IS_VALID(pts) && segment.format == GST_FORMAT_TIME) {
    runningTime = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, pts);
  }
  const bool passthrough = !Self(trans)->core->BeforeFrame(runningTime);
  if (static_cast<bool>(gst_base_transform_is_passthrough(trans)) != passthrough) {
    gst_base_transform_set_passthrough(trans, passthrough);
  }
}

GstFlowReturn TransformFrameInPlace(GstVideoFilter* filter, GstVideoFrame* frame) {
  Self(filter)->core->Transform(frame);
  return GST_FLOW_OK;
}

gboolean ApplyAction(GstVordicOverlay* self, guint64 runningTime) { return self->core->QueueApply(runningTime); }

gboolean FadeOutAction(GstVordicOverlay* self, gdouble seconds, guint64 runningTime) {
  return self->core->QueueRemoval(TitleAction::Kind::FadeOut, seconds, runningTime);
}

gboolean RemoveAction(GstVordicOverlay* self, gdouble seconds, guint64 runningTime) {
  return self->core->QueueRemoval(TitleAction::Kind::Remove, seconds, runningTime);
}

#define VORDIC_OVERLAY_CAPS GST_VIDEO_CAPS_MAKE("{ I420, YV12, NV12 }")

GstStaticPadTemplate g_sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VORDIC_OVERLAY_CAPS));
GstStaticPadTemplate g_srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(VORDIC_OVERLAY_CAPS));

}  // namespace

static void gst_vordic_overlay_class_init(GstVordicOverlayClass* klass) {
  GST_DEBUG_CATEGORY_INIT(vordic_overlay_debug, "vordicoverlay", 0, "Vordic Tavrin title overlay");
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = SetProperty;
  object->get_property = GetProperty;
  object->finalize = Finalize;

  const auto defaults = std::make_unique<vordic::CSessionRecord>();
  g_properties[PROP_LOCATION] = g_param_spec_string(
      "location", "Title file",
      "The title the next apply puts on air (Targa, PNG, JPEG, ...), read when set; set before the first buffer it "
      "goes on air from that buffer",
      nullptr, kWritable);
  g_properties[PROP_SESSION] = g_param_spec_string(
      "session", "Session file",
      "A .qxs session: its properties replace these, and its title on air (or the one title-index names) becomes "
      "location",
      nullptr, kWritable);
  g_properties[PROP_TITLE_INDEX] = g_param_spec_int(
      "title-index", "Title index", "Which of the session's titles becomes location (-1: the one it had on air)", -1,
      vordic::kMaxTitles - 1, -1, kWritable);
  g_properties[PROP_IMAGE_ALPHA] = g_param_spec_enum(
      "image-alpha", "Picture transparency",
      "Whether the transparency of a title that is not a Targa file counts (a Targa's alpha always does)",
      ImageAlphaType(), static_cast<gint>(vordic::ImageAlpha::Keep), kWritable);
  g_properties[PROP_ON_AIR] = g_param_spec_boolean("on-air", "On air", "Whether a title is on air", FALSE,
                                                   static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties(object, N_PROPS, g_properties);
  // The title properties as the table has them, those of the pages left out,
  // then the former names.
  for (const vordic::TitleProperty& p : vordic::TitleProperties()) {
    if (p.pagesOnly) continue;
    for (int part = 0; part < p.parts(); ++part) {
      g_titleParams.push_back({&p, part});
      g_object_class_install_property(object, N_PROPS + static_cast<guint>(g_titleParams.size() - 1),
                                      TitleParamSpec(p, part, ParamName(p, part), *defaults));
      if (p.kind == vordic::PropertyKind::Choice) {
        gst_type_mark_as_plugin_api(ChoiceType(p), static_cast<GstPluginAPIFlags>(0));
      }
    }
  }
  for (const auto& former : kFormerNames) {
    const auto now = std::find_if(g_titleParams.begin(), g_titleParams.end(),
                                  [&](const TitleParam& t) { return ParamName(*t.row, t.part) == former.now; });
    if (now == g_titleParams.end()) continue;
    const TitleParam t = *now;
    g_titleParams.push_back(t);
    g_object_class_install_property(
        object, N_PROPS + static_cast<guint>(g_titleParams.size() - 1),
        TitleParamSpec(*t.row, t.part, former.name, *defaults, std::string("; the former name of ") + former.now));
  }

  // Actions wait for the next buffer, or with a running time for the buffer
  // at that time; each returns whether it was taken.
  klass->apply = ApplyAction;
  klass->fade_out = FadeOutAction;
  klass->remove = RemoveAction;
  const auto action = static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION);
  g_signal_new("apply", G_TYPE_FROM_CLASS(klass), action, G_STRUCT_OFFSET(GstVordicOverlayClass, apply), nullptr,
               nullptr, nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_UINT64);
  g_signal_new("fade-out", G_TYPE_FROM_CLASS(klass), action, G_STRUCT_OFFSET(GstVordicOverlayClass, fade_out), nullptr,
               nullptr, nullptr, G_TYPE_BOOLEAN, 2, G_TYPE_DOUBLE, G_TYPE_UINT64);
  g_signal_new("remove", G_TYPE_FROM_CLASS(klass), action, G_STRUCT_OFFSET(GstVordicOverlayClass, remove), nullptr,
               nullptr, nullptr, G_TYPE_BOOLEAN, 2, G_TYPE_DOUBLE, G_TYPE_UINT64);

  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      element, "Vordic Tavrin title overlay", "Filter/Effect/Video",
      "Blends a still title over I420, YV12 and NV12 video in place, with fade-in, fade-out and cross-fade",
      "Vordic Tavrin");
  gst_element_class_add_static_pad_template(element, &g_sinkTemplate);
  gst_element_class_add_static_pad_template(element, &g_srcTemplate);
  gst_type_mark_as_plugin_api(ImageAlphaType(), static_cast<GstPluginAPIFlags>(0));

  GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
  transform->start = Start;
  transform->stop = Stop;
  transform->before_transform = BeforeTransform;
  transform->sink_event = SinkEvent;
  // In passthrough the frame is not looked at: the actions ran before it.
  transform->transform_ip_on_passthrough = FALSE;
  GstVideoFilterClass* filter = GST_VIDEO_FILTER_CLASS(klass);
  filter->set_info = SetInfo;
  filter->transform_frame_ip = TransformFrameInPlace;
}

static void gst_vordic_overlay_init(GstVordicOverlay* self) {
  self->core = new COverlayElement(GST_ELEMENT(self), g_properties[PROP_ON_AIR]);
  // Compositing costs little, and a frame dropped for lateness would also
  // hold back a running fade.
  gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), FALSE);
}
