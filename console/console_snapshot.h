#pragma once
// The console's picture of the interface: every window with its template and
// the state of its controls, the modal layers, and what else the page offers.
// Built on the user-interface thread, which owns the windows.

#include <cstdint>
#include <string>
#include <vector>

#include "console/console_layers.h"
#include "platform/ui/window.h"

namespace vordic::console {

// Something that did not happen, told to every page; ids grow.
struct ConsoleNotice {
  std::uint64_t id = 0;
  std::string text;
};

struct SnapshotExtras {
  bool monitor = false;  // a program monitor is there to show
  bool reopen = false;   // the properties can be opened again
  std::vector<ConsoleNotice> notices;  // the last few
  std::string ended;                   // set once the show is over: what to say
  std::string warning;                 // for the header, e.g. falling behind real time
  int previewId = 0;                   // the frame control that shows the next take; 0 for none
  bool previewDiffers = false;         // and it is not what the program shows
  int pages = 0;                       // pages with their event stream open
};

// The snapshot as JSON text. Call on the user-interface thread.
std::string BuildSnapshot(std::uint64_t generation, const std::vector<ModalEntry>& stack,
                          const std::vector<Layer>& layers, const SnapshotExtras& extras);

// Whether input may reach window while stack is open: only the last modal
// thing takes it, with the child dialogs it holds.
bool AcceptsInput(HWND window, const std::vector<ModalEntry>& stack);

const char* ControlKindName(ControlKind kind);

// The address the page loads an image from; it changes when the image does.
std::string ImageUrl(ImageHandle handle);

}  // namespace vordic::console
