// The vordicoverlay element's state: settings and title reads on the
// application's threads, queued actions and compositing on the streaming
// thread, and the messages it posts on its bus.

#include "gst/overlay_element.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <utility>

#include "gst/frame_layout.h"
#include "overlay/compositing.h"
#include "session/session_file.h"
#include "session/template_titles.h"
#include "session/title_properties.h"

// GST_CAT_DEFAULT sends the GST_*_OBJECT logging below to the element's category.
GST_DEBUG_CATEGORY_EXTERN(vordic_overlay_debug);
#define GST_CAT_DEFAULT vordic_overlay_debug

namespace vordic::gst {

std::string DisplayName(const std::string& path) { return ToUtf8(FromUtf8(path)); }

COverlayElement::COverlayElement(GstElement* element, GParamSpec* onAirSpec)
    : element_(element),
      onAirSpec_(onAirSpec),
      engine_(std::make_unique<CTitleEngine>()),
      properties_(std::make_unique<CSessionRecord>()),
      caller_(std::make_unique<CSessionRecord>()) {
  // pending_ is derived from properties_ here, and again wherever properties_ changes
  // (WithProperties, LoadSession), so the two stay in step.
  pending_.TakeProperties(*properties_);
  // The element's own image-alpha setting, never the installed one: a
  // pipeline needs no registry and opens none.
  engine_->SetImageAlpha(imageAlpha_);
}

void COverlayElement::SetLocation(const char* utf8) {
  {
    std::lock_guard lock(settingsMutex_);
    // A null location clears the title, as an empty string does.
    ChooseTitle(utf8 ? utf8 : "");
  }
  // The lock scope closes before PostReports, so reports queued by ChooseTitle go out with
  // settingsMutex_ released; every setter follows this order.
  PostReports();
}

void COverlayElement::SetSession(const char* utf8) {
  {
    std::lock_guard lock(settingsMutex_);
    // Null unloads the session: LoadSession resets session_ and returns before reading anything.
    LoadSession(utf8 ? utf8 : "");
  }
  PostReports();
}

void COverlayElement::SetImageAlpha(ImageAlpha alpha) {
  {
    std::lock_guard lock(settingsMutex_);
    const bool changed = alpha != imageAlpha_;
    imageAlpha_ = alpha;
    engine_->SetImageAlpha(alpha);
    // Setting the same alpha again reads nothing. A change with a chosen title reads that title
    // again; if the read fails it is reported, but the new setting stays.
    if (changed && pending_.path[0] != u'\0') ReadAhead(location_, pending_.path);
  }
  PostReports();
}

void COverlayElement::SetTitleIndex(int index) {
  {
    std::lock_guard lock(settingsMutex_);
    titleIndex_ = index;
    // A negative index means the session's on-air title, else its first. Without a session the
    // index is only stored and takes effect at the next LoadSession.
    ChooseSessionTitle();
  }
  PostReports();
}

void COverlayElement::SetFields(const GstStructure* fields) {
  {
    std::lock_guard lock(settingsMutex_);
    std::map<std::string, std::string> values;
    const gint n = fields ? gst_structure_n_fields(fields) : 0;
    std::string why;
    // The loop stops at the first refused field, so why names only that one and none of the values
    // are taken.
    for (gint i = 0; i < n && why.empty(); ++i) {
      const char* name = gst_structure_nth_field_name(fields, static_cast<guint>(i));
      const GValue* v = gst_structure_get_value(fields, name);
      // gst-launch-1.0 reads name=2 as a number: it is the text it was typed as.
      gchar* serialized = G_VALUE_HOLDS_STRING(v) ? nullptr : gst_value_serialize(v);
      const char* text = G_VALUE_HOLDS_STRING(v) ? g_value_get_string(v) : serialized;
      // A value that cannot be serialized has no text and fails the whole set.
      if (!text && !G_VALUE_HOLDS_STRING(v)) {
        why = "field '" + std::string(name).substr(0, imaging::kMaxFieldName) + "' is not text";
      } else if (imaging::CheckField(name, text ? text : "", &why)) {
        values[name] = text ? text : "";
      }
      g_free(serialized);
    }
    // The count is checked on the map, after every field has passed.
    if (why.empty() && values.size() > imaging::kMaxFields) {
      why = "a title takes at most " + std::to_string(imaging::kMaxFields) + " fields";
    }
    // All or nothing: on any failure fields_ keeps its previous values. A null structure yields an
    // empty map, which clears fields_.
    if (!why.empty()) {
      Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_SETTINGS, "The fields were not taken: " + why);
    } else {
      fields_ = std::move(values);
      // The chosen title is chosen again, so it is filled with the new fields, or taken unfilled
      // when they are empty.
      if (!location_.empty()) ChooseTitle(std::string(location_));
    }
  }
  PostReports();
}

