#pragma once
// Which instruction set the dispatched kernels run on. Every kernel file is
// compiled for the same targets and Highway chooses one for the whole process,
// so one query answers for all of them.

#include <cstddef>

namespace vordic::kernels {

// The chosen target's name, for reports and benchmark labels.
const char* SimdTargetName();

// The byte width of one vector on that target.
std::size_t SimdVectorBytes();

}  // namespace vordic::kernels
