#pragma once
// The overlay module's dialogs, strings and images, put into the window
// system under the module's instance handle while the module is loaded.

#include "platform/com/handles.h"

namespace vordic {

void RegisterOverlayResources(HINSTANCE module);
void UnregisterOverlayResources(HINSTANCE module);

}  // namespace vordic
