#include "session/session_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>

#include "platform/com/fixed_string.h"

namespace vordic {
namespace {

// A session holds at most 260 short texts; anything this big is not one.
constexpr std::uintmax_t kMaxSessionBytes = 16u << 20;

std::string IntText(long long v) { return std::to_string(v); }

void AppendText(pugi::xml_node parent, const char* text) { parent.append_child(pugi::node_pcdata).set_value(text); }

// All character data below an element, as the DOM's text of a node.
std::string TextOf(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    else if (n.type() == pugi::node_element) out += TextOf(n);
  }
  return out;
}

std::int32_t ClampInt(long long v) {
  return static_cast<std::int32_t>(std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
}

void ReadInt(pugi::xml_node node, const char* name, std::int32_t& field) {
  if (pugi::xml_attribute a = node.attribute(name)) field = ClampInt(IntegerFromText(a.value()));
}

}  // namespace

std::string FadeText(double v) {
  // A fade that is not a number has no length.
  if (v == 0.0 || !std::isfinite(v)) return "0.";
  // Four significant digits, ties rounded away from zero (12345 is 1.235e+004):
  // the exact decimal expansion first, then the rounding by hand.
  char exact[64];
  std::snprintf(exact, sizeof exact, "%.25e", std::fabs(v));
  std::string digits;
  for (const char* p = exact; *p && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  int e = std::atoi(std::strchr(exact, 'e') + 1);
  std::string kept = digits.substr(0, 4);
  if (digits[4] >= '5') {
    int i = 3;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i < 0) {
      kept = "1000";
      ++e;
    } else {
      ++kept[i];
    }
  }
  std::string out;
  if (e >= -1 && e <= 3) {
    out = e < 0 ? "0." + kept : kept.substr(0, e + 1) + "." + kept.substr(e + 1);
  } else {
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%c%03d", e < 0 ? '-' : '+', std::abs(e));
    out = kept.substr(0, 1) + "." + kept.substr(1);
    while (out.back() == '0') out.pop_back();
    return (v < 0 ? "-" : "") + out + exponent;
  }
  while (out.back() == '0') out.pop_back();
  return (v < 0 ? "-" : "") + out;
}

long long IntegerFromText(const char* t) {
  while (*t == ' ' || (*t >= '\t' && *t <= '\r')) ++t;
  bool negative = false;
  if (*t == '+' || *t == '-') negative = *t++ == '-';
  long long v = 0;
  for (; *t >= '0' && *t <= '9'; ++t) {
    // Pinned rather than wrapped: ten digits already pass any field's range.
    v = std::min<long long>(v * 10 + (*t - '0'), 1LL << 40);
  }
  return negative ? -v : v;
}

double FadeFromText(const char* t) {
  while (*t == ' ' || (*t >= '\t' && *t <= '\r')) ++t;
  if (*t == '+') ++t;
  // Parsing stops at the first character that does not fit, whatever the locale.
  double v = 0.0;
  const auto [end, ec] = std::from_chars(t, t + std::strlen(t), v);
  return ec == std::errc() && std::isfinite(v) ? v : 0.0;
}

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
    file.append_child("Path").append_child(pugi::node_pcdata).set_value(ToUtf8(r.paths[i]).c_str());
    AppendText(file, "\n\t\t\t");
    file.append_child("Title").append_child(pugi::node_pcdata).set_value(ToUtf8(r.titles[i]).c_str());
    AppendText(file, "\n\t\t");
  }
  AppendText(list, "\n\t");

  AppendText(root, "\n\t");
  pugi::xml_node props = root.append_child("Property_List");
  props.append_attribute("X_Offset") = IntText(r.X_Offset).c_str();
  props.append_attribute("Y_Offset") = IntText(r.Y_Offset).c_str();
  props.append_attribute("corner") = IntText(r.corner).c_str();
  props.append_attribute("render") = IntText(r.render).c_str();
  props.append_attribute("over_flow") = IntText(r.over_flow).c_str();
  props.append_attribute("auto_center") = IntText(r.auto_center).c_str();
  props.append_attribute("load_last") = IntText(r.load_last).c_str();
  props.append_attribute("maskColor") = IntText(static_cast<std::int32_t>(r.maskColor)).c_str();
  props.append_attribute("fade_in") = FadeText(r.fade_in).c_str();
  props.append_attribute("fade_out") = FadeText(r.fade_out).c_str();
  props.append_attribute("graphic_opac") = IntText(r.graphic_opac).c_str();
  AppendText(root, "\n");
  return doc;
}

bool ReadSessionDocument(const pugi::xml_document& doc, CSessionRecord& r) {
  if (pugi::xml_node list = doc.select_node("//File_List").node()) {
    ReadInt(list, "count", r.count);
    ReadInt(list, "open_file", r.open_file);
    ReadInt(list, "program_file", r.program_file);
  }
  // The record holds at most 260 entries, and its indexes point into them.
  r.count = std::clamp(r.count, 0, kMaxTitles);
  if (r.open_file < -1 || r.open_file >= r.count) r.open_file = -1;
  if (r.program_file < -1 || r.program_file >= r.count) r.program_file = -1;

  if (pugi::xml_node p = doc.select_node("//Property_List").node()) {
    ReadInt(p, "X_Offset", r.X_Offset);
    ReadInt(p, "Y_Offset", r.Y_Offset);
    ReadInt(p, "corner", r.corner);
    ReadInt(p, "render", r.render);
    ReadInt(p, "over_flow", r.over_flow);
    ReadInt(p, "auto_center", r.auto_center);
    ReadInt(p, "load_last", r.load_last);
    if (pugi::xml_attribute a = p.attribute("maskColor")) {
      r.maskColor = static_cast<std::uint32_t>(ClampInt(IntegerFromText(a.value())));
    }
    if (pugi::xml_attribute a = p.attribute("fade_in")) r.fade_in = FadeFromText(a.value());
    if (pugi::xml_attribute a = p.attribute("fade_out")) r.fade_out = FadeFromText(a.value());
    ReadInt(p, "graphic_opac", r.graphic_opac);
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
  return true;
}

std::string SessionDocumentText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

bool LoadSessionDocument(const std::string& path, pugi::xml_document& doc, std::string* why) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    if (why) *why = ec.message();
    return false;
  }
  if (size > kMaxSessionBytes) {
    if (why) *why = "the file is too large to be a session";
    return false;
  }
  const pugi::xml_parse_result result =
      doc.load_file(path.c_str(), pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype);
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
  return true;
}

bool SaveSessionDocument(const pugi::xml_document& doc, const std::string& path, std::string* why) {
  const std::string text = SessionDocumentText(doc);
  std::random_device rd;
  const std::string temp = path + ".tmp-" + std::to_string(rd());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // On disk before it takes the old file's place, so a crash leaves one or the other.
  ok = ok && ::fsync(fd) == 0;
  const int savedErrno = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    if (why) *why = std::strerror(savedErrno ? savedErrno : errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

}  // namespace vordic
