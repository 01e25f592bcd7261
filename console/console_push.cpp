// The push channel: the snapshot of every window, built on the
// user-interface thread after each change, and the server-sent event
// streams that carry it and the navigation events to each page, and the
// host's events to API clients.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/console_state.h"
#include "platform/ui/ui_thread.h"

namespace vordic {

using namespace console;
using nlohmann::json;

namespace {

// A comment line this often finds a closed page within two beats.
constexpr auto kHeartbeat = std::chrono::seconds(2);
constexpr auto kFirstSnapshotWait = std::chrono::seconds(2);
constexpr std::size_t kMaxEvents = 64;

}  // namespace

// ---------------------------------------------------------------------------
// Snapshots and events

void ConsoleState::MarkChanged() {
  changes.fetch_add(1, std::memory_order_relaxed);
  if (buildPosted.exchange(true)) return;
  PostUiTask([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->Build();
  });
}

void ConsoleState::Build() {
  buildPosted = false;  // a change from here on builds again
  if (stopping) return;
  if (ReleaseDeparted()) changes.fetch_add(1, std::memory_order_relaxed);
  std::vector<ModalEntry> stackNow;
  std::vector<Layer> layersNow;
  {
    std::lock_guard lock(modalMutex);
    stackNow = stack;
    layersNow = layers;
  }
  const std::uint64_t generation = changes.load(std::memory_order_relaxed);
  SnapshotExtras extras;
  extras.monitor = hasMonitor.load();
  extras.reopen = hasReopen.load();
  extras.pages = OpenPages();
  {
    std::lock_guard lock(showMutex);
    extras.notices.assign(notices.begin(), notices.end());
    extras.ended = ended;
    extras.warning = warning;
    extras.previewId = previewId;
    extras.previewDiffers = previewDiffers;
  }
  auto text = std::make_shared<const std::string>(BuildSnapshot(generation, stackNow, layersNow, extras));
  {
    std::lock_guard lock(streamMutex);
    snapshot = std::move(text);
    snapshotGeneration = generation;
  }
  streamWake.notify_all();
}

void ConsoleState::PushEvent(const json& event) {
  {
    std::lock_guard lock(streamMutex);
    events.emplace_back(nextEvent++, Dump(event));
    if (events.size() > kMaxEvents) events.pop_front();
  }
  streamWake.notify_all();
}

bool ConsoleState::AnyStream() {
  std::lock_guard lock(streamMutex);
  return streams > 0;
}

void ConsoleState::ServeApiEvents(const HttpRequest& req, HttpResponse& res) {
  {
    std::lock_guard lock(streamMutex);
    if (apiStreams >= kMaxApiStreams) {
      return ApiReply(res, 503, "busy", "the API has " + std::to_string(kMaxApiStreams) + " event streams open");
    }
    ++apiStreams;
  }
  struct Reader {
    std::uint64_t cursor = 0;
    bool resume = false, first = true;
  };
  auto reader = std::make_shared<Reader>();
  const std::string* last = req.Field("last-event-id");
  if (last && !last->empty() && last->size() <= 19 &&
      std::all_of(last->begin(), last->end(), [](unsigned char c) { return std::isdigit(c); })) {
    reader->cursor = std::stoull(*last);
    reader->resume = true;
  }
  res.Set("Content-Type", "text/event-stream");
  res.stream = [this, reader](std::string& out) {
    if (stopping) return false;
    if (reader->first) out = "retry: 2000\n\n";
    reader->first = false;
    const bool resume = std::exchange(reader->resume, true);
    out += api.events(reader->cursor, resume);
    if (stopping) return false;
    if (out.empty()) out = ": still here\n\n";
    return true;
  };
  res.ended = [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->streamMutex);
      --self->apiStreams;
    }
  };
}

void ConsoleState::ServeState(HttpResponse& res) {
  std::shared_ptr<const std::string> s;
  {
    std::unique_lock lock(streamMutex);
    streamWake.wait_for(lock, kFirstSnapshotWait, [this] { return snapshot || stopping; });
    s = snapshot;
  }
  if (!s) return Reply(res, 503, "the interface is busy; try again");
  SetContent(res, *s, "application/json");
  // For the page's images, monitor and help, which it cannot send a header with.
  res.Set("X-Console-Media-Key", mediaKey);
}

void ConsoleState::ServeEvents(HttpResponse& res) {
  {
    std::lock_guard lock(streamMutex);
    if (streams >= kMaxStreams) {
      return Reply(res, 503, "the console is open in " + std::to_string(kMaxStreams) + " pages already");
    }
    ++streams;
  }
  struct Reader {
    std::uint64_t generation = 0, event = 0;
    bool first = true;
  };
  auto reader = std::make_shared<Reader>();
  {
    std::lock_guard lock(streamMutex);
    reader->event = nextEvent;  // a new page does not replay what others opened
  }
  res.Set("Content-Type", "text/event-stream");
  res.stream = [this, reader](std::string& out) {
    return NextEvents(reader->generation, reader->event, reader->first, out);
  };
  // Holds the reader, whose address keys what its stream has written.
  res.ended = [weak = weak_from_this(), reader] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->streamMutex);
      --self->streams;
      self->written.erase(&reader->generation);
    }
  };
}

bool ConsoleState::NextEvents(std::uint64_t& seenGeneration, std::uint64_t& seenEvent, bool& first, std::string& out) {
  std::unique_lock lock(streamMutex);
  // Called again only once the last piece was written: the page has that snapshot.
  written[&seenGeneration] = seenGeneration;
  writtenWake.notify_all();
  const bool opening = first;
  if (first) {
    out = "retry: 2000\n\n";  // how long a page waits to reconnect
    first = false;
  }
  streamWake.wait_for(lock, opening ? std::chrono::seconds(0) : kHeartbeat, [&] {
    return stopping || (snapshot && snapshotGeneration > seenGeneration) || nextEvent > seenEvent;
  });
  if (stopping) return false;
  for (const auto& [number, text] : events) {
    if (number < seenEvent) continue;
    out += "event: navigate\ndata: " + text + "\n\n";
  }
  seenEvent = nextEvent;
  if (snapshot && snapshotGeneration > seenGeneration) {
    out += "event: state\ndata: " + *snapshot + "\n\n";
    seenGeneration = snapshotGeneration;
  }
  if (out.empty()) out = ": still here\n\n";  // finds closed connections
  return true;
}

// The event stream, as a page's: the page is told its number and key first,
// and is counted until its last stream closes.
void ConsoleState::ServePageEvents(const HttpRequest& req, HttpResponse& res) {
  ServeEvents(res);
  if (!res.stream) return;  // refused
  std::string key;
  const std::uint64_t number = JoinPage(req, key);
  auto hello = std::make_shared<std::string>("event: page\ndata: " + Dump({{"page", number}, {"key", key}}) + "\n\n");
  res.stream = [this, inner = std::move(res.stream), hello](std::string& out) {
    if (ReleaseDeparted()) MarkChanged();
    const bool more = inner(out);
    if (more && !hello->empty()) {
      out.insert(0, *hello);
      hello->clear();
    }
    return more;
  };
  res.ended = [weak = weak_from_this(), inner = std::move(res.ended), number] {
    if (inner) inner();
    if (auto self = weak.lock()) self->LeavePage(number);
  };
}

}  // namespace vordic
