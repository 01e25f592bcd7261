#pragma once
// Filter registration data and the filter mapper that records it, so that a
// host can find filters by category. Records live in the registry under the
// default category, one key per filter.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace vordic {

inline constexpr CLSID CLSID_LegacyAmFilterCategory = MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");
inline constexpr std::uint32_t MERIT_DO_NOT_USE = 0x200000;
// What removing a filter that was never registered answers.
inline constexpr HRESULT kFilterNotRegistered = MakeHResult(0x80070002);

struct AMOVIESETUP_MEDIATYPE {
  const GUID* clsMajorType;
  const GUID* clsMinorType;
};

struct AMOVIESETUP_PIN {
  const char16_t* strName;
  bool bRendered;
  bool bOutput;
  bool bZero;
  bool bMany;
  const CLSID* clsConnectsToFilter;
  const char16_t* strConnectsToPin;
  unsigned nMediaTypes;
  const AMOVIESETUP_MEDIATYPE* lpMediaType;
};

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const char16_t* strName;
  std::uint32_t dwMerit;
  unsigned nPins;
  const AMOVIESETUP_PIN* lpPin;
};

// A filter as the mapper has it on record.
struct RegisteredFilter {
  std::u16string name;
  std::uint32_t merit = 0;
  struct Pin {
    std::u16string name;
    bool rendered, output, zero, many;
    std::u16string connectsToFilter, connectsToPin;
    std::vector<std::pair<std::u16string, std::u16string>> types;  // major, minor in braced form
  };
  std::vector<Pin> pins;
};

class CFilterMapper {
 public:
  // Files the filter in the default category, replacing an earlier record.
  HRESULT RegisterFilter(const AMOVIESETUP_FILTER& filter);
  // kFilterNotRegistered when there is no record.
  HRESULT UnregisterFilter(const CLSID& clsid);
  // S_FALSE when there is no record.
  HRESULT Lookup(const CLSID& clsid, RegisteredFilter* out);
};

}  // namespace vordic
