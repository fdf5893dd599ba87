#pragma once
// The one window of the program that takes the keyboard the way a dialog does (the client's
// message window): the event loop hands it every message first. Internal to the Windows
// implementation of the platform layer.
#include <windows.h>

#include <functional>

namespace tw::platform::win32 {

// True when the window took the message.
using DialogTranslator = std::function<bool(MSG&)>;
// `owner` is the window's; a window that goes clears only its own.
void setActiveDialog(const void* owner, DialogTranslator translator);
void clearActiveDialog(const void* owner);
bool translateForDialog(MSG& msg);

}  // namespace tw::platform::win32
