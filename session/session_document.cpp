#include "session/session_document.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/com/fixed_string.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/regular_file.h"
#include "session/template_titles.h"
#include "session/title_properties.h"

namespace vordic {
namespace {

// A session is four elements deep (Tavrin, File_List, File, Path); a document
// nested deeper than this limit is refused before anything walks it.
constexpr int kMaxSessionDepth = 64;

std::string IntText(long long v) { return std::to_string(v); }

void AppendText(pugi::xml_node parent, const char* text) { parent.append_child(pugi::node_pcdata).set_value(text); }

// All character data below an element, as the DOM's text of a node, in
// document order. Walked with the tree's own links rather than by recursion, so
// the depth of the input never reaches the stack.
std::string TextOf(pugi::xml_node node) {
  std::string out;
  pugi::xml_node n = node.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.type() == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    // Up until there is a next sibling, never above the node we started from.
    while (n != node && !n.next_sibling()) n = n.parent();
    if (n == node) break;
    n = n.next_sibling();
  }
  return out;
}

// Whether no element lies more than maxDepth elements deep (the root element
// is at depth 1). Iterative, and it stops at the first element too deep.
bool DepthAtMost(const pugi::xml_document& doc, int maxDepth) {
  int depth = 0;  // elements from the document down to n, n included
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      if (++depth > maxDepth) return false;
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
      --depth;
    }
    while (n.parent() != doc && !n.next_sibling()) {
      n = n.parent();
      --depth;  // every parent below the document is an element
    }
    n = n.next_sibling();
  }
  return true;
}

void ReadInt(pugi::xml_node node, const char* name, std::int32_t& field) {
  if (pugi::xml_attribute a = node.attribute(name)) field = Int32FromText(a.value());
}

}  // namespace

std::unique_ptr<pugi::xml_document> WriteSessionDocument(const CSessionRecord& r) {
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node decl = doc->append_child(pugi::node_pi);
  decl.set_name("xml");
  decl.set_value("version='1.0'");
  pugi::xml_node root = doc->append_child("Tavrin");
  root.append_attribute("major_version") = "1";
  root.append_attribute("minor_version") = "0";
  root.append_attribute("build") = "91";

  AppendText(root, "\n\t");
  pugi::xml_node list = root.append_child("File_List");
  list.append_attribute("count") = IntText(r.count).c_str();
  list.append_attribute("open_file") = IntText(r.open_file).c_str();
  list.append_attribute("program_file") = IntText(r.program_file).c_str();
  const int count = std::clamp(r.count, 0, kMaxTitles);
  for (int i = 0; i < count; ++i) {
    AppendText(list, "\n\t\t");
    pugi::xml_node file = list.append_child("File");
    AppendText(file, "\n\t\t\t");
    // A filled template is kept as its template's path and its fields, which
    // readers that know no templates pass over.
    std::u16string templatePath;
    TemplateFields fields;
    const bool filled = FindTemplateFill(r.paths[i], templatePath, fields) && !fields.empty();
    file.append_child("Path").append_child(pugi::node_pcdata).set_value(
        ToUtf8(filled ? templatePath : std::u16string(r.paths[i], FixedLength(r.paths[i]))).c_str());
    AppendText(file, "\n\t\t\t");
    file.append_child("Title").append_child(pugi::node_pcdata).set_value(ToUtf8(r.titles[i]).c_str());
    if (filled) {
      AppendText(file, "\n\t\t\t");
      pugi::xml_node list = file.append_child("Fields");
      for (const auto& [name, value] : fields) {
        pugi::xml_node field = list.append_child("Field");
        field.append_attribute("name") = name.c_str();
        field.append_child(pugi::node_pcdata).set_value(value.c_str());
      }
    }
    AppendText(file, "\n\t\t");
  }
  AppendText(list, "\n\t");

  AppendText(root, "\n\t");
  pugi::xml_node props = root.append_child("Property_List");
  for (const TitleProperty& p : TitleProperties()) {
    for (int i = 0; i < p.parts(); ++i) props.append_attribute(p.stored[i]) = StoredTitleText(p, i, r).c_str();
  }
  AppendText(root, "\n");
  return doc;
}

