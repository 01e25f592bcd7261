/*
 * Builds the --version text. It gives the program's version, then the FFmpeg build and its five
 * libraries. After those come the imaging and registry libraries, then the Highway version and the
 * SIMD target in use, one per line.
 */
#include "host/version.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <hwy/highway.h>

#include "dsp/simd_target.h"
#include "platform/imaging/raster.h"
#include "platform/registry/registry.h"

namespace vordic::host {
namespace {

// The product's version, the one its About page shows; set by the build.
constexpr const char* kVersion = VT_VERSION;

// The libav version functions pack major, minor and micro as major << 16, minor << 8 and micro.
// For example, 0x3A0B64 gives "58.11.100".
std::string Three(unsigned v) {
  return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

}  // namespace

std::string VersionText() {
  return std::string("tavrin ") + kVersion + "\n" + "FFmpeg " + av_version_info() + " (libavformat " +
         Three(avformat_version()) + ", libavcodec " + Three(avcodec_version()) + ", libavutil " +
         Three(avutil_version()) + ", libswscale " + Three(swscale_version()) + ", libswresample " +
         Three(swresample_version()) + ")\n" + imaging::LibraryVersion() + "\n" + RegistryLibraryVersion() + "\n" +
         "Highway " + std::to_string(HWY_MAJOR) + "." + std::to_string(HWY_MINOR) + ", SIMD target " +
         kernels::SimdTargetName() + "\n";
}

}  // namespace vordic::host
