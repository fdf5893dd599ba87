#pragma once
// The system's socket library, started once before the first socket (Windows needs that; on
// Linux there is nothing to start).
namespace tw::platform {

// False when the socket library cannot be started.
bool startNetwork();

}  // namespace tw::platform