// Each getter copies under settingsMutex_, so the application's threads never read a string or map
// while a setter is writing it.
std::map<std::string, std::string> COverlayElement::fields() {
  std::lock_guard lock(settingsMutex_);
  return fields_;
}

std::string COverlayElement::location() {
  std::lock_guard lock(settingsMutex_);
  return location_;
}

std::string COverlayElement::sessionFile() {
  std::lock_guard lock(settingsMutex_);
  return sessionFile_;
}

int COverlayElement::titleIndex() {
  std::lock_guard lock(settingsMutex_);
  return titleIndex_;
}

ImageAlpha COverlayElement::imageAlpha() {
  std::lock_guard lock(settingsMutex_);
  return imageAlpha_;
}

bool COverlayElement::QueueApply(std::uint64_t runningTime) {
  TitleAction action;
  action.runningTime = runningTime;
  std::string shown;
  {
    std::lock_guard lock(settingsMutex_);
    action.title = pending_;
    // The settings are copied under the lock. The file is read after the lock is released, so
    // setters are not held while ReadAhead decodes.
    shown = location_;
  }
  // An empty path means no title is chosen, or the last choice was refused, since ChooseTitle
  // clears the path first.
  if (action.title.path[0] == u'\0') {
    GST_WARNING_OBJECT(element_, "apply: no title; set location or session first");
    return false;
  }
  // The title is read again here: the file may have been fixed since it was set.
  const bool readable = ReadAhead(shown, action.title.path);
  PostReports();
  if (!readable) return false;
  if (!Queue(action)) return false;
  // A queued apply cancels the start-of-stream apply, so the title is not applied twice.
  applyAtStart_.store(false);
  return true;
}

bool COverlayElement::QueueRemoval(TitleAction::Kind kind, double seconds, std::uint64_t runningTime) {
  // NaN fails every comparison, so it is tested on its own; infinity fails the upper bound.
  if (std::isnan(seconds) || seconds > kMaxFadeSeconds) {
    GST_WARNING_OBJECT(element_, "%s: %f seconds is not from 0 to %.0f",
                       kind == TitleAction::Kind::FadeOut ? "fade-out" : "remove", seconds, kMaxFadeSeconds);
    return false;
  }
  if (seconds < 0) {
    // Negative seconds take the default, as a cue without seconds does: the
    // fade-out property for a fade-out, 0 for a removal.
    seconds = kind == TitleAction::Kind::FadeOut ? WithSettings([](TitleSettings& s) { return s.fadeOut; }) : 0.0;
  }
  TitleAction action;
  action.kind = kind;
  action.runningTime = runningTime;
  action.seconds = seconds;
  return Queue(action);
}

void COverlayElement::PostReports() {
  GstBus* bus = gst_element_get_bus(element_);
  if (!bus) return;
  // The bus is fetched only to learn whether there is one; the reference is dropped at once.
  // Without a bus the reports stay in waiting_ for a later call.
  gst_object_unref(bus);
  std::vector<Waiting> waiting;
  {
    std::lock_guard lock(reportMutex_);
    // Swapping under reportMutex_ and posting after it is released lets a bus handler call Report
    // during Post without blocking on the same mutex.
    waiting.swap(waiting_);
  }
  for (const Waiting& w : waiting) Post(w.type, w.code, w.text);
}

