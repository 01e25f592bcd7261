#pragma once
// Pages of a test module that tell the object they show what happens to them,
// and ask it how to answer: the frame's side of the contract, seen from the
// pages.

#include <cstdint>

#include "platform/com/unknown.h"

namespace vordic::test {

inline constexpr CLSID CLSID_ProbePageA = MakeGuid("{6A0D3C11-5B7E-4C2A-9E51-0F2B6D8A4C01}");
inline constexpr CLSID CLSID_ProbePageB = MakeGuid("{6A0D3C11-5B7E-4C2A-9E51-0F2B6D8A4C02}");
inline constexpr IID IID_IPageProbe = MakeGuid("{6A0D3C11-5B7E-4C2A-9E51-0F2B6D8A4CFF}");

// Page A shows dialog 501 (120 x 80), page B dialog 502 (150 x 60); both have
// a button kProbeButton that makes the page dirty and an edit kProbeEdit.
inline constexpr int kProbeButton = 10;
inline constexpr int kProbeEdit = 11;
inline constexpr int kProbeDialogA = 501, kProbeDialogB = 502;

struct IPageProbe : IUnknown {
  // page is 'A' or 'B'; event one of "connect", "disconnect", "init",
  // "activate", "deactivate", "apply", "accelerator", "keydown", "command".
  virtual void Record(char page, const char* event) = 0;
  // What the page's TranslateAccelerator and OnApplyChanges answer.
  virtual HRESULT AcceleratorAnswer(char page) = 0;
  virtual HRESULT ApplyAnswer(char page) = 0;
};

}  // namespace vordic::test