bool ReadSessionDocument(const pugi::xml_document& doc, CSessionRecord& r) {
  if (pugi::xml_node list = doc.select_node("//File_List").node()) {
    ReadInt(list, "count", r.count);
    ReadInt(list, "open_file", r.open_file);
    ReadInt(list, "program_file", r.program_file);
  }
  // The record holds at most 260 entries. The indexes stay as stored, even
  // past count: a store's program_file alone still switches the title on, and
  // every use of an index checks it against the lists first.
  r.count = std::clamp(r.count, 0, kMaxTitles);

  if (pugi::xml_node p = doc.select_node("//Property_List").node()) {
    for (const TitleProperty& row : TitleProperties()) {
      for (int i = 0; i < row.parts(); ++i) {
        if (pugi::xml_attribute a = p.attribute(row.stored[i])) ReadStoredTitleText(row, i, a.value(), r);
      }
    }
  }
  if (r.count == 0) return false;
  // Paths and titles pair with entries by their order alone; extra elements
  // have no entry to go to, and long texts are cut to what an entry holds.
  int i = 0;
  for (const pugi::xpath_node& n : doc.select_nodes("//Path")) {
    if (i >= kMaxTitles) break;
    CopyFixed(r.paths[i++], FromUtf8(TextOf(n.node())));
  }
  i = 0;
  for (const pugi::xpath_node& n : doc.select_nodes("//Title")) {
    if (i >= kMaxTitles) break;
    CopyFixed(r.titles[i++], FromUtf8(TextOf(n.node())));
  }
  // A template's fields, where its entry keeps them: the title becomes the
  // filled template. Fields that are not good leave the template as it is.
  i = 0;
  for (const pugi::xpath_node& n : doc.select_nodes("//File_List/File")) {
    if (i >= kMaxTitles) break;
    const int entry = i++;
    const pugi::xml_node list = n.node().child("Fields");
    if (!list || !IsTemplatePath(r.paths[entry])) continue;
    TemplateFields fields;
    bool good = true;
    for (const pugi::xml_node f : list.children("Field")) {
      if (fields.size() >= imaging::kMaxFields) {
        good = false;
        break;
      }
      fields[f.attribute("name").value()] = TextOf(f);
    }
    if (!good) continue;
    const std::u16string filled = TemplateFillPath(r.paths[entry], fields);
    if (!filled.empty()) CopyFixed(r.paths[entry], filled);
  }
  return true;
}

std::string SessionDocumentText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

bool LoadSessionDocument(const std::string& path, pugi::xml_document& doc, std::string* why) {
  // Only a regular file is read, and the check does not block: a FIFO, a
  // device or a folder is refused at once, with what it is.
  std::vector<unsigned char> bytes;
  if (!fs::ReadRegularFile(path, kMaxSessionBytes, bytes, why)) return false;
  return ParseSessionDocument(bytes.data(), bytes.size(), doc, why);
}

bool ParseSessionDocument(const unsigned char* data, std::size_t size, pugi::xml_document& doc, std::string* why) {
  const pugi::xml_parse_result result =
      doc.load_buffer(data, size, pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype);
  if (!result) {
    if (why) *why = result.description();
    return false;
  }
  // Sessions have no document type; one that declares entities is refused
  // rather than read with its references left standing.
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) {
      if (why) *why = "a session file has no document type declaration";
      doc.reset();
      return false;
    }
  }
  // A session is four elements deep; a document nested deeper than the limit
  // is refused here, so nothing after this point has to check depth.
  if (!DepthAtMost(doc, kMaxSessionDepth)) {
    if (why) *why = "the file nests elements more than " + std::to_string(kMaxSessionDepth) + " deep";
    doc.reset();
    return false;
  }
  return true;
}

bool SaveSessionDocument(const pugi::xml_document& doc, const std::string& path, std::string* why) {
  return fs::ReplaceFile(path, SessionDocumentText(doc), why);
}

bool SaveSessionDocumentAt(const pugi::xml_document& doc, int dirFd, const std::string& name, std::string* why) {
  return fs::ReplaceFileAt(dirFd, name, SessionDocumentText(doc), why);
}

}  // namespace vordic
