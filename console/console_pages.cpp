// The pages a console has open, each known by the secret key its event
// stream gave it, and which of them may answer a modal thing: what a page
// opened, that page alone answers until it has been gone for a grace period.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "console/console_state.h"

namespace vordic {

using namespace console;

namespace {

// Each page's own key, from its event stream, with its actions: what it
// opened, it alone answers.
constexpr const char* kPageHeader = "x-console-page";
constexpr std::size_t kPageKeyBytes = 16;
// A page whose stream closed keeps what it opened this long, to come back.
constexpr auto kOpenerGrace = std::chrono::seconds(10);
constexpr std::size_t kMaxPages = 64;

}  // namespace

// ---------------------------------------------------------------------------
// Pages, and which of them answers

std::chrono::steady_clock::time_point ConsoleState::Now() const {
  return clock ? clock() : std::chrono::steady_clock::now();
}

// The page whose key the request sends back, else a new one; its number.
std::uint64_t ConsoleState::JoinPage(const HttpRequest& req, std::string& key) {
  const std::string* given = req.FieldCount(kPageHeader) == 1 ? req.Field(kPageHeader) : nullptr;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(pageMutex);
    const auto now = Now();
    auto it = pages.end();
    if (given && given->size() == kPageKeyBytes * 2) {
      it = std::find_if(pages.begin(), pages.end(), [&](const Page& p) { return SameSecret(*given, p.key); });
    }
    if (it == pages.end()) {
      // Pages long gone make room; the oldest gone first when none is.
      std::erase_if(pages, [&](const Page& p) { return p.streams == 0 && now - p.left >= kOpenerGrace; });
      while (pages.size() >= kMaxPages) {
        auto oldest = pages.end();
        for (auto p = pages.begin(); p != pages.end(); ++p) {
          if (p->streams == 0 && (oldest == pages.end() || p->left < oldest->left)) oldest = p;
        }
        if (oldest == pages.end()) break;
        pages.erase(oldest);
      }
      Page page;
      page.key = RandomHex(kPageKeyBytes);
      if (page.key.empty()) return 0;  // a page without rights of its own
      page.number = nextPage++;
      pages.push_back(std::move(page));
      it = pages.end() - 1;
    }
    ++it->streams;
    key = it->key;
    number = it->number;
  }
  MarkChanged();
  return number;
}

void ConsoleState::LeavePage(std::uint64_t number) {
  {
    std::lock_guard lock(pageMutex);
    for (Page& p : pages) {
      if (p.number == number && p.streams > 0 && --p.streams == 0) p.left = Now();
    }
  }
  MarkChanged();
}

// The number of the page whose key the request carries; 0 for none.
std::uint64_t ConsoleState::PageOf(const HttpRequest& req) {
  if (req.FieldCount(kPageHeader) != 1) return 0;
  const std::string& given = *req.Field(kPageHeader);
  if (given.size() != kPageKeyBytes * 2) return 0;
  std::lock_guard lock(pageMutex);
  for (const Page& p : pages) {
    if (SameSecret(given, p.key)) return p.number;
  }
  return 0;
}

int ConsoleState::OpenPages() {
  std::lock_guard lock(pageMutex);
  return static_cast<int>(std::count_if(pages.begin(), pages.end(), [](const Page& p) { return p.streams > 0; }));
}

// What a page opened becomes anyone's once the page is gone for longer than
// the grace: the show never waits on a closed tab. True when something did.
bool ConsoleState::ReleaseDeparted() {
  std::lock_guard modal(modalMutex);
  std::lock_guard lock(pageMutex);
  const auto now = Now();
  bool released = false;
  for (ModalEntry& e : stack) {
    if (!e.page) continue;
    const auto p = std::find_if(pages.begin(), pages.end(), [&](const Page& q) { return q.number == e.page; });
    if (p != pages.end() && (p->streams > 0 || now - p->left < kOpenerGrace)) continue;
    e.page = 0;
    released = true;
  }
  return released;
}

// Why page may not answer a modal thing another page opened: a layer by its
// id, or with layer 0 the dialog in front. Nothing when it may.
std::optional<std::string> ConsoleState::HeldElsewhere(std::uint64_t layer, std::uint64_t page) {
  if (ReleaseDeparted()) MarkChanged();
  std::lock_guard lock(modalMutex);
  auto it = layer ? std::find_if(stack.begin(), stack.end(), [&](const ModalEntry& e) { return e.layer == layer; })
            : stack.empty() ? stack.end()
                            : stack.end() - 1;
  if (it == stack.end() || !it->page || it->page == page) return std::nullopt;
  return "Another operator is answering this: browser " + std::to_string(it->page) +
         " opened it, and only that browser can answer it";
}

}  // namespace vordic
