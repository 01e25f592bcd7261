#pragma once
// Turning a title file into the frame-sized, premultiplied overlay planes: all
// the expensive work, done once per title change so that each frame needs only
// one pass of byte arithmetic.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imaging/raster.h"
#include "session/session_record.h"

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
// NV12 video interleaves U and V in one plane; its overlay keeps them in two,
// U first, as for I420.
enum class ChromaOrder { YV12, I420, NV12 };

// A rectangle of the canvas: columns x0 to x1 and rows y0 to y1, ends excluded.
struct CanvasArea {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  CanvasArea Union(const CanvasArea& other) const;
  // Widened to whole 2 x 2 blocks, those chroma samples are made of.
  CanvasArea Blocks() const;
};

// All of a width x height canvas.
inline CanvasArea WholeFrame(int width, int height) { return {0, 0, width, height}; }

// Crops or scales a decoded title so that it fits inside width x height, by the
// record's over_flow, X_Offset and Y_Offset. Empty on failure.
imaging::Raster FitTitle(const imaging::Raster& decoded, int width, int height, const CSessionRecord& record);

// Clears the canvas alpha, then writes the fitted title at its corner and
// offsets by the rendering mode, mask colour and opacity.
void PlaceTitle(const imaging::Raster& fitted, std::uint32_t* canvas, int width, int height,
                const CSessionRecord& record);

// Where PlaceTitle writes a fitted title; empty when it writes none.
CanvasArea TitleArea(const imaging::Raster& fitted, int width, int height, const CSessionRecord& record);

// Writes the 3N-byte overlay (premultiplied Y, chroma in video order, then
// their alpha) of a width x height canvas into out. width and height even.
void ConvertCanvas(const std::uint32_t* canvas, int width, int height, ChromaOrder order, std::uint8_t* out);
// The same for the 2 x 2 blocks that area touches; the rest of out is left.
void ConvertCanvasArea(const std::uint32_t* canvas, int width, int height, ChromaOrder order, std::uint8_t* out,
                       const CanvasArea& area);

// The preparation of a decoded title at width x height: the title is placed
// on canvas and converted into overlay (3 x width x height bytes), a buffer no
// one else is reading. canvasArea and overlayArea say where canvas and overlay
// may differ from zero, or transparent: only those areas and the new title's
// are written, and both are then updated to where this title is, so that a
// 1080p title change touches the title's pixels rather than 20 MB. Buffers
// whose content is not known are given WholeFrame areas. The canvas keeps the
// colour of the last title under pixels this one leaves transparent. A
// missing canvas or overlay is added to shortages. Returns true when overlay
// was written; why, when given, receives a reason otherwise.
bool PrepareTitle(const imaging::Raster& decoded, const CSessionRecord& record, ChromaOrder order, int width,
                  int height, std::uint32_t* canvas, CanvasArea* canvasArea, std::uint8_t* overlay,
                  CanvasArea* overlayArea, std::string* why = nullptr, Shortages* shortages = nullptr);

// Whether the overlay PrepareTitle makes of decoded depends on nothing
// but the title and the record: true when the title fits as it is and covers
// whole 2 x 2 blocks, so that no chroma sample mixes in the colour the canvas
// keeps around it. Such an overlay, once made, can go on air again as it is,
// after PlaceTitleAgain has brought the canvas up to date.
bool OverlayIsReusable(const imaging::Raster& decoded, int width, int height, const CSessionRecord& record);
void PlaceTitleAgain(const imaging::Raster& decoded, const CSessionRecord& record, int width, int height,
                     std::uint32_t* canvas, CanvasArea* canvasArea);

}  // namespace vordic
