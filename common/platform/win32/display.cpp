#include "common/platform/display.h"

#include <windows.h>

namespace tw::platform {

// Asks for the display to be on, as user input would; a display in power saving wakes.
void wakeDisplay() { ::SetThreadExecutionState(ES_DISPLAY_REQUIRED); }

}  // namespace tw::platform
