/*
 * Fills an SVG title template with field values and draws it. Parse loads the text with pugixml,
 * refuses a root other than svg or nesting past kMaxDepth, and collects the field names: first the
 * ids of text elements, then each {{name}} placeholder found in drawn text, each name once.
 * FillTemplate checks the values, refuses any field the template lacks, replaces the placeholders,
 * then replaces the whole content of each text element whose id names a field, and writes the
 * document back unformatted. RenderTemplate passes that text to SvgSize and RenderSvg, and
 * ReadTemplateFile only loads a template's bytes.
 */
#include "platform/imaging/svg_template.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>

#include "platform/fs/regular_file.h"
#include "platform/imaging/metafile.h"

namespace vordic::imaging {
namespace {

// Deeper than any drawing program nests; the walk below keeps its own stack.
constexpr std::size_t kMaxDepth = 256;

void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsFieldName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxFieldName && std::all_of(name.begin(), name.end(), IsNameChar);
}

// Code points in valid UTF-8, or -1 when it is not; also -1 for a control
// character (C0, DEL or C1), which has no place in a line of a title.
long long TextLength(std::string_view s) {
  // The lead byte gives the sequence length and its payload bits, and each continuation byte adds
  // six more. For "é" (C3 A9): 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9, which is at least
  // 0x80, so it counts as one code point.
  long long n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4;
    } else {
      return -1;
    }
    // A sequence cut off by the end of the string is invalid.
    if (i + len > s.size()) return -1;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by length: a value below the least for its length is an overlong form, such as C0 80
    // for 0, and is refused like a surrogate or a value past U+10FFFF.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    // Tab and newline fall in this range, so a value is always a single line.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return -1;
    i += len;
    ++n;
  }
  return n;
}

std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  // Matching on the part after the last colon lets a prefixed name such as svg:text count; the
  // namespace itself is not checked.
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsText(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Text drawn as text: within a text element. Placeholders elsewhere (a style
// sheet, a script, a title for screen readers) are left alone, so that a
// value can never become a rule of the drawing.
bool IsDrawnText(const pugi::xml_node& node) {
  if (!IsText(node)) return false;
  // Any ancestor counts, so text in a tspan nested inside a text element is drawn text too.
  for (pugi::xml_node p = node.parent(); p; p = p.parent()) {
    if (p.type() == pugi::node_element && LocalName(p) == "text") return true;
  }
  return false;
}

// Every node in document order, without recursion; false past kMaxDepth.
template <class Visit>
bool Walk(pugi::xml_node root, Visit visit) {
  std::vector<std::pair<pugi::xml_node, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    // The walk stops at the first node that is too deep; nodes already visited have had their
    // visit run.
    if (depth > kMaxDepth) return false;
    visit(node);
    // Pushed last child first, so the first comes off first.
    for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling()) stack.emplace_back(c, depth + 1);
  }
  return true;
}

// The text pieces under node, in order.
std::vector<pugi::xml_node> TextPieces(pugi::xml_node node) {
  std::vector<pugi::xml_node> pieces;
  // Pieces at any depth, pcdata and CDATA alike, so text split across nested tspans is all
  // collected.
  Walk(node, [&](const pugi::xml_node& n) {
    if (IsText(n)) pieces.push_back(n);
  });
  return pieces;
}

// Each {{name}} in text, by name, with what lies between.
template <class Found>
void ForEachPlaceholder(std::string_view text, Found found) {
  std::size_t at = 0;
  // An unclosed "{{" ends the scan. A non-name between braces skips only the opening pair, so in
  // "{{x {{y}}" the first candidate "x {{y" fails and the scan finds y at offset 4, ending at 9.
  while ((at = text.find("{{", at)) != std::string_view::npos) {
    const std::size_t end = text.find("}}", at + 2);
    if (end == std::string_view::npos) return;
    const std::string_view name = text.substr(at + 2, end - at - 2);
    if (IsFieldName(name)) {
      found(at, end + 2, name);
      at = end + 2;
    } else {
      at += 2;
    }
  }
}

struct Parsed {
  pugi::xml_document doc;
  std::vector<pugi::xml_node> texts;  // text elements with an id
  std::vector<std::string> names;
};

bool Parse(std::string_view svg, Parsed& p, std::string* why) {
  // The size is checked before pugixml reads anything.
  if (svg.size() > kMaxTemplateBytes) {
    SetWhy(why, "the template is larger than " + std::to_string(kMaxTemplateBytes >> 20) + " MiB");
    return false;
  }
  // Whitespace between pieces of text is kept: it is drawn. No DOCTYPE, entity
  // or processing instruction survives the parse: none reaches the renderer.
  const pugi::xml_parse_result r =
      p.doc.load_buffer(svg.data(), svg.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!r) {
    SetWhy(why, std::string("the template is not well-formed XML (") + r.description() + " at byte " +
                    std::to_string(r.offset) + ")");
    return false;
  }
  const pugi::xml_node root = p.doc.document_element();
  if (LocalName(root) != "svg") {
    SetWhy(why, "the template is not an SVG drawing");
    return false;
  }
  std::vector<std::string> placeholders;
  const bool shallow = Walk(p.doc, [&](const pugi::xml_node& n) {
    if (n.type() == pugi::node_element && LocalName(n) == "text") {
      const std::string_view id = n.attribute("id").value();
      // A text element with an empty id is not a field. One whose id is not a valid name is kept
      // in texts but not in names; FillTemplate looks it up among the checked fields, so it never
      // matches.
      if (!id.empty()) {
        p.texts.push_back(n);
        if (IsFieldName(id) && std::find(p.names.begin(), p.names.end(), id) == p.names.end()) p.names.emplace_back(id);
      }
    } else if (IsDrawnText(n)) {
      // A text element itself takes the branch above; its character-data children reach this one.
      ForEachPlaceholder(n.value(), [&](std::size_t, std::size_t, std::string_view name) {
        if (std::find(placeholders.begin(), placeholders.end(), name) == placeholders.end()) {
          placeholders.emplace_back(name);
        }
      });
    }
  });
  if (!shallow) {
    SetWhy(why, "the template nests deeper than " + std::to_string(kMaxDepth) + " elements");
    return false;
  }
  // Placeholder names follow the ids, so names lists ids in document order first.
  for (std::string& name : placeholders) {
    if (std::find(p.names.begin(), p.names.end(), name) == p.names.end()) p.names.push_back(std::move(name));
  }
  return true;
}

}  // namespace

