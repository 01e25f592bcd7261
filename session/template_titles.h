#pragma once
// Template titles: an SVG file filled with field values is a title of its
// own. Everything that handles titles keeps a path, so a filled template is
// named by one: the template's path, "#fill-" and sixteen hex digits that
// stand for its fields in this process. The values themselves are kept here,
// and session files keep them beside the template's path.

#include <string>
#include <string_view>
#include <vector>

#include "platform/imaging/raster.h"
#include "platform/imaging/svg_template.h"

namespace vordic {

using imaging::TemplateFields;

// A path ending in ".svg" (any case), or a fill path of one.
bool IsTemplatePath(std::u16string_view path);

// The file a title's path reads: the template's path for a fill path, else
// the path itself.
std::u16string TitleFilePath(std::u16string_view path);

// The path that stands for templatePath filled with fields: the template's
// own path when there are none. Empty with a reason when a field is bad or
// the result would not fit a title's path.
std::u16string TemplateFillPath(std::u16string_view templatePath, const TemplateFields& fields,
                                std::string* why = nullptr);

// The template's path and fields a title's path stands for: true for a
// template title (a plain .svg path has no fields). False for any other
// path, or with a reason for a fill path this process does not know.
bool FindTemplateFill(std::u16string_view path, std::u16string& templatePath, TemplateFields& fields,
                      std::string* why = nullptr);

// The template title at path, drawn: always with its alpha.
imaging::Raster RenderTemplateTitle(std::u16string_view path, std::string* why = nullptr);

// The fields of the template file at path (or of a fill path's template).
bool TemplateTitleFieldNames(std::u16string_view path, std::vector<std::string>& names, std::string* why = nullptr);

}  // namespace vordic
