#pragma once
// The session file: the XML document a CSessionRecord is written to and read
// from, for session files and for the startup store alike.

#include <memory>
#include <string>

#include <pugixml.hpp>

#include "overlay/session_record.h"

namespace vordic {

// The whole tree of a record, text nodes included.
std::unique_ptr<pugi::xml_document> WriteSessionDocument(const CSessionRecord& record);

// Copies what the document holds into the record, field by field, leaving the
// rest. Returns whether it went through the entries (count not 0).
bool ReadSessionDocument(const pugi::xml_document& document, CSessionRecord& record);

// The document as the bytes of a file.
std::string SessionDocumentText(const pugi::xml_document& document);

// Parses a file. False, with a reason, when it is missing, unreadable, too
// large to be a session, or not well-formed XML.
bool LoadSessionDocument(const std::string& utf8Path, pugi::xml_document& document, std::string* why = nullptr);

// Writes a file whole or not at all: a new file renamed over the old one.
bool SaveSessionDocument(const pugi::xml_document& document, const std::string& utf8Path, std::string* why = nullptr);

// Value texts: four significant digits for fades, integers as C reads them.
std::string FadeText(double seconds);
long long IntegerFromText(const char* text);
double FadeFromText(const char* text);

}  // namespace vordic
