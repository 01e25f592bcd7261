#pragma once
// Opaque handles handed between the filter, its pages and the user-interface layer.
// Each is a distinct type so a window can never be passed where a module is expected.

#include <cstdint>

namespace vordic {

template <typename Tag>
struct Handle {
  std::uintptr_t value = 0;
  constexpr bool IsNull() const { return value == 0; }
  friend constexpr bool operator==(Handle, Handle) = default;
};

struct WindowTag;
struct ModuleTag;

using HWND = Handle<WindowTag>;
using HINSTANCE = Handle<ModuleTag>;

inline constexpr HWND kNullWindow{};
inline constexpr HINSTANCE kNullInstance{};

}  // namespace vordic
