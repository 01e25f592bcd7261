#pragma once
// SVG templates: a drawing whose text elements with an id, and whose
// {{name}} placeholders in their text, are fields filled with values when it is
// drawn. Values go in as text, never as markup; the drawing is then drawn by
// librsvg with no base file, so it loads nothing from outside.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imaging/raster.h"

namespace vordic::imaging {

inline constexpr std::size_t kMaxTemplateBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxFieldValue = 200;  // characters
inline constexpr std::size_t kMaxFieldName = 64;
inline constexpr std::size_t kMaxFields = 32;

// Field name to value, both UTF-8.
using TemplateFields = std::map<std::string, std::string>;

// A name of letters, digits, '_' and '-', 1 to kMaxFieldName long; a value of
// at most kMaxFieldValue characters of valid UTF-8 with no control
// character. False with a reason that names the field.
bool CheckField(std::string_view name, std::string_view value, std::string* why = nullptr);
bool CheckFields(const TemplateFields& fields, std::string* why = nullptr);

// The template's fields in document order, each once: the ids of its text
// elements, then the names of placeholders not among them.
bool TemplateFieldNames(std::string_view svg, std::vector<std::string>& names, std::string* why = nullptr);

// The template with its fields filled: a text element's first piece of text
// becomes the value and its other pieces are emptied, so its first line keeps
// its place; {{name}} in any text becomes the value, and a placeholder with
// no value given becomes nothing. A field the template does not have is
// refused, naming those it has.
bool FillTemplate(std::string_view svg, const TemplateFields& fields, std::string& filled, std::string* why = nullptr);

// Fills and draws the template at its own size (straight alpha).
Raster RenderTemplate(std::string_view svg, const TemplateFields& fields, std::string* why = nullptr);

// Reads a template file (a regular file of at most kMaxTemplateBytes).
bool ReadTemplateFile(const std::string& path, std::string& svg, std::string* why = nullptr);

}  // namespace vordic::imaging
