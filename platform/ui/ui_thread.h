#pragma once
// The one thread that owns the windows and the pages. Other threads (a front
// end's server, a signal watcher) never touch a window: they hand the work to
// this thread, which runs it between messages, one task at a time.

#include <functional>

namespace vordic {

// Queues task for the user-interface thread; any thread, never blocks on it.
void PostUiTask(std::function<void()> task);

// Runs posted tasks on the calling thread until done() is true (checked before
// each wait and after each task) or QuitUiLoop is called. Called again from a
// task it nests, which is how a modal dialog waits for its answer while the
// rest of the interface keeps working. The first caller becomes the
// user-interface thread.
void RunUiLoop(const std::function<bool()>& done);

// Ends every running loop, nested ones first; later loops return at once.
void QuitUiLoop();
bool UiLoopQuit();

// Whether the caller is the thread running the loop (true before any loop ran,
// so that single-threaded programs and tests need no loop).
bool IsUiThread();

}  // namespace vordic
