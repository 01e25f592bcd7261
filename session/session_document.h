#pragma once
// The session file: the XML document a CSessionRecord is written to and read
// from, for session files and for the startup store alike.

#include <cstddef>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "session/session_record.h"

namespace vordic {

// The whole tree of a record, text nodes included.
std::unique_ptr<pugi::xml_document> WriteSessionDocument(const CSessionRecord& record);

// Copies what the document holds into the record, field by field, leaving the
// rest. Returns whether it went through the entries (count not 0).
bool ReadSessionDocument(const pugi::xml_document& document, CSessionRecord& record);

// The document as the bytes of a file.
std::string SessionDocumentText(const pugi::xml_document& document);

// The root element of every session file, and the largest file read as one
// (a session holds at most 260 short texts).
inline constexpr const char* kSessionRootElement = "Tavrin";
inline constexpr std::size_t kMaxSessionBytes = 16u << 20;

// Parses a file. False, with a reason, when it is missing, unreadable, not a
// regular file (a folder, FIFO or device is refused at once, never waited on),
// empty or too large to be a session, not well-formed XML, has a document type
// declaration, or nests elements more than 64 deep.
bool LoadSessionDocument(const std::string& utf8Path, pugi::xml_document& document, std::string* why = nullptr);
// The same rules for a file's bytes already read.
bool ParseSessionDocument(const unsigned char* data, std::size_t size, pugi::xml_document& document,
                          std::string* why = nullptr);

// Writes a session file whole or not at all, as fs::ReplaceFile does.
bool SaveSessionDocument(const pugi::xml_document& document, const std::string& utf8Path, std::string* why = nullptr);

// The same for the file name in the folder open at dirFd, as
// fs::ReplaceFileAt does.
bool SaveSessionDocumentAt(const pugi::xml_document& document, int dirFd, const std::string& name,
                           std::string* why = nullptr);

}  // namespace vordic
