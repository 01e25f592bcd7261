#pragma once
// The class ids of this product's components, in one place: each module
// defines its classes with them, and the host creates them by id alone,
// through the registry, linking none of their code.

#include "platform/com/guid.h"

namespace vordic {

// vdqxs: the overlay filter and its three property pages.
inline constexpr CLSID CLSID_Overlay = MakeGuid("{B916C550-725A-415F-895F-76D94C85DAF1}");
inline constexpr CLSID CLSID_MainPage = MakeGuid("{8B498505-1219-11CF-ADC4-00A0D100161B}");
inline constexpr CLSID CLSID_PreferencesPage = MakeGuid("{8B498506-121A-11CF-AEC4-04A0D100161B}");
inline constexpr CLSID CLSID_AboutPage = MakeGuid("{8B498507-1219-11DF-ADC4-20A0D100171B}");
// vdyuv and vdrgb: the converters.
inline constexpr CLSID CLSID_ColorConverterYuv = MakeGuid("{1EA77DB7-4416-4211-B68C-8838565AA87D}");
inline constexpr CLSID CLSID_ColorConverterRgb = MakeGuid("{0D0999F9-DBE0-4B0C-97C5-0B2CD6E1F360}");

}  // namespace vordic