bool CheckField(std::string_view name, std::string_view value, std::string* why) {
  if (!IsFieldName(name)) {
    SetWhy(why, "a field's name is 1 to " + std::to_string(kMaxFieldName) +
                    " letters, digits, '_' or '-', not '" + std::string(name.substr(0, kMaxFieldName)) + "'");
    return false;
  }
  // Length is in code points, not bytes: ten "é" count 10, though they take 20 bytes.
  const long long length = TextLength(value);
  if (length < 0) {
    SetWhy(why, "field '" + std::string(name) + "' holds a control character or is not UTF-8 text");
    return false;
  }
  if (static_cast<std::size_t>(length) > kMaxFieldValue) {
    SetWhy(why, "field '" + std::string(name) + "' is " + std::to_string(length) + " characters long; at most " +
                    std::to_string(kMaxFieldValue) + " fit a title");
    return false;
  }
  return true;
}

bool CheckFields(const TemplateFields& fields, std::string* why) {
  // The count is checked before any single value.
  if (fields.size() > kMaxFields) {
    SetWhy(why, "a title takes at most " + std::to_string(kMaxFields) + " fields");
    return false;
  }
  for (const auto& [name, value] : fields) {
    if (!CheckField(name, value, why)) return false;
  }
  return true;
}

bool TemplateFieldNames(std::string_view svg, std::vector<std::string>& names, std::string* why) {
  Parsed p;
  if (!Parse(svg, p, why)) return false;
  names = std::move(p.names);
  return true;
}

bool FillTemplate(std::string_view svg, const TemplateFields& fields, std::string& filled, std::string* why) {
  if (!CheckFields(fields, why)) return false;
  Parsed p;
  if (!Parse(svg, p, why)) return false;
  for (const auto& [name, value] : fields) {
    // A value for a field the template lacks fails the whole fill, and the reason lists every name
    // it does have.
    if (std::find(p.names.begin(), p.names.end(), name) != p.names.end()) continue;
    std::string known;
    for (const std::string& n : p.names) known += (known.empty() ? "" : ", ") + n;
    SetWhy(why, "the template has no field '" + name + "' (" +
                    (known.empty() ? std::string("it has none") : "it has " + known) + ")");
    return false;
  }
  // Placeholders first, so that a value set below is never read as one.
  Walk(p.doc, [&](const pugi::xml_node& n) {
    if (!IsDrawnText(n)) return;
    const std::string_view text = n.value();
    std::string out;
    std::size_t from = 0;
    bool any = false;
    ForEachPlaceholder(text, [&](std::size_t at, std::size_t end, std::string_view name) {
      out.append(text.substr(from, at - from));
      // A placeholder with no value given is removed: "Hi {{who}}!" with who=Ann gives "Hi Ann!",
      // and without who gives "Hi !".
      if (const auto f = fields.find(std::string(name)); f != fields.end()) out += f->second;
      from = end;
      any = true;
    });
    // Nodes with no placeholder are never rewritten and keep their text exactly.
    if (!any) return;
    out.append(text.substr(from));
    // n is a const handle; a copy of the handle changes the same node.
    pugi::xml_node(n).set_value(out.c_str());
  });
  for (pugi::xml_node text : p.texts) {
    const auto f = fields.find(text.attribute("id").value());
    if (f == fields.end()) continue;
    std::vector<pugi::xml_node> pieces = TextPieces(text);
    // A field whose text element is empty gets a new character-data child to hold its value.
    if (pieces.empty()) {
      text.append_child(pugi::node_pcdata).set_value(f->second.c_str());
      continue;
    }
    // Set as text: the writer escapes it, so markup in a value is shown.
    pieces.front().set_value(f->second.c_str());
    // Later pieces are emptied rather than removed, so tspans and their attributes stay, and the
    // whole value shows in the first piece; any placeholder replaced above in this element is
    // overwritten.
    for (std::size_t i = 1; i < pieces.size(); ++i) pieces[i].set_value("");
  }
  std::ostringstream out;
  // format_raw adds no indentation, which would otherwise become drawn whitespace.
  p.doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  filled = std::move(out).str();
  return true;
}

Raster RenderTemplate(std::string_view svg, const TemplateFields& fields, std::string* why) {
  std::string filled;
  if (!FillTemplate(svg, fields, filled, why)) return {};
  int width = 0, height = 0;
  // The size comes from the filled text, as librsvg will read it.
  if (!SvgSize(filled, width, height, why)) return {};
  return RenderSvg(filled, width, height, why);
}

bool ReadTemplateFile(const std::string& path, std::string& svg, std::string* why) {
  std::vector<unsigned char> bytes;
  // Bounded by the same kMaxTemplateBytes that Parse checks; the bytes are not validated here.
  if (!fs::ReadRegularFile(path, kMaxTemplateBytes, bytes, why)) return false;
  svg.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace vordic::imaging
