/*
 * Reads and writes session files by path: the file is loaded and checked before any record field
 * is touched, and writing builds the whole document first.
 */
#include "session/session_file.h"

#include <pugixml.hpp>

#include "session/session_document.h"

namespace vordic {

bool ReadSessionFile(const std::string& utf8Path, CSessionRecord& record, std::string* why) {
  pugi::xml_document doc;
  if (!LoadSessionDocument(utf8Path, doc, why)) return false;
  ReadSessionDocument(doc, record);
  return true;
}

bool WriteSessionFile(const CSessionRecord& record, const std::string& utf8Path, std::string* why) {
  return SaveSessionDocument(*WriteSessionDocument(record), utf8Path, why);
}

}  // namespace vordic
