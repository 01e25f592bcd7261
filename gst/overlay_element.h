#pragma once
// COverlayElement: the vordicoverlay element's own state behind its GObject.
// It owns the title settings the application sets, the action queue between
// the application's threads and the streaming thread, the title engine that
// composites, and the messages the element posts on its bus.

#include <gst/video/video.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gst/title_actions.h"
#include "overlay/title_engine.h"
#include "overlay/title_image.h"
#include "session/session_record.h"

namespace vordic::gst {

// The largest video side, as the host's video input; the engine keeps 16
// bytes a pixel, so this bounds what a caps event can make it allocate.
inline constexpr int kMaxVideoSide = 8192;
// Fade seconds as the host's flags take them.
inline constexpr double kMaxFadeSeconds = 3600;

// A file name as messages show it: bus messages are UTF-8, and a name that
// is not has its stray bytes shown as U+FFFD.
std::string DisplayName(const std::string& path);

// The title engine's control calls all run on the streaming thread (actions
// wait in a queue for their buffer); the application's threads only edit the
// settings, queue actions and read titles ahead, which the engine allows from
// any thread.
class COverlayElement {
 public:
  COverlayElement(GstElement* element, GParamSpec* onAirSpec);

  // Application threads.

  void SetLocation(const char* utf8);
  // A template title's field values; null clears them. The title chosen is
  // filled with them again.
  void SetFields(const GstStructure* fields);
  std::map<std::string, std::string> fields();
  void SetSession(const char* utf8);
  // A changed setting changes how titles decode: the title set is decoded
  // again now, so that putting it on air reads no file on the streaming thread.
  void SetImageAlpha(ImageAlpha alpha);
  void SetTitleIndex(int index);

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
    pending_.TakeProperties(*properties_);
  }
  std::string location();
  std::string sessionFile();
  int titleIndex();
  ImageAlpha imageAlpha();
  bool onAir() const { return engine_->titleOn(); }

  bool QueueApply(std::uint64_t runningTime);
  bool QueueRemoval(TitleAction::Kind kind, double seconds, std::uint64_t runningTime);

  // Reports wait until no lock is held, as a synchronous bus handler may
  // call back into the element, and until the element has a bus: properties
  // are often set before it joins a pipeline, and then it posts them when it
  // starts.
  void PostReports();

  // Streaming thread.

  bool SetVideoFormat(const GstVideoInfo* info);
  // A stream's image-orientation tag: how a player turns the pictures to
  // show them. Titles are drawn so that they are seen upright at the corner
  // asked for; a new stream starts unturned.
  void SetOrientation(const char* name);
  // Before each buffer: the actions due at its running time. True when the
  // frame is to be blended; otherwise it passes as it is, not even made
  // writable. Without a format set it is not passed: the base class refuses it.
  bool BeforeFrame(std::uint64_t runningTime);
  void Transform(GstVideoFrame* frame);
  void Stopped();

 private:
  struct Waiting {
    GstMessageType type;
    gint code;
    std::string text;
  };

  // Settings lock held. The session's properties replace the settings and
  // its title becomes the one apply puts on air.
  void LoadSession(const std::string& path);
  // Settings lock held. path becomes the title the next apply puts on air,
  // and it is read now, on the application's thread.
  void ChooseTitle(const std::string& path);
  // Settings lock held: the session's title by title-index, else the one the
  // session had on air, else its first.
  void ChooseSessionTitle();
  bool ReadAhead(const std::string& shown, const char16_t* path);
  // The titles read last stay decoded until newer ones take their place, so
  // that applying one on the streaming thread reads no file: as many as the
  // queue takes, within a budget of decoded bytes.
  void Hold(std::shared_ptr<const imaging::Raster> picture);
  bool Queue(const TitleAction& action);
  // Right before a frame: the title set before the first buffer, then the
  // actions due at this buffer's running time.
  void RunDueActions(std::uint64_t runningTime);
  void Apply(const TitleSettings& title);
  // In 100-ns units: the buffer's own duration, else the caps' frame
  // duration; 0 leaves the engine's default.
  std::int64_t FrameDurationOf(GstBuffer* buffer) const;
  void Report(GstMessageType type, gint code, const std::string& text);
  void Post(GstMessageType type, gint code, const std::string& text);
  void PostError(GQuark domain, gint code, const std::string& text);

  GstElement* element_;  // the GObject that owns this
  GParamSpec* onAirSpec_;
  std::unique_ptr<CTitleEngine> engine_;

  std::mutex settingsMutex_;
  std::unique_ptr<CSessionRecord> properties_;  // the title properties as set
  TitleSettings pending_;                       // what the next apply takes, from them
  std::string location_, sessionFile_;
  std::map<std::string, std::string> fields_;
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
  int refusedWidth_ = 0, refusedHeight_ = 0;  // the size last refused, reported once
  int visibleWidth_ = 0, visibleHeight_ = 0;  // of the video; the engine's frames may be larger
  bool formatSet_ = false;                    // since the last start
};

}  // namespace vordic::gst
