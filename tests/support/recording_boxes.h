#pragma once
// A message-box backend that records every box and answers OK (a question
// gets questionAnswer), for as long as it lives.

#include <string>
#include <vector>

#include "platform/ui/message_box.h"

namespace vordic::test {

class RecordingBoxes : public IMessageBoxBackend {
 public:
  struct Box {
    HWND owner;
    std::u16string text, caption;
    std::uint32_t flags;
  };

  RecordingBoxes() { previous_ = SetMessageBoxBackend(this); }
  ~RecordingBoxes() override { SetMessageBoxBackend(previous_); }
  int Show(HWND owner, const std::u16string& text, const std::u16string& caption, std::uint32_t flags) override {
    shown.push_back({owner, text, caption, flags});
    return (flags & 0x0F) == MB_OK ? IDOK : questionAnswer;
  }
  std::vector<std::u16string> Texts() const {
    std::vector<std::u16string> t;
    for (const auto& b : shown) t.push_back(b.text);
    return t;
  }

  std::vector<Box> shown;
  int questionAnswer = IDOK;

 private:
  IMessageBoxBackend* previous_;
};

}  // namespace vordic::test
