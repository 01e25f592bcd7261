/*
 * Writes a filter's setup description into the registry under CLSID\{category}\Instance\{clsid},
 * reads it back into a RegisteredFilter, and deletes it. Filter values live on the instance key,
 * and each pin gets a PinN subkey with its flags, connection hints and one TypeN value per media
 * type. Numbers and flags are stored as decimal strings, so Lookup parses them back and reads a
 * missing value as empty.
 */
#include "platform/dshow/filter_mapper.h"

#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"

namespace vordic {
namespace {

std::u16string InstanceKey(const CLSID& clsid) {
  return u"CLSID\\" + GuidToString16(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" + GuidToString16(clsid);
}

// Decimal digits in UTF-16, e.g. 12 becomes u"12"; the pin flags pass through here as "0" or "1".
std::u16string Number(std::uint32_t v) { return FromUtf8(std::to_string(v)); }

HRESULT Set(HKEY key, const char16_t* name, const std::u16string& value) {
  // A success status converts to S_OK, so callers can chain writes with SUCCEEDED.
  return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(RegSetValue(key, name, value.c_str())));
}

std::u16string Get(HKEY key, const char16_t* name) {
  char16_t buf[1024] = {};
  std::uint32_t size = sizeof buf;
  // A missing or unreadable value reads as an empty string.
  return RegQueryValue(key, name, buf, &size) == ERROR_SUCCESS ? std::u16string(buf) : std::u16string();
}

}  // namespace

HRESULT CFilterMapper::RegisterFilter(const AMOVIESETUP_FILTER& f) {
  // Removing the old record first drops pin keys the new description no longer has, e.g. Pin2 when
  // three pins shrink to two; a missing record is not an error.
  HRESULT hr = UnregisterFilter(*f.clsID);
  if (FAILED(hr) && hr != kFilterNotRegistered) return hr;
  HKEY key = nullptr;
  const std::u16string base = InstanceKey(*f.clsID);
  LSTATUS s = RegCreateKey(HKEY_CLASSES_ROOT, base.c_str(), &key);
  if (s != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(s));
  hr = Set(key, u"FriendlyName", f.strName);
  if (SUCCEEDED(hr)) hr = Set(key, u"CLSID", GuidToString16(*f.clsID));
  if (SUCCEEDED(hr)) hr = Set(key, u"Merit", Number(f.dwMerit));
  if (SUCCEEDED(hr)) hr = Set(key, u"Pins", Number(f.nPins));
  // The instance key is closed before the pins; each pin key is then created by its full path from
  // the root.
  RegCloseKey(key);
  for (unsigned i = 0; i < f.nPins && SUCCEEDED(hr); ++i) {
    const AMOVIESETUP_PIN& p = f.lpPin[i];
    const std::u16string pinKey = base + u"\\Pin" + Number(i);
    s = RegCreateKey(HKEY_CLASSES_ROOT, pinKey.c_str(), &key);
    if (s != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(s));
    hr = Set(key, u"Name", p.strName);
    if (SUCCEEDED(hr)) hr = Set(key, u"Rendered", Number(p.bRendered));
    if (SUCCEEDED(hr)) hr = Set(key, u"Output", Number(p.bOutput));
    if (SUCCEEDED(hr)) hr = Set(key, u"Zero", Number(p.bZero));
    if (SUCCEEDED(hr)) hr = Set(key, u"Many", Number(p.bMany));
    // A null filter or pin hint is stored as CLSID_NULL or as an empty string, so every pin key
    // carries the same set of values.
    if (SUCCEEDED(hr))
      hr = Set(key, u"ConnectsToFilter", GuidToString16(p.clsConnectsToFilter ? *p.clsConnectsToFilter : CLSID_NULL));
    if (SUCCEEDED(hr)) hr = Set(key, u"ConnectsToPin", p.strConnectsToPin ? p.strConnectsToPin : u"");
    if (SUCCEEDED(hr)) hr = Set(key, u"Types", Number(p.nMediaTypes));
    for (unsigned t = 0; t < p.nMediaTypes && SUCCEEDED(hr); ++t) {
      // Major and minor in braced form, joined by one space; Lookup splits at that space.
      const std::u16string type =
          GuidToString16(*p.lpMediaType[t].clsMajorType) + u" " + GuidToString16(*p.lpMediaType[t].clsMinorType);
      hr = Set(key, (u"Type" + Number(t)).c_str(), type);
    }
    RegCloseKey(key);
  }
  return hr;
}

HRESULT CFilterMapper::UnregisterFilter(const CLSID& clsid) {
  const LSTATUS s = RegDeleteTree(HKEY_CLASSES_ROOT, InstanceKey(clsid).c_str());
  if (s == ERROR_FILE_NOT_FOUND) return kFilterNotRegistered;
  return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(s));
}

HRESULT CFilterMapper::Lookup(const CLSID& clsid, RegisteredFilter* out) {
  HKEY key = nullptr;
  const std::u16string base = InstanceKey(clsid);
  // When there is no record, out is left untouched.
  if (RegOpenKey(HKEY_CLASSES_ROOT, base.c_str(), &key) != ERROR_SUCCESS) return S_FALSE;
  *out = RegisteredFilter{};
  out->name = Get(key, u"FriendlyName");
  // The leading "0" lets an empty value parse as 0, while "5" becomes "05", which is 5.
  out->merit = static_cast<std::uint32_t>(std::stoul("0" + ToUtf8(Get(key, u"Merit"))));
  const unsigned pins = static_cast<unsigned>(std::stoul("0" + ToUtf8(Get(key, u"Pins"))));
  RegCloseKey(key);
  for (unsigned i = 0; i < pins; ++i) {
    // Stops at the first missing pin key, so pins can end up with fewer entries than the Pins
    // value says.
    if (RegOpenKey(HKEY_CLASSES_ROOT, (base + u"\\Pin" + Number(i)).c_str(), &key) != ERROR_SUCCESS) break;
    RegisteredFilter::Pin p;
    p.name = Get(key, u"Name");
    // Only the exact string "1" reads as true.
    p.rendered = Get(key, u"Rendered") == u"1";
    p.output = Get(key, u"Output") == u"1";
    p.zero = Get(key, u"Zero") == u"1";
    p.many = Get(key, u"Many") == u"1";
    p.connectsToFilter = Get(key, u"ConnectsToFilter");
    p.connectsToPin = Get(key, u"ConnectsToPin");
    const unsigned types = static_cast<unsigned>(std::stoul("0" + ToUtf8(Get(key, u"Types"))));
    for (unsigned t = 0; t < types; ++t) {
      const std::u16string both = Get(key, (u"Type" + Number(t)).c_str());
      const auto space = both.find(u' ');
      // A value without a space gives the whole string as major and an empty minor.
      p.types.emplace_back(both.substr(0, space), space == std::u16string::npos ? u"" : both.substr(space + 1));
    }
    RegCloseKey(key);
    out->pins.push_back(std::move(p));
  }
  return S_OK;
}

}  // namespace vordic
