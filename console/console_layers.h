#pragma once
// What the console shows above the windows while a call waits for the user:
// message boxes, the file chooser and the colour picker, and the order in
// which modal things were opened (only the last one takes input).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/handles.h"
#include "platform/ui/window.h"

namespace vordic::console {

enum class LayerKind { MessageBox, File, Colour };

struct Layer {
  std::uint64_t id = 0;
  LayerKind kind{};
  HWND owner{};
  // Message box.
  std::u16string text, caption;
  std::uint32_t flags = 0;
  // File chooser: what the dialog asked for, and where it starts.
  bool save = false;
  bool multiple = false;     // an open dialog that takes several files of one folder
  std::size_t capacity = 0;  // UTF-16 units the caller's buffer holds
  std::vector<std::pair<std::u16string, std::u16string>> filters;
  std::u16string defaultExtension;
  std::string folder, name;  // UTF-8
  // Colour, 0x00BBGGRR, and the dialog's custom colours when it has them.
  std::uint32_t color = 0;
  std::optional<CustomColors> customColors;
  bool customAnswered = false;  // the answer carried custom colours
  // The answer.
  bool answered = false;
  int button = 0;
  std::string path;
  std::vector<std::string> also;  // further files of a multiple choice, full paths
};

// A modal dialog run by the console (window not null) or a layer.
struct ModalEntry {
  HWND window{};
  std::uint64_t layer = 0;
  // The page whose action opened it, which alone answers it while it stays
  // connected; 0: any page may.
  std::uint64_t page = 0;
};

inline constexpr int kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7;

// The buttons of a message box, in the order shown.
std::vector<int> MessageBoxButtons(std::uint32_t flags);
int MessageBoxDefault(std::uint32_t flags);
// The button that Escape or the close box gives, 0 when the box has none.
int MessageBoxEscape(std::uint32_t flags);
// The answer when the box goes away unanswered (the console stopped).
int MessageBoxUnanswered(std::uint32_t flags);

}  // namespace vordic::console
