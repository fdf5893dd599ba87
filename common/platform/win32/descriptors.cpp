#include "common/platform/descriptors.h"

#include <algorithm>

namespace tw::platform {

// Windows sockets are handles without a per-process limit to raise: the cap alone applies.
std::size_t connectionAttemptLimit(std::size_t cap) { return std::max<std::size_t>(16, cap); }

}  // namespace tw::platform
