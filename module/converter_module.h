#pragma once
// The part of a converter module that is its own: the class it serves and
// what its two pins take. converter_module.cpp, built into each converter
// module, makes the rest of the module from it: the filter's registration,
// the factory table and the entry points.

#include "platform/com/unknown.h"
#include "platform/dshow/filter_mapper.h"

namespace vordic {

struct ConverterModule {
  const CLSID* clsid;
  const char16_t* name;  // of the class and of its filter
  CUnknown* (*createInstance)(IUnknown* outer, HRESULT* result);
  const AMOVIESETUP_MEDIATYPE* input;
  const AMOVIESETUP_MEDIATYPE* output;
};

// Defined by each converter module's own source. Constant, so that it is set
// before the shared tables are made from it when the module loads.
extern constinit const ConverterModule kConverterModule;

}  // namespace vordic
