#pragma once
// A program around the browser console for its tests: one user-interface
// thread for the whole process (as the program has), the server on a free
// loopback port, an HTTP client that sends the console's token, and a reader
// of the event stream as a page would read it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/console_server.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/window.h"

namespace vordic::test {

using nlohmann::json;

// Runs the user-interface loop on a thread of its own for the whole program.
class UiThreadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    thread_ = std::thread([] { RunUiLoop([] { return false; }); });
    while (IsUiThread()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    QuitUiLoop();
    thread_.join();
  }

 private:
  std::thread thread_;
};

// Runs task on the user-interface thread and waits for its result.
template <typename F>
auto OnUi(F task) -> decltype(task()) {
  using R = decltype(task());
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> result = promise->get_future();
  PostUiTask([promise, task = std::move(task)]() mutable {
    if constexpr (std::is_void_v<R>) {
      task();
      promise->set_value();
    } else {
      promise->set_value(task());
    }
  });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the user-interface thread did not run the task";
    std::abort();  // the task still holds references into the test
  }
  return result.get();
}

// Waits until pred holds, polling; false when it never did.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Reads /events as a page does: each event's type and its JSON data.
class EventReader {
 public:
  struct Event {
    std::string type;
    json data;
  };

  // headers: more to send, such as a page's own key.
  EventReader(int port, const std::string& token, httplib::Headers headers = {}) : client_("127.0.0.1", port) {
    client_.set_read_timeout(30, 0);
    headers.emplace("X-Console-Token", token);
    thread_ = std::thread([this, headers = std::move(headers)] {
      client_.Get(
          "/events", headers,
          [this](const httplib::Response& r) {
            std::lock_guard lock(mutex_);
            status_ = r.status;
            wake_.notify_all();
            return true;
          },
          [this](const char* data, std::size_t size) {
            std::lock_guard lock(mutex_);
            buffer_.append(data, size);
            Split();
            wake_.notify_all();
            return true;
          });
      std::lock_guard lock(mutex_);
      ended_ = true;
      wake_.notify_all();
    });
  }
  ~EventReader() {
    client_.stop();
    thread_.join();
  }

  // The HTTP status of the stream, once its headers came.
  int Status(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, limit, [this] { return status_ != 0 || ended_; });
    return status_;
  }

  // The first event of type, from the oldest not yet taken, whose data
  // satisfies pred; events passed over are taken.
  std::optional<json> Next(const std::string& type, const std::function<bool(const json&)>& pred = nullptr,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    wake_.wait_for(lock, limit, [&] {
      while (taken_ < events_.size()) {
        const Event& e = events_[taken_++];
        if (e.type == type && (!pred || pred(e.data))) {
          found = e.data;
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

  bool Ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, limit, [this] { return ended_; });
  }

 private:
  void Split() {
    std::size_t end;
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
      const std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      std::string type = "message", data;
      std::size_t at = 0;
      while (at <= block.size()) {
        const std::size_t eol = std::min(block.find('\n', at), block.size());
        const std::string line = block.substr(at, eol - at);
        if (line.rfind("event: ", 0) == 0) type = line.substr(7);
        if (line.rfind("data: ", 0) == 0) data += line.substr(6);
        at = eol + 1;
      }
      if (!data.empty()) events_.push_back({type, json::parse(data)});
    }
  }

  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string buffer_;
  std::vector<Event> events_;
  std::size_t taken_ = 0;
  int status_ = 0;
  bool ended_ = false;
};

// The server started on a free loopback port, with a client that has its token.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(server.Start("", 0, &why)) << why;
    port = server.Port();
    const std::string url = server.Url();
    token = url.substr(url.find("token=") + 6);
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(15, 0);
  }

  void TearDown() override {
    server.Stop();
    OnUi([] {
      for (const HWND h : Windows()) DestroyWindow(h);
    });
  }

  httplib::Headers Auth(httplib::Headers more = {}) const {
    more.emplace("X-Console-Token", token);
    return more;
  }

  // url with the key that lets the page's images, monitor and help through.
  std::string Media(const std::string& url) {
    if (mediaKey.empty()) {
      auto r = client->Get("/state", Auth());
      if (r) mediaKey = r->get_header_value("X-Console-Media-Key");
    }
    return url + (url.find('?') == std::string::npos ? "?k=" : "&k=") + mediaKey;
  }

  json State() {
    auto r = client->Get("/state", Auth());
    if (!r || r->status != 200) {
      ADD_FAILURE() << "GET /state failed";
      return json::object();
    }
    return json::parse(r->body);
  }

  // The latest state once pred holds for it.
  std::optional<json> StateWhen(const std::function<bool(const json&)>& pred) {
    std::optional<json> seen;
    if (!Eventually([&] {
          seen = State();
          return pred(*seen);
        })) {
      return std::nullopt;
    }
    return seen;
  }

  httplib::Result Act(const json& message, httplib::Headers headers = {}) {
    return client->Post("/action", Auth(std::move(headers)), message.dump(), "application/json");
  }

  CConsoleServer server;
  int port = 0;
  std::string token, mediaKey;
  std::unique_ptr<httplib::Client> client;
};

// Runs t as a modal dialog of owner, on the user-interface thread, until OK
// or Cancel ends it; the button that did.
inline INT_PTR RunOkCancelModal(const DialogTemplate& t, HWND owner) {
  return DialogBoxIndirect(
      t, owner,
      [](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) EndDialog(d, LOWORD(w));
        return 0;
      },
      0);
}

inline const json* FindWindow(const json& state, HWND h) {
  for (const json& w : state["windows"]) {
    if (w["handle"] == h.value) return &w;
  }
  return nullptr;
}

inline const json* FindControl(const json& state, HWND h, int id) {
  const json* w = FindWindow(state, h);
  if (!w) return nullptr;
  for (const json& c : (*w)["controls"]) {
    if (c["id"] == id) return &c;
  }
  return nullptr;
}

}  // namespace vordic::test
