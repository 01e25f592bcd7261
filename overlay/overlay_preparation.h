#pragma once
// Turning a title file into the frame-sized, premultiplied overlay planes: all
// the expensive work, done once per title change so that each frame needs only
// one pass of byte arithmetic.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "session/session_record.h"
#include "platform/imaging/raster.h"

namespace vordic {

// The size titles are prepared at while no video is connected.
inline constexpr int kUnconnectedWidth = 320;
inline constexpr int kUnconnectedHeight = 240;

// Buffers a preparation could not have. The engine only reports them; the
// component filter tells the user of each.
struct Shortages {
  bool fadeBuffer = false;  // no cross-fade source
  bool canvas = false;
  bool overlay = false;
  bool any() const { return fadeBuffer || canvas || overlay; }
};

// Which chroma plane comes first in the video, and so in the overlay planes.
enum class ChromaOrder { YV12, I420 };

// The canvas, the overlay planes and the cross-fade source for one working
// size. After a failed allocation all three are absent and the size is 0, so a
// buffer never disagrees with the size it is used at.
class COverlayBuffers {
 public:
  // Allocates the three buffers for width x height, all zero. On failure all
  // are absent and false is returned.
  bool Resize(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t pixelCount() const { return static_cast<std::size_t>(width_) * height_; }
  std::size_t overlayBytes() const { return 3 * pixelCount(); }

  std::uint32_t* canvas() { return canvas_.get(); }
  const std::uint32_t* canvas() const { return canvas_.get(); }
  std::uint8_t* overlayPlanes() { return overlayPlanes_.get(); }
  const std::uint8_t* overlayPlanes() const { return overlayPlanes_.get(); }
  std::uint8_t* fadeBuffer() { return fadeBuffer_.get(); }
  const std::uint8_t* fadeBuffer() const { return fadeBuffer_.get(); }

  // Puts a newly built 3N-byte overlay in place of the old one, whole.
  void ReplaceOverlay(std::unique_ptr<std::uint8_t[]> planes) { overlayPlanes_ = std::move(planes); }
  bool hasOverlay() const { return overlayPlanes_ != nullptr; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<std::uint32_t[]> canvas_;
  std::unique_ptr<std::uint8_t[]> overlayPlanes_;
  std::unique_ptr<std::uint8_t[]> fadeBuffer_;
};

// Crops or scales a decoded title so that it fits inside width x height, by the
// record's over_flow, X_Offset and Y_Offset. Empty on failure.
imaging::Raster FitTitle(const imaging::Raster& decoded, int width, int height,
                         const CSessionRecord& record);

// Clears the canvas alpha, then writes the fitted title at its corner and
// offsets by the rendering mode, mask colour and opacity.
void PlaceTitle(const imaging::Raster& fitted, std::uint32_t* canvas, int width, int height,
                const CSessionRecord& record);

// Writes the 3N-byte overlay (premultiplied Y, chroma in video order, then
// their alpha) of a width x height canvas into out. width and height even.
void ConvertCanvas(const std::uint32_t* canvas, int width, int height, ChromaOrder order,
                   std::uint8_t* out);

// The whole preparation of a decoded title at width x height: the title is
// placed on canvas and converted into overlay (3 x width x height bytes), a
// buffer no one else is reading. A missing canvas or overlay is added to
// shortages. Returns true when overlay was written.
bool PrepareTitleInto(const imaging::Raster& decoded, const CSessionRecord& record, ChromaOrder order, int width,
                      int height, std::uint32_t* canvas, std::uint8_t* overlay, std::string* why = nullptr,
                      Shortages* shortages = nullptr);

// The same over a set of buffers, the new overlay swapped in whole. Returns
// true when the overlay planes were rebuilt.
// A title that cannot be decoded changes nothing; loadedPath takes the path of
// a decoded title. why, when given, receives a reason on failure. Pictures'
// alpha counts as the installed setting says.
bool PrepareTitle(const char16_t* path, const CSessionRecord& record, ChromaOrder order,
                  COverlayBuffers& buffers, char16_t* loadedPath, std::string* why = nullptr,
                  Shortages* shortages = nullptr);
bool PrepareTitle(const imaging::Raster& decoded, const CSessionRecord& record, ChromaOrder order,
                  COverlayBuffers& buffers, std::string* why = nullptr, Shortages* shortages = nullptr);

}  // namespace vordic