bool COverlayElement::SetVideoFormat(const GstVideoInfo* info) {
  // Cleared first, so every failing return below leaves the element without a format.
  formatSet_ = false;
  const int width = GST_VIDEO_INFO_WIDTH(info), height = GST_VIDEO_INFO_HEIGHT(info);
  if (width <= 0 || height <= 0 || width > kMaxVideoSide || height > kMaxVideoSide) {
    // Upstream offers refused caps again with every event and buffer that
    // follows; the error is posted once for each refused size.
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
  // scratch_ is reallocated, zero-filled, only when the packed size changes. A failed allocation
  // leaves it null with size 0, so the next format tries again.
  if (size != scratchSize_) {
    scratch_.reset(new (std::nothrow) std::uint8_t[size]());
    scratchSize_ = scratch_ ? size : 0;
  }
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(info);
  // Every format other than YV12 and NV12 is handed to the engine as I420.
  const ChromaOrder order = format == GST_VIDEO_FORMAT_YV12   ? ChromaOrder::YV12
                            : format == GST_VIDEO_FORMAT_NV12 ? ChromaOrder::NV12
                                                              : ChromaOrder::I420;
  // scratch_ is required even though contiguous frames never use it.
  if (!scratch_ || !engine_->SetVideoFormat(paddedWidth, paddedHeight, order, width, height)) {
    PostError(GST_CORE_ERROR, GST_CORE_ERROR_FAILED,
              "not enough memory for " + std::to_string(width) + "x" + std::to_string(height) + " video");
    return false;
  }
  // The engine prepares the last title again at the new size and puts it on
  // air; one that had been taken off stays off.
  if (!engine_->titleOn() && !engine_->fades().out.running()) engine_->RemoveTitle(0);
  const int num = GST_VIDEO_INFO_FPS_N(info), den = GST_VIDEO_INFO_FPS_D(info);
  // The duration in 100-ns units is 10,000,000 * den / num, rounded down: 30000/1001 fps gives
  // 333666. A rate with a zero part, such as 0/1, gives 0.
  capsFrameDuration_ =
      num > 0 && den > 0 ? static_cast<std::int64_t>(gst_util_uint64_scale_int(10000000, den, num)) : 0;
  visibleWidth_ = width;
  visibleHeight_ = height;
  formatSet_ = true;
  return true;
}

void COverlayElement::SetOrientation(const char* name) {
  // A missing tag counts as rotate-0. An unknown tag is warned about and treated as the default
  // ViewTurn.
  std::optional<ViewTurn> turn = ViewTurnFromOrientation(name ? name : "rotate-0");
  if (!turn) {
    GST_WARNING_OBJECT(element_, "image-orientation '%s' is not one this element knows; titles are not turned", name);
    turn = ViewTurn{};
  }
  const ViewTurn& now = engine_->viewTurn();
  // An unchanged turn returns early, so the engine only hears of real changes.
  if (turn->a == now.a && turn->b == now.b && turn->c == now.c && turn->d == now.d) return;
  engine_->SetViewTurn(*turn);
}

bool COverlayElement::BeforeFrame(std::uint64_t runningTime) {
  // Without a format, queued actions and the start-of-stream apply stay waiting.
  if (!formatSet_) return true;
  RunDueActions(runningTime);
  return engine_->ChangesFrames();
}

void COverlayElement::Transform(GstVideoFrame* frame) {
  const int width = GST_VIDEO_FRAME_WIDTH(frame), height = GST_VIDEO_FRAME_HEIGHT(frame);
  // Frames whose size differs from the negotiated picture, or that come before the engine has a
  // size, pass untouched.
  if (width != visibleWidth_ || height != visibleHeight_ || engine_->videoWidth() == 0) return;
  PlanarFrame planes;
  planes.width = engine_->videoWidth();
  planes.height = engine_->videoHeight();
  planes.visibleWidth = width;
  planes.visibleHeight = height;
  planes.interleaved = GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_NV12;
  // For NV12 the loop fills only two planes, so the third is zeroed here.
  planes.plane[2] = nullptr;
  planes.stride[2] = 0;
  for (int p = 0; p < planes.planes(); ++p) {
    planes.plane[p] = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p));
    planes.stride[p] = GST_VIDEO_FRAME_PLANE_STRIDE(frame, p);
  }
  const std::int64_t duration = FrameDurationOf(frame->buffer);
  // A packed mapping is composited in place. Otherwise the picture goes through scratch_ and back;
  // if scratch_ is missing, the frame passes unchanged.
  if (IsContiguous(planes)) {
    engine_->Composite(planes.plane[0], duration);
  } else if (scratch_) {
    CopyToContiguous(planes, scratch_.get());
    engine_->Composite(scratch_.get(), duration);
    CopyFromContiguous(scratch_.get(), planes);
  }
}

