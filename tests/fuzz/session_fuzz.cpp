// Feeds arbitrary bytes to the session reader as a parsed document: it must
// never store past the record or crash, whatever the document holds.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <pugixml.hpp>

#include "session/session_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pugi::xml_document doc;
  if (!doc.load_buffer(data, size, pugi::parse_default | pugi::parse_ws_pcdata)) return 0;
  auto record = std::make_unique<vordic::CSessionRecord>();
  record->count = 5;
  vordic::ReadSessionDocument(doc, *record);
  // The count bounds the lists; the indexes are kept as stored, whatever they are.
  if (record->count < 0 || record->count > vordic::kMaxTitles) __builtin_trap();
  return 0;
}
