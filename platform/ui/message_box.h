#pragma once
// Message boxes. With no user interface attached the text goes to standard
// error and the default button answers; a test installs its own backend to
// see every box and choose the answer.

#include <cstdint>
#include <string>

#include "platform/com/handles.h"

namespace vordic {

inline constexpr std::uint32_t MB_OK = 0x00000000;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x00000003;
inline constexpr std::uint32_t MB_YESNO = 0x00000004;
inline constexpr std::uint32_t MB_ICONSTOP = 0x00000010;
inline constexpr std::uint32_t MB_ICONERROR = MB_ICONSTOP;
inline constexpr std::uint32_t MB_ICONEXCLAMATION = 0x00000030;

inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class IMessageBoxBackend {
 public:
  virtual ~IMessageBoxBackend() = default;
  virtual int Show(HWND owner, const std::u16string& text, const std::u16string& caption, std::uint32_t flags) = 0;
};

// Installs a backend for the whole process; null returns to the headless one.
// Returns the previous backend.
IMessageBoxBackend* SetMessageBoxBackend(IMessageBoxBackend* backend);

int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, std::uint32_t flags);

}  // namespace vordic
