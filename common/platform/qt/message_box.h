#pragma once
// Message boxes (common/platform/message_box.h) for the Qt programs' own strings.
#include <QString>

#include "common/platform/message_box.h"

namespace tw::platform {

inline void showMessageBox(const QString& title, const QString& text,
                           BoxIcon icon = BoxIcon::None) {
    showMessageBox(title.toStdString(), text.toStdString(), icon);
}

}  // namespace tw::platform
