#include "platform/ui/ui_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vordic {
namespace {

// One test: quitting the loop is for good, as at the end of a program.
TEST(UiThread, TasksRunInOrderOnTheLoopThreadNestedLoopsWaitAndQuitEndsAll) {
  EXPECT_TRUE(IsUiThread());  // before any loop, whoever asks
  std::vector<int> order;
  std::atomic<bool> workerSawUiThread{true};
  std::thread worker([&] {
    workerSawUiThread = IsUiThread();
    for (int i = 0; i < 100; ++i) PostUiTask([&order, i] { order.push_back(i); });
  });
  RunUiLoop([&] { return order.size() == 100; });
  worker.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(IsUiThread());

  // A task that waits in a nested loop (a modal dialog) still lets later tasks run.
  bool answered = false, modalReturned = false;
  PostUiTask([&] {
    RunUiLoop([&] { return answered; });
    modalReturned = true;
  });
  std::thread browser([] { PostUiTask([] {}); });
  PostUiTask([&] { answered = true; });
  RunUiLoop([&] { return modalReturned; });
  browser.join();
  EXPECT_TRUE(modalReturned);

  // Quit from another thread ends a loop that would never be done.
  std::thread quitter([] { QuitUiLoop(); });
  RunUiLoop([] { return false; });
  quitter.join();
  EXPECT_TRUE(UiLoopQuit());
  RunUiLoop([] { return false; });  // returns at once
}

}  // namespace
}  // namespace vordic
