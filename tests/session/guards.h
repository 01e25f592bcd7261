#pragma once
// Guards for tests whose failure would otherwise be a hang or a crash of the
// whole suite: work that must return promptly, and work that must not recurse
// on its input.

#include <pthread.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace vordic::test {

// Runs work on a thread of its own and waits for it at most limit. When it
// takes longer, unblock() is called (to free a reader stuck on a pipe, say)
// before the thread is waited for. Returns whether work finished in time.
inline bool FinishesWithin(std::chrono::milliseconds limit, const std::function<void()>& work,
                           const std::function<void()>& unblock) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  const bool inTime = finished.wait_for(limit) == std::future_status::ready;
  if (!inTime) unblock();
  worker.join();
  return inTime;
}

// Runs work on a thread with a stack of stackBytes, far less than the usual
// 8 MiB: code that recursed once per level of a deep input would overflow it
// and crash rather than pass by luck.
inline void OnSmallStack(const std::function<void()>& work, std::size_t stackBytes = 512 * 1024) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start a thread");
  pthread_join(thread, nullptr);
}

}  // namespace vordic::test
