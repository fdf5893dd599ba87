/*
 * Lowers the calling thread to idle priority, so it runs only when no higher-priority thread is
 * ready.
 */
#include "common/platform/thread_priority.h"

#include <windows.h>

namespace tw::platform {

void lowerThisThreadsPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_IDLE); }

}  // namespace tw::platform