void COverlayElement::Stopped() {
  // Only per-stream state is reset. Settings, held pictures and streamed_ stay, so a title chosen
  // after a stop is not applied on its own at the next start.
  formatSet_ = false;
  engine_->SetViewTurn(ViewTurn{});
  queue_.Clear();
  refusedWidth_ = refusedHeight_ = 0;
}

void COverlayElement::LoadSession(const std::string& path) {
  sessionFile_ = path;
  // session_ is dropped before the read. A failed read therefore leaves no session, while the
  // previous properties and title stay.
  session_.reset();
  if (path.empty()) return;
  auto record = std::make_unique<CSessionRecord>();
  std::string why;
  if (!ReadSessionFile(path, *record, &why)) {
    Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_OPEN_READ,
           "Could not read session '" + DisplayName(path) + "': " + why);
    return;
  }
  // Unknown values are only reported; the session still loads.
  for (const std::string& line : UnknownPropertyValues(*record)) {
    Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_SETTINGS, "Session '" + DisplayName(path) + "': " + line);
  }
  for (const TitleProperty& p : TitleProperties()) CopyTitleProperty(p, *record, *properties_);
  // pending_ is rebuilt from the copied properties before the session's title is chosen, so the
  // next apply takes both.
  pending_.TakeProperties(*properties_);
  session_ = std::move(record);
  ChooseSessionTitle();
}

void COverlayElement::ChooseTitle(const std::string& path) {
  location_ = path;
  // Cleared before any check, so each refusal below leaves apply with no title rather than the
  // previous one.
  pending_.path[0] = u'\0';
  // This also cancels a pending start-of-stream apply of the previous title.
  applyAtStart_.store(false);
  if (path.empty()) return;
  std::u16string wide = FromUtf8(path);
  // IsUtf8 checks the name as given; the length limit applies to its UTF-16 form.
  if (!IsUtf8(path) || wide.size() >= kMaxPath) {
    Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_NOT_FOUND,
           "Could not read title '" + DisplayName(path) + "': the name must be valid UTF-8 and 1 to " +
               std::to_string(kMaxPath - 1) + " characters long");
    return;
  }
  // A template takes the fields set, over those it was filled with.
  std::u16string file;
  TemplateFields filled;
  // Without fields, or for a path FindTemplateFill does not match, the path is taken as it is.
  if (!fields_.empty() && FindTemplateFill(wide, file, filled)) {
    for (const auto& [name, text] : fields_) filled[name] = text;
    std::string why;
    wide = TemplateFillPath(file, filled, &why);
    if (wide.empty()) {
      Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_SETTINGS, "Could not fill title '" + DisplayName(path) + "': " + why);
      return;
    }
  }
  CopyFixed(pending_.path, wide);
  // Set before the first buffer, as gst-launch-1.0 sets it, a title goes on
  // air from that buffer without an apply.
  if (ReadAhead(path, pending_.path) && !streamed_.load()) applyAtStart_.store(true);
}

void COverlayElement::ChooseSessionTitle() {
  if (!session_) return;
  // count is clamped to 0..kMaxTitles before it bounds paths. Example: titleIndex_ -1,
  // program_file 5 and count 3 give index 0.
  const int count = std::clamp(session_->count, 0, kMaxTitles);
  const int onAir = session_->program_file;
  const int index = titleIndex_ >= 0 ? titleIndex_ : (onAir >= 0 && onAir < count ? onAir : 0);
  if (index >= count) {
    // Only an asked-for index is reported. A session with no titles and no index chosen returns
    // silently.
    if (titleIndex_ >= 0) {
      Report(GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_SETTINGS,
             "Session '" + DisplayName(sessionFile_) + "' has " + std::to_string(count) +
                 (count == 1 ? " title" : " titles") + "; there is no title " + std::to_string(titleIndex_));
    }
    return;
  }
  ChooseTitle(ToUtf8(session_->paths[index]));
}

