// GET titles/N/picture: a session title as a small PNG for the operator desk,
// read as the overlay reads it ahead, into the pictures it shares.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/api_replies.h"
#include "host/api_service.h"
#include "platform/com/fixed_string.h"

namespace vordic::host {
namespace {

using api::Error;

constexpr int kMinWidth = 16, kMaxWidth = 640, kDefaultWidth = 320;
constexpr std::size_t kMaxQuery = 256;
constexpr int kReadNice = 19;  // as titles read for actions

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

void ApiService::Titles(const ConsoleApiRequest& request, ConsoleApiResponse& response) {
  // titles/N/picture, N the title's index in the session.
  constexpr std::string_view kTitles = "titles/", kPicture = "/picture";
  const std::string& route = request.path;
  const bool shaped = route.size() > kTitles.size() + kPicture.size() &&
                      route.compare(route.size() - kPicture.size(), kPicture.size(), kPicture) == 0;
  const std::string number =
      shaped ? route.substr(kTitles.size(), route.size() - kTitles.size() - kPicture.size()) : std::string();
  if (!shaped || !AllDigits(number) || number.size() > 3 || (number.size() > 1 && number[0] == '0')) {
    return Error(response, 404, "not-found",
                 "the API has no \"" + route.substr(0, 60) + "\"; a title's picture is titles/N/picture");
  }
  if (request.method != "GET") return Error(response, 405, "method", "titles/N/picture takes GET");
  const int index = std::stoi(number);

  int width = kDefaultWidth;
  if (request.query.size() > kMaxQuery) return Error(response, 400, "query", "the query is too long");
  std::vector<std::pair<std::string, std::string>> params;
  if (!ApiQueryParams(request.query, 2, &params)) return Error(response, 400, "query", "the query is malformed");
  bool widthGiven = false;
  for (const auto& [key, value] : params) {
    if (key != "width") return Error(response, 400, "query", "a title's picture takes only width in its query");
    if (widthGiven) return Error(response, 400, "query", "the query gives width twice");
    widthGiven = true;
    if (!AllDigits(value) || value.size() > 3 || std::stoi(value) < kMinWidth || std::stoi(value) > kMaxWidth) {
      return Error(
          response, 400, "width",
          "width is a whole number of pixels from " + std::to_string(kMinWidth) + " to " + std::to_string(kMaxWidth));
    }
    width = std::stoi(value);
  }

  auto session = std::make_unique<CSessionRecord>();
  HRESULT hr = E_FAIL;
  if (!api::OnUiThread([&] { hr = control_.GetSession(session.get()); })) {
    return Error(response, 503, "busy", "the interface is busy; try again");
  }
  if (FAILED(hr) || index >= std::min(session->count, kMaxTitles)) {
    return Error(response, 404, "no-title",
                 "the session has no title " + number + " (it has " +
                     std::to_string(SUCCEEDED(hr) ? std::max(0, std::min(session->count, kMaxTitles)) : 0) + ")");
  }
  const std::u16string path = FromUtf8(ToUtf8(session->paths[index]));
  session.reset();

  // Read as for an action: at most four at once, on a thread of low priority,
  // into the same pictures the program shows, so that showing the title later
  // decodes nothing again.
  std::shared_ptr<const imaging::Raster> picture;
  std::string why;
  {
    reads_.acquire();
    const struct Turn {
      std::counting_semaphore<4>& reads;
      ~Turn() { reads.release(); }
    } turn{reads_};
    // With the program's own choice of alpha, so that the picture is the one
    // the program keeps for the title; a template is drawn with its own alpha
    // whatever that choice.
    const auto read = [&] {
      char16_t message[512] = {};
      if (FAILED(host_.PreloadTitle(path.c_str(), message, 512, &picture))) picture.reset();
      if (!picture) why = ToUtf8(message);
    };
    try {
      std::thread reader([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kReadNice);
        read();
      });
      reader.join();
    } catch (const std::system_error&) {
      read();
    }
  }
  if (!picture || picture->empty()) {
    return Error(response, 404, "unreadable",
                 "cannot read title " + number + " ('" + api::PathInMessage(ToUtf8(path)) +
                     "'): " + (why.empty() ? "no picture" : why));
  }
  std::string png, encodeWhy;
  bool encoded;
  if (picture->width() > width) {
    const double scale = static_cast<double>(width) / picture->width();
    const int height = std::max(1, static_cast<int>(std::lround(picture->height() * scale)));
    const imaging::Raster small = imaging::Thumbnail(*picture, width, height);
    encoded = !small.empty() && imaging::EncodePng(small, &png, &encodeWhy);
  } else {
    encoded = imaging::EncodePng(*picture, &png, &encodeWhy);
  }
  if (!encoded) {
    return Error(response, 500, "encode", "title " + number + " could not be made a PNG: " + encodeWhy);
  }
  response.status = 200;
  response.type = "image/png";
  // The picture's own size, for placing it where the program would.
  response.headers = {{"X-Title-Width", std::to_string(picture->width())},
                      {"X-Title-Height", std::to_string(picture->height())}};
  response.body = std::move(png);
}

}  // namespace vordic::host
