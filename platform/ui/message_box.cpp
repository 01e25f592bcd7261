/*
 * Sends each message box to the installed process-wide backend, or else prints the caption and
 * text to standard error and answers with the default button for the flags.
 */
#include "platform/ui/message_box.h"

#include <atomic>
#include <cstdio>

#include "platform/com/fixed_string.h"

namespace vordic {
namespace {

std::atomic<IMessageBoxBackend*> g_backend{nullptr};

int DefaultButton(std::uint32_t flags) {
  // The low four bits pick the button set, so MB_YESNO or MB_YESNOCANCEL answer IDYES and every
  // other set answers IDOK.
  const std::uint32_t buttons = flags & 0x0F;
  return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
}

}  // namespace

IMessageBoxBackend* SetMessageBoxBackend(IMessageBoxBackend* backend) { return g_backend.exchange(backend); }

int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, std::uint32_t flags) {
  // A null text or caption becomes empty, and an empty caption prints the text alone.
  const std::u16string t = text ? std::u16string(text) : std::u16string();
  const std::u16string c = caption ? std::u16string(caption) : std::u16string();
  if (IMessageBoxBackend* b = g_backend.load()) return b->Show(owner, t, c, flags);
  const std::string line = c.empty() ? ToUtf8(t) : ToUtf8(c) + ": " + ToUtf8(t);
  std::fprintf(stderr, "%s\n", line.c_str());
  return DefaultButton(flags);
}

}  // namespace vordic
