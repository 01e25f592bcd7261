#pragma once
// The messages a browser sends: what the user did to a control, or how they
// answered a modal layer. Read on the server's thread, before anything of the
// interface is touched: a message that does not have the right shape is
// refused whole, with a reason.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vordic::console {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxTextUnits = 32767;  // an edit's default limit
inline constexpr std::size_t kMaxChosenFiles = 256;  // names in one multiple choice

enum class ActionType {
  Click,
  Select,
  Text,
  Slider,
  Key,
  Mouse,
  Focus,
  Close,
  AnswerMessageBox,
  AnswerFile,
  AnswerColour,
  Reopen
};

struct Action {
  ActionType type{};
  std::uint64_t window = 0;         // a dialog's handle
  int id = 0;                       // a control's identifier (key: 0 for the dialog itself)
  int index = -1;                   // select
  std::u16string text;              // text
  int position = 0;                 // slider
  unsigned key = 0, modifiers = 0;  // key: a virtual key and kMod* bits
  unsigned mouseMessage = 0;        // mouse: WM_LBUTTONDOWN, WM_MOUSEMOVE or WM_LBUTTONUP
  int x = 0, y = 0;                 // mouse: pixels at 100 % from the control's top left
  std::uint64_t layer = 0;          // answers
  int button = 0;                   // answer-messagebox
  bool cancel = false;              // answer-file, answer-colour: the user cancelled
  std::string path;                 // answer-file, UTF-8
  std::vector<std::string> also;    // answer-file: more names chosen in path's folder
  bool confirmed = false;           // answer-file: the overwrite or create question was answered yes
  std::uint32_t color = 0;          // answer-colour, 0x00BBGGRR
  std::optional<std::array<std::uint32_t, 16>> customColors;  // answer-colour, also with cancel
  // Set by the server, never read from the message: the page that sent it
  // (its public number), 0 for a sender without a page.
  std::uint64_t page = 0;
};

// The action in body, or nothing with error set to a sentence for the user.
std::optional<Action> ParseAction(std::string_view body, std::string* error);

// Whether a browser may report this virtual key.
bool IsReportableKey(unsigned key);

// Nesting depth of JSON text, looking past strings; stops counting at limit.
int JsonDepth(std::string_view text, int limit);

}  // namespace vordic::console
