#include "platform/imaging/metafile.h"

#include <cairo.h>
#include <dlfcn.h>
#include <emf2svg.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <locale.h>
#include <uemf_safe.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>

namespace vordic::imaging {
namespace {

// Record types and the header's layout, from [MS-EMF] 2.3.4.2.
constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmrEof = 14;
constexpr std::uint32_t kEmrExtTextOutA = 83, kEmrExtTextOutW = 84;
constexpr std::size_t kTextOptionsAt = 52;           // fOptions of EMR_EXTTEXTOUTA/W
constexpr std::uint32_t kGlyphIndexOption = 0x10;    // ETO_GLYPH_INDEX
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::size_t kRecordHeaderSize = 8;         // type, size
constexpr std::size_t kHeaderMinSize = 88;           // up to szlMillimeters
constexpr std::size_t kHeaderWithMicrometers = 108;  // with extensions 1 and 2
constexpr std::size_t kBoundsAt = 8, kFrameAt = 24, kSignatureAt = 40, kDescriptionCountAt = 60,
                      kDescriptionOffsetAt = 64, kDeviceAt = 72, kMillimetersAt = 80, kMicrometersAt = 100;

void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::int32_t LeI32(const unsigned char* p) { return static_cast<std::int32_t>(Le32(p)); }

void PutLe32(unsigned char* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct Rect {
  long long left, top, right, bottom;
};

Rect ReadRect(const unsigned char* p) { return {LeI32(p), LeI32(p + 4), LeI32(p + 8), LeI32(p + 12)}; }

std::string Mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Owners for what the C libraries hand out.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct Free {
  void operator()(void* p) const { std::free(p); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string Message(const ErrorPtr& error, const char* otherwise) {
  return error && error->message ? std::string(error->message) : std::string(otherwise);
}

// libemf2svg writes numbers with printf: under a locale with a decimal comma
// they would not be SVG. The C locale is set for this thread alone while it runs.
class CLocaleHere {
 public:
  CLocaleHere() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (c_) old_ = uselocale(c_);
  }
  ~CLocaleHere() {
    if (c_) {
      uselocale(old_);
      freelocale(c_);
    }
  }
  CLocaleHere(const CLocaleHere&) = delete;
  CLocaleHere& operator=(const CLocaleHere&) = delete;

 private:
  locale_t c_;
  locale_t old_ = nullptr;
};

// libemf2svg, and libUEMF beneath it, opened on first use and kept. They are
// opened RTLD_LOCAL, out of the process's global symbol scope, and must stay
// out of it: libUEMF exports a wmf_free of its own that there would take the
// place of libwmf's, and GraphicsMagick's WMF reader then crashes in it (a bus
// error on the first WMF title). Linked at build time, which library wins
// depends on the link order; opened this way, never libUEMF.
struct Converter {
  decltype(&::emf2svg) convert = nullptr;
  decltype(&::U_emf_record_safe) recordSafe = nullptr;
  std::string error;
};

const Converter& Emf2Svg() {
  static const Converter converter = [] {
    Converter c;
    void* library = dlopen(VT_EMF2SVG_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* e = dlerror();
      c.error = std::string("EMF support is missing (") + (e ? e : VT_EMF2SVG_SONAME) + ")";
      return c;
    }
    c.convert = reinterpret_cast<decltype(&::emf2svg)>(dlsym(library, "emf2svg"));
    c.recordSafe = reinterpret_cast<decltype(&::U_emf_record_safe)>(dlsym(library, "U_emf_record_safe"));
    if (!c.convert || !c.recordSafe) c.error = "EMF support is missing (" VT_EMF2SVG_SONAME " lacks its functions)";
    return c;
  }();
  return converter;
}

// Record types libemf2svg passes over unread: outside [MS-EMF]'s 1 to 122,
// or escapes, OpenGL, ICM profiles and the like. libUEMF has no check for
// them (and says so on standard error), so only their size is checked.
bool PassedOver(std::uint32_t type) {
  static constexpr std::uint32_t kTypes[] = {69,  96,  97,  102, 103, 105, 106, 107, 109,
                                             110, 111, 112, 113, 117, 119, 120, 121};
  return type == 0 || type > 122 || std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Walks the records before the converter sees them: the first is the only
// header, each fits in the file, each passes libUEMF's own check of its counts
// and offsets, and an end-of-file record closes them. Returns the length up to
// the end of that record; 0 with a reason otherwise.
std::size_t CheckRecords(const unsigned char* data, std::size_t size, decltype(&::U_emf_record_safe) recordSafe,
                         std::string* why) {
  std::size_t off = 0;
  for (std::size_t n = 1;; ++n) {
    if (size - off < kRecordHeaderSize) {
      SetWhy(why, "the EMF file is cut short: it ends before its end-of-file record");
      return 0;
    }
    const std::uint32_t type = Le32(data + off);
    const std::uint32_t length = Le32(data + off + 4);
    if (length > size - off) {
      SetWhy(why, "the EMF file is cut short: record " + std::to_string(n) + " runs past the end of the file");
      return 0;
    }
    if (length < kRecordHeaderSize || length % 4 != 0) {
      SetWhy(why, "the EMF file is damaged: record " + std::to_string(n) + " has an impossible size");
      return 0;
    }
    if ((n == 1) != (type == kEmrHeader)) {
      SetWhy(why, n == 1 ? "not an EMF file: it does not start with a header record"
                         : "the EMF file is damaged: it has a second header record");
      return 0;
    }
    if (!PassedOver(type) && !recordSafe(reinterpret_cast<const char*>(data + off))) {
      SetWhy(why, "the EMF file is damaged: record " + std::to_string(n) + " (type " + std::to_string(type) +
                      ") does not hold what it claims");
      return 0;
    }
    off += length;
    if (type == kEmrEof) return off;
  }
}

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The values libemf2svg writes in a style attribute: "white-space:pre;",
// "fill:#rrggbb" and "fill:url(#img-N-ref);".
bool ConverterStyle(std::string_view v) {
  auto all = [](std::string_view s, auto pred) { return !s.empty() && std::all_of(s.begin(), s.end(), pred); };
  if (v == "white-space:pre;") return true;
  if (StartsWith(v, "fill:#")) {
    return v.size() == 12 && all(v.substr(6), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
  if (StartsWith(v, "fill:url(#img-") && v.size() > 20 && v.substr(v.size() - 6) == "-ref);") {
    return all(v.substr(14, v.size() - 20), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

std::string Quoted(std::string_view s) {
  return "\"" + std::string(s.substr(0, 40)) + (s.size() > 40 ? "...\"" : "\"");
}

// Numbers as SVG writes them, whatever the locale: "12", "-3.5e2".
bool ReadNumber(std::string_view& s, double& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == ',' || s.front() == '\t' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (error != std::errc() || !std::isfinite(out)) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

// A font size in pixels ("12", "12px"); -1 for anything else.
double PixelSize(std::string_view v) {
  double size = 0;
  if (!ReadNumber(v, size)) return -1;
  if (v.substr(0, 2) == "px") v.remove_prefix(2);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return v.empty() ? std::fabs(size) : -1;
}

// The largest magnitude among the numbers of a value ("M 1,2 L 3e4,5",
// "1px", "5.0,5.0"); -1 when something else is in it.
double LargestNumber(std::string_view v, bool pathCommands) {
  double largest = 0;
  while (true) {
    while (!v.empty() && (v.front() == ' ' || v.front() == ',' || v.front() == '\t' || v.front() == '\n' ||
                          v.front() == '\r' || (pathCommands && std::isalpha(static_cast<unsigned char>(v.front()))))) {
      v.remove_prefix(1);
    }
    if (v.empty()) return largest;
    double n = 0;
    if (!ReadNumber(v, n)) return -1;
    largest = std::max(largest, std::fabs(n));
    if (!pathCommands && v.substr(0, 2) == "px") v.remove_prefix(2);
  }
}

// The period of a dash array: the sum of its lengths.
double DashPeriod(std::string_view v) {
  double sum = 0, n = 0;
  while (ReadNumber(v, n)) sum += std::fabs(n);
  while (!v.empty() && (v.front() == ' ' || v.front() == ',')) v.remove_prefix(1);
  return v.empty() ? sum : -1;
}

// How much a transform list may enlarge what it applies to: the product of
// each function's largest singular value. -1 when it cannot be read.
double TransformScale(std::string_view v) {
  double scale = 1;
  while (true) {
    while (!v.empty() && (v.front() == ' ' || v.front() == ',' || v.front() == '\t' || v.front() == '\n')) {
      v.remove_prefix(1);
    }
    if (v.empty()) return scale;
    const std::size_t open = v.find('(');
    if (open == std::string_view::npos) return -1;
    std::string_view name = v.substr(0, open);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    v.remove_prefix(open + 1);
    double n[6];
    int count = 0;
    while (count < 6 && ReadNumber(v, n[count])) ++count;
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    if (v.empty() || v.front() != ')') return -1;
    v.remove_prefix(1);
    double a = 1, b = 0, c = 0, d = 1;  // the function's linear part
    if (name == "matrix" && count == 6) {
      a = n[0], b = n[1], c = n[2], d = n[3];
    } else if (name == "translate" && (count == 1 || count == 2)) {
    } else if (name == "scale" && (count == 1 || count == 2)) {
      a = n[0], d = count == 2 ? n[1] : n[0];
    } else if (name == "rotate" && (count == 1 || count == 3)) {
    } else if ((name == "skewX" || name == "skewY") && count == 1) {
      (name == "skewX" ? c : b) = std::tan(n[0] * M_PI / 180);
    } else {
      return -1;
    }
    const double f = a * a + b * b + c * c + d * d, det = a * d - b * c;
    scale *= std::sqrt((f + std::sqrt(std::max(0.0, f * f - 4 * det * det))) / 2);
    if (!std::isfinite(scale)) return -1;
  }
}

}  // namespace

bool CheckConvertedSvg(std::string_view svg, std::string* why) {
  const auto fail = [&](const std::string& what) {
    SetWhy(why, "the EMF picture's drawing holds " + what + ", which a metafile does not make");
    return false;
  };
  pugi::xml_document doc;
  const unsigned options =
      pugi::parse_default | pugi::parse_doctype | pugi::parse_pi | pugi::parse_declaration | pugi::parse_comments;
  const pugi::xml_parse_result parsed = doc.load_buffer(svg.data(), svg.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    SetWhy(why, std::string("the EMF picture could not be converted (its drawing is not XML: ") + parsed.description() +
                    ")");
    return false;
  }
  if (doc.document_element().name() != std::string_view("svg")) return fail("no drawing");
  // Depth first, without recursion: the nesting is the input's to choose.
  // Each element carries how much its transforms may enlarge (at most) and
  // the font size it inherits.
  struct Item {
    pugi::xml_node node;
    int depth;
    double scale;
    double fontSize;
    double dashPeriod;  // 0: solid
  };
  constexpr double kInitialFontSize = 16;  // CSS "medium", librsvg's default
  std::vector<Item> stack = {{doc, 0, 1.0, kInitialFontSize, 0.0}};
  std::vector<std::string_view> imageIds, useTargets;
  // Patterns are drawn at the scale of what they fill.
  double patternUserScale = 0, largestTile = 0;
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const pugi::xml_node node = item.node;
    switch (node.type()) {
      case pugi::node_document:
      case pugi::node_pcdata:
      case pugi::node_cdata:
      case pugi::node_comment:
        break;
      case pugi::node_declaration:
        if (node.parent() != doc) return fail("a misplaced XML declaration");
        break;
      case pugi::node_element: {
        const std::string_view name = node.name(), parent = node.parent().name();
        if (!OneOf(name,
                   {"svg", "g", "defs", "clipPath", "path", "rect", "ellipse", "text", "image", "pattern", "use"})) {
          return fail("an element " + Quoted(name));
        }
        // Where the converter puts them: one svg, around everything; a
        // pattern holds the use of one image; a clip path holds paths.
        if ((name == "svg") != (node == doc.document_element()) || (parent == "pattern" && name != "use") ||
            (name == "use" && parent != "pattern") || (parent == "clipPath" && name != "path")) {
          return fail("an element " + Quoted(name) + " in " + Quoted(parent));
        }
        if (item.depth > kMaxSvgDepth) return fail("groups nested deeper than " + std::to_string(kMaxSvgDepth));
        bool refers = false;
        for (const pugi::xml_attribute a : node.attributes()) {
          const std::string_view key = a.name(), value = a.value();
          if (!OneOf(key, {"version",
                           "xmlns",
                           "xmlns:xlink",
                           "width",
                           "height",
                           "x",
                           "y",
                           "cx",
                           "cy",
                           "rx",
                           "ry",
                           "d",
                           "id",
                           "transform",
                           "clip-path",
                           "fill",
                           "fill-opacity",
                           "fill-rule",
                           "stroke",
                           "stroke-width",
                           "stroke-dasharray",
                           "stroke-linecap",
                           "stroke-linejoin",
                           "stroke-miterlimit",
                           "stroke-opacity",
                           "font-family",
                           "font-size",
                           "font-style",
                           "font-weight",
                           "text-anchor",
                           "text-decoration",
                           "writing-mode",
                           "style",
                           "preserveAspectRatio",
                           "patternUnits",
                           "xlink:href"}) ||
              (name == "use" && key == "transform")) {
            return fail("an attribute " + Quoted(key) + " on " + Quoted(name));
          }
          if (key == "style" && !ConverterStyle(value)) return fail("a style " + Quoted(value));
          if (key == "xlink:href") {
            if (name == "image" &&
                (StartsWith(value, "data:image/png;base64,") || StartsWith(value, "data:image/jpg;base64,"))) {
              continue;
            }
            if (name != "use" || !StartsWith(value, "#img-") || value.size() > 20 ||
                !std::all_of(value.begin() + 5, value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
              return fail("a reference " + Quoted(value));
            }
            useTargets.push_back(value.substr(1));
          }
          for (std::size_t at = value.find("url("); at != std::string_view::npos; at = value.find("url(", at + 4)) {
            if (value.substr(at + 4, 1) != "#") return fail("a reference " + Quoted(value));
          }
          if (key == "id" && name == "image") imageIds.push_back(value);
          // A pattern or clip path it refers to is drawn at its scale.
          refers = refers || value.find("url(#") != std::string_view::npos || StartsWith(value, "#img-");
          if (key == "transform") {
            const double enlarges = TransformScale(value);
            if (!(enlarges >= 0)) return fail("a transform " + Quoted(value));
            item.scale *= enlarges;
          }
          if (key == "stroke-dasharray") {
            item.dashPeriod = DashPeriod(value);
            if (!(item.dashPeriod >= 0)) return fail("a dash array " + Quoted(value));
          }
          if (key == "font-size") {
            item.fontSize = PixelSize(value);
            if (!(item.fontSize >= 0)) return fail("a font size " + Quoted(value));
          }
        }
        // Text is laid out at its font size, then drawn at that size times
        // its transforms: librsvg 2.54 aborts the process beyond 2^21 in the
        // first, Cairo leaks each font FreeType refuses (65536 pixels and up).
        // The transforms alone count too: even at a font size of 0, librsvg
        // aborts on text enlarged some 2^17 times.
        if (name == "text" && !(item.fontSize <= kMaxFontSize && item.fontSize * item.scale <= kMaxFontSize &&
                                item.scale <= kMaxFontSize)) {
          SetWhy(why, "the EMF picture's text is too large to draw (" + std::to_string(std::lround(item.fontSize)) +
                          " units at a scale of " + std::to_string(item.scale) + "; at most " +
                          std::to_string(static_cast<int>(kMaxFontSize)) + " pixels)");
          return false;
        }
        // Sizes once transformed (the transform on this element included).
        for (const char* key : {"x", "y", "width", "height", "cx", "cy", "rx", "ry", "stroke-width", "d"}) {
          const pugi::xml_attribute a = node.attribute(key);
          if (!a) continue;
          const double largest = LargestNumber(a.value(), key == std::string_view("d"));
          if (!(largest >= 0)) return fail("a value " + Quoted(a.value()));
          if (largest * item.scale > kMaxSvgExtent) {
            SetWhy(why, "the EMF picture draws too far out (" + std::string(key) + " " +
                            std::string(std::string_view(a.value()).substr(0, 20)) + " at a scale of " +
                            std::to_string(item.scale) + "; at most " +
                            std::to_string(static_cast<long long>(kMaxSvgExtent)) + " pixels)");
            return false;
          }
        }
        if (item.dashPeriod > 0 && item.dashPeriod * item.scale < 1 &&
            OneOf(name, {"path", "rect", "ellipse", "text"})) {
          return fail("dashes shorter than a pixel");
        }
        if (refers) patternUserScale = std::max(patternUserScale, item.scale);
        if (name == "pattern") {
          largestTile = std::max({largestTile, LargestNumber(node.attribute("width").value(), false),
                                  LargestNumber(node.attribute("height").value(), false)});
        }
        break;
      }
      default:
        return fail(node.type() == pugi::node_doctype ? "a DOCTYPE" : "a processing instruction");
    }
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
      stack.push_back({child, node.type() == pugi::node_element ? item.depth + 1 : item.depth, item.scale,
                       item.fontSize, item.dashPeriod});
    }
  }
  // librsvg draws a pattern's tile into a surface of its own, at the size
  // the tile takes where it is used.
  if (largestTile * patternUserScale > kMaxTitleSide) return fail("a pattern larger than a title");
  for (const std::string_view target : useTargets) {
    if (std::find(imageIds.begin(), imageIds.end(), target) == imageIds.end()) {
      return fail("a reference to " + Quoted(target) + ", not an image");
    }
  }
  return true;
}

void Unpremultiply(std::uint32_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = pixels[i];
    const std::uint32_t a = p >> 24;
    if (a == 255) continue;
    if (a == 0) {
      pixels[i] = 0;
      continue;
    }
    auto channel = [&](int shift) {
      const std::uint32_t c = (p >> shift) & 0xFFu;
      return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a) << shift;
    };
    pixels[i] = a << 24 | channel(16) | channel(8) | channel(0);
  }
}

bool ReadEmfSize(const std::vector<unsigned char>& bytes, EmfSize& out, std::string* why) {
  if (bytes.size() > kMaxEmfBytes) {
    SetWhy(why, "the EMF file is larger than " + Mebibytes(kMaxEmfBytes) + ", the most an EMF title may be");
    return false;
  }
  const unsigned char* h = bytes.data();
  if (bytes.size() < kHeaderMinSize) {
    SetWhy(why, "the file is too short for an EMF header");
    return false;
  }
  if (Le32(h) != kEmrHeader || Le32(h + kSignatureAt) != kEmfSignature) {
    SetWhy(why, "not an EMF file");
    return false;
  }
  const std::uint32_t headerSize = Le32(h + 4);
  if (headerSize < kHeaderMinSize || headerSize > bytes.size()) {
    SetWhy(why, "the EMF header is damaged");
    return false;
  }
  // The header's optional tail lies before its description, when it has one.
  std::size_t fixedPart = headerSize;
  if (Le32(h + kDescriptionCountAt) != 0 && Le32(h + kDescriptionOffsetAt) != 0) {
    fixedPart = std::min<std::size_t>(fixedPart, Le32(h + kDescriptionOffsetAt));
  }
  // Device pixels per 0.01 mm, across and down.
  const double deviceX = LeI32(h + kDeviceAt), deviceY = LeI32(h + kDeviceAt + 4);
  double unitsX = 100.0 * LeI32(h + kMillimetersAt), unitsY = 100.0 * LeI32(h + kMillimetersAt + 4);
  if (fixedPart >= kHeaderWithMicrometers && LeI32(h + kMicrometersAt) > 0 && LeI32(h + kMicrometersAt + 4) > 0) {
    unitsX = LeI32(h + kMicrometersAt) / 10.0;
    unitsY = LeI32(h + kMicrometersAt + 4) / 10.0;
  }
  if (!(deviceX > 0 && deviceY > 0 && unitsX > 0 && unitsY > 0)) {
    SetWhy(why, "the EMF header does not say the size of its reference device");
    return false;
  }
  const double scaleX = deviceX / unitsX, scaleY = deviceY / unitsY;
  const Rect frame = ReadRect(h + kFrameAt);
  double left, top, width, height;
  if (frame.right > frame.left && frame.bottom > frame.top) {
    left = frame.left * scaleX;
    top = frame.top * scaleY;
    width = (frame.right - frame.left) * scaleX;
    height = (frame.bottom - frame.top) * scaleY;
  } else {
    const Rect bounds = ReadRect(h + kBoundsAt);
    left = static_cast<double>(bounds.left);
    top = static_cast<double>(bounds.top);
    width = static_cast<double>(bounds.right - bounds.left + 1);
    height = static_cast<double>(bounds.bottom - bounds.top + 1);
  }
  if (!(width > 0 && height > 0)) {
    SetWhy(why, "the EMF header gives an empty picture frame");
    return false;
  }
  // A frame narrower than a pixel still makes one.
  const auto pixels = [](double v) { return std::max(1.0, std::round(std::min(v, 1e15))); };
  const double w = pixels(width), h2 = pixels(height);
  if (w > kMaxTitleSide || h2 > kMaxTitleSide) {
    SetWhy(why, TooLargeReason(static_cast<long long>(w), static_cast<long long>(h2)));
    return false;
  }
  const double x = std::round(left), y = std::round(top);
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max() - kMaxTitleSide;
  if (!(x >= kMin && x <= kMax && y >= kMin && y <= kMax)) {
    SetWhy(why, "the EMF header places its frame outside the drawing space");
    return false;
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h2);
  out.left = static_cast<long long>(x);
  out.top = static_cast<long long>(y);
  return true;
}

namespace {

// Text set as glyph numbers sends libemf2svg to fontconfig for the font's
// file, after which it calls FcFini(): that tears down fontconfig for the
// whole process while Pango (drawing text for librsvg) still holds it, and
// fontconfig aborts ("FcCacheFini: Assertion `fcCacheChains[i] == NULL'").
// Such records are turned into a type the converter passes over. Returns
// how many.
int DropGlyphIndexText(std::vector<unsigned char>& emf) {
  int dropped = 0;
  for (std::size_t off = 0; off + 8 <= emf.size();) {
    const std::uint32_t type = Le32(emf.data() + off), length = Le32(emf.data() + off + 4);
    if ((type == kEmrExtTextOutA || type == kEmrExtTextOutW) && length >= kTextOptionsAt + 4 &&
        (Le32(emf.data() + off + kTextOptionsAt) & kGlyphIndexOption)) {
      PutLe32(emf.data() + off, 0);
      ++dropped;
    }
    off += length;  // checked by CheckRecords: at least 8, inside the file
  }
  return dropped;
}

}  // namespace

Raster DecodeEmf(const std::vector<unsigned char>& bytes, std::string* why, std::string* warning) {
  EmfSize size;
  if (!ReadEmfSize(bytes, size, why)) return {};
  const Converter& converter = Emf2Svg();
  if (!converter.error.empty()) {
    SetWhy(why, converter.error);
    return {};
  }
  const std::size_t length = CheckRecords(bytes.data(), bytes.size(), converter.recordSafe, why);
  if (length == 0) return {};

  // The converter draws the header's bounds rectangle at one SVG unit a
  // device pixel; it is given the frame's pixels as that rectangle, so the
  // SVG is the picture at its own size. The description, which only names
  // the picture, is dropped unread.
  std::vector<unsigned char> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
  PutLe32(copy.data() + kBoundsAt, static_cast<std::int32_t>(size.left));
  PutLe32(copy.data() + kBoundsAt + 4, static_cast<std::int32_t>(size.top));
  PutLe32(copy.data() + kBoundsAt + 8, static_cast<std::int32_t>(size.left + size.width));
  PutLe32(copy.data() + kBoundsAt + 12, static_cast<std::int32_t>(size.top + size.height));
  PutLe32(copy.data() + kDescriptionCountAt, 0);
  PutLe32(copy.data() + kDescriptionOffsetAt, 0);
  const int dropped = DropGlyphIndexText(copy);

  generatorOptions options{};
  options.nameSpace = nullptr;
  options.verbose = false;  // it would print to standard output
  options.emfplus = false;  // EMF+ dual files carry plain EMF records too
  options.svgDelimiter = true;
  options.imgWidth = 0;  // 0: the bounds' own size
  options.imgHeight = 0;
  char* text = nullptr;
  std::size_t textLength = 0;
  int converted;
  {
    CLocaleHere c;
    converted = converter.convert(reinterpret_cast<char*>(copy.data()), copy.size(), &text, &textLength, &options);
  }
  const std::unique_ptr<char, Free> svg(text);
  if (converted != 1 || !svg) {
    SetWhy(why, "the EMF file is damaged: the converter could not read its records");
    return {};
  }
  if (textLength > kMaxSvgBytes) {
    SetWhy(why, "the EMF picture is too complex: its drawing takes over " + Mebibytes(kMaxSvgBytes));
    return {};
  }
  const std::string_view drawing(svg.get(), textLength);
  if (!CheckConvertedSvg(drawing, why)) return {};
  Raster out = RenderSvg(drawing, size.width, size.height, why);
  if (!out.empty() && warning) {
    *warning = dropped == 0 ? std::string()
                            : "text set as glyph numbers was left out (" + std::to_string(dropped) +
                                  (dropped == 1 ? " piece)" : " pieces)");
  }
  return out;
}

namespace {

std::unique_ptr<RsvgHandle, GObjectUnref> ReadSvg(std::string_view svg, std::string* why) {
  // No base file and no flags: librsvg then resolves no reference to a file
  // or a network address (only data: URLs), and keeps libxml2's limits.
  ErrorPtr error;
  std::unique_ptr<RsvgHandle, GObjectUnref> handle;
  const std::unique_ptr<GInputStream, GObjectUnref> stream(
      g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr));
  GError* e = nullptr;
  handle.reset(rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &e));
  error.reset(e);
  if (!handle) SetWhy(why, "the picture's drawing could not be read (" + Message(error, "no reason given") + ")");
  return handle;
}

}  // namespace

bool SvgSize(std::string_view svg, int& width, int& height, std::string* why) {
  if (svg.size() > kMaxSvgBytes) {
    SetWhy(why, "the drawing is over " + Mebibytes(kMaxSvgBytes));
    return false;
  }
  const std::unique_ptr<RsvgHandle, GObjectUnref> handle = ReadSvg(svg, why);
  if (!handle) return false;
  double w = 0, h = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h)) {
    gboolean hasWidth = false, hasHeight = false, hasViewBox = false;
    RsvgLength lw{}, lh{};
    RsvgRectangle box{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), &hasWidth, &lw, &hasHeight, &lh, &hasViewBox, &box);
    if (!hasViewBox) {
      SetWhy(why, "the drawing gives no size: give its svg element a width and height, or a viewBox");
      return false;
    }
    w = box.width;
    h = box.height;
  }
  if (!(w > 0 && h > 0)) {
    SetWhy(why, "the drawing's size is empty");
    return false;
  }
  if (!(w <= kMaxTitleSide && h <= kMaxTitleSide)) {
    SetWhy(why, TooLargeReason(std::isfinite(w) ? static_cast<long long>(std::min(w, 1e12)) : 0,
                               std::isfinite(h) ? static_cast<long long>(std::min(h, 1e12)) : 0));
    return false;
  }
  width = static_cast<int>(std::ceil(w));
  height = static_cast<int>(std::ceil(h));
  return true;
}

Raster RenderSvg(std::string_view svg, int width, int height, std::string* why) {
  if (width <= 0 || height <= 0) {
    SetWhy(why, "the picture has no pixels");
    return {};
  }
  if (width > kMaxTitleSide || height > kMaxTitleSide) {
    SetWhy(why, TooLargeReason(width, height));
    return {};
  }
  if (svg.size() > kMaxSvgBytes) {
    SetWhy(why, "the drawing is over " + Mebibytes(kMaxSvgBytes));
    return {};
  }
  ErrorPtr error;
  const std::unique_ptr<RsvgHandle, GObjectUnref> handle = ReadSvg(svg, why);
  if (!handle) return {};

  Raster out = Raster::Allocate(width, height);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (out.empty() || stride != width * 4) {
    SetWhy(why, "not enough memory for the picture");
    return {};
  }
  const std::size_t count = static_cast<std::size_t>(width) * height;
  std::fill_n(out.pixels(), count, 0u);
  {
    // Cairo draws straight into the raster: its ARGB32 is 0xAARRGGBB too.
    const std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(out.pixels()), CAIRO_FORMAT_ARGB32, width, height, stride));
    const std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      SetWhy(why, "not enough memory for the picture");
      return {};
    }
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    GError* e = nullptr;
    const bool drawn = rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &e);
    error.reset(e);
    if (!drawn || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      SetWhy(why,
             "the picture could not be drawn (" + Message(error, cairo_status_to_string(cairo_status(cr.get()))) + ")");
      return {};
    }
    cairo_surface_flush(surface.get());
  }
  Unpremultiply(out.pixels(), count);
  return out;
}

}  // namespace vordic::imaging
