/*
 * Keeps one locked queue of tasks and a quit flag shared by every loop; RunUiLoop drains the
 * queue, and its first caller's thread becomes the one IsUiThread accepts.
 */
#include "platform/ui/ui_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace vordic {
namespace {

std::mutex g_mutex;
std::condition_variable g_wake;
std::deque<std::function<void()>> g_tasks;
bool g_quit = false;
std::optional<std::thread::id> g_owner;

}  // namespace

void PostUiTask(std::function<void()> task) {
  {
    std::lock_guard lock(g_mutex);
    g_tasks.push_back(std::move(task));
  }
  g_wake.notify_all();
}

void RunUiLoop(const std::function<bool()>& done) {
  {
    std::lock_guard lock(g_mutex);
    if (!g_owner) g_owner = std::this_thread::get_id();
  }
  for (;;) {
    if (done && done()) return;
    std::function<void()> task;
    {
      std::unique_lock lock(g_mutex);
      // Wakes only for a task or quit, so done() is tested again only after the next task.
      g_wake.wait(lock, [] { return g_quit || !g_tasks.empty(); });
      if (g_quit) return;
      task = std::move(g_tasks.front());
      g_tasks.pop_front();
    }
    task();
  }
}

void QuitUiLoop() {
  {
    std::lock_guard lock(g_mutex);
    // Never reset, so every later loop returns at once.
    g_quit = true;
  }
  g_wake.notify_all();
}

bool UiLoopQuit() {
  std::lock_guard lock(g_mutex);
  return g_quit;
}

bool IsUiThread() {
  std::lock_guard lock(g_mutex);
  return !g_owner || *g_owner == std::this_thread::get_id();
}

}  // namespace vordic
