#pragma once
// The registration data the three filters share: two pins, "Input" and
// "Output", never picked by the graph on its own.

#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/media_type.h"

namespace vordic {

inline constexpr AMOVIESETUP_MEDIATYPE kAnyVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

constexpr AMOVIESETUP_PIN SetupPin(const char16_t* name, bool output, const AMOVIESETUP_MEDIATYPE* type) {
  return {name, false, output, false, false, &CLSID_NULL, output ? u"Input" : u"Output", 1, type};
}

}  // namespace vordic
