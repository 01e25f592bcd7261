// The element's title properties as GObject properties: names, ranges,
// defaults and enum types from the table of title properties, and the values
// moved between GValues and session records.

#include "gst/title_params.h"

#include <gst/gst.h>

#include <algorithm>
#include <string_view>

#include "overlay/title_image.h"

namespace vordic::gst {
namespace {

// Upper-cases only an ASCII lower-case first letter and leaves an empty string unchanged, e.g.
// "top left" becomes "Top left".
std::string Capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

// For example, key "a_b" of a point gives "a-b-x" for part 0 and "a-b-y" for part 1; any other
// kind gives "a-b" and ignores part.
std::string ParamName(const TitleProperty& p, int part) {
  std::string name = p.key;
  std::replace(name.begin(), name.end(), '_', '-');
  if (p.kind == PropertyKind::Point) name += part ? "-y" : "-x";
  return name;
}

// Builds the type name by dropping each '_' and upper-casing the ASCII letter after it and the
// first one, e.g. key "a_bc" gives "GstVordicOverlayABc".
GType ChoiceType(const TitleProperty& p) {
  std::string name = "GstVordicOverlay";
  bool upper = true;
  for (const char c : std::string_view(p.key)) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  // class_init asks for a choice's type twice (for its spec and to mark it as plugin API), and
  // registering one name twice fails, so an existing type is returned first.
  if (const GType known = g_type_from_name(name.c_str())) return known;
  // Never freed: a registered enum keeps its values until the process ends.
  auto* values = new GEnumValue[p.choices.size() + 1]();
  for (std::size_t i = 0; i < p.choices.size(); ++i) {
    // The names are interned because the std::string from Capitalized dies at the end of the
    // statement, while the enum keeps the pointer.
    values[i] = {p.choices[i].value, g_intern_string(Capitalized(p.choices[i].meaning).c_str()), p.choices[i].word};
  }
  return g_enum_register_static(g_intern_string(name.c_str()), values);
}

// Nick, blurb and name are interned because kWritable has G_PARAM_STATIC_STRINGS, so GLib keeps
// the pointers without copying. A point's nick gets " X" or " Y" and its blurb " (X)" or " (Y)";
// its default comes from integer[part] of the defaults record.
GParamSpec* TitleParamSpec(const TitleProperty& p, int part, const std::string& name, const CSessionRecord& defaults,
                           const std::string& aside) {
  const bool point = p.kind == PropertyKind::Point;
  const char* nick = g_intern_string((Capitalized(p.name) + (point ? (part ? " Y" : " X") : "")).c_str());
  const char* blurb = g_intern_string((Capitalized(p.help) + (point ? (part ? " (Y)" : " (X)") : "") + aside).c_str());
  const char* interned = g_intern_string(name.c_str());
  switch (p.kind) {
    case PropertyKind::Integer:
    case PropertyKind::Point:
      return g_param_spec_int(interned, nick, blurb, static_cast<gint>(p.min), static_cast<gint>(p.max),
                              defaults.*p.integer[part], kWritable);
    case PropertyKind::Choice:
      return g_param_spec_enum(interned, nick, blurb, ChoiceType(p), defaults.*p.integer[0], kWritable);
    case PropertyKind::Color:
      return g_param_spec_uint(interned, nick, blurb, static_cast<guint>(p.min), static_cast<guint>(p.max),
                               defaults.*p.color, kWritable);
    case PropertyKind::Seconds:
      return g_param_spec_double(interned, nick, blurb, static_cast<double>(p.min), static_cast<double>(p.max),
                                 defaults.*p.seconds, kWritable);
  }
  // Reached only for a kind outside the switch.
  return nullptr;
}

// Writes through the row's member pointers; the GValue must hold the type that TitleParamSpec gave
// the same row, and a choice, having one part, always uses integer[0].
void SetTitleValue(const TitleParam& t, const GValue* value, CSessionRecord& r) {
  const TitleProperty& p = *t.row;
  switch (p.kind) {
    case PropertyKind::Integer:
    case PropertyKind::Point:
      r.*p.integer[t.part] = g_value_get_int(value);
      break;
    case PropertyKind::Choice:
      r.*p.integer[0] = g_value_get_enum(value);
      break;
    case PropertyKind::Color:
      r.*p.color = g_value_get_uint(value);
      break;
    case PropertyKind::Seconds:
      r.*p.seconds = g_value_get_double(value);
      break;
  }
}

// The mirror of SetTitleValue: reads the same member of the record and sets the GValue with the
// type of the row's spec.
void GetTitleValue(const TitleParam& t, const CSessionRecord& r, GValue* value) {
  const TitleProperty& p = *t.row;
  switch (p.kind) {
    case PropertyKind::Integer:
    case PropertyKind::Point:
      g_value_set_int(value, r.*p.integer[t.part]);
      break;
    case PropertyKind::Choice:
      g_value_set_enum(value, r.*p.integer[0]);
      break;
    case PropertyKind::Color:
      g_value_set_uint(value, r.*p.color);
      break;
    case PropertyKind::Seconds:
      g_value_set_double(value, r.*p.seconds);
      break;
  }
}

// g_once_init_enter lets exactly one caller register the type even when several call at once; the
// rest wait and then get the same type. class_init calls this twice.
GType ImageAlphaType() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    // Static because the registered enum keeps pointing at these values; the zero entry ends the
    // list.
    static const GEnumValue values[] = {
        {static_cast<gint>(ImageAlpha::Keep), "The picture's transparency counts", "keep"},
        {static_cast<gint>(ImageAlpha::Opaque), "The picture is opaque", "opaque"},
        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("GstVordicOverlayImageAlpha", values));
  }
  return type;
}

}  // namespace vordic::gst
