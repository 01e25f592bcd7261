#pragma once
// A front end that answers dialogs as a test says and keeps what it was shown.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace vordic::test {

class ScriptedUi : public IUiFrontEnd {
 public:
  ScriptedUi() { previous_ = SetUiFrontEnd(this); }
  ~ScriptedUi() override { SetUiFrontEnd(previous_); }

  void RunModal(HWND dialog) override {
    ++modals;
    if (onModal) onModal(dialog);
  }
  std::u16string ChooseFile(bool save, const OPENFILENAME& ofn) override {
    fileDialogs.push_back({save, ofn.flags, ofn.defaultExtension, ofn.filters});
    return nextFile;
  }
  std::vector<std::u16string> ChooseFiles(const OPENFILENAME& ofn) override {
    if (nextFiles.empty()) return IUiFrontEnd::ChooseFiles(ofn);
    fileDialogs.push_back({false, ofn.flags, ofn.defaultExtension, ofn.filters});
    return nextFiles;
  }
  bool PickColor(std::uint32_t& color, CustomColors* custom) override {
    colorsOffered.push_back(color);
    customOffered.push_back(custom);
    if (custom && pickedCustom) *custom = *pickedCustom;
    if (pickedColor) color = *pickedColor;
    return pickedColor.has_value();
  }
  bool OpenUrl(const std::u16string& url) override {
    urls.push_back(url);
    return true;
  }
  bool ShowHelpFile(const std::u16string& path, const std::u16string& anchor) override {
    helpFiles.push_back({path, anchor});
    return true;
  }

  struct FileDialogSeen {
    bool save;
    std::uint32_t flags;
    std::u16string extension;
    std::vector<std::pair<std::u16string, std::u16string>> filters;
  };
  std::u16string nextFile;                // empty: the user cancels
  std::vector<std::u16string> nextFiles;  // several at once, where the dialog allows it
  std::vector<FileDialogSeen> fileDialogs;
  std::function<void(HWND)> onModal;
  std::optional<std::uint32_t> pickedColor;  // 0x00BBGGRR; none: the user cancels
  std::vector<CustomColors*> customOffered;
  std::optional<CustomColors> pickedCustom;  // what the user leaves in the custom colours
  std::vector<std::uint32_t> colorsOffered;
  int modals = 0;
  std::vector<std::u16string> urls;  // web pages opened
  struct HelpShown {
    std::u16string path, anchor;
  };
  std::vector<HelpShown> helpFiles;

 private:
  IUiFrontEnd* previous_;
};

}  // namespace vordic::test