bool COverlayElement::ReadAhead(const std::string& shown, const char16_t* path) {
  std::string why, warning;
  std::shared_ptr<const imaging::Raster> picture = engine_->PreloadTitle(path, &why, &warning);
  // A failed read is reported and returns false without touching held_. A damaged but readable
  // file is held and then warned about.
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

void COverlayElement::Hold(std::shared_ptr<const imaging::Raster> picture) {
  constexpr std::size_t kHeldBytes = std::size_t{1} << 30;
  const auto bytes = [](const auto& p) { return static_cast<std::size_t>(p->width()) * p->height() * 4; };
  std::lock_guard lock(heldMutex_);
  // Reading the same picture again moves it to the newest end instead of holding it twice.
  held_.erase(std::remove(held_.begin(), held_.end(), picture), held_.end());
  held_.push_back(std::move(picture));
  std::size_t total = 0;
  for (const auto& p : held_) total += bytes(p);
  // The newest picture always stays, even over budget. Four 8192 x 8192 pictures of 256 MiB make
  // exactly 1 GiB, which is not over kHeldBytes; a fifth drops the oldest.
  while (held_.size() > 1 && (held_.size() > CActionQueue::kCapacity + 1 || total > kHeldBytes)) {
    total -= bytes(held_.front());
    held_.erase(held_.begin());
  }
}

bool COverlayElement::Queue(const TitleAction& action) {
  // When Push refuses, the action is dropped with a warning and the caller gets false.
  if (queue_.Push(action)) return true;
  GST_WARNING_OBJECT(element_, "%zu actions are waiting already; this one is dropped", CActionQueue::kCapacity);
  return false;
}

void COverlayElement::RunDueActions(std::uint64_t runningTime) {
  // From here on, titles chosen wait for an explicit apply.
  streamed_.store(true);
  // wasOn is read before any action, so on-air is notified at most once per buffer and only when
  // it ends up changed.
  const bool wasOn = engine_->titleOn();
  // exchange clears the flag as it reads it, so the start-of-stream apply runs at most once even
  // while QueueApply clears the flag from another thread.
  if (applyAtStart_.exchange(false)) {
    TitleSettings title;
    {
      std::lock_guard lock(settingsMutex_);
      // The settings are copied under the lock and applied after it is released.
      title = pending_;
    }
    Apply(title);
  }
  if (!queue_.empty()) {
    // TakeDue puts the actions due at runningTime into due_ and returns their count; they run in
    // that order.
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

void COverlayElement::Apply(const TitleSettings& title) {
  // caller_ is reused for every apply: the settings are copied into it, and the engine reads that
  // record.
  title.CopyInto(*caller_);
  engine_->ApplyTitle(*caller_);
}

std::int64_t COverlayElement::FrameDurationOf(GstBuffer* buffer) const {
  const GstClockTime d = GST_BUFFER_DURATION(buffer);
  // Buffer durations are in nanoseconds; dividing by 100 gives 100-ns units, so 33366666 becomes
  // 333666. The max keeps a duration under 100 ns from becoming 0, the caps' fallback value.
  if (GST_CLOCK_TIME_IS_VALID(d) && d > 0) return std::max<std::int64_t>(static_cast<std::int64_t>(d / 100), 1);
  return capsFrameDuration_;
}

void COverlayElement::Report(GstMessageType type, gint code, const std::string& text) {
  // Logged at once, but it reaches the bus only through PostReports.
  GST_WARNING_OBJECT(element_, "%s", text.c_str());
  std::lock_guard lock(reportMutex_);
  waiting_.push_back({type, code, text});
}

void COverlayElement::Post(GstMessageType type, gint code, const std::string& text) {
  // The text is g_strdup'd because gst_element_message_full takes ownership of it. The domain is
  // always GST_RESOURCE_ERROR.
  gst_element_message_full(element_, type, GST_RESOURCE_ERROR, code, g_strdup(text.c_str()), nullptr, __FILE__,
                           GST_FUNCTION, __LINE__);
}

void COverlayElement::PostError(GQuark domain, gint code, const std::string& text) {
  GST_ERROR_OBJECT(element_, "%s", text.c_str());
  // Posted at once, with its own domain, bypassing waiting_.
  gst_element_message_full(element_, GST_MESSAGE_ERROR, domain, code, g_strdup(text.c_str()), nullptr, __FILE__,
                           GST_FUNCTION, __LINE__);
}

}  // namespace vordic::gst
