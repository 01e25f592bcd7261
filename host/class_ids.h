#pragma once
// The class ids of what tavrin run builds its graph from. The modules' filters
// are created through the registry, so the host names them by id alone and
// links none of their code.

#include "platform/com/guid.h"

namespace vordic::host {

inline constexpr CLSID kOverlayClassId = MakeGuid("{B916C550-725A-415F-895F-76D94C85DAF1}");
inline constexpr CLSID kYuvConverterClassId = MakeGuid("{1EA77DB7-4416-4211-B68C-8838565AA87D}");
inline constexpr CLSID kRgbConverterClassId = MakeGuid("{0D0999F9-DBE0-4B0C-97C5-0B2CD6E1F360}");
inline constexpr CLSID kHostSourceClassId = MakeGuid("{6C1E3D0A-57B2-4F0E-9C1D-2B7A0E5F4A21}");

}  // namespace vordic::host
