#pragma once
// The stored values of the properties that choose among fixed settings
// (corner, render, over_flow). A session file may hold any number there; the
// record keeps it as read, and these lines let a caller say which ones the
// overlay will not recognise.

#include <string>
#include <vector>

#include "session/session_record.h"

namespace vordic {

// One line per property whose value is none of its known ones, in the order
// corner, render, over_flow, for example "corner is 7, which is none of 1011
// (top left), 1012 (top right), 1013 (bottom left), 1014 (bottom right)".
// Empty when every value is known.
std::vector<std::string> UnknownPropertyValues(const CSessionRecord& record);

}  // namespace vordic
