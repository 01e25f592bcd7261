// What the page shows beside the windows: the program monitor's frames, the
// windows' images, the help files the program opens, the font the page
// draws with, and the web and help addresses sent to every page to open.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/console_state.h"
#include "platform/com/fixed_string.h"
#include "platform/fs/regular_file.h"

namespace vordic {

using namespace console;

namespace {

// At most this many help files are kept open; the oldest is dropped beyond that.
constexpr std::size_t kMaxHelpFiles = 16;
// 16 MiB per help file, 4 MiB for the font and 32 MiB per monitor frame.
constexpr std::size_t kMaxHelpBytes = 16u << 20;
constexpr std::size_t kMaxFontBytes = 4u << 20;
constexpr std::size_t kMaxMonitorBytes = 32u << 20;
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Everything outside letters, digits and "-._~" is percent-encoded byte by byte, so "a b.htm"
// becomes "a%20b.htm" and UTF-8 "é" (0xC3 0xA9) becomes "%C3%A9".
std::string Percent(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool IsWebAddress(const std::u16string& url) {
  // Only http and https addresses under 2048 units pass, and none of their units may be a space, a
  // control character or DEL.
  if (url.size() >= 2048 || (url.rfind(u"https://", 0) != 0 && url.rfind(u"http://", 0) != 0)) return false;
  return std::none_of(url.begin(), url.end(), [](char16_t c) { return c <= 0x20 || c == 0x7F; });
}

const char* ImageMime(const std::string& mime) {
  // Only these image types are named to the page; any other mime is sent as an octet stream.
  for (const char* known : {"image/png", "image/svg+xml", "image/jpeg", "image/gif", "image/bmp"}) {
    if (mime == known) return known;
  }
  return "application/octet-stream";
}

}  // namespace

void ConsoleState::ServeImage(unsigned long long handle, HttpResponse& res) {
  Image image;
  // Handles above 32 bits are refused before the cast, so they cannot wrap onto another image.
  if (handle > 0xFFFFFFFFull || !GetImage(static_cast<ImageHandle>(handle), &image)) {
    return Reply(res, 404, "no image " + std::to_string(handle));
  }
  SetContent(res, std::move(image.bytes), ImageMime(image.mime));
}

void ConsoleState::ServeHelp(const std::string& name, HttpResponse& res) {
  std::string path;
  {
    std::lock_guard lock(helpMutex);
    // The last entry with the name wins; ShowHelpFile keeps names unique.
    for (const auto& [n, p] : helpFiles) {
      if (n == name) path = p;
    }
  }
  if (path.empty()) return Reply(res, 404, "no help file is open under that name");
  std::vector<unsigned char> bytes;
  std::string why;
  // The file is read from disk on each request, bounded by kMaxHelpBytes.
  if (!fs::ReadRegularFile(path, kMaxHelpBytes, bytes, &why))
    return Reply(res, 404, "the help file cannot be read: " + why);
  SetContent(res, std::string(bytes.begin(), bytes.end()), "text/html");
}

void ConsoleState::ServeMonitor(HttpResponse& res) {
  std::string jpeg;
  std::int64_t ageMs = -1;
  {
    // The shared lock is held while a frame is taken, so replacing the source waits for the frame
    // to finish.
    std::shared_lock lock(monitorMutex);
    if (!monitor) return Reply(res, 404, "there is no program monitor");
    // A source that gives nothing yet is a 503, not an error about the monitor.
    if (!monitor(jpeg, ageMs) || jpeg.empty()) return Reply(res, 503, "no frame yet");
  }
  if (jpeg.size() > kMaxMonitorBytes) return Reply(res, 500, "the frame is too large to show");
  SetContent(res, std::move(jpeg), "image/jpeg");
  // How old the picture is, so that a page can tell a still show from a stalled one.
  if (ageMs >= 0) res.Set("X-Frame-Age-Ms", std::to_string(ageMs));
}

void ConsoleState::ServeFont(HttpResponse& res) {
  std::shared_ptr<const std::string> bytes;
  {
    // The font is read once, on first request. The shared_ptr lets it be sent after the lock is
    // released.
    std::lock_guard lock(fontMutex);
    if (!font) {
      std::vector<unsigned char> data;
      std::string why;
      if (!fs::ReadRegularFile(kFontPath, kMaxFontBytes, data, &why)) return Reply(res, 404, "no font: " + why);
      font = std::make_shared<const std::string>(data.begin(), data.end());
    }
    bytes = font;
  }
  SetContent(res, *bytes, "font/ttf");
  res.Set("Cache-Control", "max-age=86400");
}

void CConsoleServer::SetMonitorSource(std::function<bool(std::string& jpeg)> source) {
  if (!source) return SetTimedMonitorSource(nullptr);
  // A source without ages reports -1, so no age header is sent.
  SetTimedMonitorSource([source = std::move(source)](std::string& jpeg, std::int64_t& ageMs) {
    ageMs = -1;
    return source(jpeg);
  });
}

void CConsoleServer::SetTimedMonitorSource(std::function<bool(std::string& jpeg, std::int64_t& ageMs)> source) {
  const auto state = Current();
  if (!state) return;
  {
    std::unique_lock lock(state->monitorMutex);  // waits for a frame being taken
    state->monitor = std::move(source);
    // hasMonitor mirrors whether a source is set.
    state->hasMonitor = static_cast<bool>(state->monitor);
  }
  state->MarkChanged();
}

bool CConsoleServer::OpenUrl(const std::u16string& url) {
  const auto state = Current();
  if (!state || !IsWebAddress(url)) return false;
  state->PushEvent({{"type", "navigate"}, {"url", ToUtf8(url)}});
  // The result says whether any page stream was there to receive the address.
  return state->AnyStream();
}

bool CConsoleServer::ShowHelpFile(const std::u16string& path, const std::u16string& anchor) {
  const auto state = Current();
  if (!state) return false;
  const std::string file = ToUtf8(path);
  std::string why;
  // The file is opened only to confirm it is a regular file and to check its size; its content is
  // read when the page asks for it.
  const int fd = fs::OpenRegularFile(file, &why);
  if (fd < 0) return false;
  struct stat st {};
  const bool fits = fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) <= kMaxHelpBytes;
  close(fd);
  const std::string name = BaseName(file);
  // The base name must be non-empty UTF-8 of at most 255 bytes, because it is the key the page
  // asks for.
  if (!fits || name.empty() || name.size() > 255 || !IsUtf8(name)) return false;
  {
    std::lock_guard lock(state->helpMutex);
    auto& files = state->helpFiles;
    // Adding a name again replaces the earlier entry and moves the name to the newest position.
    files.erase(std::remove_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; }),
                files.end());
    files.emplace_back(name, file);
    if (files.size() > kMaxHelpFiles) files.pop_front();
  }
  // The page is sent to "/help/<name>", with the anchor, if any, encoded after '#'.
  std::string url = "/help/" + Percent(name);
  if (!anchor.empty()) url += "#" + Percent(ToUtf8(anchor));
  state->PushEvent({{"type", "navigate"}, {"url", url}});
  return state->AnyStream();
}

}  // namespace vordic
