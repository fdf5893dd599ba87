// The box of the Windows programs: the system's own.
#include "common/platform/message_box.h"

#include <windows.h>

#include "common/platform/win32/wide.h"

namespace tw::platform {

// Shows a box with one OK button and no owner window, raised to the foreground, and waits until it
// is dismissed. The icon only adds one MB_ICON flag, and both strings are turned from UTF-8 into
// UTF-16 for MessageBoxW.
void displayMessageBox(const std::string& title, const std::string& text, BoxIcon icon) {
    UINT flags = MB_OK | MB_SETFOREGROUND;
    switch (icon) {
        case BoxIcon::None:
            break;
        case BoxIcon::Error:
            flags |= MB_ICONERROR;
            break;
        case BoxIcon::Warning:
            flags |= MB_ICONWARNING;
            break;
        case BoxIcon::Information:
            flags |= MB_ICONINFORMATION;
            break;
    }
    ::MessageBoxW(nullptr, win32::wide(text).c_str(), win32::wide(title).c_str(), flags);
}

}  // namespace tw::platform
